"""What the scenarios of accounts that sign in with OAuth 2.0 share under
Wine: a Dovecot of the test's own whose oauth2 passdb asks the tests'
authorization server whether a token is good, the tool that protects a
refresh token as Quorvane does, the keys of such accounts in a settings
file, and a check asked for with "Check eMail". Import it once the test's
host names are in place (hosts_namespace), as it imports desktop."""
import os
import time

import desktop
from dovecot_session import DovecotSession

CMD_CHECK_MAIL = 1001
TOOLS = os.path.join(desktop.BUILD, "tools-bin")


class OAuthScenario:
    """auth: the authorization server's (name, address), which serves
    introspection in the clear on port 8080; results: the scenario's
    desktop.Results."""

    def __init__(self, work, results, auth, client_id):
        self.work = work
        self.results = results
        self.auth = auth
        self.client_id = client_id

    def start_dovecot(self, address, user):
        """Dovecot on address with the one user, its logins asked of the
        authorization server; stop() ends it."""
        ext = os.path.join(self.work, "dovecot-oauth2.conf.ext")
        with open(ext, "w") as f:
            f.write("introspection_mode = post\n"
                    "introspection_url = http://%s:8080/introspect\n"
                    "force_introspection = yes\n"
                    "active_attribute = active\n"
                    "active_value = true\n"
                    "username_attribute = email\n" % self.auth[1])
        path = os.path.join(self.work, "dovecot-oauth.conf")
        with open(path, "w") as f:
            f.write("auth_mechanisms = plain xoauth2 oauthbearer\n"
                    "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = %s\n}\n" % ext)
        return DovecotSession(os.path.join(self.work, "dovecot"), address, [user], extra_conf=path)

    @staticmethod
    def protect(token):
        code, out = desktop.run_wine([os.path.join(TOOLS, "protect_token.exe"), token])
        return out.strip() if code == 0 else None

    @staticmethod
    def opened(text):
        code, out = desktop.run_wine([os.path.join(TOOLS, "protect_token.exe"), "--open", text])
        return out.strip() if code == 0 else None

    def settings(self, path, *refresh_texts):
        """Each account, in the order given, signs in with the provider
        "Test" and its protected refresh token."""
        text = open(path, errors="replace").read().replace("\r\n", "\n")
        for index, refresh_text in enumerate(refresh_texts):
            section = "[Server %d]\n" % index
            text = text.replace(section, section + "Auth=OAuth2\nOAuthProvider=Test\nProtectedRefreshToken=%s\n"
                                % refresh_text, 1)
        text += ("\n[OAuth Test]\nAuthorizeUrl=https://%s/authorize\nTokenUrl=https://%s/token\nScope=mail\n"
                 "ClientId=%s\n" % (self.auth[0], self.auth[0], self.client_id))
        with open(path, "w", newline="\r\n") as f:
            f.write(text)

    def check_now(self, program, what):
        """Check eMail, and the moment its statuses are written."""
        before = os.stat(program.settings).st_mtime_ns
        desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0)
        done = desktop.wait_for(lambda: os.path.exists(program.settings) and
                                os.stat(program.settings).st_mtime_ns != before, 90)
        self.results.check("%s_check_ended" % what, done)
        time.sleep(1)

#!/usr/bin/env python3
"""An OAuth 2.0 account of Quorvane.exe under Wine, checked against a
Dovecot of this test's own (through a relay that records both sides) whose oauth2 passdb asks the tests' own
authorization server (HTTPS with a throwaway CA that only this test's Wine
prefix trusts, on a name that only this test resolves) whether a token is
good.

The first check refreshes the missing access token, logs in with XOAUTH2
and counts the mail; the rotated refresh token goes back into the file,
protected and never in the clear. A token the server no longer takes is
refreshed and tried once more; one that ends within the minute is
refreshed before the conversation; a revoked refresh token leaves the
account in the errors state, and the next check asks nobody. Where CAPA
names OAUTHBEARER alone, the login is OAUTHBEARER."""
import base64
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from hosts_namespace import enter_hosts_namespace  # noqa: E402

AUTH = ("token.quorvane.test", "127.0.0.235")
DOVECOT = "127.0.0.236"
# Between the program and Dovecot: records each side's bytes in order; the
# second one takes XOAUTH2 out of the SASL line of Dovecot's CAPA.
RELAY = "127.0.0.237"
BEARER_RELAY = "127.0.0.238"
USER = "oauth"
CLIENT_ID = "quorvane-pop3-test"
HOSTS_MARK = "QUORVANE_OAUTH_POP3_HOSTS"


enter_hosts_namespace([AUTH], HOSTS_MARK, __file__)

import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from oauth_scenario import TOOLS, OAuthScenario  # noqa: E402
from oauth_server import OAuthServer  # noqa: E402
from program import Program  # noqa: E402
from recording_relay import RecordingRelay  # noqa: E402
from test_ca import TestCA  # noqa: E402

results = desktop.Results("oauth_pop3")
work = tempfile.mkdtemp(prefix="quorvane-oauth-pop3-")
os.chmod(work, 0o755)
ca = TestCA(work, "trusted")
oauth = OAuthScenario(work, results, AUTH, CLIENT_ID)
protect = oauth.protect
opened = oauth.opened
oauth_settings = oauth.settings
check_now = oauth.check_now


class Pop3Relay(RecordingRelay):
    """Dovecot's POP3 through a recording relay; with bearer_only, its CAPA
    names OAUTHBEARER alone."""

    def __init__(self, address=RELAY, bearer_only=False):
        def bearer(data):
            return data.replace(b"SASL PLAIN XOAUTH2 OAUTHBEARER", b"SASL PLAIN OAUTHBEARER")
        super().__init__(address, 110, DOVECOT, bearer if bearer_only else None)

    def server_before_client_line(self, connection, line):
        """Whether the server's continuation came before the client sent line."""
        seen_continuation = False
        for side, data in self.connections[connection]:
            if side == "server" and (b"\n+ " in b"\n" + data or b"\n+\r" in b"\n" + data):
                seen_continuation = True
            if side == "client" and line in data:
                return seen_continuation
        return False


def logins():
    return dovecot.log().count("Login: user=<%s>" % USER)


def refused_logins():
    return dovecot.log().count("auth failed")


session = desktop.FreshSession(os.path.join(work, "wine"))
dovecot = oauth.start_dovecot(DOVECOT, USER)
server = None
program = None
relay = None
try:
    code, out = desktop.run_wine([os.path.join(TOOLS, "trust_root.exe"), "Z:" + ca.der.replace("/", "\\")])
    results.check("test_ca_trusted_in_prefix", code == 0, out)
    cert, key = ca.server(AUTH[0])
    server = OAuthServer(AUTH[1], 443, cert, key, client_id=CLIENT_ID, rotate=True).listen_plain(8080).start()
    first_refresh = server.issue_refresh_token(USER)

    mailbox = Mailbox(USER)
    mailbox.empty()
    mailbox.deliver("ann@oauth.test", "One")
    mailbox.deliver("bob@oauth.test", "Two")

    program = Program("oauth-pop3", with_settings_program=False)
    relay = Pop3Relay()
    program.write_settings("--timer", "60", "--account", RELAY, USER, "unused")
    oauth_settings(program.settings, protect(first_refresh))

    # A fresh start: no access token yet.
    program.start()
    desktop.wait_for(lambda: program.status(0) is not None, 90)
    time.sleep(1)
    results.check("first_check_logs_in", program.status(0) == 1, repr(program.read_settings().get("Server 0")))
    tip = desktop.tray_tooltip()
    results.check("first_check_counts", tip == "2 mails arrived.", repr(tip))
    forms = [r["fields"] for r in server.requests("/token")]
    results.check("one_refresh_before_the_conversation",
                  [f.get("grant_type") for f in forms] == ["refresh_token"] and
                  forms[0].get("refresh_token") == first_refresh and forms[0].get("client_id") == CLIENT_ID, repr(forms))
    results.check("dovecot_login_with_xoauth2", logins() == 1 and "method=XOAUTH2" in dovecot.log() and
                  refused_logins() == 0, dovecot.log()[-1500:])
    lines = relay.client_lines(0) if relay.connections else []
    response = lines[2] if len(lines) > 2 else b""
    try:
        decoded = base64.b64decode(response, validate=True)
    except ValueError:
        decoded = b""
    results.check("two_step_auth_on_the_wire", lines[:2] == [b"CAPA", b"AUTH XOAUTH2"] and
                  decoded.startswith(b"user=oauth\x01auth=Bearer at-") and decoded.endswith(b"\x01\x01") and
                  relay.server_before_client_line(0, response), repr(lines[:4]))
    valid = list(server.valid_refresh_tokens())
    stored = program.read_settings()["Server 0"].get("ProtectedRefreshToken", "")
    results.check("rotated_token_written_back_protected", len(valid) == 1 and valid[0] != first_refresh and
                  opened(stored) == valid[0], repr(valid))
    file_text = open(program.settings, errors="replace").read()
    results.check("no_token_in_the_clear", all(t not in file_text for t in valid + [first_refresh]) and
                  "at-" not in file_text and "rt-" not in file_text)

    # The server no longer takes the access token held: refreshed, and tried
    # once more in a new conversation. Its successor lasts half a minute.
    server.lifetime = 30
    server.expire_access_tokens()
    check_now(program, "expired")
    results.check("expired_token_refreshed_and_retried", program.status(0) == 1 and
                  len(server.requests("/token")) == 2 and refused_logins() == 1 and logins() == 2,
                  dovecot.log()[-1500:])

    # Less than a minute left: refreshed before the conversation.
    check_now(program, "ending")
    results.check("ending_token_refreshed_first", program.status(0) == 1 and len(server.requests("/token")) == 3 and
                  refused_logins() == 1 and logins() == 3, dovecot.log()[-1500:])
    valid = list(server.valid_refresh_tokens())
    stored = program.read_settings()["Server 0"].get("ProtectedRefreshToken", "")
    results.check("latest_token_in_the_file", len(valid) == 1 and opened(stored) == valid[0], repr(valid))

    # Revoked: the provider refuses the refresh, the account shows the
    # errors, and no check asks again.
    for token in valid:
        server.revoke(token)
    check_now(program, "revoked")
    tip = desktop.tray_tooltip()
    results.check("revoked_gives_errors_state", program.status(0) == 0 and "errors" in tip, repr(tip))
    results.check("revoked_one_refusal", len(server.requests("/token")) == 4 and logins() == 3, "")
    conversations = dovecot.log().count("pop3-login:")
    check_now(program, "after_revoked")
    results.check("no_loop_after_refusal", len(server.requests("/token")) == 4 and
                  dovecot.log().count("pop3-login:") == conversations and program.status(0) == 0,
                  repr(server.requests("/token")[-1:]))
    results.check("program_still_runs", program.alive())
    program.remove()

    # Where CAPA's SASL names OAUTHBEARER alone, the login is OAUTHBEARER.
    bearer = Pop3Relay(BEARER_RELAY, bearer_only=True)
    program = Program("oauth-pop3-bearer", with_settings_program=False)
    program.write_settings("--timer", "60", "--account", BEARER_RELAY, USER, "unused")
    oauth_settings(program.settings, protect(server.issue_refresh_token(USER)))
    before = logins()
    program.start()
    desktop.wait_for(lambda: program.status(0) is not None, 90)
    lines = bearer.client_lines(0) if bearer.connections else []
    response = lines[2] if len(lines) > 2 else b""
    try:
        decoded = base64.b64decode(response, validate=True)
    except ValueError:
        decoded = b""
    bearer.stop()
    results.check("oauthbearer_on_the_wire", lines[:2] == [b"CAPA", b"AUTH OAUTHBEARER"] and
                  decoded.startswith(b"n,a=oauth,\x01host=%s\x01port=110\x01auth=Bearer at-" %
                                     BEARER_RELAY.encode()) and decoded.endswith(b"\x01\x01"), repr(lines[:3]))
    results.check("oauthbearer_logs_in", program.status(0) == 1 and logins() == before + 1 and
                  "method=OAUTHBEARER" in dovecot.log(), dovecot.log()[-1500:])
finally:
    if program:
        program.remove()
    if server:
        server.stop()
    if relay:
        relay.stop()
    dovecot.stop()
    session.stop()
results.finish()

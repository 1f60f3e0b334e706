#!/usr/bin/env python3
"""An IMAP account of Quorvane.exe under Wine that signs in with OAuth 2.0,
checked against a Dovecot of this test's own (through a relay that records
both sides) whose oauth2 passdb asks the tests' own authorization server
(HTTPS with a throwaway CA that only this test's Wine prefix trusts, on a
name that only this test resolves) whether a token is good.

The first check refreshes the missing access token, logs in with
AUTHENTICATE XOAUTH2 and its initial response on the line, and counts the
unseen mail; a token the server no longer takes is refreshed and tried
once more; a revoked refresh token leaves the account in the errors state,
and the next check asks nobody. After the first check the account's
watching connection signs in with its token too and waits in IDLE; the
relay tells those connections from the checks' by the IDLE they send.
Beside a POP3 account that signs in too, each logs in with its own token
and the tooltip adds both counts."""
import base64
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from hosts_namespace import enter_hosts_namespace  # noqa: E402

AUTH = ("token.quorvane.test", "127.0.0.130")
DOVECOT = "127.0.0.137"
# Between the program and Dovecot: records each side's bytes in order.
RELAY = "127.0.0.138"
USER = "oauth"
CLIENT_ID = "quorvane-imap-test"
HOSTS_MARK = "QUORVANE_OAUTH_IMAP_HOSTS"


enter_hosts_namespace([AUTH], HOSTS_MARK, __file__)

import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from oauth_scenario import TOOLS, OAuthScenario  # noqa: E402
from oauth_server import OAuthServer  # noqa: E402
from program import Program  # noqa: E402
from recording_relay import RecordingRelay  # noqa: E402
from test_ca import TestCA  # noqa: E402

results = desktop.Results("oauth_imap")
work = tempfile.mkdtemp(prefix="quorvane-oauth-imap-")
os.chmod(work, 0o755)
ca = TestCA(work, "trusted")
oauth = OAuthScenario(work, results, AUTH, CLIENT_ID)
protect = oauth.protect
opened = oauth.opened
oauth_settings = oauth.settings
check_now = oauth.check_now


class ImapRelay(RecordingRelay):
    """Dovecot's IMAP through a recording relay, which tells the account's
    watching connections from its checks."""

    def __init__(self):
        super().__init__(RELAY, 143, DOVECOT)

    def watches(self):
        return [i for i in range(len(self.connections))
                if any(line.endswith(b" IDLE") for line in self.client_lines(i))]

    def checks(self):
        """The connections of checks, in order: all but the watching ones."""
        watching = self.watches()
        return [i for i in range(len(self.connections)) if i not in watching]

    def signed_in(self, connection):
        """Whether the server took the connection's AUTHENTICATE."""
        lines = self.client_lines(connection)
        tag = lines[0].split(b" ")[0] if lines and lines[0] else b"?"
        answer = b"\r\n" + self.sent(connection, "server")
        return (b"\r\n" + tag + b" OK") in answer

    def check_logins(self):
        return sum(1 for i in self.checks() if self.signed_in(i))


def pop3_logins():
    return sum(1 for line in dovecot.log().splitlines()
               if "pop3-login:" in line and "Login: user=<%s>" % USER in line)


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

    mailbox = Mailbox(USER, conf=dovecot.conf)
    mailbox.empty()
    mailbox.deliver("ann@oauth.test", "One")
    mailbox.deliver("bob@oauth.test", "Two")
    mailbox.deliver("old@oauth.test", "Read")
    mailbox.doveadm("flags", "add", "-u", USER, "\\Seen", "mailbox", "INBOX", "header", "Subject", "Read")

    program = Program("oauth-imap", with_settings_program=False)
    relay = ImapRelay()
    program.write_settings("--timer", "60", "--account", RELAY, USER, "unused", "--protocol", "IMAP")
    oauth_settings(program.settings, protect(first_refresh))

    # A fresh start: no access token yet.
    program.start()
    desktop.wait_for(lambda: program.status(0) is not None, 90)
    time.sleep(1)
    results.check("first_check_logs_in", program.status(0) == 1, repr(program.read_settings().get("Server 0")))
    tip = desktop.tray_tooltip()
    results.check("first_check_counts_unseen", tip == "2 mails arrived.", repr(tip))
    forms = [r["fields"] for r in server.requests("/token")]
    results.check("one_refresh_before_the_conversation",
                  [f.get("grant_type") for f in forms] == ["refresh_token"] and
                  forms[0].get("refresh_token") == first_refresh and forms[0].get("client_id") == CLIENT_ID, repr(forms))
    # The watching connection opens after the first check; its IDLE makes
    # the counts below stable.
    watching = desktop.wait_for(lambda: relay.watches(), 90)
    results.check("dovecot_login_with_xoauth2", relay.check_logins() == 1 and "method=XOAUTH2" in dovecot.log() and
                  refused_logins() == 0, dovecot.log()[-1500:])
    watch_lines = relay.client_lines(relay.watches()[0]) if watching else []
    results.check("watch_signs_in_with_its_token", relay.watches() and relay.signed_in(relay.watches()[0]) and
                  watch_lines[0].split(b" ")[1:3] == [b"AUTHENTICATE", b"XOAUTH2"] and
                  any(b" EXAMINE " in line for line in watch_lines),
                  repr(watch_lines[:4]))
    lines = relay.client_lines(relay.checks()[0]) if relay.checks() else []
    words = lines[0].split(b" ") if lines else []
    try:
        decoded = base64.b64decode(words[3], validate=True) if len(words) == 4 else b""
    except ValueError:
        decoded = b""
    results.check("authenticate_with_initial_response_on_the_wire", words[:3] == [b"a1", b"AUTHENTICATE", b"XOAUTH2"]
                  and decoded.startswith(b"user=oauth\x01auth=Bearer at-") and decoded.endswith(b"\x01\x01") and
                  all(b"LOGIN" not in line for line in lines), repr(lines[:3]))
    valid = list(server.valid_refresh_tokens())
    stored = program.read_settings()["Server 0"].get("ProtectedRefreshToken", "")
    results.check("rotated_token_written_back_protected", len(valid) == 1 and valid[0] != first_refresh and
                  opened(stored) == valid[0], repr(valid))
    file_text = open(program.settings, errors="replace").read()
    results.check("no_token_in_the_clear", all(t not in file_text for t in valid + [first_refresh]) and
                  "at-" not in file_text and "rt-" not in file_text)

    # The server no longer takes the access token held: refreshed, and tried
    # once more in a new conversation.
    server.expire_access_tokens()
    check_now(program, "expired")
    results.check("expired_token_refreshed_and_retried", program.status(0) == 1 and
                  len(server.requests("/token")) == 2 and refused_logins() == 1 and relay.check_logins() == 2,
                  dovecot.log()[-1500:])
    checks = relay.checks()
    lines = relay.client_lines(checks[1]) if len(checks) > 1 else []
    results.check("refused_token_challenge_answered", len(lines) > 2 and lines[1] == b"" and
                  lines[2].endswith(b"LOGOUT"), repr(lines[:3]))

    # Revoked: the provider refuses the refresh, the account shows the
    # errors, and no check asks again.
    server.expire_access_tokens()
    for token in server.valid_refresh_tokens():
        server.revoke(token)
    check_now(program, "revoked")
    tip = desktop.tray_tooltip()
    results.check("revoked_gives_errors_state", program.status(0) == 0 and "errors" in tip, repr(tip))
    conversations = len(relay.checks())
    check_now(program, "after_revoked")
    results.check("no_loop_after_refusal", len(relay.checks()) == conversations and
                  program.status(0) == 0, repr(server.requests("/token")[-1:]))
    results.check("program_still_runs", program.alive())
    program.remove()

    # Beside a POP3 account that signs in too: each logs in with its own
    # token, and the tooltip adds the unseen IMAP mail to the POP3 count.
    program = Program("oauth-imap-pop3", with_settings_program=False)
    program.write_settings("--timer", "60", "--account", RELAY, USER, "unused", "--protocol", "IMAP",
                           "--account", DOVECOT, USER, "unused")
    oauth_settings(program.settings, protect(server.issue_refresh_token(USER)),
                   protect(server.issue_refresh_token(USER)))
    before = (relay.check_logins(), pop3_logins())
    watches_before = len(relay.watches())
    program.start()
    desktop.wait_for(lambda: program.status(0) is not None and program.status(1) is not None, 90)
    desktop.wait_for(lambda: len(relay.watches()) > watches_before, 90)
    results.check("both_accounts_log_in", program.status(0) == 1 and program.status(1) == 1 and
                  (relay.check_logins(), pop3_logins()) == (before[0] + 1, before[1] + 1), dovecot.log()[-1500:])
    tip = desktop.tray_tooltip()
    results.check("tooltip_adds_unseen_and_pop3_counts", tip == "5 mails arrived.", repr(tip))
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

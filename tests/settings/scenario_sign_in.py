#!/usr/bin/env python3
"""Signing in with an OAuth 2.0 provider from Zembrale.exe under Wine, as a
user does it: the tests' authorization server on HTTPS with a certificate
from a throwaway CA that only this test's Wine prefix trusts, for a name
that this test alone resolves (its own /etc/hosts, in a private mount
namespace), and a browser of the test's own that the prefix opens for
http and https URLs, which consents at once.

A sign-in asks for a code with PKCE S256 and a state, the browser is shown
"You can close this window.", the code is exchanged and the refresh token
lands protected in the file, never in the clear; Test then logs in with
XOAUTH2, and says "Sign in again" once the provider refuses the token. A
redirect with another state, a second request after the one taken, Cancel
and a browser that never comes back within the bound each end as they
should, and the listener takes nothing after."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from hosts_namespace import enter_hosts_namespace  # noqa: E402

LOGIN = ("login.quorvane.test", "127.0.0.165")  # the authorization server
POP = ("pop.quorvane.test", "127.0.0.166")      # a POP3 server that takes XOAUTH2
HOSTS_MARK = "QUORVANE_SIGN_IN_HOSTS"


enter_hosts_namespace([LOGIN, POP], HOSTS_MARK, __file__)

import base64  # noqa: E402

import desktop  # noqa: E402
from loopback_server import LoopbackServer  # noqa: E402
from oauth_server import OAuthServer  # noqa: E402
from program import Program  # noqa: E402
from test_ca import TestCA  # noqa: E402

USER = "signin@quorvane.test"
CLIENT_ID = "quorvane-test"
SETTINGS = "Quorvane Settings"
IDC_ACCOUNT_LIST, IDC_PASSWORD, IDC_CHANGE, IDC_SAVE, IDC_STATUS = 1009, 1012, 1014, 1016, 1017
IDC_TEST, IDC_TEST_RESULT, IDC_AUTH, IDC_SIGN_IN = 1021, 1022, 1042, 1043
LB_SETCURSEL, LBN_SELCHANGE, BN_CLICKED = 0x186, 1, 0
SIGNED_IN = "Signed in with Test. Add or Change keeps it for the account; Save writes it."
WRONG_STATE = "The browser brought back a sign-in that was not started here; nothing was kept: sign in again."

results = desktop.Results("sign_in")
work = tempfile.mkdtemp(prefix="quorvane-sign-in-")
os.chmod(work, 0o755)


class XOAuth2Pop3(LoopbackServer):
    """A mailbox of two messages behind AUTH XOAUTH2 in its two steps,
    whose tokens the authorization server knows; records every line."""

    def __init__(self, address, oauth):
        self.oauth = oauth
        self.lines = []
        super().__init__(address, 110)

    def serve_client(self, client):
        client.settimeout(15)
        reader = client.makefile("rb")
        try:
            client.sendall(b"+OK ready\r\n")
            while True:
                line = reader.readline()
                if not line:
                    return
                self.lines.append(line)
                word = line.split()[0].upper() if line.split() else b""
                if word == b"CAPA":
                    client.sendall(b"+OK\r\nUSER\r\nSASL XOAUTH2\r\n.\r\n")
                elif line == b"AUTH XOAUTH2\r\n":
                    client.sendall(b"+ \r\n")
                    response = reader.readline()
                    self.lines.append(response)
                    client.sendall(self.authenticate(response, reader))
                elif word == b"STAT":
                    client.sendall(b"+OK 2 320\r\n")
                elif word == b"QUIT":
                    client.sendall(b"+OK bye\r\n")
                    return
                else:
                    client.sendall(b"-ERR not here\r\n")
        except OSError:
            pass
        finally:
            client.close()

    def authenticate(self, response, reader):
        try:
            fields = base64.b64decode(response.strip(), validate=True).decode().split("\x01")
            user, token = fields[0][len("user="):], fields[1][len("auth=Bearer "):]
            known = self.oauth.access.get(token)
            if fields[0].startswith("user=") and known and known[0] == user and known[1] > time.time():
                return b"+OK logged in\r\n"
        except ValueError:
            pass
        self.lines.append(b"(challenge)")
        self.lines.append(reader.readline())
        return b"-ERR [AUTH] Authentication failed.\r\n"


def write_file(path):
    with open(path, "w", newline="\r\n") as f:
        f.write("[Property]\nServer=1\nTimer=60\n"
                "[Server 0]\nServer=%s\nID=%s\nAuth=OAuth2\nOAuthProvider=Test\n"
                "[OAuth Test]\nAuthorizeUrl=https://%s/authorize\nTokenUrl=https://%s/token\n"
                "Scope=mail offline\nClientId=%s\n" % (POP[0], USER, LOGIN[0], LOGIN[0], CLIENT_ID))


class Browser:
    """The test's browser: the prefix opens it for http and https URLs."""

    def __init__(self, ca):
        self.mode_file = os.path.join(work, "browser.mode")
        self.log_file = os.path.join(work, "browser.log")
        config = os.path.join(work, "browser.json")
        with open(config, "w") as f:
            json.dump({"ca": ca, "mode": self.mode_file, "log": self.log_file}, f)
        self.command = os.path.join(work, "browser")
        with open(self.command, "w") as f:
            f.write('#!/bin/sh\nexec %s %s %s "$@"\n' % (sys.executable, os.path.join(HERE, "sign_in_browser.py"),
                                                        config))
        os.chmod(self.command, 0o755)
        open(self.log_file, "w").close()

    def install(self):
        return desktop.run_wine(["reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d",
                                 self.command, "/f"])

    def set(self, mode):
        with open(self.mode_file, "w") as f:
            f.write(mode)

    def visits(self):
        return [json.loads(line) for line in open(self.log_file) if line.strip()]


class Dialog:
    def __init__(self, handle):
        self.handle = handle

    def controls(self):
        return {c.control_id: c for c in desktop.children(self.handle)}

    def text(self, control):
        found = self.controls().get(control)
        return found.text if found else None

    def command(self, control, notification=BN_CLICKED):
        handle = self.controls()[control].handle
        desktop.post(self.handle, desktop.WM_COMMAND, (notification << 16) | control, handle)

    def select_account(self, index):
        handle = self.controls()[IDC_ACCOUNT_LIST].handle
        desktop.send(handle, LB_SETCURSEL, index, 0)
        desktop.send(self.handle, desktop.WM_COMMAND, (LBN_SELCHANGE << 16) | IDC_ACCOUNT_LIST, handle)

    def line_after(self, control, before, timeout):
        """The line of the control once it is neither before nor a line of
        something under way; None when none came in time."""
        waiting = (before, "Testing...", "Sign in with Test in the browser...", None, "")
        line = desktop.wait_for(lambda: self.text(control) not in waiting and self.text(control), timeout)
        return line or None

    def sign_in(self, timeout=60):
        before = self.text(IDC_TEST_RESULT)
        self.command(IDC_SIGN_IN)
        desktop.wait_for(lambda: self.text(IDC_TEST_RESULT) != before, 20)
        return self.line_after(IDC_TEST_RESULT, before, timeout)


def stored_token(program):
    """The refresh token that the file's ProtectedRefreshToken opens to here."""
    text = program.read_settings().get("Server 0", {}).get("ProtectedRefreshToken", "")
    code, out = desktop.run_wine([os.path.join(desktop.BUILD, "tools-bin", "protect_token.exe"), "--open", text])
    return out.strip() if code == 0 else None


def listener_port(url):
    redirect = parse_qs(urlsplit(url).query).get("redirect_uri", [""])[0]
    return urlsplit(redirect).port


def refuses(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return False
    except OSError:
        return True


def start_zembrale(folder):
    process = desktop.start(os.path.join(folder, "Zembrale.exe"), folder)
    handle = desktop.wait_window("#32770", SETTINGS, 30)
    return process, Dialog(handle) if handle else None


def close_zembrale(process, dialog):
    desktop.post(dialog.handle, desktop.WM_CLOSE)
    try:
        return process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        return None


session = desktop.FreshSession(os.path.join(work, "wine"))
servers = []
try:
    ca = TestCA(work, "trusted")
    cert, key = ca.server(LOGIN[0])
    oauth = OAuthServer(LOGIN[1], 443, cert, key, client_id=CLIENT_ID).start()
    servers.append(oauth)
    pop = XOAuth2Pop3(POP[1], oauth)
    servers.append(pop)
    code, out = desktop.run_wine([os.path.join(desktop.BUILD, "tools-bin", "trust_root.exe"),
                                  "Z:" + ca.der.replace("/", "\\")])
    results.check("test_ca_trusted_in_prefix", code == 0, out)
    browser = Browser(ca.cert)
    code, out = browser.install()
    results.check("browser_set_up_in_prefix", code == 0, out)

    program = Program("sign-in")
    write_file(program.settings)
    zembrale, dialog = start_zembrale(program.folder)
    results.check("settings_program_opens", dialog)
    dialog.select_account(0)
    controls = dialog.controls()
    results.check("sign_in_button_in_place_of_the_password_box",
                  controls[IDC_SIGN_IN].visible and not controls[IDC_PASSWORD].visible, repr(controls))

    # A whole sign-in: the browser comes back with the code, which is
    # exchanged; the dialog answers all the while.
    browser.set("consent")
    line = dialog.sign_in()
    results.check("sign_in_says_signed_in", line == SIGNED_IN, repr(line))
    visit = (browser.visits() or [{}])[-1]
    results.check("browser_shown_close_page", visit.get("authorize") == 302 and visit.get("status") == 200 and
                  "You can close this window." in visit.get("page", ""), repr(visit))
    port = listener_port(visit.get("url", ""))
    asked = (oauth.requests("/authorize") or [{"fields": {}}])[-1]["fields"]
    results.check("authorization_asks_pkce_and_state",
                  asked.get("response_type") == "code" and asked.get("code_challenge_method") == "S256" and
                  len(asked.get("code_challenge", "")) == 43 and len(asked.get("state", "")) == 22 and
                  asked.get("client_id") == CLIENT_ID and asked.get("scope") == "mail offline" and
                  asked.get("login_hint") == USER and asked.get("redirect_uri") == "http://127.0.0.1:%s/" % port,
                  repr(asked))
    exchange = (oauth.requests("/token") or [{"fields": {}}])[-1]["fields"]
    results.check("code_exchanged_with_its_verifier",
                  exchange.get("grant_type") == "authorization_code" and len(exchange.get("code_verifier", "")) == 43
                  and exchange.get("redirect_uri") == asked.get("redirect_uri") and
                  exchange.get("client_id") == CLIENT_ID and "client_secret" not in exchange, repr(exchange))
    results.check("listener_closed_after_the_redirect", port and refuses(port), repr(port))

    dialog.command(IDC_CHANGE)
    desktop.wait_for(lambda: dialog.text(IDC_STATUS) == "Account changed; Save writes it.", 20)
    dialog.command(IDC_SAVE)
    saved = desktop.wait_for(lambda: dialog.text(IDC_STATUS) == "Settings saved.", 20)
    account = program.read_settings().get("Server 0", {})
    results.check("save_writes_the_protected_refresh_token",
                  saved and account.get("Auth") == "OAuth2" and account.get("OAuthProvider") == "Test" and
                  len(account.get("ProtectedRefreshToken", "")) > 100 and "ProtectedPassword" not in account,
                  repr(account))
    raw = open(program.settings, "rb").read().decode("latin-1")
    tokens = list(oauth.valid_refresh_tokens())
    readable = [form for token in tokens for form in (token, token.encode().hex(), token.encode().hex().upper(),
                                                       token.encode("utf-16-le").hex().upper(), token[3:15])]
    results.check("no_readable_refresh_token_in_the_file", tokens and not [f for f in readable if f in raw],
                  repr(tokens))

    stored = stored_token(program)
    results.check("stored_token_opens_to_the_one_issued", stored in tokens, repr(stored))

    # Test: a refresh, which the provider answers with a new refresh token,
    # then XOAUTH2 in its two steps; Save keeps the new token.
    oauth.rotate = True
    dialog.command(IDC_TEST)
    line = dialog.line_after(IDC_TEST_RESULT, SIGNED_IN, 60)
    results.check("test_logs_in_with_a_token", line == "Signed in and logged in, 2 messages.", repr(line))
    results.check("test_sent_xoauth2_in_two_steps", b"AUTH XOAUTH2\r\n" in pop.lines and
                  b"USER %s\r\n" % USER.encode() not in pop.lines, repr(pop.lines[:8]))
    oauth.rotate = False
    results.check("renewed_token_said", dialog.text(IDC_STATUS) == "The provider renewed the sign-in; Save writes it.",
                  repr(dialog.text(IDC_STATUS)))
    dialog.command(IDC_SAVE)
    desktop.wait_for(lambda: dialog.text(IDC_STATUS) == "Settings saved.", 20)
    renewed = stored_token(program)
    results.check("save_keeps_the_renewed_token", renewed != stored and renewed in oauth.valid_refresh_tokens(),
                  repr((stored, renewed)))
    for token in oauth.valid_refresh_tokens():
        oauth.revoke(token)
    dialog.command(IDC_TEST)
    line = dialog.line_after(IDC_TEST_RESULT, "Signed in and logged in, 2 messages.", 60)
    results.check("test_after_revocation_says_sign_in_again",
                  line == "The provider refused the sign-in: invalid_grant. Sign in again.", repr(line))

    # Another state: an error page, and nothing is exchanged.
    exchanges = len(oauth.requests("/token"))
    browser.set("wrong_state")
    line = dialog.sign_in()
    results.check("wrong_state_fails_the_sign_in", line == WRONG_STATE, repr(line))
    visit = (browser.visits() or [{}])[-1]
    results.check("wrong_state_browser_shown_error", visit.get("status") == 400 and
                  "not the sign-in that Quorvane started" in visit.get("page", ""), repr(visit))
    results.check("wrong_state_exchanges_nothing", len(oauth.requests("/token")) == exchanges)

    # A second request after the one taken finds no listener.
    browser.set("twice")
    line = dialog.sign_in()
    results.check("twice_signs_in_once", line == SIGNED_IN, repr(line))
    visit = (browser.visits() or [{}])[-1]
    results.check("second_request_not_taken", visit.get("status") == 200 and visit.get("second") == "refused",
                  repr(visit))

    # Cancel while the browser is open.
    browser.set("silent")
    visits = len(browser.visits())
    dialog.command(IDC_SIGN_IN)
    desktop.wait_for(lambda: len(browser.visits()) > visits, 30)
    started = time.monotonic()
    try:
        answered = desktop.send(dialog.handle, 0)
    except RuntimeError as error:
        answered = repr(error)
    results.check("dialog_answers_during_the_sign_in", answered == "0" and time.monotonic() - started < 20,
                  repr(answered))
    port = listener_port((browser.visits() or [{}])[-1].get("url", ""))
    dialog.command(IDC_SIGN_IN)
    line = dialog.line_after(IDC_TEST_RESULT, SIGNED_IN, 30)
    results.check("cancel_ends_the_sign_in", line == "The sign-in was cancelled.", repr(line))
    results.check("cancelled_listener_closed", port and refuses(port), repr(port))
    results.check("closes", close_zembrale(zembrale, dialog) == 0)
    program.remove()

    # The sign-in asks for the scope of the account's protocol: Microsoft's
    # differ between POP3 and IMAP.
    program = Program("sign-in-scopes")
    with open(program.settings, "w", newline="\r\n") as f:
        f.write("[Property]\nServer=2\nTimer=60\n"
                "[Server 0]\nServer=%s\nID=%s\nAuth=OAuth2\nOAuthProvider=Microsoft\n"
                "[Server 1]\nServer=%s\nID=%s\nProtocol=IMAP\nAuth=OAuth2\nOAuthProvider=Microsoft\n"
                "[OAuth Microsoft]\nClientId=%s\n" % (POP[0], USER, POP[0], USER, CLIENT_ID))
    zembrale, dialog = start_zembrale(program.folder)
    scopes = {0: "https://outlook.office.com/POP.AccessAsUser.All offline_access",
              1: "https://outlook.office.com/IMAP.AccessAsUser.All offline_access"}
    for index, scope in scopes.items():
        dialog.select_account(index)
        visits = len(browser.visits())
        dialog.command(IDC_SIGN_IN)
        desktop.wait_for(lambda: len(browser.visits()) > visits, 30)
        url = (browser.visits()[visits:] or [{}])[-1].get("url", "")
        asked = parse_qs(urlsplit(url).query).get("scope", [""])[0]
        results.check("sign_in_scope_of_account_%d" % index, asked == scope, repr(url))
        before = dialog.text(IDC_TEST_RESULT)
        dialog.command(IDC_SIGN_IN)
        line = dialog.line_after(IDC_TEST_RESULT, before, 30)
        results.check("scope_sign_in_%d_cancelled" % index, line == "The sign-in was cancelled.", repr(line))
    results.check("closes_after_the_scopes", close_zembrale(zembrale, dialog) == 0)
    program.remove()

    # A browser that never comes back, in a build whose bound is seconds.
    program = Program("sign-in-bound")
    shutil.copy(os.path.join(desktop.BUILD, "tools-bin", "zembrale_short_sign_in.exe"),
                os.path.join(program.folder, "Zembrale.exe"))
    write_file(program.settings)
    zembrale, dialog = start_zembrale(program.folder)
    dialog.select_account(0)
    visits = len(browser.visits())
    started = time.monotonic()
    line = dialog.sign_in(timeout=40)
    took = time.monotonic() - started
    results.check("no_redirect_within_the_bound",
                  line == "No sign-in came back from the browser within 4 seconds: sign in again." and took < 40,
                  repr((line, took)))
    port = listener_port((browser.visits()[visits:] or [{}])[-1].get("url", ""))
    results.check("timed_out_listener_closed", port and refuses(port), repr(port))
    account = program.read_settings().get("Server 0", {})
    results.check("nothing_written_without_a_save", "ProtectedRefreshToken" not in account, repr(account))
    results.check("closes_after_the_bound", close_zembrale(zembrale, dialog) == 0)
    program.remove()
finally:
    for server in servers:
        server.stop()
    session.stop()
    shutil.rmtree(work, ignore_errors=True)
results.finish()

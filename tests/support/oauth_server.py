#!/usr/bin/env python3
"""The tests' own OAuth 2.0 authorization server, on one loopback address:
HTTPS with a certificate from the tests' throwaway CA (test_ca.py), or
plain HTTP for a client on this machine.

  GET  /authorize   consents at once: redirects to redirect_uri with a code
                    and the state (PKCE S256 challenge required)
  POST /token       grant_type=authorization_code (checks the client id and
                    secret, the redirect and the PKCE verifier) or
                    refresh_token: an access token of a short lifetime, a
                    refresh token (a new one each time when rotating)
  POST /introspect  RFC 7662 for Dovecot's oauth2 passdb:
                    {"active": true, "email": USER} or {"active": false}
  GET  /control/... for a test in another process: issue?user=U (a refresh
                    token), revoke?token=T, expire (every access token),
                    refuse?count=N (the next N token requests get
                    invalid_grant), log (the requests so far, as JSON)

In a test's own process: OAuthServer(...).start(), then the same through
its methods. Run alone:
  oauth_server.py ADDRESS PORT [--cert PEM --key KEY] [--client-id ID]
      [--client-secret S] [--lifetime SECONDS] [--rotate] [--seed USER=TOKEN]
prints "ready" once it listens and serves until it is ended."""
import argparse
import base64
import hashlib
import json
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


class OAuthServer:
    def __init__(self, address, port, cert=None, key=None, client_id="quorvane-test",
                 client_secret="", lifetime=300, rotate=False, default_user=None):
        self.address, self.port = address, port
        self.client_id, self.client_secret = client_id, client_secret
        self.lifetime, self.rotate = lifetime, rotate
        self.default_user = default_user
        self.lock = threading.Lock()
        self.codes = {}      # code -> (user, redirect_uri, challenge, scope)
        self.refresh = {}    # refresh token -> user, while valid
        self.access = {}     # access token -> (user, expiry)
        self.refusals = 0
        self.log = []        # one record per request: path and the form's fields
        handler = type("Handler", (_Handler,), {"oauth": self})
        self.httpd = ThreadingHTTPServer((address, port), handler)
        self.httpd.daemon_threads = True
        self.secure = cert is not None
        if self.secure:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.minimum_version = ssl.TLSVersion.TLSv1_2
            context.load_cert_chain(cert, key)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.plain = []

    def start(self):
        for httpd in [self.httpd] + self.plain:
            threading.Thread(target=httpd.serve_forever, daemon=True).start()
        return self

    def listen_plain(self, port):
        """One more listener on the same address, in plain HTTP, with the same
        state: for Dovecot's introspection beside a client's HTTPS."""
        handler = type("Handler", (_Handler,), {"oauth": self})
        httpd = ThreadingHTTPServer((self.address, port), handler)
        httpd.daemon_threads = True
        self.plain.append(httpd)
        return self

    def stop(self):
        for httpd in [self.httpd] + self.plain:
            httpd.shutdown()
            httpd.server_close()

    def url(self, host=None, path=""):
        scheme = "https" if self.secure else "http"
        return "%s://%s:%d%s" % (scheme, host or self.address, self.port, path)

    # What a test does to the server.
    def issue_refresh_token(self, user, token=None):
        token = token or "rt-" + secrets.token_urlsafe(24)
        with self.lock:
            self.refresh[token] = user
        return token

    def issue_access_token(self, user, lifetime=None):
        token = "at-" + secrets.token_urlsafe(32)
        with self.lock:
            self.access[token] = (user, time.time() + (self.lifetime if lifetime is None else lifetime))
        return token

    def revoke(self, token):
        with self.lock:
            self.refresh.pop(token, None)
            self.access.pop(token, None)

    def expire_access_tokens(self):
        with self.lock:
            for token, (user, _) in list(self.access.items()):
                self.access[token] = (user, 0)

    def refuse(self, count):
        with self.lock:
            self.refusals = count

    def requests(self, path=None):
        with self.lock:
            return [r for r in self.log if path is None or r["path"] == path]

    def valid_refresh_tokens(self):
        with self.lock:
            return dict(self.refresh)

    # The endpoints; each gives (status, headers, body).
    def authorize(self, query):
        redirect = query.get("redirect_uri", "")
        parsed = urllib.parse.urlparse(redirect)
        if parsed.scheme != "http" or parsed.hostname not in ("127.0.0.1", "localhost", "::1"):
            return 400, {}, b"redirect_uri must be a loopback http URL"

        def back(**fields):
            fields["state"] = query.get("state", "")
            separator = "&" if parsed.query else "?"
            return 302, {"Location": redirect + separator + urllib.parse.urlencode(fields)}, b""
        if query.get("client_id") != self.client_id:
            return back(error="unauthorized_client")
        if query.get("response_type") != "code" or query.get("code_challenge_method") != "S256" \
                or not query.get("code_challenge"):
            return back(error="invalid_request")
        user = query.get("login_hint") or self.default_user or "user@quorvane.test"
        code = "code-" + secrets.token_urlsafe(16)
        with self.lock:
            self.codes[code] = (user, redirect, query["code_challenge"], query.get("scope", ""))
        return back(code=code)

    def token(self, form):
        def error(code, description, status=400):
            return status, {}, json.dumps({"error": code, "error_description": description}).encode()
        if form.get("client_id") != self.client_id or \
                (self.client_secret and form.get("client_secret") != self.client_secret):
            return error("invalid_client", "unknown client", 401)
        with self.lock:
            if self.refusals > 0:
                self.refusals -= 1
                return error("invalid_grant", "refused by the test")
        grant = form.get("grant_type")
        if grant == "authorization_code":
            with self.lock:
                found = self.codes.pop(form.get("code", ""), None)
            if found is None:
                return error("invalid_grant", "unknown or used code")
            user, redirect, challenge, _ = found
            if form.get("redirect_uri") != redirect:
                return error("invalid_grant", "redirect_uri differs")
            if s256(form.get("code_verifier", "")) != challenge:
                return error("invalid_grant", "code_verifier does not match")
            refresh = self.issue_refresh_token(user)
        elif grant == "refresh_token":
            old = form.get("refresh_token", "")
            with self.lock:
                user = self.refresh.get(old)
            if user is None:
                return error("invalid_grant", "refresh token unknown or revoked")
            refresh = old
            if self.rotate:
                self.revoke(old)
                refresh = self.issue_refresh_token(user)
        else:
            return error("unsupported_grant_type", "grant_type")
        answer = {"access_token": self.issue_access_token(user), "token_type": "Bearer",
                  "expires_in": self.lifetime, "scope": form.get("scope", "")}
        if grant == "authorization_code" or self.rotate:
            answer["refresh_token"] = refresh
        return 200, {}, json.dumps(answer).encode()

    def introspect(self, form):
        with self.lock:
            found = self.access.get(form.get("token", ""))
        if found is None or found[1] <= time.time():
            return 200, {}, b'{"active":false}'
        return 200, {}, json.dumps({"active": True, "email": found[0]}).encode()

    def control(self, action, query):
        if action == "issue":
            return 200, {}, self.issue_refresh_token(query.get("user", "")).encode()
        if action == "revoke":
            self.revoke(query.get("token", ""))
        elif action == "expire":
            self.expire_access_tokens()
        elif action == "refuse":
            self.refuse(int(query.get("count", "1")))
        elif action == "log":
            return 200, {}, json.dumps(self.requests()).encode()
        else:
            return 404, {}, b"no such control"
        return 200, {}, b"ok"


class _Handler(BaseHTTPRequestHandler):
    oauth = None
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, headers, body):
        self.send_response(status)
        content = "text/plain" if status == 302 or body[:1] != b"{" else "application/json"
        self.send_header("Content-Type", content)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _record(self, path, fields):
        with self.oauth.lock:
            self.oauth.log.append({"path": path, "method": self.command, "fields": fields,
                                   "content_type": self.headers.get("Content-Type", "")})

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path == "/authorize":
            self._record(url.path, query)
            self._answer(*self.oauth.authorize(query))
        elif url.path.startswith("/control/"):
            self._answer(*self.oauth.control(url.path[len("/control/"):], query))
        else:
            self._answer(404, {}, b"not found")

    def do_POST(self):
        url = urllib.parse.urlparse(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode("ascii", "replace")
        form = dict(urllib.parse.parse_qsl(raw, keep_blank_values=True))
        self._record(url.path, form)
        if url.path == "/token":
            self._answer(*self.oauth.token(form))
        elif url.path == "/introspect":
            self._answer(*self.oauth.introspect(form))
        else:
            self._answer(404, {}, b"not found")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-id", default="quorvane-test")
    parser.add_argument("--client-secret", default="")
    parser.add_argument("--lifetime", type=int, default=300)
    parser.add_argument("--rotate", action="store_true")
    parser.add_argument("--seed", action="append", default=[], help="USER=REFRESH_TOKEN")
    arguments = parser.parse_args()
    server = OAuthServer(arguments.address, arguments.port, arguments.cert, arguments.key,
                         arguments.client_id, arguments.client_secret, arguments.lifetime, arguments.rotate)
    for seed in arguments.seed:
        user, token = seed.split("=", 1)
        server.issue_refresh_token(user, token)
    server.start()
    print("ready", flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())

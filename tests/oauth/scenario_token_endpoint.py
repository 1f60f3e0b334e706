#!/usr/bin/env python3
"""The token endpoint as Quorvane's WinHTTP client reaches it under Wine:
authorization servers of this test's own with certificates from a throwaway
CA that only this test's Wine prefix trusts, on DNS names that only this
test resolves (its own /etc/hosts, in a private mount namespace).

A good certificate gives a token, and the server sees the refresh form as
sent; an expired, untrusted, misnamed or client-only certificate gives
none, each with its reason, and its server receives no request at all;
plain http goes to a loopback address and nowhere else."""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from hosts_namespace import enter_hosts_namespace  # noqa: E402

GOOD = ("auth.quorvane.test", "127.0.0.250")
EXPIRED = ("expired-auth.quorvane.test", "127.0.0.251")
UNTRUSTED = ("untrusted-auth.quorvane.test", "127.0.0.252")
MISNAMED = ("misnamed-auth.quorvane.test", "127.0.0.253")
CLIENT_ONLY = ("clientonly-auth.quorvane.test", "127.0.0.254")
NAMES = [GOOD, EXPIRED, UNTRUSTED, MISNAMED, CLIENT_ONLY]
HOSTS_MARK = "QUORVANE_OAUTH_HOSTS"

# TokenResult and ConversationFailure, as oauth/token_client.h and
# net/conversation_failure.h number them.
TOKEN_ISSUED, TOKEN_REFUSED, TOKEN_ENDPOINT_REFUSED, TOKEN_CERTIFICATE = 0, 1, 2, 4
FAILURE_CERT_UNTRUSTED, FAILURE_CERT_EXPIRED, FAILURE_CERT_WRONG_USE, FAILURE_CERT_WRONG_NAME = 8, 9, 10, 11


enter_hosts_namespace(NAMES, HOSTS_MARK, __file__)

import desktop  # noqa: E402
from oauth_server import OAuthServer  # noqa: E402
from test_ca import TestCA  # noqa: E402

results = desktop.Results("token_endpoint")
work = tempfile.mkdtemp(prefix="quorvane-oauth-")
os.chmod(work, 0o755)
ca = TestCA(work, "trusted")
stranger = TestCA(work, "unknown")
certificates = {
    GOOD: ca.server(GOOD[0]),
    EXPIRED: ca.server(EXPIRED[0], "20240101000000Z", "20240201000000Z"),
    UNTRUSTED: stranger.server(UNTRUSTED[0]),
    MISNAMED: ca.server("someone-else.quorvane.test"),
    CLIENT_ONLY: ca.server(CLIENT_ONLY[0], usage="clientAuth"),
}
PROBE = os.path.join(desktop.BUILD, "tools-bin", "token_probe.exe")


def probe(url, refresh="rt-1"):
    code, out = desktop.run_wine([PROBE, url, "quorvane-test", refresh])
    fields = dict(part.split("=", 1) for part in out.split() if "=" in part)
    return code, {k: int(v) if v.lstrip("-").isdigit() else v for k, v in fields.items()}, out


session = desktop.FreshSession(os.path.join(work, "wine"))
servers = {}
try:
    code, out = desktop.run_wine([os.path.join(desktop.BUILD, "tools-bin", "trust_root.exe"),
                                  "Z:" + ca.der.replace("/", "\\")])
    results.check("test_ca_trusted_in_prefix", code == 0, out)
    for (name, address), (cert, key) in certificates.items():
        servers[name] = OAuthServer(address, 443, cert, key, rotate=True).start()
        servers[name].issue_refresh_token("oauth@quorvane.test", "rt-1")
    plain = OAuthServer(GOOD[1], 8080).start()
    plain.issue_refresh_token("oauth@quorvane.test", "rt-1")

    good = servers[GOOD[0]]
    code, fields, out = probe("https://%s/token" % GOOD[0])
    results.check("good_certificate_gives_a_token",
                  code == 0 and fields.get("result") == TOKEN_ISSUED and fields.get("access", 0) > 0 and
                  fields.get("refresh", 0) > 0, out)
    sent = good.requests("/token")
    results.check("server_sees_the_refresh_form",
                  len(sent) == 1 and sent[0]["method"] == "POST" and
                  sent[0]["content_type"] == "application/x-www-form-urlencoded" and
                  sent[0]["fields"] == {"grant_type": "refresh_token", "refresh_token": "rt-1",
                                        "client_id": "quorvane-test", "scope": "mail"}, repr(sent))
    code, fields, out = probe("https://%s/token" % GOOD[0])
    results.check("rotated_token_is_refused_after_use",
                  fields.get("result") == TOKEN_REFUSED and fields.get("error") == "invalid_grant", out)

    for (name, _), failure in ((EXPIRED, FAILURE_CERT_EXPIRED), (UNTRUSTED, FAILURE_CERT_UNTRUSTED),
                               (MISNAMED, FAILURE_CERT_WRONG_NAME), (CLIENT_ONLY, FAILURE_CERT_WRONG_USE)):
        code, fields, out = probe("https://%s/token" % name)
        label = name.split("-")[0]
        results.check("%s_certificate_gives_no_token" % label,
                      code != 0 and fields.get("result") == TOKEN_CERTIFICATE and fields.get("access") == 0, out)
        results.check("%s_certificate_reason" % label, fields.get("certificate") == failure, out)
        # The system refuses the handshake before anything of the form goes
        # out; the handshake that finds the reason sends nothing after it.
        results.check("%s_certificate_gets_no_form" % label, servers[name].requests() == [],
                      repr(servers[name].requests()))

    code, fields, out = probe("http://%s:8080/token" % GOOD[1])
    results.check("plain_http_to_loopback", code == 0 and fields.get("result") == TOKEN_ISSUED, out)
    code, fields, out = probe("http://%s:8080/token" % GOOD[0])
    results.check("plain_http_by_name_refused", fields.get("result") == TOKEN_ENDPOINT_REFUSED, out)
    results.check("nothing_in_the_clear_by_name", len(plain.requests("/token")) == 1, repr(plain.requests()))
finally:
    for server in servers.values():
        server.stop()
    session.stop()
results.finish()

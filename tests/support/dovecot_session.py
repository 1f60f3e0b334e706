"""A Dovecot of a test's own (dovecot-session.sh) started from Python, and
the settings that give it TLS: POP3 on 110 with STLS and on 995 with TLS,
IMAP on 143 with STARTTLS and on 993 with TLS."""
import os
import signal
import subprocess
import time

SUPPORT = os.path.dirname(os.path.abspath(__file__))


def tls_settings(path, certificates, default):
    """Writes to path the settings that serve TLS on every address of
    certificates ({(name, address): (cert, key)}), the certificate chosen by
    the address the client reached (default: the (name, address) whose
    certificate serves any other); gives the path."""
    addresses = " ".join(address for _, address in certificates)
    cert, key = certificates[default]
    lines = ["ssl = yes", "ssl_cert = <" + cert, "ssl_key = <" + key, "ssl_min_protocol = TLSv1.2"]
    for (_, address), (cert, key) in certificates.items():
        lines += ["local %s {" % address, "  ssl_cert = <" + cert, "  ssl_key = <" + key, "}"]
    for service, clear, secure in (("pop3", 110, 995), ("imap", 143, 993)):
        lines += ["service %s-login {" % service,
                  "  inet_listener %s {" % service, "    address = " + addresses, "    port = %d" % clear, "  }",
                  "  inet_listener %ss {" % service, "    address = " + addresses, "    port = %d" % secure,
                  "    ssl = yes", "  }",
                  "}"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


class DovecotSession:
    """Dovecot listening on address (110 and 143, and what extra_conf adds)
    with one user per name, password "pw-NAME", under folder. Sets
    QUORVANE_DOVECOT_HOME and QUORVANE_DOVECOT_CONF for this process, so that
    mailbox.Mailbox finds the users; stop() ends it by its process id."""

    def __init__(self, folder, address, users, extra_conf=None):
        self.folder = folder
        self.address = address
        script = ('source "$0/dovecot-session.sh" && dovecot_session_start "$@" && '
                  'echo "$DOVECOT_SESSION_PID"')
        env = dict(os.environ)
        env.pop("DOVECOT_SESSION_EXTRA_CONF", None)
        if extra_conf:
            env["DOVECOT_SESSION_EXTRA_CONF"] = extra_conf
        out = subprocess.run(["bash", "-c", script, SUPPORT, folder, address] + list(users),
                             env=env, capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError("Dovecot did not start: %s %s" % (out.stdout, out.stderr))
        self.pid = int(out.stdout.split()[-1])
        self.home = os.path.join(folder, "home")
        self.conf = os.path.join(folder, "dovecot.conf")
        self.log_path = os.path.join(folder, "dovecot.log")
        os.environ["QUORVANE_DOVECOT_HOME"] = self.home
        os.environ["QUORVANE_DOVECOT_CONF"] = self.conf

    def log(self):
        return open(self.log_path, errors="replace").read()

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        for _ in range(50):
            try:
                os.kill(self.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)

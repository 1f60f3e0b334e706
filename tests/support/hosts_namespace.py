"""Runs a scenario again in a mount namespace of its own whose /etc/hosts
adds the test's names, so that programs under Wine reach its servers by
name (WinHTTP and the certificate checks match DNS names); the machine's
/etc/hosts stays as it is."""
import os
import subprocess
import sys
import tempfile


def enter_hosts_namespace(names, mark, script):
    """names: (name, address) pairs; mark: the environment variable that
    says the script already runs inside; script: the scenario's __file__.
    Returns inside the namespace; outside it ends the process with the
    inner run's exit code."""
    if os.environ.get(mark):
        return
    hosts = tempfile.NamedTemporaryFile("w", suffix=".hosts", delete=False)
    hosts.write(open("/etc/hosts").read() + "\n" + "".join("%s %s\n" % (a, n) for n, a in names))
    hosts.close()
    os.chmod(hosts.name, 0o644)
    code = subprocess.call(["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$1" "$2"',
                            hosts.name, sys.executable, os.path.abspath(script)],
                           env=dict(os.environ, **{mark: hosts.name}))
    os.unlink(hosts.name)
    raise SystemExit(code)

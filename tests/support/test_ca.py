"""Throwaway certificate authorities and server certificates for the TLS
tests, made with the openssl command in a folder of the test's own."""
import os
import subprocess

CA_CONFIG = """[ca]
default_ca = test
[test]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
[server]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = ${{ENV::USAGE}}
subjectAltName = DNS:${{ENV::NAME}}
"""


def _run(args, cwd, env=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   env=dict(os.environ, **(env or {})))


class TestCA:
    def __init__(self, folder, name):
        self.dir = os.path.join(folder, name)
        os.makedirs(self.dir, exist_ok=True)
        open(os.path.join(self.dir, "index.txt"), "w").close()
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("1000\n")
        self.config = os.path.join(self.dir, "ca.cnf")
        with open(self.config, "w") as f:
            f.write(CA_CONFIG.format(dir=self.dir))
        self.cert = os.path.join(self.dir, "ca.pem")
        self.key = os.path.join(self.dir, "ca.key")
        _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
              "-subj", "/CN=Quorvane test CA %s" % name, "-keyout", self.key, "-out", self.cert,
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"], self.dir)
        self.der = os.path.join(self.dir, "ca.der")
        _run(["openssl", "x509", "-in", self.cert, "-outform", "DER", "-out", self.der], self.dir)

    def server(self, name, start=None, end=None, usage="serverAuth"):
        """A key and certificate for the DNS name; start and end as
        YYYYMMDDHHMMSSZ (default: valid for 30 days from now). Gives the
        paths of the certificate and the key."""
        stem = os.path.join(self.dir, name + ("-" + end if end else "") + "-" + usage)
        key, request, cert = stem + ".key", stem + ".csr", stem + ".pem"
        _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name,
              "-keyout", key, "-out", request], self.dir)
        dates = ["-startdate", start, "-enddate", end] if start else ["-days", "30"]
        _run(["openssl", "ca", "-batch", "-notext", "-config", self.config, "-cert", self.cert,
              "-keyfile", self.key, "-in", request, "-out", cert, "-extensions", "server"] + dates,
             self.dir, {"NAME": name, "USAGE": usage})
        os.chmod(key, 0o644)
        return cert, key


def self_signed(folder, name, stem=None):
    """A key and a certificate for the DNS name signed by that key itself, as
    a home server or a NAS makes one, valid for 30 days from now. Gives the
    paths of the certificate and the key."""
    stem = os.path.join(folder, stem or name)
    cert, key = stem + ".pem", stem + ".key"
    _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=" + name,
          "-addext", "subjectAltName=DNS:" + name, "-addext", "extendedKeyUsage=serverAuth",
          "-keyout", key, "-out", cert], folder)
    os.chmod(key, 0o644)
    return cert, key


def sha256_of(cert):
    """The certificate's SHA-256 fingerprint as openssl prints it: hex pairs
    with colons, uppercase."""
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1]


def dates_of(cert):
    """notBefore and notAfter as "YYYY-MM-DD HH:MM UTC"."""
    import datetime
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-startdate", "-enddate"],
                         check=True, capture_output=True, text=True).stdout
    dates = []
    for line in out.splitlines():
        text = line.split("=", 1)[1].strip()
        when = datetime.datetime.strptime(text, "%b %d %H:%M:%S %Y %Z")
        dates.append(when.strftime("%Y-%m-%d %H:%M UTC"))
    return dates


def pin_of(cert):
    """The CertificatePin that trusts the certificate in the file cert[0]."""
    return sha256_of(cert[0]).replace(":", "")

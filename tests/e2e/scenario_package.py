#!/usr/bin/env python3
"""Quorvane.zip as a Windows user gets it: the two programs and a read-me
with Windows line ends, programs that import only DLLs every Windows has,
and, unzipped into a folder and started in a new Wine prefix with nothing
else installed, Quorvane.exe that finds no account and starts Zembrale.exe,
whose window appears."""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import desktop  # noqa: E402

# The system's own DLLs (msvcrt.dll has shipped with Windows since 98; secur32.dll
# and crypt32.dll carry TLS and the certificate checks, winhttp.dll the token
# endpoint's HTTPS, bcrypt.dll the random numbers of a sign-in, ole32.dll
# the COM through which the shell opens its browser, iphlpapi.dll tells of
# the network's changes);
# no compiler run-time such as libgcc_s, libstdc++ or libwinpthread.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "comctl32.dll", "comdlg32.dll",
               "winmm.dll", "ws2_32.dll", "advapi32.dll", "crypt32.dll", "msvcrt.dll", "secur32.dll",
               "winhttp.dll", "bcrypt.dll", "ole32.dll", "iphlpapi.dll"}
PROGRAMS = ("Quorvane.exe", "Zembrale.exe")
results = desktop.Results("e2e_package")
package = os.path.join(desktop.BUILD, "Quorvane.zip")

results.check("package_built", os.path.isfile(package), package)
work = tempfile.mkdtemp(prefix="quorvane-package-")
folder = os.path.join(work, "Quorvane")
names = []
if os.path.isfile(package):
    with zipfile.ZipFile(package) as archive:
        names = sorted(archive.namelist())
        archive.extractall(folder)
results.check("holds_programs_and_read_me", names == sorted(PROGRAMS + ("README-Windows.txt",)), repr(names))

read_me = open(os.path.join(folder, "README-Windows.txt"), "rb").read() if names else b""
lines = read_me.split(b"\r\n")
results.check("read_me_has_crlf_line_ends", read_me.endswith(b"\r\n") and b"\n" not in b"".join(lines),
              repr(read_me[:80]))
results.check("read_me_tells_how_to_start", b"Quorvane.exe" in read_me and b"Zembrale.exe" in read_me)

for program in PROGRAMS:
    path = os.path.join(folder, program)
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", path], capture_output=True, text=True).stdout \
        if os.path.exists(path) else ""
    imports = {line.split("DLL Name:")[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
    print("%s imports %s" % (program, " ".join(sorted(imports))))
    results.check("%s_imports_only_system_dlls" % program, imports and imports <= SYSTEM_DLLS,
                  repr(sorted(imports - SYSTEM_DLLS)))
    results.check("%s_is_32_bit_gui" % program, "i386" in dump and "(Windows GUI)" in dump)

shot = os.path.join(desktop.SCREENSHOTS, "e2e-package-fresh-prefix.png")
os.makedirs(desktop.SCREENSHOTS, exist_ok=True)
fresh = subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "fresh_prefix.sh"),
                        os.path.join(work, "wine"), folder, shot],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True, timeout=240)
print(fresh.stdout.strip())
results.check("starts_settings_program_in_fresh_prefix", fresh.returncode == 0, fresh.stdout.strip())

shutil.rmtree(work, ignore_errors=True)
results.finish()

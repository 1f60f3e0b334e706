"""Zembrale.exe's dialog as a user drives it: pick an account, press Test,
read the line it says and the certificate it names."""
import time

import desktop
from test_ca import dates_of, sha256_of

IDC_ACCOUNT_LIST = 1009
IDC_TEST = 1021
IDC_TEST_RESULT = 1022
IDC_TEST_CERTIFICATE = 1040
IDC_TRUST_CERTIFICATE = 1041
LBN_SELCHANGE = 1
LB_SETCURSEL = 0x186
BN_CLICKED = 0


def test_accounts(dialog, count):
    """Tests accounts 0 to count - 1 one after another: for each, its line
    and the seconds from the click to the line (None where none came)."""
    controls = {c.control_id: c.handle for c in desktop.children(dialog)}
    result = lambda: {c.control_id: c.text for c in desktop.children(dialog)}.get(IDC_TEST_RESULT)
    answers = []
    previous = ""
    for index in range(count):
        desktop.send(controls[IDC_ACCOUNT_LIST], LB_SETCURSEL, index, 0)
        desktop.send(dialog, desktop.WM_COMMAND, (LBN_SELCHANGE << 16) | IDC_ACCOUNT_LIST,
                     controls[IDC_ACCOUNT_LIST])
        started = time.monotonic()
        desktop.post(dialog, desktop.WM_COMMAND, (BN_CLICKED << 16) | IDC_TEST, controls[IDC_TEST])
        line = desktop.wait_for(lambda: result() not in (previous, "Testing...", None) and result(), 40)
        answers.append((line, time.monotonic() - started))
        previous = line
    return answers


def controls(dialog):
    return {c.control_id: c for c in desktop.children(dialog)}


def test_certificate(dialog, index, previous):
    """Picks account index in the list and presses Test: the line (once it
    is not previous), the certificate shown under it and whether the trust
    button shows."""
    handles = {k: c.handle for k, c in controls(dialog).items()}
    desktop.send(handles[IDC_ACCOUNT_LIST], LB_SETCURSEL, index, 0)
    desktop.send(dialog, desktop.WM_COMMAND, (LBN_SELCHANGE << 16) | IDC_ACCOUNT_LIST, handles[IDC_ACCOUNT_LIST])
    desktop.post(dialog, desktop.WM_COMMAND, IDC_TEST, handles[IDC_TEST])
    line = lambda: controls(dialog)[IDC_TEST_RESULT].text
    desktop.wait_for(lambda: line() not in (previous, "Testing...", ""), 60)
    shown = controls(dialog)
    return (shown[IDC_TEST_RESULT].text, shown[IDC_TEST_CERTIFICATE].text, shown[IDC_TRUST_CERTIFICATE].visible)


def trust_certificate(dialog):
    """Presses "Trust this certificate"."""
    desktop.post(dialog, desktop.WM_COMMAND, IDC_TRUST_CERTIFICATE, controls(dialog)[IDC_TRUST_CERTIFICATE].handle)


def certificate_described(cert, name):
    """What the dialog says of the self-signed certificate of name in the
    file cert[0]: its fingerprint in two halves, as a narrow line breaks it."""
    subject = "CN=" + name
    valid_from, valid_to = dates_of(cert[0])
    pairs = sha256_of(cert[0]).split(":")
    return ("Certificate of %s, issued by %s, valid from %s to %s, SHA-256 fingerprint %s %s"
            % (subject, subject, valid_from, valid_to, ":".join(pairs[:16]), ":".join(pairs[16:])))

"""Zembrale.exe's dialog as a user drives it: pick an account, press Test,
read the line it says."""
import time

import desktop

IDC_ACCOUNT_LIST = 1009
IDC_TEST = 1021
IDC_TEST_RESULT = 1022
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

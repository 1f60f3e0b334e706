#!/usr/bin/env python3
"""IMAP push under Wine against scripted servers: a server that does not
list IDLE is never held open; a watch whose login is refused shows the
account's errors state as a failed check does (its count left out of the
tooltip's total) and is not tried again until the settings change;
and a reload with another host moves the watch: the old server sees its
connection close, the new one gets IDLE; and news that comes while a check
of every account runs is checked right after it, not beside it."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from program import Program  # noqa: E402
from scripted_imap import ScriptedImap, message  # noqa: E402
from slow_pop3 import SlowPop3  # noqa: E402

NO_IDLE = "127.0.0.246"
REFUSING = "127.0.0.247"
OLD_HOST = "127.0.0.248"
NEW_HOST = "127.0.0.249"
WATCHED = "127.0.0.250"
SLOW = "127.0.0.251"
CMD_CHECK_MAIL = 1001
PROGRESS = "Checking Mail...... Please wait a moment"
LONGEST_TIMER = "35791"
WM_POWERBROADCAST = 0x218
PBT_APMRESUMEAUTOMATIC = 0x12
# Ten times what a loopback conversation takes under Wine at most.
BOUND = 30
# Past the watch's one login a minute from reconnects and its first backoff.
RETRY_WINDOW = 65
results = desktop.Results("push_scripted")


def inbox():
    return {"INBOX": [message(5, "Ann <ann@x.test>", "hello")]}


def account(host):
    return ("--account", host, "joe", "pw-joe", "--protocol", "IMAP", "--port", "143")


def settled(program):
    return program.status(0) == 1 and not desktop.visible_windows(PROGRESS)


def start(prefix, host):
    return Program.started(prefix, "--timer", LONGEST_TIMER, *account(host))


def sent_idle(server):
    return [i for i in range(len(server.connections)) if b" IDLE\r\n" in server.received(i)]


# A server without IDLE: checked, and no connection stays.
plain = ScriptedImap(NO_IDLE, folders=inbox(), idle=False, password="pw-joe")
program = start("push-no-idle", NO_IDLE)
results.check("no_idle_first_check", desktop.wait_for(lambda: settled(program), 60))
held = []
for _ in range(20):
    time.sleep(0.25)
    held.append(plain.open_connections())
results.check("no_idle_never_held_open", max(held[4:]) == 0, repr(held))
results.check("no_idle_never_sent_idle", not sent_idle(plain), repr([plain.received(i) for i in range(len(plain.connections))]))
program.exit()
program.remove()
plain.stop()

# A watch whose login is refused.
refusing = ScriptedImap(REFUSING, folders=inbox(), password="pw-joe")
program = start("push-refused", REFUSING)
results.check("refused_first_check", desktop.wait_for(lambda: settled(program), 60))
results.check("refused_watch_idles_first", desktop.wait_for(lambda: refusing.idling() == 1, BOUND, 0.1))
refusing.password = "changed"
desktop.post(program.main, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0)
results.check("refused_errors_state", desktop.wait_for(lambda: program.status(0) == 0, BOUND), repr(program.status(0)))
tip = desktop.tray_tooltip()
results.check("refused_tooltip_errors", tip == "No mail arrived, but some errors reported", repr(tip))
tried = len(refusing.connections)
time.sleep(RETRY_WINDOW)
results.check("refused_not_retried", len(refusing.connections) == tried and refusing.open_connections() == 0,
              "%d connections -> %d, %d open" % (tried, len(refusing.connections), refusing.open_connections()))
refusing.password = "pw-joe"
desktop.post(program.main, desktop.WM_RELOADSETTINGS, 0, 1)
results.check("refused_watched_after_reload", desktop.wait_for(lambda: refusing.idling() == 1, BOUND, 0.1))
results.check("reload_clears_errors", desktop.wait_for(lambda: program.status(0) == 1, BOUND))
program.exit()
program.remove()
refusing.stop()

# A reload with another host moves the watch.
old = ScriptedImap(OLD_HOST, folders=inbox(), password="pw-joe")
new = ScriptedImap(NEW_HOST, folders=inbox(), password="pw-joe")
program = start("push-move", OLD_HOST)
results.check("move_old_watched", desktop.wait_for(lambda: old.idling() == 1, 60, 0.1))
program.write_settings("--timer", LONGEST_TIMER, *account(NEW_HOST))
desktop.post(program.main, desktop.WM_RELOADSETTINGS, 0, 1)
results.check("move_old_connection_closed", desktop.wait_for(lambda: old.open_connections() == 0, BOUND, 0.1),
              "%d open" % old.open_connections())
results.check("move_new_watched", desktop.wait_for(lambda: new.idling() == 1, BOUND, 0.1))
watch = sent_idle(new)
results.check("move_new_gets_examine_and_idle", len(watch) == 1 and
              b" EXAMINE \"INBOX\"\r\n" in new.received(watch[0]), repr([new.received(i) for i in watch]))
time.sleep(2)
results.check("move_old_not_reopened", old.open_connections() == 0)
old_watch = sent_idle(old)
results.check("move_old_heard_done", len(old_watch) == 1 and b"DONE\r\n" in old.received(old_watch[0]),
              repr([old.received(i) for i in old_watch]))
code, _ = program.exit()
results.check("exit_code_0", code == 0, repr(code))
program.remove()
old.stop()
new.stop()

# News during a check of every account: the account's own check waits for
# it and comes right after.
watched = ScriptedImap(WATCHED, folders=inbox(), password="pw-joe")
slow = SlowPop3(SLOW, delay=1.0)
program = Program.started("push-during", "--timer", LONGEST_TIMER, *account(WATCHED),
                          "--account", SLOW, "joe", "pw-joe")
results.check("during_first_check", desktop.wait_for(lambda: program.status(1) == 1 and
                                                     not desktop.visible_windows(PROGRESS), 90))
results.check("during_watched", desktop.wait_for(lambda: watched.idling() == 1, BOUND, 0.1))


def checks():
    return len(watched.connections) - len(sent_idle(watched))


before = checks()
desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0)
results.check("during_full_check_reaches_slow_account", desktop.wait_for(lambda: slow.sessions == 2, BOUND, 0.1))
watched.deliver(message(6, "Bob <bob@x.test>", "pushed"))
time.sleep(2)
results.check("during_news_waits_for_running_check",
              checks() == before + 1 and desktop.visible_windows(PROGRESS),
              "%d checks -> %d" % (before, checks()))
results.check("during_news_checked_right_after", desktop.wait_for(lambda: checks() == before + 2, BOUND, 0.1),
              "%d checks -> %d" % (before, checks()))
desktop.wait_for(lambda: not desktop.visible_windows(PROGRESS), BOUND)
time.sleep(1)
results.check("during_one_check_after", checks() == before + 2, "%d checks -> %d" % (before, checks()))
tip = desktop.tray_tooltip()
results.check("during_tooltip_counts_news", tip == "2 mails arrived.", repr(tip))
code, _ = program.exit()
results.check("during_exit_code_0", code == 0, repr(code))
program.remove()
watched.stop()
slow.stop()
results.finish()

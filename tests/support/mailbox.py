"""A Dovecot user's Maildir, for the scenarios: deliver, empty and read it
back as the server sees it (file names carry the flags, ":2,S" is Seen);
and what a mail client does to it over IMAP, through doveadm with the
session's config: folders, flags, dropping the user's connections."""
import itertools
import os
import subprocess
import time

_names = itertools.count(1)


class Mailbox:
    def __init__(self, user, conf=None):
        self.user = user
        self.root = os.path.join(os.environ["QUORVANE_DOVECOT_HOME"], user, "Maildir")
        self.conf = conf or os.environ.get("QUORVANE_DOVECOT_CONF")

    def deliver(self, sender, subject, body="Hello.", message_id=None, folder="INBOX"):
        """A message into the folder: INBOX's by a file in new/, as a
        delivery agent writes it; another folder's through doveadm."""
        number = next(_names)
        message_id = message_id or "%s-%d-%d@quorvane.invalid" % (self.user, os.getpid(), number)
        text = ("Return-Path: <%s>\r\nFrom: %s\r\nTo: %s@localhost\r\nSubject: %s\r\n"
                "Message-ID: <%s>\r\n\r\n%s\r\n") % (sender, sender, self.user, subject, message_id, body)
        if folder != "INBOX":
            self.doveadm("save", "-u", self.user, "-m", folder, input=text.encode())
            return message_id
        name = "%d.%06d_%d.quorvane" % (int(time.time()), number, os.getpid())
        temporary = os.path.join(self.root, "tmp", name)
        with open(temporary, "w", newline="") as f:
            f.write(text)
        os.chown(temporary, 65534, 65534)
        os.rename(temporary, os.path.join(self.root, "new", name))
        return message_id

    def doveadm(self, *args, input=None, check=True):
        """doveadm with the session's config; gives its output."""
        out = subprocess.run(["doveadm", "-c", self.conf] + list(args), input=input, capture_output=True)
        if check and out.returncode != 0:
            raise RuntimeError("doveadm %s: %s" % (" ".join(args), out.stderr.decode(errors="replace")))
        return out.stdout.decode(errors="replace")

    def create_folder(self, name):
        self.doveadm("mailbox", "create", "-u", self.user, name)

    def add_flags(self, flags, uid, folder="INBOX"):
        self.doveadm("flags", "add", "-u", self.user, flags, "mailbox", folder, "uid", str(uid))

    def remove_flags(self, flags, uid, folder="INBOX"):
        self.doveadm("flags", "remove", "-u", self.user, flags, "mailbox", folder, "uid", str(uid))

    def mark_seen(self, uid, folder="INBOX"):
        """What a mail client does when the user reads the message."""
        self.add_flags("\\Seen", uid, folder)

    def mark_unseen(self, uid, folder="INBOX"):
        self.remove_flags("\\Seen", uid, folder)

    def flags(self, folder="INBOX"):
        """{uid: flags} of every message, the flags as Dovecot gives them,
        for instance "\\Seen \\Recent"."""
        out = self.doveadm("-f", "tab", "fetch", "-u", self.user, "uid flags", "mailbox", folder, "all")
        found = {}
        for line in out.splitlines()[1:]:
            uid, _, flags = line.partition("\t")
            found[int(uid)] = flags
        return found

    def status(self, folder="INBOX"):
        """{"messages": n, "unseen": n, "uidvalidity": n, "uidnext": n}."""
        fields = "messages unseen uidvalidity uidnext"
        out = self.doveadm("-f", "tab", "mailbox", "status", "-u", self.user, fields, folder).splitlines()
        return {name: int(value) for name, value in zip(out[0].split("\t"), out[1].split("\t"))
                if name != "mailbox"}

    def kick(self):
        """Ends the user's IMAP and POP3 connections, as a server restart
        would; gives whether any was there."""
        return "no users kicked" not in self.doveadm("kick", self.user, check=False)

    def files(self):
        """Every message file with its flags, sorted: what a check must not change."""
        found = []
        for folder in ("new", "cur"):
            for name in os.listdir(os.path.join(self.root, folder)):
                base, _, flags = name.partition(":2,")
                found.append((base, flags))
        return sorted(found)

    def empty(self):
        for folder in ("new", "cur"):
            for name in os.listdir(os.path.join(self.root, folder)):
                os.remove(os.path.join(self.root, folder, name))

"""A Dovecot user's Maildir, for the scenarios: deliver, empty and read it
back as the server sees it (file names carry the flags, ":2,S" is Seen)."""
import itertools
import os
import time

_names = itertools.count(1)


class Mailbox:
    def __init__(self, user):
        self.user = user
        self.root = os.path.join(os.environ["QUORVANE_DOVECOT_HOME"], user, "Maildir")

    def deliver(self, sender, subject, body="Hello.", message_id=None):
        number = next(_names)
        message_id = message_id or "%s-%d-%d@quorvane.invalid" % (self.user, os.getpid(), number)
        text = ("Return-Path: <%s>\r\nFrom: %s\r\nTo: %s@localhost\r\nSubject: %s\r\n"
                "Message-ID: <%s>\r\n\r\n%s\r\n") % (sender, sender, self.user, subject, message_id, body)
        name = "%d.%06d_%d.quorvane" % (int(time.time()), number, os.getpid())
        path = os.path.join(self.root, "new", name)
        with open(path, "w", newline="") as f:
            f.write(text)
        os.chown(path, 65534, 65534)
        return message_id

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

// The push watcher against the harness's Dovecot (user "mail"), with the
// program's own times: a delivery into the Maildir is told within about a
// second, and still after Dovecot dropped the watching connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mail/account.h"
#include "mail/push_timing.h"
#include "tests/mail/imap_mailbox.h"
#include "tests/mail/push_events.h"
#include "tests/support/maildir.h"
#include "tests/support/scripted_server.h"

namespace {

// Dovecot sees a delivery through inotify and tells an idle client about
// half a second later.
const int DELIVERY_TOLD_MS = 1000;

std::string message(const std::string& id)
{
    return "From: ann@example.org\r\nTo: mail@example.org\r\nSubject: " + id +
           "\r\nDate: Fri, 25 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + id + ">\r\n\r\nHello.\r\n";
}

class PushDovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!imapMailboxAvailable()) GTEST_SKIP() << "no Dovecot in this run";
        startSockets();
        mailbox.reset(new ImapMailbox("mail"));
        mailbox->clear();
        account.reset(new Account("mail", "pw-mail", dovecotAddress()));
        account->protocol = PROTOCOL_IMAP;
        account->port = IMAP_PORT;
        ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    }

    void TearDown() override { watcher.stop(); }

    // The news a resume gives once the connection is idle again says that
    // the watch is in IDLE.
    void watchUntilIdle()
    {
        watcher.watch(0, account.get());
        watcher.reconnectAll();
        ASSERT_TRUE(events.waitFor(1, (int)(HANG_FACTOR * 1000)));
        ASSERT_EQ(events.all(), (EventList{{0, PUSH_NEWS}}));
    }

    std::unique_ptr<ImapMailbox> mailbox;
    std::unique_ptr<Account> account;
    PushEvents events;
    PushWatcher watcher;
};

}  // namespace

TEST_F(PushDovecot, DeliveryIsTold)
{
    watchUntilIdle();
    long long delivered = steadyMilliseconds();
    DovecotMaildir("mail").put(message("a@example.org"));
    ASSERT_TRUE(events.waitFor(2, (int)(HANG_FACTOR * DELIVERY_TOLD_MS)));
    printf("delivery told after %lld ms\n", steadyMilliseconds() - delivered);
    EXPECT_EQ(events.all(), (EventList{{0, PUSH_NEWS}, {0, PUSH_NEWS}}));
}

TEST_F(PushDovecot, DeliveryAfterKickIsTold)
{
    watchUntilIdle();
    mailbox->kick();
    DovecotMaildir("mail").put(message("b@example.org"));
    ASSERT_TRUE(events.waitFor(2, (int)(HANG_FACTOR * (PUSH_BACKOFF_FIRST_MILLISECONDS + DELIVERY_TOLD_MS))));
    EXPECT_EQ(events.all(), (EventList{{0, PUSH_NEWS}, {0, PUSH_NEWS}}));
    // And the connection opened again is idle: the next delivery is told too.
    DovecotMaildir("mail").put(message("c@example.org"));
    ASSERT_TRUE(events.waitFor(3, (int)(HANG_FACTOR * DELIVERY_TOLD_MS)));
    EXPECT_EQ(events.all().size(), 3u);
}

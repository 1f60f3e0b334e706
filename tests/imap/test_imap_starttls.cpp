// STARTTLS, with a channel that marks the handshake on the wire and then
// carries the conversation in the clear (passthrough_tls_channel.cpp).
#include <gtest/gtest.h>

#include <memory>

#include "tests/imap/imap_session.h"

namespace {

// Bytes behind the completion of STARTTLS in the same packet are dropped
// unread: what they say (a completion of the next command, capabilities
// that would allow LOGIN) is never taken, and the capabilities are asked
// again inside TLS, where LOGINDISABLED stands.
TEST(ImapStartTls, BytesInjectedBehindTheCompletionAreNotRead)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.91", imapGreeted({
        expect("a1 STARTTLS\r\n"),
        send("a1 OK Begin TLS negotiation now.\r\n* CAPABILITY IMAP4rev1 LITERAL+\r\na2 OK injected\r\n"),
        expect("[handshake]\r\n"),
        expect("a2 CAPABILITY\r\n"),
        send("* CAPABILITY IMAP4rev1 SASL-IR LOGINDISABLED AUTH=PLAIN\r\na2 OK Pre-login capabilities listed.\r\n"),
        expect("a3 AUTHENTICATE PLAIN AGpvZQBzZWNyZXQ=\r\n"),
        send("a3 OK Logged in\r\n"),
    }, "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\r\n")));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.91", SECURITY_STLS), IMAP_GREETED);
    EXPECT_EQ(connection.capabilities, IMAP_CAPABILITY_IMAP4REV1 | IMAP_CAPABILITY_SASL_IR |
                                           IMAP_CAPABILITY_LOGINDISABLED | IMAP_CAPABILITY_AUTH_PLAIN);
    EXPECT_EQ(connection.login("joe", "secret"), 1);
    connection.close();
    EXPECT_EQ(server->received(),
              "a1 STARTTLS\r\n[handshake]\r\na2 CAPABILITY\r\na3 AUTHENTICATE PLAIN AGpvZQBzZWNyZXQ=\r\n");
}

// A refusal, or a greeting that has logged in already (no STARTTLS is
// possible then), fails before any credential: nothing more is sent, not
// even LOGOUT. STARTTLS goes out whether or not the greeting listed it, and
// alone: while another command is outstanding it is not sent at all.
TEST(ImapStartTls, NoCredentialWithoutTls)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.92", std::vector<Script>{
        imapGreeted({expect("a1 STARTTLS\r\n"), send("a1 BAD STARTTLS not available\r\n")},
                    "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n"),
        imapGreeted({}, "* PREAUTH [CAPABILITY IMAP4rev1] logged in\r\n"),
        imapGreeted({expect("a1 CAPABILITY\r\n"), send("a1 OK\r\n")}),
    }));
    ImapConnection connection;
    EXPECT_EQ(openImap(&connection, "127.0.0.92", SECURITY_STLS), 0);
    EXPECT_EQ(connection.failure, FAILURE_STLS_REFUSED);
    EXPECT_EQ(connection.login("joe", "secret"), -1);
    EXPECT_EQ(connection.logout(), -1);
    connection.close();
    EXPECT_EQ(server->received(0), "a1 STARTTLS\r\n");

    EXPECT_EQ(openImap(&connection, "127.0.0.92", SECURITY_STLS), 0);
    EXPECT_EQ(connection.failure, FAILURE_STLS_REFUSED);
    connection.close();
    EXPECT_EQ(server->received(1), "");

    ASSERT_EQ(openImap(&connection, "127.0.0.92"), IMAP_GREETED);
    ASSERT_EQ(connection.beginCapability(), 1);
    EXPECT_EQ(connection.starttls(), 0);
    EXPECT_EQ(connection.endCapability(), 1);
    connection.close();
    EXPECT_EQ(server->received(2), "a1 CAPABILITY\r\n");
}

}  // namespace

// A server that answers every reply well within its own limits, but so
// slowly that the conversation as a whole would go on far longer: the
// conversation ends at its bound, and nothing more is sent after it. This
// program links bounds of 1 s for a check and 3 s for a quick view.
#include <gtest/gtest.h>

#include <string>

#include "mail/account.h"
#include "tests/pop3/session.h"
#include "tests/support/conversation.h"

namespace {

const int REPLY_PAUSE_MS = 250;

// Lines of the client that name a message: LIST n, TOP n 0, RETR n.
int messageCommands(const std::string& sent)
{
    int count = 0;
    for (size_t at = 0; (at = sent.find('\n', at)) != std::string::npos; at++) {
        size_t start = sent.rfind('\n', at - 1);
        std::string line = sent.substr(start == std::string::npos ? 0 : start + 1, 4);
        count += line == "LIST" || line == "TOP " || line == "RETR";
    }
    return count;
}

}  // namespace

// Twenty messages, each LIST n and TOP n 0 answered after a quarter of a
// second: ten seconds in all, against a bound of one.
TEST(ConversationBound, ACheckEndsAtItsBound)
{
    Conversation c;
    c.logIn();
    c.stat(20);
    // Any line, so that the server does not take the end of the
    // conversation for a fault; what the client sent is judged below.
    for (int n = 1; n <= 20; n++) {
        c.script.push_back(readLine());
        c.script.push_back(pause(REPLY_PAUSE_MS));
        c.says("+OK " + std::to_string(n) + " 300\r\n");
        c.script.push_back(readLine());
        c.script.push_back(pause(REPLY_PAUSE_MS));
        c.says("+OK\r\n" + header("ann@x", std::to_string(n) + "@x") + "\r\n.\r\n");
    }
    ScriptedServer server("127.0.0.203", c.script);
    Account account("joe", "secret", "127.0.0.203");
    int result = 0;
    double seconds = secondsOf([&] { result = account.check(); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(account.entryCount, 0);
    EXPECT_GE(seconds, CHECK_CONVERSATION_SECONDS - 0.1);
    EXPECT_LT(seconds, CHECK_CONVERSATION_SECONDS * 10.0);
    std::string sent = server.received();
    // Within one second at most four replies came; a command sent after
    // the bound would make more, and a QUIT would be the last line.
    EXPECT_LE(messageCommands(sent), 1000 / REPLY_PAUSE_MS + 1) << sent;
    EXPECT_EQ(sent.find("QUIT"), std::string::npos) << sent;
}

// The quick view's bound is its own: a message that comes in two seconds is
// read whole, one that takes four is given up at three.
TEST(ConversationBound, AQuickViewHasTheLongerBound)
{
    struct Row {
        int pieces;
        int expected;
    } rows[] = {{8, FETCH_DONE}, {16, FETCH_FAILED}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.pieces) + " pieces");
        std::string message = header("ann@x", "1@x") + "\r\nHello.\r\n";
        std::vector<std::string> pieces;
        for (int i = 0; i < row.pieces; i++) pieces.push_back("X-Line: " + std::to_string(i) + "\r\n");
        pieces.push_back("\r\nHello.\r\n.\r\n");
        Conversation c;
        c.logIn();
        c.hears("LIST 1\r\n");
        c.says("+OK 1 300\r\n");
        c.hears("RETR 1\r\n");
        c.says("+OK\r\n" + header("ann@x", "1@x"));
        c.script.push_back(sendChunks(pieces, REPLY_PAUSE_MS));
        c.script.push_back(readLine());
        c.says("+OK bye\r\n");
        ScriptedServer server("127.0.0.204", c.script);
        Account account("joe", "secret", "127.0.0.204");
        char text[4096];
        MessageEntry entry;
        entry.number = 1;
        entry.size = 300;
        snprintf(entry.messageId, sizeof entry.messageId, "1@x");
        entry.lendText(text, sizeof text);
        int fetched = 0;
        double seconds = secondsOf([&] { fetched = account.fetchMessage(&entry); });
        entry.takeText();
        EXPECT_EQ(fetched, row.expected);
        EXPECT_LT(seconds, VIEW_CONVERSATION_SECONDS * 10.0);
        std::string sent = server.received();
        EXPECT_EQ(sent.find("QUIT") != std::string::npos, row.expected == FETCH_DONE) << sent;
    }
}

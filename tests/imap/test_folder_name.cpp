// Folder names as they go on the wire.
#include <gtest/gtest.h>

#include <string>

#include "imap/folder_name.h"

namespace {

// Checks two encoders that write into a caller's buffer: encodeFolderName turns UTF-16 into
// modified UTF-7, and quoteFolderName puts a name in quotes. Both return the length without the
// NUL, or -1 on failure. Tables pair inputs with expected bytes, and undersized buffers probe the
// limits.
struct NameCase {
    std::u16string name;
    const char* wire;
};

// The examples of RFC 3501 and the edges of the base64 groups: one, two
// and three characters to a run, a run at the start and at the end.
const NameCase NAME_CASES[] = {
    {u"INBOX", "INBOX"},
    {u"Lists/Dev", "Lists/Dev"},
    {u"~peter/mail/\u53f0\u5317/\u65e5\u672c\u8a9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
    {u"&", "&-"},
    {u"Tom & Jerry", "Tom &- Jerry"},
    {u"Entw\u00fcrfe", "Entw&APw-rfe"},
    {u"\u00e4", "&AOQ-"},
    {u"\u00e4\u00f6", "&AOQA9g-"},
    {u"\u00e4\u00f6\u00fc", "&AOQA9gD8-"},
    {u"\u00e4b\u00f6", "&AOQ-b&APY-"},
    {u"\U0001F600", "&2D3eAA-"},
    {u"a\tb", "a&AAk-b"},
    {u"", ""},
};

TEST(FolderName, ModifiedUtf7)
{
    for (const NameCase& c : NAME_CASES) {
        char out[FOLDER_WIRE_SIZE];
        // The length counts UTF-16 units, so U+1F600 passes 2, its surrogate pair.
        int length = encodeFolderName((const uint16_t*)c.name.data(), (int)c.name.size(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.wire);
        EXPECT_EQ(length, (int)strlen(c.wire));
    }
}

TEST(FolderName, NothingWhenItDoesNotFit)
{
    // Six bytes would hold "&AOQ-" and its NUL, so a name cut after its first character would show
    // here.
    char out[6];
    std::u16string name = u"\u00e4\u00f6";
    EXPECT_EQ(encodeFolderName((const uint16_t*)name.data(), 2, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    // Exactly the 8 characters and the NUL.
    char fits[9];
    EXPECT_EQ(encodeFolderName((const uint16_t*)name.data(), 2, fits, sizeof fits), 8);
    EXPECT_STREQ(fits, "&AOQA9g-");
}

TEST(FolderName, Quoting)
{
    const struct {
        const char* name;
        // Empty marks a refused name, expected as -1; an empty name still yields two quotes.
        const char* quoted;
    } cases[] = {
        {"INBOX", "\"INBOX\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"", "\"\""},
        {"a\r\nb", ""},
        {"\x80", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        int length = quoteFolderName(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.quoted);
        EXPECT_EQ(length, c.quoted[0] ? (int)strlen(c.quoted) : -1);
    }
    // One short: "INBOX" in quotes takes 7 characters plus the NUL.
    char small[7];
    EXPECT_EQ(quoteFolderName("INBOX", small, sizeof small), -1);
}

}  // namespace

// What the response reader gave, written out as one line per response, so
// that a test compares it with the line it expects.
#pragma once

#include <string>
#include <vector>

#include "imap/response_reader.h"

struct ReaderTranscript {
    ResponseReader reader;
    std::string tokens;  // the tokens of the response under way
    std::string bytes;   // the bytes of the string under way
    std::vector<std::string> responses;
    int failures = 0;

    ReaderTranscript() { reader.setSinks(onToken, onBytes, this); }

    static void onToken(void* context, const ImapResponse&, const ImapToken& token)
    {
        ReaderTranscript* t = (ReaderTranscript*)context;
        std::string word = token.inCode ? "code:" : "";
        switch (token.kind) {
        case TOKEN_ATOM: word += "atom " + std::string(token.text); break;
        case TOKEN_NUMBER: word += "number " + std::to_string(token.number); break;
        case TOKEN_NIL: word += "NIL"; break;
        case TOKEN_OPEN: word += "(" + std::to_string(token.depth); break;
        case TOKEN_CLOSE: word += ")" + std::to_string(token.depth); break;
        case TOKEN_STRING_BEGIN: t->bytes.clear(); return;
        case TOKEN_STRING:
            word += (token.literal ? "literal{" + std::to_string(token.number) + "} " : "quoted ") + t->bytes;
            break;
        }
        t->tokens += " [" + word + "]";
    }
    static void onBytes(void* context, const ImapResponse&, const char* bytes, int length)
    {
        ((ReaderTranscript*)context)->bytes.append(bytes, length);
    }

    static std::string describe(const ImapResponse& r)
    {
        static const char* const kinds[] = {"?", "tagged", "untagged", "continuation"};
        static const char* const statuses[] = {"", " OK", " NO", " BAD", " PREAUTH", " BYE"};
        std::string line = kinds[r.kind];
        if (r.kind == RESPONSE_TAGGED) line += " " + std::string(r.tag);
        if (r.numbered) line += " #" + std::to_string(r.number);
        if (r.status == STATUS_NONE && r.kind != RESPONSE_CONTINUATION) line += " " + std::string(r.keyword);
        line += statuses[r.status];
        if (r.code[0] != '\0') line += " [" + std::string(r.code) + "]";
        if (r.codeNumbered) line += "=" + std::to_string(r.codeNumber);
        if (r.textLength > 0) line += " text=" + std::string(r.text);
        return line;
    }

    // Feeds the bytes in pieces ending at the offsets given (the last piece
    // runs to the end); what a piece leaves behind a response's end is fed
    // again.
    void feed(const std::string& input, const std::vector<size_t>& cuts = {})
    {
        size_t start = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(input.size());
        for (size_t end : ends) {
            while (start < end) {
                int taken = 0;
                int result = reader.feed(input.data() + start, (int)(end - start), &taken);
                start += taken;
                if (result == READER_DONE) {
                    responses.push_back(describe(reader.response) + tokens);
                    tokens.clear();
                } else if (result == READER_FAILED) {
                    ++failures;
                    return;
                }
            }
        }
    }
};

// A scripted conversation told from both sides: the script the server plays
// and the bytes the client is expected to send back.
#pragma once

#include <string>
#include <vector>

#include "tests/support/scripted_server.h"

// The capabilities of a server that reads headers with TOP, as most do.
const char CAPA_TOP[] = "+OK Capability list follows\r\nTOP\r\nUSER\r\n.\r\n";
// A server that knows no CAPA.
const char CAPA_UNKNOWN[] = "-ERR unknown command\r\n";

// Whether a check is the account's first, which knows no count and no
// capabilities yet, or one after a check that succeeded.
enum Turn { FIRST_CHECK, LATER_CHECK };

struct Conversation {
    Script script;
    std::string client;

    void says(const std::string& bytes) { script.push_back(send(bytes)); }
    void hears(const std::string& line)
    {
        script.push_back(expect(line));
        client += line;
    }
    void logIn(const std::string& greeting = "+OK ready\r\n", const std::string& capabilities = CAPA_TOP)
    {
        says(greeting);
        capa(capabilities);
        hears("USER joe\r\n");
        says("+OK\r\n");
        hears("PASS secret\r\n");
        says("+OK logged in\r\n");
    }
    // Lines that the client sends together before it waits for any reply,
    // then the server's replies to them, back to back in one send.
    void batch(const std::vector<std::string>& lines, const std::string& replies)
    {
        for (const std::string& line : lines) hears(line);
        says(replies);
    }
    // The login of a server whose CAPA lists PIPELINING. On the account's
    // first check USER, PASS and STAT go out together, then LIST and, where
    // uidl is not empty, UIDL; on a later one, after a check whose CAPA
    // listed PIPELINING, CAPA leads one batch that goes on to the listings.
    // The replies come back to back (list and uidl whole, with their status
    // lines).
    void batchedLogIn(const std::string& capabilities, int count, const std::string& list, const std::string& uidl,
                      Turn turn = FIRST_CHECK)
    {
        says("+OK ready\r\n");
        std::vector<std::string> lines = {"USER joe\r\n", "PASS secret\r\n", "STAT\r\n"};
        std::string replies = "+OK\r\n+OK logged in\r\n+OK " + std::to_string(count) + " 9999\r\n";
        std::vector<std::string> listings = {"LIST\r\n"};
        if (!uidl.empty()) listings.push_back("UIDL\r\n");
        if (turn == FIRST_CHECK) {
            capa(capabilities);
            batch(lines, replies);
            if (count > 0) batch(listings, list + uidl);
            return;
        }
        lines.insert(lines.begin(), "CAPA\r\n");
        lines.insert(lines.end(), listings.begin(), listings.end());
        batch(lines, capabilities + replies + list + uidl);
    }
    void capa(const std::string& reply)
    {
        hears("CAPA\r\n");
        says(reply);
    }
    void stat(int count)
    {
        hears("STAT\r\n");
        says("+OK " + std::to_string(count) + " 9999\r\n");
    }
    void list(int number, int size)
    {
        hears("LIST " + std::to_string(number) + "\r\n");
        says("+OK " + std::to_string(number) + " " + std::to_string(size) + "\r\n");
    }
    void top(int number, const std::string& header)
    {
        hears("TOP " + std::to_string(number) + " 0\r\n");
        says("+OK\r\n" + header + "\r\n.\r\n");
    }
    void quit()
    {
        hears("QUIT\r\n");
        says("+OK bye\r\n");
    }
};

inline std::string header(const std::string& sender, const std::string& id)
{
    return "Return-Path: <" + sender + ">\r\nMessage-ID: <" + id + ">\r\nSubject: s\r\n";
}

// A check of a mailbox of one message of 300 bytes.
inline Conversation goodCheck()
{
    Conversation c;
    c.logIn();
    c.stat(1);
    c.list(1, 300);
    c.top(1, header("ann@x", "1@x"));
    c.quit();
    return c;
}

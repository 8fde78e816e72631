// The facade against byte-scripted servers: what it writes, in which order,
// and what it makes of replies no real server sends on cue: unsolicited
// lines, a source that refuses or drops a body half-way, completions that
// fail after the body, empty messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "SimpleImapClientTestSupport.h"
#include "imap/ImapDates.h"
#include "imap/MessageCommands.h"
#include "imap/SimpleImapClient.h"
#include "support/Loopback.h"
#include "support/ScriptedPeer.h"

using lumvo::testsupport::PeerConnection;
using lumvo::testsupport::ScriptedPeer;
using lumvo::testsupport::tagOf;
using lumvo::testsupport::W;

namespace {

using Result = SimpleImapClient::ImapClientResult;

// What a scripted server received: each command without tag and line end
// (an APPEND's literal apart), with the connection it came on, from 1.
struct Received {
    // One command as it arrived. Without a literal, literal is empty and literalComplete stays
    // false; for an APPEND of 0 bytes literal is empty as well, but literalComplete turns true
    // once the closing CRLF was read.
    struct Entry {
        int connection;
        std::string command;
        std::string literal;
        bool literalComplete;  // the CRLF that ends the command followed the data
    };
    // Returns a copy taken under the lock, so a test can walk it while handlers are still adding
    // entries. A complete record needs waitIdle() on the peer first.
    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
    // Connections are numbered from 1, which leaves 0 free to mean all of them. A test of a
    // reconnect passes 2 to see only what was sent after the first connection was lost.
    std::vector<std::string> commands(int connection = 0) const {
        std::vector<std::string> out;
        for (const auto& e : entries())
            if (connection == 0 || e.connection == connection) out.push_back(e.command);
        return out;
    }
    void add(Entry e) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(std::move(e));
    }
    // Mutable so that the const readers can take it too.
    mutable std::mutex mutex;
    std::vector<Entry> list;
};

// Answers a command (without tag and CRLF). "TAG" in the answer stands for
// the command's tag; an answer ending in "<close>" closes the connection
// after the text before it. LOGIN and LOGOUT are answered before asking.
using Responder = std::function<std::string(const std::string& command, int connection)>;

// Builds the handler that runs once per connection. It keeps a reference to `received`, which must
// therefore outlive the peer. The connection counter sits behind a shared_ptr because a
// std::function may be copied, and all copies have to count together.
ScriptedPeer::Handler imapServer(Responder respond, Received& received) {
    auto connections = std::make_shared<std::atomic<int>>(0);
    return [respond, &received, connections](PeerConnection& p) {
        // The increment comes first, so the first connection is 1. The counter is atomic because
        // two connections may be handled at the same time, for instance when a client reconnects
        // while the old handler is still finishing.
        const int connection = ++*connections;
        // It takes non-synchronising literals, as the servers a copy writes to do.
        p.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] scripted ready\r\n");
        for (std::string line; !(line = p.readLine()).empty();) {
            const std::string tag = tagOf(line);
            // Skips the tag and the one space after it, so "K1 SELECT ..." is matched and recorded
            // as "SELECT ..." and scripts need not know the tag.
            std::string command = line.substr(tag.size() + 1);
            while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
                command.pop_back();
            Received::Entry entry{connection, command, "", false};
            const std::string::size_type brace = command.rfind('{');
            // Just the non-synchronising form is recognised: for a command ending in "{25000+}"
            // the number after the last brace is parsed up to the "+", and 25000 bytes are read
            // without sending a "+" continuation first.
            if (command.size() > 2 && command.compare(command.size() - 2, 2, "+}") == 0 &&
                brace != std::string::npos) {
                const std::size_t n = std::stoul(command.substr(brace + 1));
                entry.literal = p.readExact(n);
                // The closing line is read only when all n bytes came. A sender that stops inside
                // the data, or right after it without the CRLF, leaves this false; that is how the
                // tests tell an abandoned APPEND from a finished one.
                entry.literalComplete = entry.literal.size() == n && p.readLine() == "\r\n";
            }
            // Recorded before any answer goes out, so LOGIN, LOGOUT and an APPEND cut short in its
            // literal all appear in the list.
            received.add(entry);
            if (command.rfind("LOGIN ", 0) == 0) {
                p.send(tag + " OK logged in\r\n");
                continue;
            }
            if (command == "LOGOUT") {
                p.send("* BYE bye\r\n" + tag + " OK\r\n");
                p.close();
                return;
            }
            // An APPEND whose data or closing CRLF is missing gets no answer and never reaches the
            // responder, so it does not count in a responder's own counters. The test for an empty
            // literal lets ordinary commands through, since their literalComplete is false as
            // well.
            if (!entry.literal.empty() && !entry.literalComplete) return;
            std::string reply = respond(command, connection);
            bool close = false;
            // The marker is 7 characters long and is cut off before sending. What precedes it may
            // stop anywhere, even inside a line or a literal, which is how a script drops the
            // connection half-way.
            if (reply.size() >= 7 && reply.compare(reply.size() - 7, 7, "<close>") == 0) {
                reply.resize(reply.size() - 7);
                close = true;
            }
            // Each replacement restarts the search at the beginning, so the tag itself must not
            // contain "TAG". Bodies are searched as well: a body holding these letters would
            // change, and with a two-character tag such as K3 it would no longer fit its announced
            // size.
            for (std::string::size_type at; (at = reply.find("TAG")) != std::string::npos;)
                reply.replace(at, 3, tag);
            p.send(reply);
            if (close) {
                p.close();
                return;
            }
        }
    };
}

// Logs `client` in to a scripted server, plain, as user "u" with password "p".
Result logIn(SimpleImapClient& client, const ScriptedPeer& peer) {
    return client.connect(W(peer.address()), peer.port(), L"u", L"p", false, false);
}

// A scripted server and a client logged in to it.
struct Scripted {
    // The handler is given a reference to `received` while the members are still being
    // initialised, which works because `received` is declared before `peer`. Destruction runs the
    // other way: client, then peer, then the record the peer writes to.
    explicit Scripted(Responder respond) : peer(imapServer(std::move(respond), received)) {
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS,
                  client.connect(W(peer.address()), peer.port(), L"user", L"pw", false, false));
    }
    // Disconnecting first lets the handler's read loop end; only then can waiting for the peer
    // come to an end. A test that looks at `received` does both steps itself beforehand, so that
    // LOGOUT is in the list.
    ~Scripted() {
        client.disconnect(true);
        peer.waitIdle();
    }
    Received received;
    ScriptedPeer peer;
    SimpleImapClient client;
};

const char kDate[] = "17-Jul-1996 02:44:25 -0700";

// A whole reply to "FETCH n (INTERNALDATE FLAGS)", completion included. A case that needs other
// untagged lines puts them in front, because whatever follows the tagged line would belong to the
// next command.
std::string fetchReply(unsigned n, const std::string& flags = "(\\Seen)",
                       const std::string& date = kDate) {
    return "* " + std::to_string(n) + " FETCH (INTERNALDATE \"" + date + "\" FLAGS " + flags +
           ")\r\nTAG OK done\r\n";
}

// The announced size is taken from the body, so the two agree. Cases that need a broken or
// interrupted body write the opening line by hand instead.
std::string bodyReply(unsigned n, const std::string& body) {
    return "* " + std::to_string(n) + " FETCH (BODY[] {" + std::to_string(body.size()) + "}\r\n" +
           body + ")\r\nTAG OK done\r\n";
}

// ---- sessions and folders

TEST(ScriptedSession, ConnectTestAndSwitch) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    Scripted s([](const std::string& command, int) -> std::string {
        // The exact match has to come before the prefix match, otherwise anna would be refused
        // like everyone else. It also fixes the form of the command: local part and domain joined
        // by "@" inside one quoted string.
        if (command == "X-SETUSER \"anna@example.com\"") return "TAG OK switched\r\n";
        if (command.rfind("X-SETUSER", 0) == 0) return "TAG NO [NONEXISTENT] no such user\r\n";
        return "TAG BAD unexpected\r\n";
    });
    EXPECT_EQ(SimpleImapClient::IMAP_ALREADY_CONNECTED,
              s.client.connect(W(s.peer.address()), s.peer.port(), L"user", L"pw", false, false));
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, s.client.setUser(L"anna", L"example.com"));
    EXPECT_EQ(L"", s.client.getLastErrorResponse());
    // LOGIN and the first X-SETUSER went out before this one, so the refusal comes back under tag
    // K2 and is kept as a whole line, tag included and line end removed.
    EXPECT_EQ(SimpleImapClient::IMAP_SET_USER_FAILED, s.client.setUser(L"bob", L"example.com"));
    EXPECT_EQ(L"K2 NO [NONEXISTENT] no such user", s.client.getLastErrorResponse());
    // Logged in with a user's own password: no GETACL is ever sent.
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, s.client.resetAcl(L"INBOX"));
    // After this, setUser has to fail locally: the list below ends in LOGOUT, so neither the
    // second setUser for anna nor resetAcl put anything on the wire.
    s.client.disconnect(true);
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, s.client.setUser(L"anna", L"example.com"));
    s.peer.waitIdle();
    EXPECT_EQ((std::vector<std::string>{"LOGIN \"user\" \"pw\"", "X-SETUSER \"anna@example.com\"",
                                        "X-SETUSER \"bob@example.com\"", "LOGOUT"}),
              s.received.commands());

    // A successful test overwrites this with the greeting line, cut at its LF but with the CR
    // kept. A failed test must leave it as it was, which the later checks rely on when they look
    // for "unchanged".
    std::wstring greeting = L"unchanged";
    EXPECT_TRUE(SimpleImapClient::testImapServer(W(s.peer.address()), s.peer.port(), 5, greeting));
    EXPECT_EQ(L"* OK [CAPABILITY IMAP4rev1 LITERAL+] scripted ready\r", greeting);
    const std::string address = lumvo::testsupport::reserveLoopbackAddress();
    greeting = L"unchanged";
    EXPECT_FALSE(SimpleImapClient::testImapServer(W(address), lumvo::testsupport::freePort(address),
                                                  5, greeting));
    EXPECT_EQ(L"unchanged", greeting);
    // A greeting past the line limit fails the test; nothing escapes it.
    ScriptedPeer endless([](PeerConnection& p) {
        // Up to six chunks of 1048576 bytes form one line that never ends. The loop also stops
        // when send fails, which is what happens once the client has had enough and hangs up.
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 6 && p.send(i == 0 ? "* OK " + chunk : chunk); ++i) {
        }
    });
    EXPECT_FALSE(
        SimpleImapClient::testImapServer(W(endless.address()), endless.port(), 5, greeting));
    EXPECT_EQ(L"unchanged", greeting);
    // No server is started at this address and port. The text for a connection that never came
    // about is "CONNECTION FAILED", as opposed to "CONNECTION CLOSED" for one that ended after the
    // greeting.
    SimpleImapClient nobody;
    EXPECT_EQ(SimpleImapClient::IMAP_CONNECTION_FAILED,
              nobody.connect(W(address), lumvo::testsupport::freePort(address), L"u", L"p", false,
                             false));
    EXPECT_EQ(L"CONNECTION FAILED", nobody.getLastErrorResponse());
}

TEST(ScriptedFolders, SelectStatusCreateDeleteList) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    const std::string guid = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    Scripted s([&](const std::string& command, int) -> std::string {
        // Must stand before the general SELECT answer below, which would otherwise accept the
        // missing folder too.
        if (command == "SELECT \"Missing\"") return "TAG NO no such folder\r\n";
        if (command.rfind("SELECT ", 0) == 0) return "* 2 EXISTS\r\nTAG OK [READ-WRITE] done\r\n";
        // The lower-case "messages" in the answer checks that item names are compared without
        // regard to case.
        if (command == "STATUS \"A\" (MESSAGES)")
            return "* STATUS \"A\" (messages 7)\r\nTAG OK done\r\n";
        // An OK with no STATUS line before it: the client must report a failure and leave the
        // caller's count alone, here at 99, rather than report a folder of 0 messages.
        if (command == "STATUS \"Empty OK\" (MESSAGES GUID)") return "TAG OK nothing said\r\n";
        if (command == "STATUS \"G\" (MESSAGES GUID)")
            return "* STATUS \"G\" (MESSAGES 0 GUID " + guid + ")\r\nTAG OK done\r\n";
        if (command == "X-CREATE (X-MAIL) \"New\"")
            return "TAG OK X-CREATE completed " + guid + "\r\n";
        if (command == "X-CREATE (X-NOTE) \"NoGuid\"") return "TAG OK X-CREATE completed\r\n";
        if (command == "X-CREATE \"Plain\"") return "TAG OK X-CREATE completed not-a-guid\r\n";
        if (command == "DELETE \"A\"") return "TAG OK deleted\r\n";
        // Four spellings of a name: an atom, a quoted string, a literal and a quoted string with
        // an escaped quote. The literal is 16 bytes long, 7 for "Archiv/", 4 for "Entw" and 5 for
        // "&APw-", the modified UTF-7 form of the u with umlaut.
        if (command == "LIST \"\" \"*\"")
            return "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                   "* LIST (\\NoSelect \\HasChildren) \"/\" \"Archiv\"\r\n"
                   "* LIST () \"/\" {16}\r\nArchiv/Entw&APw-\r\n"
                   "* LIST () \"/\" \"Quote\\\"d\"\r\nTAG OK done\r\n";
        return "TAG BAD unexpected\r\n";
    });
    SimpleImapClient& c = s.client;
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.select(L"A"));
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.select(L"A"));  // already selected: not sent
    EXPECT_EQ(SimpleImapClient::IMAP_SELECT_FAILED, c.select(L"Missing"));
    EXPECT_EQ(L"K2 NO no such folder", c.getLastErrorResponse());
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.select(L"A"));  // the failure unselected A

    unsigned count = 99;
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.status(L"A", count));
    EXPECT_EQ(7u, count);
    lumvo::mailserver::common::KUuid id;
    count = 99;
    EXPECT_EQ(SimpleImapClient::IMAP_STATUS_FAILED, c.status(L"Empty OK", count, id));
    EXPECT_EQ(99u, count);
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.status(L"G", count, id));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(guid, id.toString());

    // The class picks the list in the command: "IPF.Note" gives X-MAIL and "ipf.STICKYNOTE" gives
    // X-NOTE, so case does not matter, while "ipf.note.extra" gives no list because the whole name
    // has to match. An OK without a readable GUID counts as a failed creation, and the id stays
    // null.
    struct CreateCase {
        const wchar_t* folder;
        std::wstring containerClass;
        Result result;
        bool guidSet;
    } const creates[] = {
        {L"New", L"IPF.Note", SimpleImapClient::IMAP_SUCCESS, true},
        {L"NoGuid", L"ipf.STICKYNOTE", SimpleImapClient::IMAP_CREATE_FOLDER_FAILED, false},
        {L"Plain", L"ipf.note.extra", SimpleImapClient::IMAP_CREATE_FOLDER_FAILED, false},
    };
    for (const auto& cc : creates) {
        lumvo::mailserver::common::KUuid created;
        EXPECT_EQ(cc.result, c.createFolder(cc.folder, created, cc.containerClass)) << cc.folder;
        EXPECT_EQ(cc.guidSet, !created.isNull()) << cc.folder;
    }

    // DELETE of the selected folder leaves nothing selected: selecting a
    // folder of that name again goes out again.
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.deleteFolder(L"A", false));
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.select(L"A"));
    // The refusal comes from a SELECT: the list below has SELECT "Missing" after the second SELECT
    // "A" and no DELETE for it, so nothing is deleted when the folder cannot be opened.
    EXPECT_EQ(SimpleImapClient::IMAP_SELECT_FAILED, c.deleteFolder(L"Missing", true));

    std::vector<std::wstring> names;
    // Starts as something other than the expected "/", so that the check below proves list() wrote
    // it.
    char delimiter = '.';
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.list(names, false, delimiter));
    // The \NoSelect parent "Archiv" is left out of this form of the listing, and the names arrive
    // decoded: from modified UTF-7, and without the escape before the quote.
    EXPECT_EQ((std::vector<std::wstring>{L"INBOX", L"Archiv/Entw\u00fc", L"Quote\"d"}), names);
    EXPECT_EQ('/', delimiter);

    c.disconnect(true);
    s.peer.waitIdle();
    // The whole conversation in order. Its gaps matter as much as its entries: the repeated select
    // of "A" sent nothing, whereas the selects after a failure and after the deletion did.
    EXPECT_EQ((std::vector<std::string>{
                  "LOGIN \"user\" \"pw\"", "SELECT \"A\"", "SELECT \"Missing\"", "SELECT \"A\"",
                  "STATUS \"A\" (MESSAGES)", "STATUS \"Empty OK\" (MESSAGES GUID)",
                  "STATUS \"G\" (MESSAGES GUID)", "X-CREATE (X-MAIL) \"New\"",
                  "X-CREATE (X-NOTE) \"NoGuid\"", "X-CREATE \"Plain\"", "DELETE \"A\"",
                  "SELECT \"A\"", "SELECT \"Missing\"", "LIST \"\" \"*\"", "LOGOUT"}),
              s.received.commands());
}

// Namespaces may divide their levels differently: each record keeps its own
// reply's delimiter; the listing's is the last reply's, "/" for NIL.
TEST(ScriptedFolders, EachRecordKeepsItsOwnDelimiter) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    Scripted s([&](const std::string& command, int) -> std::string {
        if (command == "LIST \"\" \"*\"")
            return "* LIST () \"/\" \"Mail/Sent\"\r\n"
                   "* LIST () \".\" \"#shared.Team\"\r\n"
                   "* LIST (\\Noselect) NIL \"flat/name\"\r\nTAG OK done\r\n";
        return "TAG BAD unexpected\r\n";
    });
    std::vector<simpleimapclient::FolderInfo> folders;
    // The start value and the middle reply are both ".", so a final "/" shows that neither was
    // kept.
    char delimiter = '.';
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, s.client.list(folders, false, delimiter));
    ASSERT_EQ(3u, folders.size());
    EXPECT_EQ('/', folders[0].delimiter);
    EXPECT_EQ('.', folders[1].delimiter);
    // NIL is stored as 0 in the record, which tells a flat namespace from one divided by "/",
    // although the listing as a whole reports "/" for it.
    EXPECT_EQ(0, folders[2].delimiter);
    EXPECT_FALSE(folders[2].selectable);
    EXPECT_EQ('/', delimiter);
}

TEST(ScriptedFolders, DeleteCutShortIsNotReopenedByTheReconnect) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    Scripted s([&](const std::string& command, int) -> std::string {
        if (command == "SELECT \"A\"") return "* 0 EXISTS\r\nTAG OK [READ-WRITE] done\r\n";
        if (command == "DELETE \"A\"") return "<close>";  // deleted or not: nobody knows
        if (command == "STATUS \"B\" (MESSAGES)")
            return "* STATUS \"B\" (MESSAGES 3)\r\nTAG OK done\r\n";
        return "TAG BAD unexpected\r\n";
    });
    EXPECT_EQ(SimpleImapClient::IMAP_CONNECTION_FAILED, s.client.deleteFolder(L"A", false));
    // The reconnect restores the login only: selecting the folder just
    // deleted would fail every later command of this client.
    unsigned count = 0;
    // The first connection is gone by now, so this command makes the client connect and log in
    // again before it is sent.
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, s.client.status(L"B", count));
    EXPECT_EQ(3u, count);
    s.client.disconnect(true);
    s.peer.waitIdle();
    // Only the second connection is looked at. A SELECT "A" between LOGIN and STATUS would mean
    // that the client still took the folder for selected; the script would even have answered it
    // with OK, so this list is what catches it.
    EXPECT_EQ(
        (std::vector<std::string>{"LOGIN \"user\" \"pw\"", "STATUS \"B\" (MESSAGES)", "LOGOUT"}),
        s.received.commands(2));
}

// ---- the copy of one message

// Message 1 is the one the case is about; message 2, copied afterwards,
// always works and shows that the source connection is back in step.
struct CopyCase {
    const char* name;
    // Keyed by the command text without its tag. A command not listed here gets the ordinary good
    // reply, so an empty map stands for a source that behaves.
    std::map<std::string, std::string> source;  // replies to message 1's commands
    std::string appendReply;                    // the target's answer to the first APPEND
    Result result;
    // Empty also changes how many APPENDs are expected in total: one, for message 2 alone, instead
    // of two.
    std::string appendLine;  // the first APPEND command; empty: no APPEND
    std::string appended;    // its literal as received
    bool complete;           // and the CRLF that ends it
    // 1 when the client could read on to the end of the failed reply, 2 when the connection was
    // lost and had to be made again for message 2.
    int sourceConnections;   // after message 2
};

// Handed out in parts of 10240 bytes this gives two full parts and a rest of 4520, so the copy
// runs through several reads and writes. The 300 bytes of message 2 fit into one part.
std::string body1() {
    return lumvo::testsupport::sizedBody(25000, "one");
}
std::string body2() {
    return lumvo::testsupport::sizedBody(300, "two");
}

// The flags bring their own leading space, so that a message without flags leaves no double space
// before the date. The date goes through fixInternalDate because the command carries it in that
// form, not necessarily as the source wrote it.
std::string appendLine(std::size_t size, const std::string& flags = " (\\Seen)") {
    return "APPEND \"Target\"" + flags + " \"" + lumvo::mail::fixInternalDate(kDate) + "\" {" +
           std::to_string(size) + "+}";
}

std::vector<CopyCase> copyCases() {
    const std::string b = body1();
    // The opening of a body reply without its end, for cases that decide themselves what follows
    // the 25000 bytes: a refusal, more items, or a closed connection.
    const std::string head = "* 1 FETCH (BODY[] {25000}\r\n";
    // These two strings must equal the commands the client sends, character for character. With a
    // different key the override would not be found and the case would run against the good reply.
    const std::string dates = "FETCH 1 (INTERNALDATE FLAGS)";
    const std::string bodies = "FETCH 1 BODY.PEEK[]";
    // What reaches the target depends on where the source fails. Dropped after 12000 bytes, one
    // full part of 10240 has been passed on and the other 1760 are not. Refused after the body,
    // all 25000 bytes are there but the closing CRLF is held back, so the APPEND is not completed.
    // If the source closes after the last byte, the size has been met and the message counts as
    // copied, although no completion was seen.
    return {
        {"streams the body", {}, "", SimpleImapClient::IMAP_SUCCESS, appendLine(25000), b, true, 1},
        {"unsolicited replies for other messages give nothing to this one",
         {{dates,
           "* 7 FETCH (INTERNALDATE \"01-Jan-2000 00:00:00 +0000\" FLAGS (\\Deleted))\r\n"
           "* 9 EXISTS\r\n" +
               fetchReply(1)}},
         "",
         SimpleImapClient::IMAP_SUCCESS,
         appendLine(25000),
         b,
         true,
         1},
        {"unsolicited replies before the body line are passed over",
         {{bodies, "* 4 EXISTS\r\n* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (BODY[] {3}\r\nabc)\r\n" +
                       bodyReply(1, b)}},
         "",
         SimpleImapClient::IMAP_SUCCESS,
         appendLine(25000),
         b,
         true,
         1},
        {"system flags are whole flags; \\Recent and keywords stay behind",
         {{dates, fetchReply(1, "(\\Recent \\SEEN $Junk \\Seenx \\Flaggedy \\draft)")}},
         "",
         SimpleImapClient::IMAP_SUCCESS,
         appendLine(25000, " (\\Seen \\Draft)"),
         b,
         true,
         1},
        {"an empty message is appended empty",
         {{bodies, "* 1 FETCH (BODY[] {0}\r\n)\r\nTAG OK done\r\n"}},
         "",
         SimpleImapClient::IMAP_SUCCESS,
         appendLine(0),
         "",
         true,
         1},
        {"more items and a literal after the body",
         {{bodies, head + b + " X-EXTRA {3}\r\nabc X-MORE 1)\r\nTAG OK done\r\n"}},
         "",
         SimpleImapClient::IMAP_SUCCESS,
         appendLine(25000),
         b,
         true,
         1},
        {"date and flags refused",
         {{dates, "TAG NO no such message\r\n"}},
         "",
         SimpleImapClient::IMAP_FETCH_FAILED,
         "",
         "",
         false,
         1},
        {"date and flags answered without them",
         {{dates, "TAG OK done\r\n"}},
         "",
         SimpleImapClient::IMAP_FETCH_FAILED,
         "",
         "",
         false,
         1},
        {"body refused",
         {{bodies, "TAG NO [SERVERBUG] cannot read\r\n"}},
         "",
         SimpleImapClient::IMAP_FETCH_FAILED,
         "",
         "",
         false,
         1},
        {"body answered OK without it",
         {{bodies, "TAG OK done\r\n"}},
         "",
         SimpleImapClient::IMAP_FETCH_FAILED,
         "",
         "",
         false,
         1},
        {"body not a literal",
         {{bodies, "* 1 FETCH (BODY[] NIL)\r\nTAG OK done\r\n"}},
         "",
         SimpleImapClient::IMAP_FETCH_FAILED,
         "",
         "",
         false,
         1},
        {"the source refuses after the body: the APPEND is never finished",
         {{bodies, head + b + ")\r\nTAG NO [SERVERBUG] message was corrupted\r\n"}},
         "",
         SimpleImapClient::IMAP_FETCH_FAILED,
         appendLine(25000),
         b,
         false,
         1},
        {"the source closes after the last body byte: the message is whole",
         {{bodies, head + b + "<close>"}},
         "",
         SimpleImapClient::IMAP_SUCCESS,
         appendLine(25000),
         b,
         true,
         2},
        {"the source drops in the middle of the body",
         {{bodies, head + b.substr(0, 12000) + "<close>"}},
         "",
         SimpleImapClient::IMAP_MESSAGE_LOAD_FAILED,
         appendLine(25000),
         b.substr(0, 10240),
         false,
         2},
        {"the source says BYE instead of the body",
         {{bodies, "* BYE shutting down\r\n<close>"}},
         "",
         SimpleImapClient::IMAP_CONNECTION_FAILED,
         "",
         "",
         false,
         2},
        {"the source drops during the date and flags",
         {{dates, "* 1 FETCH (INTERN<close>"}},
         "",
         SimpleImapClient::IMAP_CONNECTION_FAILED,
         "",
         "",
         false,
         2},
        {"the target refuses the APPEND",
         {},
         "TAG NO [TRYCREATE] no such folder\r\n",
         SimpleImapClient::IMAP_APPEND_FAILED,
         appendLine(25000),
         b,
         true,
         1},
    };
}

TEST(ScriptedCopy, OneMessageAndTheNext) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    for (const CopyCase& c : copyCases()) {
        SCOPED_TRACE(c.name);
        // Declared before the peers, whose handlers write to them until the peers are destroyed.
        Received sourceSeen, targetSeen;
        ScriptedPeer source(imapServer(
            [&](const std::string& command, int) -> std::string {
                if (command.rfind("SELECT ", 0) == 0) return "* 2 EXISTS\r\nTAG OK done\r\n";
                const auto found = c.source.find(command);
                if (found != c.source.end()) return found->second;
                if (command == "FETCH 1 (INTERNALDATE FLAGS)") return fetchReply(1);
                if (command == "FETCH 1 BODY.PEEK[]") return bodyReply(1, body1());
                // No flags at all for message 2, so its APPEND must carry no flag list; the check
                // with appendLine(300, "") further down depends on it.
                if (command == "FETCH 2 (INTERNALDATE FLAGS)") return fetchReply(2, "()");
                if (command == "FETCH 2 BODY.PEEK[]") return bodyReply(2, body2());
                return "TAG BAD unexpected\r\n";
            },
            sourceSeen));
        // Counts only finished APPENDs: LOGIN and LOGOUT are answered before the responder is
        // asked, and an APPEND cut short never gets to it. A refusal given in the case therefore
        // meets message 1, and message 2 is accepted.
        int appends = 0;
        ScriptedPeer target(imapServer(
            [&](const std::string&, int) -> std::string {
                if (++appends == 1 && !c.appendReply.empty()) return c.appendReply;
                return "TAG OK [APPENDUID 1 5] done\r\n";
            },
            targetSeen));
        SimpleImapClient from, to;
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, logIn(from, source));
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, logIn(to, target));
        // Selected once, before the copies. When the connection is lost, the client has to restore
        // this selection itself, since the test does not select again.
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, from.select(L"INBOX"));

        EXPECT_EQ(c.result, from.copyMessage(L"Target", to, 1));
        // Runs on the same two clients as the failed copy. Unread rest of the first reply on the
        // source, or an open literal on the target, would spoil this one.
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, from.copyMessage(L"Target", to, 2));
        from.disconnect(true);
        to.disconnect(true);
        // Both peers must have finished before their records are read; a handler may still be
        // storing the last APPEND or the LOGOUT after disconnect returned.
        source.waitIdle();
        target.waitIdle();

        std::vector<Received::Entry> appended;
        for (const auto& e : targetSeen.entries())
            if (e.command.rfind("APPEND", 0) == 0) appended.push_back(e);
        // Handlers of two connections record in whatever order they finish
        // reading; the order that matters is that of the connections.
        std::stable_sort(appended.begin(), appended.end(),
                         [](const Received::Entry& a, const Received::Entry& b) {
                             return a.connection < b.connection;
                         });
        ASSERT_EQ(c.appendLine.empty() ? 1u : 2u, appended.size());
        if (!c.appendLine.empty()) {
            EXPECT_EQ(c.appendLine, appended[0].command);
            EXPECT_EQ(c.appended.size(), appended[0].literal.size());
            // Compared as a plain condition so that a mismatch does not print two bodies of 25000
            // bytes; the sizes compared just before give the first hint.
            EXPECT_TRUE(c.appended == appended[0].literal);
            EXPECT_EQ(c.complete, appended[0].literalComplete);
        }
        EXPECT_EQ(appendLine(300, ""), appended.back().command);
        EXPECT_TRUE(body2() == appended.back().literal);
        EXPECT_TRUE(appended.back().literalComplete);
        // A target connection stopped inside a literal is not reused.
        EXPECT_EQ(appended.front().connection + (c.appendLine.empty() || c.complete ? 0 : 1),
                  appended.back().connection);

        EXPECT_EQ(c.sourceConnections, source.connections());
        // Whatever happened to the connection, message 2 was fetched from the
        // selected folder.
        const auto last = sourceSeen.commands(source.connections());
        // Looks at the last connection only. After a reconnect it has to hold a SELECT of its own
        // before the FETCH; if that is missing, the first search returns the end and the
        // comparison below fails.
        const auto select = std::find(last.begin(), last.end(), "SELECT \"INBOX\"");
        const auto fetch = std::find(last.begin(), last.end(), "FETCH 2 (INTERNALDATE FLAGS)");
        EXPECT_TRUE(select < fetch && fetch != last.end());
    }
}

// A message that cannot be fetched, with no refusal to say why: the source
// client keeps the reply it could not use (cut to a sane length), so that
// the log says what the server sent.
TEST(ScriptedCopy, AnUnusableReplyIsKeptAsTheLastError) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    const std::string dates = "FETCH 1 (INTERNALDATE FLAGS)";
    const std::string bodies = "FETCH 1 BODY.PEEK[]";
    // The closing parenthesis of the FETCH list is missing, so the line holds both date and flags
    // and still must not be accepted.
    const std::string unterminated =
        std::string("* 1 FETCH (INTERNALDATE \"") + kDate + "\" FLAGS (\\Seen)";
    // 24 characters of opening plus 1000 of a keyword make 1024, four times the 256 that are kept;
    // of the keyword 232 characters remain.
    const std::string longFlags = "* 1 FETCH (FLAGS (\\Seen " + std::string(1000, 'k');
    struct Case {
        const char* name;
        std::string command;  // of message 1
        std::string reply;
        // The line without its line end. For the OK without a body this is the tagged line itself:
        // LOGIN, SELECT and the first FETCH went before, so it carries K3.
        std::string lastError;
    } const cases[] = {
        {"date and flags whose list does not end", dates, unterminated + "\r\nTAG OK done\r\n",
         unterminated},
        {"a long one is cut", dates, longFlags + "\r\nTAG OK done\r\n", longFlags.substr(0, 256)},
        {"a body literal announced with a bare LF", bodies,
         "* 1 FETCH (BODY[] {5}\nhello)\r\nTAG OK done\r\n", "* 1 FETCH (BODY[] {5}"},
        {"an OK without the body", bodies, "TAG OK done\r\n", "K3 OK done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received sourceSeen, targetSeen;
        ScriptedPeer source(imapServer(
            [&](const std::string& command, int) -> std::string {
                if (command.rfind("SELECT ", 0) == 0) return "* 2 EXISTS\r\nTAG OK done\r\n";
                // The reply of the case comes before the default for date and flags, so a case
                // about the date replaces it, while a case about the body gets good date and flags
                // first and fails one step later.
                if (command == c.command) return c.reply;
                if (command == dates) return fetchReply(1);
                return "TAG BAD unexpected\r\n";
            },
            sourceSeen));
        ScriptedPeer target(imapServer(
            [](const std::string&, int) { return std::string("TAG OK done\r\n"); }, targetSeen));
        SimpleImapClient from, to;
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, logIn(from, source));
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, logIn(to, target));
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, from.select(L"INBOX"));
        EXPECT_EQ(SimpleImapClient::IMAP_FETCH_FAILED, from.copyMessage(L"Target", to, 1));
        EXPECT_EQ(W(c.lastError), from.getLastErrorResponse());
        from.disconnect(true);
        to.disconnect(true);
    }
}

// A server that closes the connection once it has greeted is not one that
// timed out, whether the close is seen before the login goes out or after.
TEST(ScriptedSession, ClosedRightAfterTheGreeting) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    for (const bool readsLogin : {false, true}) {
        SCOPED_TRACE(readsLogin ? "after the login" : "before the login");
        // With readsLogin the server takes the LOGIN and closes instead of answering; without it
        // the close may already be there when the client writes. Both ways must end in the same
        // result and the same text.
        ScriptedPeer peer([readsLogin](PeerConnection& p) {
            p.send("* OK ready\r\n");
            if (readsLogin) p.readLine();
            p.close();
        });
        SimpleImapClient client;
        EXPECT_EQ(SimpleImapClient::IMAP_CONNECTION_FAILED, logIn(client, peer));
        EXPECT_EQ(L"CONNECTION CLOSED", client.getLastErrorResponse());
    }
}

TEST(ScriptedCopy, BodyLeftUnreadWhenTheTargetIsNotConnected) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    // One byte over the limit up to which the rest of a body is read and thrown away, so the
    // client is expected to give up the connection. The 25000 bytes of the other case lie within
    // the limit, and the connection is kept.
    const std::string big =
        lumvo::testsupport::sizedBody(simpleimapclient::FetchMessage::drainLimit + 1);
    struct Case {
        const char* name;
        std::string body;
        int sourceConnections;  // drained, or closed and reconnected
    } const cases[] = {{"small rest drained", body1(), 1}, {"large rest closes", big, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received seen, targetSeen;
        ScriptedPeer source(imapServer(
            [&](const std::string& command, int) -> std::string {
                if (command.rfind("SELECT ", 0) == 0) return "* 2 EXISTS\r\nTAG OK done\r\n";
                if (command == "FETCH 1 (INTERNALDATE FLAGS)") return fetchReply(1);
                if (command == "FETCH 1 BODY.PEEK[]") return bodyReply(1, c.body);
                if (command == "FETCH 2 (INTERNALDATE FLAGS)") return fetchReply(2);
                if (command == "FETCH 2 BODY.PEEK[]") return bodyReply(2, body2());
                return "TAG BAD unexpected\r\n";
            },
            seen));
        ScriptedPeer target(imapServer(
            [](const std::string&, int) { return std::string("TAG OK done\r\n"); }, targetSeen));
        SimpleImapClient from, offline, to;
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, logIn(from, source));
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, from.select(L"INBOX"));
        // The target was never connected, so nobody takes the body which the source has already
        // sent. The source client must get rid of it itself, or message 2 would be read out of the
        // middle of message 1.
        EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, from.copyMessage(L"T", offline, 1));
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, logIn(to, target));
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, from.copyMessage(L"T", to, 2));
        from.disconnect(true);
        to.disconnect(true);
        source.waitIdle();
        target.waitIdle();
        EXPECT_EQ(c.sourceConnections, source.connections());
        ASSERT_EQ(1u, targetSeen.entries().size() - 2);  // LOGIN, APPEND, LOGOUT
        // Index 1 is the APPEND because LOGIN comes first on the target's only connection.
        EXPECT_TRUE(body2() == targetSeen.entries()[1].literal);
    }
}

// The parts a fetched body is handed out in, read straight from a source.
TEST(ScriptedCopy, PartsOfTheBody) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    // A body of 25000 bytes gives 10240, 10240 and 4520. One of exactly 10240 gives a single part
    // with no empty one after it, and a body of 0 bytes gives no part at all, so the first call
    // already returns false.
    struct Case {
        std::size_t size;
        std::vector<std::size_t> parts;
    } const cases[] = {
        {25000, {10240, 10240, 4520}}, {10240, {10240}}, {10241, {10240, 1}}, {1, {1}}, {0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string body = lumvo::testsupport::sizedBody(c.size);
        Scripted s([&](const std::string& command, int) -> std::string {
            if (command == "FETCH 1 BODY.PEEK[]") return bodyReply(1, body);
            // Answers the NOOP at the end, and any other command, with a bare completion, so an
            // untagged line seen there can only be left over from the body.
            return "TAG OK done\r\n";
        });
        // A connection of its own beside the one of the client in `s`, so the command classes are
        // driven directly, without the facade. It is declared before the message and the command
        // that read through it.
        simpleimapclient::ConnectionInternal connection;
        connection.initialize(s.peer.address(), s.peer.port(), "u", "p", false, 5, false);
        connection.init(true);
        simpleimapclient::FetchMessage message;
        simpleimapclient::CommandFetchBody fetch(connection, 1, message);
        ASSERT_EQ(0u, fetch.execute());
        // The size is known before the first part is taken, because it stands in the literal's
        // announcement; an APPEND needs it there, as its size goes out ahead of the data.
        EXPECT_EQ(c.size, message.getSize());
        std::vector<std::size_t> parts;
        std::string part, whole;
        for (bool more = message.getFirstDataPart(part); more;
             more = message.getNextDataPart(part)) {
            parts.push_back(part.size());
            whole += part;
        }
        EXPECT_EQ(c.parts, parts);
        EXPECT_TRUE(body == whole);
        // Asking again after the end must keep returning false and must not read on into the
        // replies of the next command.
        EXPECT_FALSE(message.getNextDataPart(part));
        EXPECT_FALSE(message.bodyPending());
        // The trailer and the completion were read: the next command's
        // replies are its own.
        simpleimapclient::Command next(connection, "NOOP");
        EXPECT_EQ(0u, next.execute(nullptr));
        EXPECT_TRUE(next.getUntaggedResponses().empty());
    }
}

// ---- the pipelined folder copy

TEST(ScriptedCopy, Folder) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    // One untagged reply with date, flags and body together, without a completion, so that several
    // can be joined in one stream. `extra` puts items in front of the flags.
    const auto item = [](unsigned n, const std::string& body, const std::string& extra = "") {
        return "* " + std::to_string(n) + " FETCH (" + extra + "FLAGS (\\Seen) INTERNALDATE \"" +
               kDate + "\" BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
    };
    const std::string one = body1(), two = body2(), three = "Subject: 3\r\n\r\nx\r\n";
    struct Case {
        const char* name;
        std::string replies;  // to "a FETCH 1:* ..."
        bool abortFirst;
        // Refusing the second of three gives 1 copied, 1 failed and 2 APPENDs: the copy stops
        // there, and the third message is not offered to the target although the source has sent
        // it.
        int failAppend;  // number of the APPEND the target refuses, 0 for none
        Result result;
        // `failed` counts messages, not the command: a refused completion or a BYE after a good
        // message gives 1 copied and 0 failed, with the error in the result alone. A UID before
        // the body makes that message fail before an APPEND is begun, hence 0 appends.
        unsigned copied, failed, appends;
    } const cases[] = {
        {"three messages", item(1, one) + item(2, two) + item(3, three) + "a OK done\r\n", false, 0,
         SimpleImapClient::IMAP_SUCCESS, 3, 0, 3},
        {"unsolicited lines and another command's completion passed over",
         "* 9 EXISTS\r\n" + item(1, one) + "* 1 FETCH (FLAGS (\\Deleted))\r\nK77 OK old\r\n" +
             item(2, two) + "a OK done\r\n",
         false, 0, SimpleImapClient::IMAP_SUCCESS, 2, 0, 2},
        {"second append refused", item(1, one) + item(2, two) + item(3, three) + "a OK done\r\n",
         false, 2, SimpleImapClient::IMAP_APPEND_FAILED, 1, 1, 2},
        {"aborted before: the first message is still counted",
         item(1, one) + item(2, two) + "a OK done\r\n", true, 0, SimpleImapClient::IMAP_SUCCESS, 1,
         0, 1},
        {"UID before the body", item(1, one, "UID 5 ") + "a OK done\r\n", false, 0,
         SimpleImapClient::IMAP_FETCH_FAILED, 0, 1, 0},
        {"completion refused", item(1, one) + "a NO stopped\r\n", false, 0,
         SimpleImapClient::IMAP_FETCH_FAILED, 1, 0, 1},
        {"BYE ends the copy as a lost connection", item(1, one) + "* BYE going down\r\n<close>",
         false, 0, SimpleImapClient::IMAP_CONNECTION_FAILED, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received sourceSeen, targetSeen;
        ScriptedPeer source(imapServer(
            [&](const std::string& command, int) -> std::string {
                // The replies carry the fixed tag "a" of this command instead of "TAG"; the other
                // commands of the source client use numbered tags and get the plain OK below.
                if (command == "FETCH 1:* (INTERNALDATE FLAGS BODY.PEEK[])") return c.replies;
                return "TAG OK done\r\n";
            },
            sourceSeen));
        int appends = 0;
        ScriptedPeer target(imapServer(
            [&](const std::string&, int) -> std::string {
                // The count is raised before it is compared and so starts at 1; a failAppend of 0
                // never matches and refuses nothing.
                return ++appends == c.failAppend ? "TAG NO full\r\n" : "TAG OK done\r\n";
            },
            targetSeen));
        SimpleImapClient from, to;
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, logIn(from, source));
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, logIn(to, target));
        // Set before the copy begins, yet one message is still copied and the result is a success:
        // the request takes effect after a message, not in front of the first.
        if (c.abortFirst) from.abort();
        // Neither value is a possible outcome here, so the checks show that both counters are
        // written on failure as well as on success.
        unsigned copied = 99, failed = 99;
        // From 1 with an upper end of 0 is sent as "1:*", an open range up to the last message.
        EXPECT_EQ(c.result, from.copyFolder(L"T", to, 1, 0, copied, failed));
        EXPECT_EQ(c.copied, copied);
        EXPECT_EQ(c.failed, failed);
        from.disconnect(true);
        to.disconnect(true);
        source.waitIdle();
        target.waitIdle();
        unsigned seen = 0;
        for (const auto& e : targetSeen.entries())
            if (e.command.rfind("APPEND", 0) == 0) ++seen;
        EXPECT_EQ(c.appends, seen);
        // Checked in the raw bytes because the record drops the tag. The CRLF in front shows that
        // the tag is exactly "a" at the start of a line, and not the end of a longer one.
        EXPECT_NE(std::string::npos,
                  source.received().find("\r\na FETCH 1:* (INTERNALDATE FLAGS BODY.PEEK[])\r\n"));
    }
}

TEST(ScriptedCopy, XAppendSupport) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    // The lowest version accepted is 6.3.0: 6.2.9 is too old, and 6.3 is refused because three
    // numbers are required. The version is looked for after OK and NO but not after BAD. A first
    // number beyond 32 bits must count as large and not wrap round to a small one.
    struct Case {
        const char* reply;
        bool supported;
    } const cases[] = {
        {"TAG OK Lumvo MailServer 6.3.0", true},  {"TAG OK version 6.5.2", true},
        {"TAG NO version 7.0.0", true},           {"TAG OK version 6.2.9", false},
        {"TAG OK version 5.9.0", false},          {"TAG OK version 6.3", false},
        {"TAG BAD unknown command 7.0.0", false}, {"TAG OK 99999999999999.1.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Scripted s([&](const std::string& command, int) -> std::string {
            return command == "X-CHECKVERSION" ? std::string(c.reply) + "\r\n" : "TAG BAD\r\n";
        });
        EXPECT_EQ(c.supported, s.client.isXAppendSupported());
        // Even a NO or BAD to this question is an answer and not an error, so it must leave no
        // text that a caller would later log as the cause of something else.
        EXPECT_EQ(L"", s.client.getLastErrorResponse());
    }
    // Without a connection the answer is simply no; the caller needs no separate check before
    // asking.
    SimpleImapClient offline;
    EXPECT_FALSE(offline.isXAppendSupported());
}

}  // namespace

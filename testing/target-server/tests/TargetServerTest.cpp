// The target test server as a separate process: byte-exact replies, the
// strictness the client must meet, literals cut short, fault switches, the
// extensions, and the JSON state, checked with raw sockets and with Python's
// imaplib as an independent client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "support/Loopback.h"
#include "support/Process.h"
#include "support/ScriptedPeer.h"
#include "support/TargetServer.h"

namespace lumvo::testsupport {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// A raw connection: what is sent is exactly what the test writes.
class Client {
public:
    // The greeting is read here, so the first line() after construction belongs to the first
    // command. A failed connection is recorded with ADD_FAILURE because the ASSERT macros return
    // from the function and cannot be used in a constructor.
    Client(const std::string& address, unsigned short port) {
        const int fd = connectTo(address, port);
        if (fd < 0) ADD_FAILURE() << "cannot connect to " << address << ":" << port;
        conn_ = std::make_unique<PeerConnection>(fd);
        greeting_ = conn_->readLine();
    }
    const std::string& greeting() const { return greeting_; }
    void send(const std::string& bytes) { conn_->send(bytes); }
    std::string line(int timeoutMs = 5000) { return conn_->readLine(timeoutMs); }
    // Sends `text` and reads every line up to and including the one tagged `tag`.
    std::string command(const std::string& tag, const std::string& text) {
        send(text);
        return until(tag);
    }
    // Collects untagged lines as well as the tagged one. The space after the tag keeps "K1" from
    // matching a line that begins with "K10". An empty string from line() also ends the loop, so a
    // server that stops answering yields a partial text, which then fails the caller's comparison,
    // instead of an endless wait.
    std::string until(const std::string& tag) {
        std::string all;
        for (;;) {
            std::string l = line();
            all += l;
            if (l.empty() || l.rfind(tag + " ", 0) == 0) return all;
        }
    }
    bool closed(int timeoutMs = 5000) { return conn_->waitClosed(timeoutMs); }
    void close() { conn_->close(); }

private:
    std::unique_ptr<PeerConnection> conn_;
    std::string greeting_;
};

// Keeps the angle brackets, because the digest is computed over them too: "+ <12@host>" gives
// "<12@host>". Without both brackets the result is empty.
std::string challengeOf(const std::string& line) {
    size_t open = line.find('<'), close = line.find('>');
    return open == std::string::npos || close == std::string::npos
               ? std::string()
               : line.substr(open, close - open + 1);
}

TargetServerOptions withAlice() {
    TargetServerOptions o;
    o.users = {{"alice@example.com", "secret"}};
    return o;
}

// Names starting with a dot are skipped, which covers "." and "..". A folder that cannot be opened
// counts as 0.
size_t filesIn(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// All replies are gathered in one string and compared once at the end, so a missing, extra or
// reordered line shows up as well as a wrong one.
TEST(TargetServer, AnswersAScriptedSessionByteForByte) {
    TargetServer server(withAlice());
    ASSERT_TRUE(server.running());
    Client c(server.address(), server.imapPort());
    std::string got = c.greeting();
    got += c.command("K0", "K0 LOGIN \"alice@example.com\" \"secret\"\r\n");
    got += c.command("K1", "K1 X-CREATE (X-MAIL) \"Sent Items\"\r\n");
    got += c.command("K2", "K2 STATUS \"Sent Items\" (MESSAGES GUID)\r\n");
    // The s suffix makes this a std::string of full length; as a plain C string it would end at
    // the NUL. The seven bytes announced are a, b, NUL, CR, LF, c and d, and the CR LF after them
    // ends the command.
    got += c.command("K3",
                     "K3 APPEND \"Sent Items\" (\\Seen \\Flagged) \"17-Jul-1996 02:44:25 -0700\" "
                     "{7+}\r\nab\0\r\ncd\r\n"s);
    // Without the plus sign the literal is synchronising: the client has to wait for the "+" line
    // before it sends the three bytes. That line is read separately, so it lands in the collected
    // text at its proper place.
    c.send("K4 APPEND \"Sent Items\" {3}\r\n");
    got += c.line();
    got += c.command("K4", "xyz\r\n");
    got += c.command("K5", "K5 SELECT \"Sent Items\"\r\n");
    got += c.command("K6", "K6 FETCH 1:2 (INTERNALDATE FLAGS BODY.PEEK[])\r\n");
    got += c.command("K7", "K7 X-CHECKVERSION\r\n");
    got += c.command("K8", "K8 LOGOUT\r\n");
    EXPECT_TRUE(c.closed());

    // The GUID, the UIDVALIDITY and the date of the second message, which was appended without
    // one, cannot be known beforehand. They are taken from the state and put into the expected
    // text, so the replies and the state have to agree on them.
    json state = server.state();
    const json* folder = TargetServer::findFolder(state, "alice@example.com", "Sent Items");
    ASSERT_NE(folder, nullptr);
    std::string guid = (*folder)["guid"];
    std::string v = std::to_string((*folder)["uidValidity"].get<unsigned>());
    // clang-format off
    std::string expected = std::string() +
        "* OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=CRAM-MD5 ACL] Lumvo MailServer IMAP4rev1 ready\r\n"
        "K0 OK LOGIN completed\r\n"
        "K1 OK X-CREATE completed " + guid + "\r\n"
        "* STATUS \"Sent Items\" (MESSAGES 0 GUID " + guid + ")\r\n"
        "K2 OK STATUS completed\r\n"
        "K3 OK [APPENDUID " + v + " 1] APPEND completed\r\n"
        "+ Ready for literal data\r\n"
        "K4 OK [APPENDUID " + v + " 2] APPEND completed\r\n"
        "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
        "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted\r\n"
        "* 2 EXISTS\r\n"
        "* 0 RECENT\r\n"
        "* OK [UIDVALIDITY " + v + "] UIDs valid\r\n"
        "* OK [UIDNEXT 3] Predicted next UID\r\n"
        "K5 OK [READ-WRITE] SELECT completed\r\n"
        "* 1 FETCH (INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" FLAGS (\\Seen \\Flagged) BODY[] {7}\r\n"
        "ab" + std::string(1, '\0') + "\r\ncd)\r\n"
        "* 2 FETCH (INTERNALDATE \"" + (*folder)["messages"][1]["internalDate"].get<std::string>() +
        "\" FLAGS () BODY[] {3}\r\nxyz)\r\n"
        "K6 OK FETCH completed\r\n"
        "K7 OK X-CHECKVERSION completed 7.1.0\r\n"
        "* BYE Lumvo MailServer logging out\r\n"
        "K8 OK LOGOUT completed\r\n";
    // clang-format on
    EXPECT_EQ(got, expected);
    // The tagged X-CREATE reply carries the GUID as its fifth word.
    EXPECT_EQ(guid.size(), 36u);

    // The transcript holds the command lines only: the K3 and K4 entries end at the announcement
    // of the literal, and the message bytes do not appear.
    std::vector<std::string> transcript = TargetServer::transcript(state);
    std::vector<std::string> want = {
        "K0 LOGIN \"alice@example.com\" \"secret\"",
        "K1 X-CREATE (X-MAIL) \"Sent Items\"",
        "K2 STATUS \"Sent Items\" (MESSAGES GUID)",
        "K3 APPEND \"Sent Items\" (\\Seen \\Flagged) \"17-Jul-1996 02:44:25 -0700\" {7+}",
        "K4 APPEND \"Sent Items\" {3}",
        "K5 SELECT \"Sent Items\"",
        "K6 FETCH 1:2 (INTERNALDATE FLAGS BODY.PEEK[])",
        "K7 X-CHECKVERSION",
        "K8 LOGOUT"};
    EXPECT_EQ(transcript, want);
}

TEST(TargetServer, MasterLoginNeedsBackEndModeTheRightAnswerAndThenXSetUser) {
    struct Case {
        const char* name;
        bool backendMode;
        const char* serverPassword;
        const char* clientPassword;
        bool accepted;
    };
    // The wrong password differs from the right one in the case of its last letter alone. In the
    // last case the client's digest matches the empty password, and the login must be refused all
    // the same: an empty master password does not open the back end.
    const Case cases[] = {
        {"right", true, "m4st3r", "m4st3r", true},
        {"wrong password", true, "m4st3r", "m4st3R", false},
        {"back-end mode off", false, "m4st3r", "m4st3r", false},
        {"empty master password", true, "", "", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TargetServerOptions o = withAlice();
        o.backendMode = tc.backendMode;
        o.masterPassword = tc.serverPassword;
        TargetServer server(o);
        ASSERT_TRUE(server.running());
        Client c(server.address(), server.imapPort());
        c.send("K0 X-MASTERAUTH\r\n");
        std::string challenge = c.line();
        // The challenge is expected in every case, including those that end in a refusal, so the
        // refusal comes only after the client's answer.
        ASSERT_EQ(challenge.rfind("+ <", 0), 0u) << challenge;
        // The answer is the MD5 in hex of the challenge followed by the password, on a line
        // without a tag. The server's verdict still carries the tag K0 of the command that began
        // the exchange.
        std::string reply =
            c.command("K0", md5Hex(challengeOf(challenge) + tc.clientPassword) + "\r\n");
        if (!tc.accepted) {
            EXPECT_EQ(reply.rfind("K0 NO ", 0), 0u) << reply;
            continue;
        }
        EXPECT_EQ(reply, "K0 OK Master authentication successful\r\n");
        // Master authentication alone selects no user, so commands on mailboxes must get NO. The
        // refused APPEND brings a literal along: its two bytes have to be consumed, or they would
        // be read as the start of the next command.
        for (const char* before :
             {"K1 SELECT INBOX\r\n", "K1 LIST \"\" \"*\"\r\n", "K1 STATUS INBOX (MESSAGES)\r\n",
              "K1 APPEND INBOX {2+}\r\nhi\r\n"}) {
            EXPECT_EQ(c.command("K1", before).rfind("K1 NO ", 0), 0u) << before;
        }
        // An unknown user is refused without ending the session; the next line sets an existing
        // one on the same connection.
        EXPECT_EQ(c.command("K2", "K2 X-SETUSER \"nobody@example.com\"\r\n").rfind("K2 NO ", 0),
                  0u);
        EXPECT_EQ(c.command("K3", "K3 X-SETUSER \"alice@example.com\"\r\n"),
                  "K3 OK X-SETUSER completed\r\n");
        // The CR LF in front of the tag shows that the tagged reply starts a line of its own,
        // after the untagged ones.
        EXPECT_NE(c.command("K4", "K4 SELECT INBOX\r\n").find("\r\nK4 OK [READ-WRITE]"),
                  std::string::npos);
    }
}

TEST(TargetServer, IsStrictAboutAppend) {
    struct Case {
        const char* name;
        std::string command;  // after the tag
        const char* status;
    };
    // The two accepted cases stand last, and the checks on the stored messages refer to them by
    // position. An accepted case added before them would shift those indexes.
    const Case cases[] = {
        {"recent alone", "APPEND INBOX (\\Recent) {1+}\r\nx\r\n", "BAD"},
        {"recent among others", "APPEND INBOX (\\Seen \\Recent) {1+}\r\nx\r\n", "BAD"},
        {"recent in small letters", "APPEND INBOX (\\recent) {1+}\r\nx\r\n", "BAD"},
        {"unknown system flag", "APPEND INBOX (\\Junk) {1+}\r\nx\r\n", "BAD"},
        {"impossible date", "APPEND INBOX \"31-Feb-2020 10:00:00 +0000\" {1+}\r\nx\r\n", "BAD"},
        {"date without zone", "APPEND INBOX \"01-Feb-2020 10:00:00\" {1+}\r\nx\r\n", "BAD"},
        {"8-bit in a quoted string", "APPEND \"F\xc3\xbc\" {1+}\r\nx\r\n", "BAD"},
        {"no such folder", "APPEND Nowhere {1+}\r\nx\r\n", "NO"},
        {"text after the literal", "APPEND INBOX {1+}\r\nx y\r\n", "BAD"},
        {"system flags and a keyword", "APPEND INBOX (\\Seen \\draft $Work) {1+}\r\nx\r\n", "OK"},
        {"empty flag list, zero bytes", "APPEND INBOX () {0+}\r\n\r\n", "OK"},
    };
    TargetServer server(withAlice());
    ASSERT_TRUE(server.running());
    // All cases share this one connection. A refusal that left part of its literal unread would
    // therefore disturb the reply to the next case.
    Client c(server.address(), server.imapPort());
    ASSERT_EQ(c.command("a", "a LOGIN alice@example.com secret\r\n"), "a OK LOGIN completed\r\n");
    size_t accepted = 0;
    // Each case gets its own tag, t0, t1 and so on, so a late reply to one case cannot pass for
    // the reply to another.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string tag = "t" + std::to_string(i);
        std::string reply = c.command(tag, tag + " " + cases[i].command);
        EXPECT_EQ(reply.rfind(tag + " " + cases[i].status + " ", 0), 0u) << reply;
        // Counts the cases that should be stored, so the size of INBOX can be compared with the
        // table: two as it stands.
        accepted += std::string(cases[i].status) == "OK";
    }
    // Lines without a usable tag get an untagged BAD and cost nothing else.
    c.send("\r\n");
    EXPECT_EQ(c.line(), "* BAD Empty command line\r\n");
    // The tag is invalid, but the line still announces three bytes. They must be swallowed with
    // it; otherwise "abc" would be taken for a command and the next reply would not be the one to
    // z.
    c.send("+x CAPABILITY {3+}\r\nabc\r\n");
    EXPECT_EQ(c.line(), "* BAD Invalid tag\r\n");
    // After every refusal the session still reads commands where they begin.
    EXPECT_EQ(c.command("z", "z X-CHECKVERSION\r\n"), "z OK X-CHECKVERSION completed 7.1.0\r\n");
    json state = server.state();
    const json* inbox = TargetServer::findFolder(state, "alice@example.com", "INBOX");
    ASSERT_NE(inbox, nullptr);
    ASSERT_EQ((*inbox)["messages"].size(), accepted);
    // The client sent "\draft" in small letters; the state shows the system flag in its standard
    // spelling, while the keyword "$Work" stays as sent.
    EXPECT_EQ((*inbox)["messages"][0]["flags"], json({"\\Seen", "\\Draft", "$Work"}));
    EXPECT_EQ((*inbox)["messages"][1]["size"], 0);
}

TEST(TargetServer, NeverStoresALiteralCutShort) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        std::string sent;  // after the login; the connection closes after it
    };
    // The first two cases have no fault, so the client itself drops the connection: once after 60
    // of 100 bytes, once before the first byte. In the other two the server has to close it.
    const Case cases[] = {
        {"client drops inside a non-synchronising literal",
         {},
         "b APPEND INBOX (\\Seen) {100+}\r\n" + std::string(60, 'x')},
        {"client drops after the announcement", {}, "b APPEND INBOX {100+}\r\n"},
        {"server closes inside the literal",
         {"close:APPEND:60"},
         "b APPEND INBOX {100+}\r\n" + std::string(100, 'x') + "\r\n"},
        {"server closes inside a synchronising literal",
         {"close:APPEND:30"},
         "b APPEND INBOX {100}\r\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TargetServerOptions o = withAlice();
        o.imapFaults = tc.faults;
        TargetServer server(o);
        ASSERT_TRUE(server.running());
        {
            Client c(server.address(), server.imapPort());
            ASSERT_EQ(c.command("a", "a LOGIN alice@example.com secret\r\n"),
                      "a OK LOGIN completed\r\n");
            c.send(tc.sent);
            // The text "{100}" occurs only in the synchronising case, since the others write
            // "{100+}". There the client waits for the go-ahead and then sends 50 bytes, half of
            // what it announced, so the message is incomplete in any event.
            if (tc.sent.find("{100}") != std::string::npos) {
                EXPECT_EQ(c.line(), "+ Ready for literal data\r\n");
                c.send(std::string(50, 'y'));
            }
            if (tc.faults.empty()) {
                c.close();
            } else {
                EXPECT_TRUE(c.closed());
            }
        }
        // Wait for the session to have seen the end before reading the state.
        json state;
        // The server notices the end of the connection on its own time, so the state is polled up
        // to 200 times with 10 ms between tries, about two seconds of waiting. The loop does not
        // fail by itself; the checks below run on the last state read.
        for (int i = 0; i < 200; ++i) {
            state = server.state();
            if (!state["sessions"][0]["open"].get<bool>()) break;
            ::usleep(10000);
        }
        const json* inbox = TargetServer::findFolder(state, "alice@example.com", "INBOX");
        ASSERT_NE(inbox, nullptr);
        EXPECT_TRUE((*inbox)["messages"].empty());
        // The state could hide a leftover on disk, so the folders for finished and for temporary
        // files are both looked at.
        EXPECT_EQ(filesIn(server.dataDir() + "/messages"), 0u);
        EXPECT_EQ(filesIn(server.dataDir() + "/tmp"), 0u);
        // One entry is the login, the other the interrupted APPEND, which must be marked as
        // partial. A missing mark reads as false and fails the check.
        ASSERT_EQ(state["transcript"].size(), 2u);
        EXPECT_TRUE(state["transcript"][1].value("partial", false));
    }
}

TEST(TargetServer, FaultSwitches) {
    // A null command means that only the greeting is examined and no login takes place. An empty
    // list of expected lines means that nothing at all may arrive.
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        std::string version;
        const char* command;
        std::vector<std::string> expected;  // each line received begins with its entry
        bool closes;
    };
    // The unsolicited lines are expected ahead of the server's own STATUS line and in the order in
    // which the faults were given.
    const Case cases[] = {
        {"refused with NO",
         {"refuse:STATUS"},
         "",
         "s STATUS INBOX (MESSAGES)\r\n",
         {"s NO Refused\r\n"},
         false},
        {"only the second time",
         {"refuse:STATUS@2"},
         "",
         "s STATUS INBOX (MESSAGES)\r\n",
         {"s NO Refused\r\n"},
         false},
        {"BAD with a text",
         {"bad:SELECT:no way"},
         "",
         "s SELECT INBOX\r\n",
         {"s BAD no way\r\n"},
         false},
        {"BYE", {"bye:LIST"}, "", "s LIST \"\" *\r\n", {"* BYE "}, true},
        {"silent", {"silent:X-CHECKVERSION"}, "", "s X-CHECKVERSION\r\n", {}, false},
        {"unsolicited lines",
         {"untagged:STATUS:* 7 EXISTS", "untagged:STATUS:* 3 FETCH (FLAGS (\\Deleted))"},
         "",
         "s STATUS INBOX (MESSAGES)\r\n",
         {"* 7 EXISTS\r\n", "* 3 FETCH (FLAGS (\\Deleted))\r\n", "* STATUS ", "s OK "},
         false},
        {"chosen version",
         {},
         "6.2.9",
         "s X-CHECKVERSION\r\n",
         {"s OK X-CHECKVERSION completed 6.2.9\r\n"},
         false},
        {"BYE greeting", {"bye:GREETING"}, "", nullptr, {"* BYE "}, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TargetServerOptions o = withAlice();
        o.imapFaults = tc.faults;
        o.version = tc.version;
        TargetServer server(o);
        ASSERT_TRUE(server.running());
        Client c(server.address(), server.imapPort());
        std::vector<std::string> got;
        if (!tc.command) {
            got.push_back(c.greeting());
        } else {
            ASSERT_EQ(c.command("a", "a LOGIN alice@example.com secret\r\n"),
                      "a OK LOGIN completed\r\n");
            // The switch with "@2" must leave the first STATUS alone, so that one is sent here and
            // has to succeed; the one sent below is the second. The case is picked by its name, so
            // renaming it in the table has to be repeated here.
            if (std::string(tc.name) == "only the second time") {
                EXPECT_EQ(c.command("s", tc.command),
                          "* STATUS \"INBOX\" (MESSAGES 0)\r\ns OK STATUS completed\r\n");
            }
            c.send(tc.command);
            for (int i = 0; i < 20; ++i) {
                // In the silent case the wait runs to its full length, so it is cut to 300 ms; the
                // other cases get five seconds for a slow server.
                std::string l = c.line(std::string(tc.name) == "silent" ? 300 : 5000);
                if (l.empty()) break;
                got.push_back(l);
                // Reading stops at the tagged reply or at a BYE, after which no more is expected.
                // The limit of 20 lines keeps a server that sends untagged lines without end from
                // blocking the test.
                if (l.rfind("s ", 0) == 0 || l.rfind("* BYE", 0) == 0) break;
            }
        }
        // The sizes must match before the loop, which uses the same index for both lists.
        ASSERT_EQ(got.size(), tc.expected.size()) << testing::PrintToString(got);
        for (size_t i = 0; i < got.size(); ++i) {
            // Only the beginning is compared: "* BYE " accepts whatever text follows, while an
            // entry ending in CR LF fixes the whole line.
            EXPECT_EQ(got[i].rfind(tc.expected[i], 0), 0u) << got[i];
        }
        if (tc.closes) {
            EXPECT_TRUE(c.closed());
        }
    }
}

// imaplib logs in with its own CRAM-MD5, appends every byte value and
// reports its own digests and dates; the state must agree, live and at exit.
TEST(TargetServer, StateShowsWhatAnIndependentClientStored) {
    TargetServer server(withAlice());
    ASSERT_TRUE(server.running());
    // The script sets M.literal itself because imaplib's append() would turn bare CR and LF into
    // CR LF and change the bytes. The first body is all 256 byte values 41 times over, 10496
    // bytes; the second is three bare LFs. X-CREATE is entered in imaplib.Commands because imaplib
    // looks up there in which session states a command may be sent. The Unix time comes from
    // imaplib's own date parsing: midnight on 1 January 1970 at -0030 is 00:30 UTC, so 1800.
    const char* script = R"PY(
import calendar, hashlib, imaplib, json, sys, time
M = imaplib.IMAP4(sys.argv[1], int(sys.argv[2]))
M.login_cram_md5('alice@example.com', 'secret')
imaplib.Commands['X-CREATE'] = ('AUTH', 'SELECTED')
assert M._simple_command('X-CREATE', '(X-CALENDAR)', '"Archiv/2024"')[0] == 'OK'
out = []
for body, flags, date in [(bytes(range(256)) * 41, '(\\Answered $Done)', '05-Mar-2023 23:59:59 +1400'),
                          (b'\n' * 3, None, '01-Jan-1970 00:00:00 -0030')]:
    M.literal = body
    typ, dat = M._simple_command('APPEND', '"Archiv/2024"', flags, '"' + date + '"')
    assert typ == 'OK', dat
    stamp = calendar.timegm(time.gmtime(time.mktime(imaplib.Internaldate2tuple(
        b'INTERNALDATE "' + date.encode() + b'"'))))
    out.append({'sha256': hashlib.sha256(body).hexdigest(), 'size': len(body),
                'date': date, 'unix': stamp})
typ, dat = M.list()
out.append([d.decode() for d in dat])
M.logout()
json.dump(out, sys.stdout)
)PY";
    CommandResult r = runPython(script, {server.address(), std::to_string(server.imapPort())});
    // A failed assert in the script ends Python with a non-zero exit code, and its traceback is in
    // r.err.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json expected = json::parse(r.out);

    // Both elements are evaluated, left to right, before the first pass: the live state is
    // fetched, then the server is stopped. The order matters, as does the fact that the message
    // files are read only afterwards: they must outlast the server process.
    for (json state : {server.state(), server.stop()}) {
        ASSERT_TRUE(state.is_object());
        const json* folder = TargetServer::findFolder(state, "alice@example.com", "Archiv/2024");
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ((*folder)["class"], "X-CALENDAR");
        EXPECT_EQ((*folder)["guid"].get<std::string>().size(), 36u);
        const json& messages = (*folder)["messages"];
        ASSERT_EQ(messages.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(messages[i]["sha256"], expected[i]["sha256"]);
            EXPECT_EQ(messages[i]["size"], expected[i]["size"]);
            EXPECT_EQ(messages[i]["internalDate"], expected[i]["date"]);
            EXPECT_EQ(messages[i]["internalDateUnix"], expected[i]["unix"]);
            // Reads the file named in the state, so the size is confirmed on disk and not just in
            // the server's own record.
            EXPECT_EQ(readFile(messages[i]["file"]).size(), expected[i]["size"].get<size_t>());
        }
        EXPECT_EQ(messages[0]["flags"], json({"\\Answered", "$Done"}));
        // The parent made on the way holds the child but is no folder of its own.
        const json* parent = TargetServer::findFolder(state, "alice@example.com", "Archiv");
        ASSERT_NE(parent, nullptr);
        EXPECT_FALSE((*parent)["selectable"].get<bool>());
        EXPECT_EQ(state["sessions"][0]["login"], "alice@example.com");
    }
    // Element 2 follows the two message records and holds the LIST lines as imaplib got them. The
    // class X-CALENDAR given at creation shows up there as the attribute \LumvoCalendar.
    EXPECT_EQ(expected[2], json({"(\\Noselect \\HasChildren) \"/\" \"Archiv\"",
                                 "(\\HasNoChildren \\LumvoCalendar) \"/\" \"Archiv/2024\"",
                                 "(\\HasNoChildren) \"/\" \"INBOX\""}));
}

// A checkout under a long root puts the data folder past what a Unix socket's
// path may hold; the server must still start and hand out its state.
TEST(TargetServer, StartsInAFolderTooDeepForASocketPath) {
    // Created before TMPDIR is changed, and declared before the server, so it is destroyed after
    // it and the folder exists for as long as the server runs.
    TempDir base("lumvo-deep");
    std::string deep = base.path();
    // On Linux a socket path has room for 108 bytes. Each turn adds 26 characters: a base of 20
    // grows to 124, is still below 130, and ends at 150.
    while (deep.size() < 130) {
        deep += "/a-rather-long-folder-name";
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << deep;
    }
    const char* saved = std::getenv("TMPDIR");
    // A copy is needed because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedText = saved ? saved : "";
    ::setenv("TMPDIR", deep.c_str(), 1);
    // The server is constructed while TMPDIR points to the deep folder. The variable is put back
    // before the first ASSERT, since a failure there returns at once and would leave the changed
    // value to later tests.
    TargetServer server(withAlice());
    if (saved) ::setenv("TMPDIR", savedText.c_str(), 1); else ::unsetenv("TMPDIR");
    ASSERT_TRUE(server.running());
    const json state = server.state();
    ASSERT_TRUE(state.is_object());
    EXPECT_NE(TargetServer::findUser(state, "alice@example.com"), nullptr);
}

TEST(TargetServer, DeletesFoldersAndKeepsAccessRightsAndAnnotations) {
    TargetServer server(withAlice());
    ASSERT_TRUE(server.running());
    Client c(server.address(), server.imapPort());
    // An empty reply stands for a step whose full answer is not compared; a tagged OK is enough.
    struct Step {
        std::string command;  // tag "s" throughout
        std::string reply;    // every line up to the tagged one
    };
    // The steps build on each other, so their order counts. Taking "w" from carol's "lrswO" leaves
    // "lrsO". The refused "+wq" leaves bob at "lrs", as GETACL shows, and taking exactly those
    // rights away removes his entry. The annotation is refused before SELECT and accepted after
    // it. "/gone" is set and then removed with NIL.
    const Step steps[] = {
        {"LOGIN alice@example.com secret", "s OK LOGIN completed\r\n"},
        {"CREATE a", ""},
        {"CREATE a/b/c", ""},
        {"CREATE x/y", ""},
        {"DELETE a", "s OK DELETE completed\r\n"},  // a keeps its children: no longer selectable
        {"STATUS a (MESSAGES)", "s NO [NONEXISTENT] Mailbox does not exist\r\n"},
        {"DELETE a", "s NO [INUSE] Mailbox has children\r\n"},
        {"DELETE (RECURSIVE) a", "s OK DELETE completed\r\n"},
        {"LIST \"\" a*", "s OK LIST completed\r\n"},
        {"DELETE INBOX", "s NO INBOX cannot be deleted\r\n"},
        {"SETACL x/y bob@example.com lrs", "s OK SETACL completed\r\n"},
        {"SETACL x/y \"carol@example.com\" \"lrswO\"", "s OK SETACL completed\r\n"},
        {"SETACL x/y bob@example.com +wq", "s BAD Invalid identifier or rights\r\n"},
        {"DELETEACL x/y \"carol@example.com\" \"w\"", "s OK DELETEACL completed\r\n"},
        {"DELETEACL x/y nobody@example.com", "s NO [NONEXISTENT] No such identifier\r\n"},
        {"GETACL x/y",
         "* ACL \"x/y\" \"alice@example.com\" \"lrswipcdaO\" \"bob@example.com\" \"lrs\" "
         "\"carol@example.com\" \"lrsO\"\r\ns OK GETACL completed\r\n"},
        {"DELETEACL \"x/y\" \"bob@example.com\" \"lrs\"", "s OK DELETEACL completed\r\n"},
        {"APPEND x/y {3+}\r\nabc", ""},
        {"UID STORE 1:1 ANNOTATION (\"/comment\" (\"value\" {2+}\r\nhi))",
         "s BAD No mailbox selected\r\n"},
        {"SELECT x/y", ""},
        {"UID STORE 1:1 ANNOTATION (\"/comment\" (\"value\" {2+}\r\nhi) \"/flag\" (\"value\" "
         "{0+}\r\n))",
         "s OK UID STORE completed\r\n"},
        {"UID ASTORE 1:1 ANNOTATION (\"/gone\" (\"value\" \"x\") \"/flag\" (\"value.priv\" NIL))",
         "s OK UID ASTORE completed\r\n"},
        {"UID STORE 1:1 ANNOTATION (\"/gone\" (\"value\" NIL))", "s OK UID STORE completed\r\n"},
        {"UID STORE 1:1 FLAGS (\\Seen)", "s BAD Unsupported store item\r\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        // The same tag can serve every step because command() reads up to the tagged reply before
        // the next step is sent.
        std::string reply = c.command("s", "s " + step.command + "\r\n");
        if (!step.reply.empty()) {
            EXPECT_EQ(reply, step.reply);
        } else {
            EXPECT_NE(reply.find("s OK "), std::string::npos) << reply;
        }
    }
    json state = server.state();
    const json* user = TargetServer::findUser(state, "alice@example.com");
    ASSERT_NE(user, nullptr);
    std::vector<std::string> names;
    for (const auto& f : (*user)["folders"]) names.push_back(f["name"]);
    // The recursive delete took "a" with everything below it, while "x", made only as the parent
    // of "x/y", remains.
    EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "x", "x/y"}));
    const json* folder = TargetServer::findFolder(state, "alice@example.com", "x/y");
    ASSERT_NE(folder, nullptr);
    // Alice was given no rights by any step, yet she is listed with the full set on her own
    // folder.
    EXPECT_EQ((*folder)["acl"],
              json::parse(R"([{"identifier":"alice@example.com","rights":"lrswipcdaO"},
                                                {"identifier":"carol@example.com","rights":"lrsO"}])"));
    // An empty value stays a value; NIL took "/gone" away.
    EXPECT_EQ((*folder)["messages"][0]["annotations"],
              json::parse(R"({"/comment":{"value":"hi"},"/flag":{"value":""}})"));
}

}  // namespace
}  // namespace lumvo::testsupport

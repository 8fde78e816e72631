// The form of every literal the client sends, by what the server announces:
// non-synchronising ("{n+}") to a server that takes it (LITERAL+, or LITERAL-
// for at most 4096 bytes) and on the target's master login; otherwise
// synchronising ("{n}", then the server's continuation, and none of the bytes
// when the server ends the command instead). Checked on the exact bytes the
// client writes, against scripted servers as strict as RFC 3501 lets them be.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>

#include "SimpleImapClientTestSupport.h"
#include "imap/Command.h"
#include "imap/ConnectionInternal.h"
#include "imap/ImapException.h"
#include "imap/SimpleImapClient.h"
#include "support/ScriptedPeer.h"

using namespace simpleimapclient;
using lumvo::testsupport::PeerConnection;
using lumvo::testsupport::ScriptedPeer;
using lumvo::testsupport::tagOf;

namespace {

constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

struct LiteralServer {
    std::string greeting = "* OK ready";  // without its CRLF
    std::string capabilities;             // the CAPABILITY words; empty: NO
    // The largest "{n+}" it takes; a larger one is a syntax error, after
    // which it reads the literal's bytes as the next command, as such
    // servers do.
    std::size_t nonSynchronisingUpTo = 0;
    // The answer to "{n}": a continuation, "TAG ..." to end the command
    // instead, or empty to say nothing.
    std::string literalAnswer = "+ Ready for literal data";
};

// A server without LITERAL+ that answers "{n}" with `answer`.
LiteralServer withoutLiteralPlus(const std::string& answer,
                                 const std::string& capabilities = "IMAP4rev1") {
    LiteralServer server;
    server.capabilities = capabilities;
    server.literalAnswer = answer;
    return server;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

ScriptedPeer::Handler serve(LiteralServer server) {
    return [server](PeerConnection& p) {
        p.send(server.greeting + "\r\n");
        for (std::string line; !(line = p.readLine()).empty();) {
            const std::string tag = tagOf(line);
            std::string command = line;
            bool answered = false;
            while (!answered && endsWith(command, "}\r\n")) {
                const std::size_t open = command.rfind('{');
                std::string size = command.substr(open + 1, command.size() - open - 4);
                const bool plus = !size.empty() && size.back() == '+';
                if (plus) size.pop_back();
                const std::size_t n = std::stoul(size);
                if (plus && n > server.nonSynchronisingUpTo) {
                    p.send(tag + " BAD Unexpected literal\r\n");
                    answered = true;
                } else if (!plus && server.literalAnswer.rfind("TAG", 0) == 0) {
                    p.send(tag + server.literalAnswer.substr(3) + "\r\n");
                    answered = true;
                } else if (!plus && server.literalAnswer.empty()) {
                    p.waitClosed(5000);
                    return;
                } else {
                    if (!plus) p.send(server.literalAnswer + "\r\n");
                    command += p.readExact(n);
                    command += p.readLine();
                }
            }
            if (answered) continue;
            const std::string name = command.substr(
                tag.size() + 1, command.find_first_of(" \r", tag.size() + 1) - tag.size() - 1);
            if (name == "CAPABILITY") {
                p.send(server.capabilities.empty()
                           ? tag + " NO not now\r\n"
                           : "* CAPABILITY " + server.capabilities + "\r\n" + tag + " OK\r\n");
            } else if (name == "X-MASTERAUTH") {
                p.send("+ <1.2@target>\r\n");
                p.readLine();
                p.send(tag + " OK master\r\n");
            } else if (name == "LOGOUT") {
                p.send("* BYE bye\r\n" + tag + " OK\r\n");
                p.close();
                return;
            } else {
                p.send(tag + " OK done\r\n");
            }
        }
    };
}

// n bytes of 8-bit text ("ä" repeated), which must travel as a literal.
std::string eightBit(std::size_t n) {
    std::string text;
    while (text.size() < n) text += "\xc3\xa4";
    return text;
}

// The bytes the client wrote after its login (K0), from its next command on.
std::string afterLogin(const ScriptedPeer& peer) {
    const std::string all = peer.received();
    const std::size_t at = std::min(all.find("K1 "), all.find("K2 "));
    return at == std::string::npos ? all : all.substr(at);
}

TEST(LiteralForms, FollowWhatTheServerAnnounces) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    struct Case {
        const char* name;
        LiteralServer server;
        bool master;
        std::size_t size;
        std::string wire;  // what the SELECT sends, "TEXT" standing for the name
    };
    const std::string plain = "* OK ready";
    const std::string plus = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready";
    const Case cases[] = {
        {"LITERAL+ in the greeting", {plus, "", kAnySize}, false, 6, "K1 SELECT {6+}\r\nTEXT\r\n"},
        {"LITERAL+ answered to CAPABILITY",
         {plain, "IMAP4rev1 LITERAL+", kAnySize},
         false,
         6,
         "K2 CAPABILITY\r\nK1 SELECT {6+}\r\nTEXT\r\n"},
        {"LITERAL- up to 4096 bytes",
         {plain, "IMAP4rev1 LITERAL-", 4096},
         false,
         4096,
         "K2 CAPABILITY\r\nK1 SELECT {4096+}\r\nTEXT\r\n"},
        {"LITERAL- beyond 4096 bytes",
         {plain, "IMAP4rev1 LITERAL-", 4096},
         false,
         4098,
         "K2 CAPABILITY\r\nK1 SELECT {4098}\r\nTEXT\r\n"},
        {"neither",
         {plain, "IMAP4rev1", 0},
         false,
         6,
         "K2 CAPABILITY\r\nK1 SELECT {6}\r\nTEXT\r\n"},
        {"CAPABILITY refused",
         {plain, "", 0},
         false,
         6,
         "K2 CAPABILITY\r\nK1 SELECT {6}\r\nTEXT\r\n"},
        // The target takes "{n+}" whatever it announces; it is never asked.
        {"master login", {plain, "", kAnySize}, true, 6, "K1 SELECT {6+}\r\nTEXT\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(serve(c.server));
        const std::string text = eightBit(c.size);
        {
            ConnectionInternal connection;
            if (c.master)
                connection.initialize(peer.address(), peer.port(), "master", 5, false);
            else
                connection.initialize(peer.address(), peer.port(), "user", "pw", false, 5, false);
            connection.init(true);
            Command select(connection, "SELECT");
            select.addParamString(text);
            EXPECT_EQ(Command::OK, select.execute(nullptr)) << select.getTaggedResponse();
            connection.close();
        }
        ASSERT_TRUE(peer.waitIdle());
        std::string wire = c.wire;
        wire.replace(wire.find("TEXT"), 4, text);
        EXPECT_EQ(wire, afterLogin(peer));
    }
}

TEST(LiteralForms, ASynchronisingLiteralWaitsForTheContinuation) {
    struct Case {
        const char* name;
        std::string answer;   // the server's answer to "{6}"
        std::string outcome;  // the command's status or its exception
        bool bytesSent;
        std::string lastError;
    } const cases[] = {
        {"continuation", "+ go ahead", "0", true, ""},
        {"untagged replies before it", "* 3 EXISTS\r\n+ go ahead", "0", true, ""},
        {"refused", "TAG NO [NONEXISTENT] no such folder", "1", false,
         "K1 NO [NONEXISTENT] no such folder"},
        {"bad", "TAG BAD not that way", "2", false, "K1 BAD not that way"},
        {"silent", "", "ImapTimeoutException", false, "CONNECTION TIMEOUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(serve(withoutLiteralPlus(c.answer)));
        const std::string text = eightBit(6);
        {
            ConnectionInternal connection;
            connection.initialize(peer.address(), peer.port(), "user", "pw", false, 1, false);
            connection.init(true);
            Command select(connection, "SELECT");
            select.addParamString(text);
            std::string outcome;
            try {
                outcome = std::to_string(select.execute(nullptr));
            } catch (const ImapTimeoutException&) {
                outcome = "ImapTimeoutException";
            }
            EXPECT_EQ(c.outcome, outcome);
            EXPECT_EQ(c.lastError, connection.getLastErrorResponse());
            // A command that ended at its literal leaves the connection in
            // step for the next one.
            if (c.outcome != "ImapTimeoutException") {
                Command noop(connection, "NOOP");
                EXPECT_EQ(Command::OK, noop.execute(nullptr));
            }
        }
        ASSERT_TRUE(peer.waitIdle());
        const std::string sent = afterLogin(peer);
        const std::string head = "K2 CAPABILITY\r\nK1 SELECT {6}\r\n";
        ASSERT_EQ(head, sent.substr(0, head.size()));
        EXPECT_EQ(c.bytesSent, sent.find(text) != std::string::npos);
    }
}

// An APPEND to a server without LITERAL+ (a user login toward a target that
// is not the target server): the message follows the continuation only.
TEST(LiteralForms, AnAppendWaitsBeforeItsMessage) {
    const std::string body = "Subject: x\r\n\r\nhi\r\n";
    const struct {
        const char* name;
        std::string answer;
        unsigned status;
        bool bodySent;
    } cases[] = {
        {"continuation", "+ go ahead", Command::OK, true},
        {"refused", "TAG NO [TRYCREATE] no such folder", Command::NO, false},
        // Stored without the message? Not what was asked.
        {"OK instead of the continuation", "TAG OK stored", Command::BAD, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(serve(withoutLiteralPlus(c.answer)));
        {
            ConnectionInternal connection;
            connection.initialize(peer.address(), peer.port(), "user", "pw", false, 5, false);
            connection.init(true);
            Command append(connection, "APPEND");
            append.addParamString("INBOX");
            append.getCommandString().append(" {" + std::to_string(body.size()) + "+}\r\n");
            lumvo::testsupport::StringMessage message(body);
            EXPECT_EQ(c.status, append.execute(&message));
            Command noop(connection, "NOOP");
            EXPECT_EQ(Command::OK, noop.execute(nullptr)) << "the connection is in step";
        }
        ASSERT_TRUE(peer.waitIdle());
        const std::string head =
            "K2 CAPABILITY\r\nK1 APPEND \"INBOX\" {" + std::to_string(body.size()) + "}\r\n";
        const std::string sent = afterLogin(peer);
        ASSERT_EQ(head, sent.substr(0, head.size()));
        EXPECT_EQ(c.bodySent ? head + body + "\r\nK3 NOOP\r\n" : head + "K3 NOOP\r\n",
                  sent.substr(0, sent.find("K3 NOOP") + 9));
    }
}

TEST(LiteralForms, AReconnectLearnsTheCapabilitiesAgain) {
    // The first connection announces LITERAL+ and ends after one command; the
    // server the client reconnects to does not take it.
    auto connections = std::make_shared<std::atomic<int>>(0);
    LiteralServer first{"* OK [CAPABILITY IMAP4rev1 LITERAL+] ready", "", kAnySize};
    LiteralServer second{"* OK ready", "IMAP4rev1", 0};
    ScriptedPeer peer([=](PeerConnection& p) {
        if (++*connections == 1) {
            p.send(first.greeting + "\r\n");
            const std::string login = p.readLine();
            p.send(tagOf(login) + " OK\r\n");
            const std::string select = p.readLine();
            p.readExact(6 + 2);
            p.send(tagOf(select) + " OK\r\n");
            p.close();
            return;
        }
        serve(second)(p);
    });
    const std::string text = eightBit(6);
    {
        ConnectionInternal connection;
        connection.initialize(peer.address(), peer.port(), "user", "pw", false, 5, false);
        connection.init(true);
        for (int i = 0; i < 2; ++i) {
            Command status(connection, "STATUS");
            status.addParamString(text);
            EXPECT_EQ(Command::OK, status.execute(nullptr)) << i;
            // Give the server's close time to arrive before the next command.
            if (i == 0) {
                ASSERT_TRUE(peer.waitIdle());
            }
        }
        connection.close();
    }
    ASSERT_TRUE(peer.waitIdle());
    const std::string all = peer.received();
    EXPECT_NE(std::string::npos, all.find("K1 STATUS {6+}\r\n" + text + "\r\n"));
    EXPECT_NE(std::string::npos, all.find("K4 CAPABILITY\r\nK2 STATUS {6}\r\n" + text + "\r\n"));
}

// The login of an account whose password holds letters beyond ASCII and a
// double quote, toward a source without LITERAL+.
TEST(LiteralForms, AnEightBitPasswordLogsInToAServerWithoutLiteralPlus) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    const std::string password =
        "p\xc3\xa4ssw\xc3\xb6rd \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \"q\"";
    const std::string announced = "{" + std::to_string(password.size()) + "}\r\n";
    struct Case {
        const char* name;
        std::string answer;
        SimpleImapClient::ImapClientResult result;
        bool passwordSent;
    } const cases[] = {
        {"continuation", "+ Ready for literal data", SimpleImapClient::IMAP_SUCCESS, true},
        {"refused at the literal", "TAG NO [AUTHENTICATIONFAILED] Authentication failed",
         SimpleImapClient::IMAP_AUTHENTICATION_FAILED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(serve(withoutLiteralPlus(c.answer, "IMAP4rev1 AUTH=PLAIN")));
        {
            SimpleImapClient client;
            EXPECT_EQ(c.result,
                      client.connect(lumvo::testsupport::W(peer.address()), peer.port(), L"anna",
                                     lumvo::testsupport::W(password), false, false));
            if (!c.passwordSent) {
                EXPECT_EQ(L"K0 NO [AUTHENTICATIONFAILED] Authentication failed",
                          client.getLastErrorResponse());
            }
            client.disconnect(true);
        }
        ASSERT_TRUE(peer.waitIdle());
        const std::string head = "K1 CAPABILITY\r\nK0 LOGIN \"anna\" " + announced;
        const std::string all = peer.received();
        ASSERT_EQ(head, all.substr(0, head.size()));
        EXPECT_EQ(c.passwordSent, all.find(password) != std::string::npos);
    }
}

}  // namespace

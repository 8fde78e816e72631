/*
 * Checks commands that log in to a mail server or set up accounts there, both the text they send
 * and the answer they compute from a server's challenge. Apart from Exchange the tests open no
 * connection: a command built on an uninitialised ConnectionInternal already has its tagged text,
 * and the response methods take the continuation line as a string. Expected digests come from a
 * published example, Python or an MD5 helper. Exchange runs a scripted peer beside the client and
 * compares the bytes that reach it. Tags count up from K0 on each connection, so expected text
 * depends on how many commands were built on it before.
 */
#include "imap/LoginCommands.h"

#include <gtest/gtest.h>

#include "SimpleImapClientTestSupport.h"
#include "core/Base64.h"
#include "imap/ConnectionInternal.h"
#include "imap/ImapException.h"
#include "support/Process.h"
#include "support/ScriptedPeer.h"

using namespace simpleimapclient;
using lumvo::testsupport::PeerConnection;
using lumvo::testsupport::ScriptedPeer;
using lumvo::testsupport::tagOf;

namespace {

// The result is placed between "+ " and CRLF as one continuation line, so it must hold no line
// break; the 26-byte challenge below becomes 36 characters.
std::string base64(const std::string& bytes) {
    std::string out;
    lumvo::utils::encodeBase64(bytes, out, false, 79, true);
    return out;
}

TEST(CramMD5, Rfc2195Example) {
    ConnectionInternal connection;
    CommandAuthCramMD5 command(connection, "tim", "tanstaaftanstaaf");
    EXPECT_EQ("K0 AUTHENTICATE CRAM-MD5", command.getCommandString().get());
    EXPECT_EQ("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw",
              command.makeCramMD5Response(
                  "+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"));
}

// Python's hmac is the oracle for keys that hold the pad bytes themselves or
// exceed the block size.
TEST(CramMD5, MatchesPythonHmacForAwkwardKeys) {
    const std::string challenge = "<12345.67890@imap.example>";
    // HMAC-MD5 works on 64-byte blocks. A key of 64 bytes 0x36 turns the inner padded block into
    // zeros, 0x5c does so for the outer one, and 65 bytes is the shortest key that is hashed
    // first. The explicit length 3 keeps the NUL inside the key; without it the string would end
    // after "a".
    const std::vector<std::string> passwords = {
        std::string(64, '\x36'),
        std::string(63, '\x5c') + "x",
        std::string(65, 'k'),
        std::string(200, '\x36'),
        "",
        std::string("a\0b", 3),
        "p\xc3\xa4ss",
    };
    for (const auto& password : passwords) {
        SCOPED_TRACE(password.size());
        auto oracle = lumvo::testsupport::runPython(
            "import hmac, hashlib, sys, base64\n"
            "key = bytes.fromhex(sys.argv[1])\n"
            "d = hmac.new(key, sys.argv[2].encode(), hashlib.md5).hexdigest()\n"
            "print(base64.b64encode(b'anna ' + d.encode()).decode())",
            {[&] {
                 static const char* hex = "0123456789abcdef";
                 std::string out;
                 // Hex carries NUL and 8-bit bytes through the argument list unchanged. The
                 // unsigned type matters for the index: 0xc3 gives 12 and 3, so "c3", where a
                 // signed char would give a negative index.
                 for (unsigned char c : password) out += {hex[c >> 4], hex[c & 15]};
                 return out;
             }(),
             challenge});
        ASSERT_EQ(0, oracle.exitCode) << oracle.err;
        ConnectionInternal connection;
        CommandAuthCramMD5 command(connection, "anna", password);
        // Python's print ends its output with a newline, which is cut off before comparing.
        EXPECT_EQ(oracle.out.substr(0, oracle.out.size() - 1),
                  command.makeCramMD5Response("+ " + base64(challenge) + "\r\n"));
    }
}

// The hash covers the first "<" up to the next ">", brackets included, followed by the password.
// Without a "<" makeResponse returns false, and the answer is then not looked at.
TEST(MasterAuth, AnswersTheBracketedChallengeOnly) {
    struct Case {
        const char* name;
        std::string continuation;
        bool answered;
        std::string hashed;  // what the MD5 is taken of
    } const cases[] = {
        {"blank and line end take no part", "+ <4711.1234@target>\r\n", true,
         "<4711.1234@target>secret"},
        {"text around the brackets", "+ go <a> on <b>\r\n", true, "<a>secret"},
        {"no closing bracket runs to the end", "+ <open\r\n", true, "<open\r\nsecret"},
        {"no challenge", "+ ready\r\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionInternal connection;
        CommandXMasterAuth command(connection, "secret");
        EXPECT_EQ("K0 X-MASTERAUTH", command.getCommandString().get());
        std::string answer;
        ASSERT_EQ(c.answered, command.makeResponse(c.continuation, answer));
        if (!c.answered) continue;
        EXPECT_EQ(lumvo::testsupport::md5Hex(c.hashed), answer);
    }
}

// The exchange against a scripted target: what goes out, and what a server
// can do wrong at each step.
TEST(MasterAuth, Exchange) {
    // NO, BAD, an untagged line ahead of the continuation and a missing challenge all come back as
    // 1; a lost or silent server surfaces as an exception. In the untagged case nothing is
    // answered although a valid challenge follows. The cut literal promises 40 bytes and delivers
    // 5.
    struct Case {
        const char* name;
        std::function<void(PeerConnection&, const std::string& tag)> script;
        std::string outcome;  // result number or exception class
        std::string sentAfterLine;
    } const cases[] = {
        {"accepted",
         [](PeerConnection& p, const std::string& tag) {
             p.send("+ <1.2@t>\r\n");
             p.readLine();
             p.send("* OK note\r\n" + tag + " OK welcome\r\n");
         },
         "0", "ff04ab771f37f0da17263cc62d40d75f\r\n"},  // md5sum of "<1.2@t>pw"
        {"refused",
         [](PeerConnection& p, const std::string& tag) {
             p.send("+ <1.2@t>\r\n");
             p.readLine();
             p.send(tag + " NO wrong\r\n");
         },
         "1", "ff04ab771f37f0da17263cc62d40d75f\r\n"},
        {"BAD", [](PeerConnection& p, const std::string& tag) { p.send(tag + " BAD what\r\n"); },
         "1", ""},
        {"untagged before the continuation",
         [](PeerConnection& p, const std::string&) { p.send("* OK wait\r\n+ <1.2@t>\r\n"); }, "1",
         ""},
        {"continuation without challenge",
         [](PeerConnection& p, const std::string&) { p.send("+ ready\r\n"); }, "1", ""},
        {"BYE", [](PeerConnection& p, const std::string&) { p.send("* BYE no\r\n"); },
         "ImapServerBrokeConnection", ""},
        {"literal cut short",
         [](PeerConnection& p, const std::string&) { p.send("* OK {40}\r\nshort"); },
         "ImapConnectionFailed", ""},
        {"silence after the answer",
         [](PeerConnection& p, const std::string&) {
             p.send("+ <1.2@t>\r\n");
             p.readLine();
         },
         "ImapTimeoutException", "ff04ab771f37f0da17263cc62d40d75f\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the peer, whose handler writes to it by reference, so that it outlives
        // the handler.
        std::string received;
        ScriptedPeer peer([&](PeerConnection& p) {
            p.send("* OK target\r\n");
            std::string line = p.readLine();
            c.script(p, tagOf(line));
            // Holds the connection open after the script, so that the silent case ends in the
            // client's own timeout and not in a close by the peer.
            p.waitClosed(3000);
            received = p.received();
        });
        ConnectionInternal connection;
        connection.initialize(peer.address(), peer.port(), "pw", 1, false);
        // With false no login goes out first, which is why X-MASTERAUTH carries K0.
        connection.init(false);
        CommandXMasterAuth command(connection, "pw");
        std::string outcome;
        try {
            outcome = std::to_string(command.execute());
        } catch (const ImapServerBrokeConnection&) {
            outcome = "ImapServerBrokeConnection";
        } catch (const ImapTimeoutException&) {
            outcome = "ImapTimeoutException";
        } catch (const ImapConnectionFailed&) {
            outcome = "ImapConnectionFailed";
        }
        EXPECT_EQ(c.outcome, outcome);
        connection.close();
        // The handler stores the received bytes last, after the client's close has ended its wait;
        // reading them before the peer is idle would race with it.
        ASSERT_TRUE(peer.waitIdle());
        EXPECT_EQ("K0 X-MASTERAUTH\r\n" + c.sentAfterLine, received);
    }
}

// The cases share one connection and braces evaluate in order, so the tags run K0 to K3; a case
// inserted in between renumbers those after it. Literal sizes count UTF-8 bytes, not letters:
// "jörg" is {5+}. An empty full name and an empty group list leave their fields out.
TEST(AccountCommands, Lines) {
    ConnectionInternal connection;
    struct Case {
        const char* name;
        std::string line;
        std::string expected;
    } const cases[] = {
        {"set user", CommandXSetUser(connection, "anna@example.com").getCommandString().get(),
         "K0 X-SETUSER \"anna@example.com\""},
        {"set user with a quote",
         CommandXSetUser(connection, "a\"b@example.com").getCommandString().get(),
         "K1 X-SETUSER \"a\\\"b@example.com\""},
        {"create user, bare",
         CommandXCreateUser(connection, "anna", "example.com", "pw", "", {})
             .getCommandString()
             .get(),
         "K2 X-CREATEUSER (NAME {4+}\r\nanna DOMAIN {11+}\r\nexample.com PASSWORD \"pw\")"},
        {"create user, full",
         CommandXCreateUser(connection, "j\xc3\xb6rg", "ex.org", "p\"w", "J\xc3\xb6rg M",
                            {"a", "b c"})
             .getCommandString()
             .get(),
         "K3 X-CREATEUSER (NAME {5+}\r\nj\xc3\xb6rg DOMAIN {6+}\r\nex.org PASSWORD \"p\\\"w\" "
         "FULLNAME {7+}\r\nJ\xc3\xb6rg M GROUPS (\"a\" \"b c\"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.line) << c.name;
    // A line break inside a quoted value would end the command and let the rest be read as another
    // one, here a LOGOUT, so building the command throws. The next check shows that a lone LF is
    // enough.
    EXPECT_THROW(CommandXSetUser(connection, "a@b\r\nK9 LOGOUT"), ImapException);
    EXPECT_THROW(CommandXCreateUser(connection, "a", "b", "p\nw", "", {}), ImapException);
}

}  // namespace

// The connection and command layer against a byte-scripted peer: the exact
// bytes the client writes, and what no real server does (short literals,
// huge sizes, "* BYE" mid-reply, stalls, resets, floods).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include <unistd.h>

#include "SimpleImapClientTestSupport.h"
#include "imap/Command.h"
#include "imap/ConnectionInternal.h"
#include "imap/IMessage.h"
#include "imap/ImapException.h"
#include "imap/LoginCommands.h"
#include "support/Loopback.h"
#include "support/ScriptedPeer.h"

using namespace simpleimapclient;
using lumvo::testsupport::PeerConnection;
using lumvo::testsupport::ScriptedPeer;
using lumvo::testsupport::tagOf;

namespace {

// Greeting (by default that of a server that takes non-synchronising
// literals), then answers the LOGIN with OK.
const char kLiteralPlusGreeting[] = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n";

// The tag is taken from the line the client sent, not written here as K0, so the same script also
// serves a second connection, where the client's numbering has gone on.
void greetAndLogin(PeerConnection& p, const std::string& greeting = kLiteralPlusGreeting) {
    p.send(greeting);
    std::string login = p.readLine();
    p.send(tagOf(login) + " OK logged in\r\n");
}

// Reads one command line and answers it with `reply`, in which "TAG" stands
// for the command's tag.
void answer(PeerConnection& p, std::string reply) {
    // A reply without "TAG" goes out unchanged, and an empty one sends no completion at all, which
    // the tables below use. The search starts from the beginning after each replacement, so it
    // ends only because the client's tags (K0, K1 and so on) do not themselves contain "TAG".
    std::string line = p.readLine();
    for (std::size_t at; (at = reply.find("TAG")) != std::string::npos;)
        reply.replace(at, 3, tagOf(line));
    p.send(reply);
}

// Answers every further command with OK, and LOGOUT with "* BYE" and OK,
// until the client closes.
void serveRest(PeerConnection& p) {
    // An empty string from readLine ends the loop, so a client that closes without LOGOUT ends the
    // script just as well.
    for (std::string line; !(line = p.readLine()).empty();) {
        if (line.find(" LOGOUT") != std::string::npos) {
            p.send("* BYE bye\r\n" + tagOf(line) + " OK\r\n");
            p.close();
            return;
        }
        p.send(tagOf(line) + " OK\r\n");
    }
}

// Makes the connection ready but does not open it: each test calls init itself, so that it can
// catch what init throws. Declare a Client after its ScriptedPeer. Locals are destroyed in reverse
// order, so the peer is then still there to read the LOGOUT that the connection's destructor may
// send.
struct Client {
    explicit Client(const ScriptedPeer& peer, unsigned timeout = 5) {
        connection.initialize(peer.address(), peer.port(), "user", "pw", false, timeout, false);
    }
    ConnectionInternal connection;
};

TEST(ImapConnection, LogsInAndNumbersTags) {
    ScriptedPeer peer([](PeerConnection& p) {
        greetAndLogin(p);
        answer(p, "TAG OK noop\r\n");
        answer(p, "* BYE bye\r\nTAG OK logout\r\n");
        p.waitClosed();
    });
    {
        Client client(peer);
        client.connection.init(true);
        EXPECT_EQ(ConnectionInternal::STATE_AUTHENTICATED, client.connection.getState());
        // The current line keeps its CR and loses only the LF, while the tagged response checked
        // below has lost both. The tests rely on this difference when they compare texts.
        EXPECT_EQ("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r",
                  client.connection.getCurrentLine());
        Command noop(client.connection, "NOOP");
        EXPECT_EQ(Command::OK, noop.execute(nullptr));
        EXPECT_EQ("K1 OK noop", noop.getTaggedResponse());
    }  // the destructor logs out
    // The bytes are compared only when the peer's script is through. Before that, the LOGOUT
    // written by the destructor might not have been read yet.
    ASSERT_TRUE(peer.waitIdle());
    // Tags count up from K0 over the whole life of the connection object, and the login and the
    // destructor's LOGOUT take their numbers from the same row as ordinary commands.
    EXPECT_EQ("K0 LOGIN \"user\" \"pw\"\r\nK1 NOOP\r\nK2 LOGOUT\r\n", peer.received());
}

TEST(ImapConnection, RefusedGreetingsAndConnections) {
    struct Case {
        const char* name;
        std::function<void(PeerConnection&)> script;
        // Expected both as the exception's text and as the stored last error. It is the greeting
        // line with its CR, or empty when no greeting line came.
        std::string lastError;
    } const cases[] = {
        {"BYE greeting",
         [](PeerConnection& p) {
             p.send("* BYE too busy\r\n");
             p.waitClosed();
         },
         "* BYE too busy\r"},
        {"BYE anywhere in the greeting",
         [](PeerConnection& p) {
             p.send("* OK but * BYE soon\r\n");
             p.waitClosed();
         },
         "* OK but * BYE soon\r"},
        {"closed before the greeting", [](PeerConnection& p) { p.close(); }, ""},
        {"silent", [](PeerConnection& p) { p.waitClosed(5000); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        // The short time-out lets the client give up on the silent peer well before that peer's
        // own wait of 5000 runs out; otherwise the case would end by the peer closing and test
        // something else.
        Client client(peer, 1);
        try {
            client.connection.init(true);
            ADD_FAILURE() << "init succeeded";
        } catch (const ImapConnectionFailed& e) {
            EXPECT_EQ(c.lastError, e.what());
        }
        EXPECT_EQ(c.lastError, client.connection.getLastErrorResponse());
        EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, client.connection.getState());
    }

    const std::string address = lumvo::testsupport::reserveLoopbackAddress();
    ConnectionInternal nobody;
    // A port that nobody listens on, so the connection itself fails. There is no server line to
    // keep in that case, and the last error is a fixed text instead.
    nobody.initialize(address, lumvo::testsupport::freePort(address), "u", "p", false, 1, false);
    EXPECT_THROW(nobody.init(true), ImapConnectionFailed);
    EXPECT_EQ("CONNECTION FAILED", nobody.getLastErrorResponse());

    // No host at all cannot be resolved (and asks no name server).
    ConnectionInternal unresolvable;
    unresolvable.initialize("", 143, "u", "p", false, 1, false);
    EXPECT_THROW(unresolvable.init(true), ImapConnectionFailed);
}

TEST(ImapConnection, RefusedLoginClosesAndKeepsTheServersWords) {
    ScriptedPeer peer([](PeerConnection& p) {
        p.send("* OK ready\r\n");
        answer(p, "TAG NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
        p.waitClosed();
    });
    Client client(peer);
    try {
        client.connection.init(true);
        ADD_FAILURE() << "login accepted";
    } catch (const AuthenticateFailedException& e) {
        // The exception carries only a fixed text and the code 0. Whoever wants the server's
        // reason has to read getLastErrorResponse, which holds the tagged line with its tag but
        // without CRLF.
        EXPECT_STREQ("Authentication failed - Login", e.what());
        EXPECT_EQ(0, e.errorCode());
    }
    EXPECT_EQ("K0 NO [AUTHENTICATIONFAILED] Authentication failed.",
              client.connection.getLastErrorResponse());
    EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, client.connection.getState());
}

// One command's exchange with a scripted reply; the outcome as text so that
// a table can hold results and exceptions alike.
struct ReplyCase {
    const char* name;
    std::string reply;    // "TAG" stands for the command's tag; sent after the command line
    std::string outcome;  // "0", "1", "2" or the exception's class
    // Replies that were complete before the outcome, each as one string with its literals inside
    // and without its final CRLF. A reply cut off in a literal is not among them, but one that
    // came before a BYE is kept.
    std::vector<std::string> untagged;
    std::string lastError;
    // False also where the peer hangs up right after a full reply: the command has its answer by
    // then, and the state does not change until the client has to use the connection again.
    bool closesConnection;
};

// The numbers are the command's results: 0 for OK, 1 for NO and 2 for BAD or an unknown status
// word. An exception of none of the four kinds caught here passes through, and GoogleTest then
// fails the test.
std::string runOne(Command& command) {
    try {
        return std::to_string(command.execute(nullptr));
    } catch (const ImapServerBrokeConnection&) {
        return "ImapServerBrokeConnection";
    } catch (const ImapTimeoutException&) {
        return "ImapTimeoutException";
    } catch (const ImapConnectionFailed&) {
        return "ImapConnectionFailed";
    } catch (const ImapParserException&) {
        return "ImapParserException";
    }
}

// Literal sizes count bytes, line ends included. In the BYE case, 14 is CRLF (2), "* BYE fake"
// (10) and CRLF (2), so the BYE lies wholly inside the data and must not end the session. The
// refused 67108865 is 64 * 1024 * 1024 + 1, one byte over 64 MiB. "K10" begins with the command's
// tag K1, so a tag counts only when matched as a whole word. An unreadable size closes the
// connection, because the client cannot know where the next reply starts.
TEST(ImapCommand, ReadsRepliesUpToItsOwnCompletion) {
    const ReplyCase cases[] = {
        {"literal inside a reply",
         "* 1 FETCH (BODY[] {5}\r\nhello)\r\nTAG OK done\r\n",
         "0",
         {"* 1 FETCH (BODY[] {5}\r\nhello)"},
         "",
         false},
        {"literal longer than one read",
         "* 1 FETCH (BODY[] {25000}\r\n" + std::string(25000, 'z') + ")\r\nTAG OK done\r\n",
         "0",
         {"* 1 FETCH (BODY[] {25000}\r\n" + std::string(25000, 'z') + ")"},
         "",
         false},
        {"two literals in one reply",
         "* 2 FETCH (A {2}\r\nab B {3}\r\nc\r\n)\r\nTAG OK done\r\n",
         "0",
         {"* 2 FETCH (A {2}\r\nab B {3}\r\nc\r\n)"},
         "",
         false},
        {"BYE inside a literal is data",
         "* 1 FETCH (BODY[] {14}\r\n\r\n* BYE fake\r\n)\r\nTAG OK done\r\n",
         "0",
         {"* 1 FETCH (BODY[] {14}\r\n\r\n* BYE fake\r\n)"},
         "",
         false},
        {"BYE before the completion",
         "* 3 EXISTS\r\n* BYE shutting down\r\nTAG OK late\r\n",
         "ImapServerBrokeConnection",
         {"* 3 EXISTS"},
         "* BYE shutting down",
         true},
        {"a longer tag is another command's",
         "K10 OK other\r\nTAG OK mine\r\n",
         "0",
         {"K10 OK other"},
         "",
         false},
        {"NO",
         "TAG NO [TRYCREATE] no such folder\r\n",
         "1",
         {},
         "K1 NO [TRYCREATE] no such folder",
         false},
        {"BAD", "TAG BAD syntax\r\n", "2", {}, "K1 BAD syntax", false},
        {"status word must be exact", "TAG OKAY\r\n", "2", {}, "K1 OKAY", false},
        {"continuation kept", "+ go on\r\nTAG OK\r\n", "0", {"+ go on"}, "", false},
        {"one-character line is whole", "x\r\nTAG OK\r\n", "0", {"x"}, "", false},
        {"completion without CRLF before close", "TAG OK done", "0", {}, "", false},
        {"literal cut short",
         "* 1 FETCH (BODY[] {100}\r\nabc",
         "ImapConnectionFailed",
         {},
         "* 1 FETCH (BODY[] {100}",
         true},
        {"huge literal announced",
         "* 1 FETCH (BODY[] {99999999999}\r\n",
         "ImapParserException",
         {},
         "Literal too large",
         true},
        {"literal above the limit",
         "* 1 FETCH (BODY[] {67108865}\r\n",
         "ImapParserException",
         {},
         "Literal too large",
         true},
        // Read as an empty literal, these swallowed the completion and the
        // command waited out its whole time-out.
        {"negative literal size",
         "* 1 FETCH (BODY[] {-5}\r\nTAG OK done\r\n",
         "ImapParserException",
         {},
         "Literal size is no number",
         true},
        {"literal size that is no number",
         "* OK {five}\r\nTAG OK done\r\n",
         "ImapParserException",
         {},
         "Literal size is no number",
         true},
        {"empty literal size",
         "* OK {}\r\nTAG OK done\r\n",
         "ImapParserException",
         {},
         "Literal size is no number",
         true},
        {"bare LF line",
         "\nTAG OK done\r\n",
         "ImapParserException",
         {},
         "Reply line of a bare LF",
         true},
        {"nothing but a close", "", "ImapTimeoutException", {}, "CONNECTION CLOSED", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](PeerConnection& p) {
            greetAndLogin(p);
            answer(p, c.reply);
            // Closing at once means that a client which still wants data meets the end of the
            // stream instead of waiting out its time-out.
            p.close();
        });
        Client client(peer);
        client.connection.init(true);
        // Cleared after the login, so that an empty last error in the table means that this
        // command stored none.
        client.connection.setLastErrorResponse("");
        Command command(client.connection, "NOOP");
        // This must run before the checks below, since they look at what the command left behind:
        // its untagged replies, the last error and the connection's state.
        EXPECT_EQ(c.outcome, runOne(command));
        EXPECT_EQ(c.untagged, command.getUntaggedResponses());
        EXPECT_EQ(c.lastError, client.connection.getLastErrorResponse());
        EXPECT_EQ(c.closesConnection,
                  client.connection.getState() == ConnectionInternal::STATE_DISCONNECTED);
        // The client is still alive here, so its destructor has had no chance to add a LOGOUT to
        // the bytes compared next.
        ASSERT_TRUE(peer.waitIdle());
        // Whatever happened, the command went out exactly once.
        EXPECT_EQ("K0 LOGIN \"user\" \"pw\"\r\nK1 NOOP\r\n", peer.received());
    }
}

// What the caller sees depends on where the data stopped. Inside a literal it is
// ImapConnectionFailed; before a reply, in the middle of a line or on a reset it is
// ImapTimeoutException. The connection is closed in all four cases, since a late answer could
// otherwise be taken for that of the next command.
TEST(ImapCommand, StallsAndResetsFailTheCommand) {
    struct Case {
        const char* name;
        std::function<void(PeerConnection&)> after;
        std::string outcome;
    } const cases[] = {
        {"silent server", [](PeerConnection& p) { p.waitClosed(5000); }, "ImapTimeoutException"},
        {"stall inside a literal",
         [](PeerConnection& p) {
             p.send("* 1 FETCH (BODY[] {10}\r\nabc");
             p.waitClosed(5000);
         },
         "ImapConnectionFailed"},
        {"stall mid-line",
         [](PeerConnection& p) {
             p.send("* 1 EXI");
             p.waitClosed(5000);
         },
         "ImapTimeoutException"},
        {"reset", [](PeerConnection& p) { p.reset(); }, "ImapTimeoutException"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](PeerConnection& p) {
            greetAndLogin(p);
            // The command is read first, so the trouble starts while it is waiting for its reply.
            // A connection lost before a command is sent is a different matter: the client then
            // reconnects, as the tests further down show.
            p.readLine();
            c.after(p);
        });
        Client client(peer, 1);
        client.connection.init(true);
        Command command(client.connection, "NOOP");
        EXPECT_EQ(c.outcome, runOne(command));
        EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, client.connection.getState());
    }
}

TEST(ImapCommand, BoundsWhatTheServerCanMakeItHold) {
    struct Case {
        const char* name;
        std::function<void(PeerConnection&)> flood;
    } const cases[] = {
        {"endless line",
         [](PeerConnection& p) {
             // Six chunks of 1 MiB without a line end, so the client has to refuse the line before
             // it has taken in 6 MiB. The loop stops early when send fails, which is expected once
             // the client has closed.
             std::string chunk(1 << 20, 'x');
             for (int i = 0; i < 6 && p.send(chunk); ++i) {
             }
         }},
        {"endless untagged replies",
         [](PeerConnection& p) {
             // Each reply is 12 bytes, so a burst is 120,000 bytes, and 101 bursts make 1,010,000
             // replies. Every line is short and valid: only a bound on the number or the total
             // size of the replies can stop this flood.
             std::string burst;
             for (int i = 0; i < 10000; ++i) burst += "* 1 EXISTS\r\n";
             for (int i = 0; i < 101 && p.send(burst); ++i) {
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](PeerConnection& p) {
            greetAndLogin(p);
            p.readLine();
            c.flood(p);
            p.waitClosed();
        });
        Client client(peer);
        client.connection.init(true);
        Command command(client.connection, "NOOP");
        // The exception's class matters here: a time-out would mean that the client had swallowed
        // the whole flood and then waited for more.
        EXPECT_EQ("ImapParserException", runOne(command));
        EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, client.connection.getState());
    }
}

TEST(ImapCommand, FilterTakesOneTypeAndPassesOverUnknownWords) {
    ScriptedPeer peer([](PeerConnection& p) {
        greetAndLogin(p);
        answer(p,
               "* ID (\"name\" \"x\")\r\n* LIST (\\HasNoChildren) \"/\" INBOX\r\n* ENABLED\r\n"
               "* LSUB () \"/\" INBOX\r\n* LIST () \"/\" NILS\r\nTAG OK\r\n");
        serveRest(p);
    });
    Client client(peer);
    client.connection.init(true);
    Command list(client.connection, "LIST");
    list.addParamString("");
    list.addParamString("*");
    ASSERT_EQ(Command::OK, list.execute(nullptr));
    std::vector<lumvo::mail::imap::ResponseResult> results;
    // The return value is the number of matches. LSUB must not count as LIST, and the words ID and
    // ENABLED must not stop the search before the second LIST.
    EXPECT_EQ(2, list.filterResponses(results, lumvo::mail::imap::RESPONSE_LIST));
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ("(\\HasNoChildren) \"/\" INBOX", results[0].getString());
    // The folder name begins with the letters NIL but is not the NIL atom, so it has to come
    // through as text. The results start after the type word.
    EXPECT_EQ("() \"/\" NILS", results[1].getString());
}

// Reconnecting: only between commands, with the session restored.
TEST(ImapConnection, ReconnectsBetweenCommandsAndRestoresTheSession) {
    std::atomic<int> sessions{0};
    ScriptedPeer peer([&sessions](PeerConnection& p) {
        // The script runs anew for each connection, and this number tells the first session from
        // the one made by the reconnect.
        int n = ++sessions;
        p.send("* OK ready\r\n");
        std::string auth = p.readLine();
        // The client answers this challenge with a line that carries no tag, so the tag for the
        // completion has to be kept from the line before. The answer itself is read and not
        // checked.
        p.send("+ <17.42@target>\r\n");
        p.readLine();
        p.send(tagOf(auth) + " OK master\r\n");
        answer(p, "TAG OK acting\r\n");  // X-SETUSER
        if (n == 1) {
            answer(p, "TAG OK [READ-WRITE] selected\r\n");
            p.close();  // the server goes away between commands
            return;
        }
        answer(p, "TAG OK [READ-WRITE] selected\r\n");  // the restore
        answer(p, "* 4 EXISTS\r\nTAG OK noop\r\n");
        p.waitClosed();
    });
    ConnectionInternal c;
    // This form of initialize takes a master password and no user name. The login is then
    // X-MASTERAUTH, and the user to act for is named afterwards by X-SETUSER, so a restored
    // session needs both.
    c.initialize(peer.address(), peer.port(), "master-pw", 5, false);
    c.init(true);
    CommandXSetUser setUser(c, "anna@example.com");
    ASSERT_EQ(Command::OK, setUser.execute());
    Command select(c, "SELECT");
    select.addParamString("INBOX");
    ASSERT_EQ(Command::OK, select.execute(nullptr));
    // The test itself notes the selected folder on the connection after the plain SELECT command.
    // The reconnect is expected to send SELECT again for the folder noted here.
    c.setState(ConnectionInternal::STATE_SELECTED, "INBOX");

    // The close has to reach the client before NOOP is executed. If the client still took the
    // connection for alive, it would send the command into it and fail, as in the stall and reset
    // cases, instead of reconnecting.
    ASSERT_TRUE(peer.waitIdle());
    usleep(50000);  // let the close arrive
    Command noop(c, "NOOP");
    ASSERT_EQ(Command::OK, noop.execute(nullptr));
    EXPECT_EQ("INBOX", c.getSelectedFolder());
    EXPECT_EQ(2, peer.connections());
    c.close();
    ASSERT_TRUE(peer.waitIdle());
    std::string received = peer.received();
    // The restore runs under new tags; the waiting command keeps its own.
    for (const char* expected :
         {"K0 X-MASTERAUTH\r\n", "K1 X-SETUSER \"anna@example.com\"\r\n", "K2 SELECT \"INBOX\"\r\n",
          "K4 X-MASTERAUTH\r\n", "K5 X-SETUSER \"anna@example.com\"\r\n", "K6 SELECT \"INBOX\"\r\n",
          "K3 NOOP\r\n"}) {
        // Everything before a match is cut off, so each search begins at the previous match and
        // the list checks the order as well as the presence. NOOP comes last although its tag K3
        // is lower: it took its tag first and then waited for the restore under K4 to K6.
        std::size_t at = received.find(expected);
        EXPECT_NE(std::string::npos, at) << expected;
        if (at != std::string::npos) received.erase(0, at);
    }
}

// A master session never goes on without its X-SETUSER: a refused restore
// fails the command unsent, and the next command tries the restore again.
TEST(ImapConnection, ARestoreThatFailsFailsTheCommandWithoutSendingIt) {
    std::atomic<int> sessions{0};
    ScriptedPeer peer([&sessions](PeerConnection& p) {
        int n = ++sessions;
        p.send("* OK ready\r\n");
        std::string auth = p.readLine();
        p.send("+ <1@t>\r\n");
        p.readLine();
        p.send(tagOf(auth) + " OK master\r\n");
        // Session 1 accepts the user and goes away, session 2 refuses the user during the restore,
        // and session 3 accepts again and answers the STATUS.
        if (n == 2) {
            answer(p, "TAG NO no such user\r\n");
            p.waitClosed();
            return;
        }
        answer(p, "TAG OK acting\r\n");
        if (n == 1) {
            p.close();
            return;
        }
        answer(p, "* STATUS INBOX (MESSAGES 0)\r\nTAG OK\r\n");
        p.waitClosed();
    });
    ConnectionInternal c;
    c.initialize(peer.address(), peer.port(), "master-pw", 5, false);
    c.init(true);
    CommandXSetUser setUser(c, "anna@example.com");
    ASSERT_EQ(Command::OK, setUser.execute());
    ASSERT_TRUE(peer.waitIdle());
    usleep(50000);
    Command refused(c, "STATUS");
    refused.addParamString("INBOX");
    // This command takes tag K2 and its restore takes K3 and K4. When K4 is refused, K2 is given
    // up without having been written.
    EXPECT_THROW(refused.execute(nullptr), ImapConnectionFailed);
    Command retried(c, "STATUS");
    retried.addParamString("INBOX");
    // The new command takes K5, and its restore runs under K6 and K7 before K5 goes out. That is
    // why the checks below look for "K5 STATUS" and find it after the last X-SETUSER.
    EXPECT_EQ(Command::OK, retried.execute(nullptr));
    c.close();
    ASSERT_TRUE(peer.waitIdle());
    const std::string received = peer.received();
    EXPECT_EQ(std::string::npos, received.find("K2 STATUS")) << received;
    // Searching from the end finds the X-SETUSER of the third session. A search from the front
    // would find the first session's, which comes before the STATUS whatever the restore did.
    const std::size_t restore = received.rfind("X-SETUSER \"anna@example.com\"");
    const std::size_t status = received.find("K5 STATUS");
    ASSERT_NE(std::string::npos, status) << received;
    EXPECT_LT(restore, status) << received;
}

TEST(ImapConnection, AfterCloseTheNextCommandLogsInAfresh) {
    ScriptedPeer peer([](PeerConnection& p) {
        greetAndLogin(p);
        serveRest(p);
    });
    Client client(peer);
    client.connection.init(true);
    // A folder is noted so that the test can see it forgotten. After an explicit close the next
    // command logs in but selects nothing, unlike after a connection lost to the server.
    client.connection.setState(ConnectionInternal::STATE_SELECTED, "INBOX");
    client.connection.close();
    Command noop(client.connection, "NOOP");
    EXPECT_EQ(Command::OK, noop.execute(nullptr));
    EXPECT_EQ(ConnectionInternal::STATE_AUTHENTICATED, client.connection.getState());
    EXPECT_EQ("", client.connection.getSelectedFolder());
    EXPECT_EQ(2, peer.connections());
}

// Hands out its parts in order, once. The announced size is given separately from the parts, so
// that a test can make the two disagree, and throwAt is the index of the part whose request
// throws; -1 matches no index.
class FakeMessage : public IMessage {
public:
    FakeMessage(std::vector<std::string> parts, unsigned size, int throwAt = -1)
        : parts_(std::move(parts)), size_(size), throwAt_(throwAt) {}
    bool getFirstDataPart(std::string& part) override { return next(part); }
    bool getNextDataPart(std::string& part) override { return next(part); }
    std::string getFlags() override { return ""; }
    std::string getDate() override { return ""; }
    unsigned getSize() override { return size_; }

private:
    // The first and the next part both come from here, so asking for the first part again does not
    // rewind. The part is emptied before anything else, and the throw is checked before the end of
    // the list: with throwAt 1, "abc" is handed out and the second request fails.
    bool next(std::string& part) {
        part.clear();
        if (static_cast<int>(index_) == throwAt_) throw std::runtime_error("source broke");
        if (index_ >= parts_.size()) return false;
        part = parts_[index_++];
        return true;
    }
    std::vector<std::string> parts_;
    std::size_t index_ = 0;
    unsigned size_;
    int throwAt_;
};

TEST(ImapCommand, AppendsMessageDataOrStopsInsideTheLiteral) {
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        // The size announced in the literal, which the parts may or may not match. In the first
        // case 12 bytes for the subject line and 6 for the rest give 18. In the last case "abc"
        // fits into 4, but "defgh" would make 8, so that part is held back whole and only "abc" is
        // sent.
        unsigned size;
        int throwAt;
        std::string outcome;
        std::string sent;  // after the APPEND line
    } const cases[] = {
        {"parts add up", {"Subject: x\r\n", "\r\nbody"}, 18, -1, "0", "Subject: x\r\n\r\nbody\r\n"},
        {"empty message", {}, 0, -1, "0", "\r\n"},
        {"source breaks after a part", {"abc", "def"}, 6, 1, "source broke", "abc"},
        {"source breaks at once", {"abc"}, 3, 0, "source broke", ""},
        {"shorter than announced",
         {"abc"},
         10,
         -1,
         "Message data shorter than its announced size",
         "abc"},
        {"longer than announced",
         {"abc", "defgh"},
         4,
         -1,
         "Message data longer than its announced size",
         "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string received;
        ScriptedPeer peer([&](PeerConnection& p) {
            greetAndLogin(p);
            std::string line = p.readLine();
            // The two extra bytes are the CRLF that ends the command after the literal. When the
            // client stops early, fewer bytes arrive, and the script sends no completion but waits
            // for the close.
            std::string data = p.readExact(c.size + 2, 1000);
            if (data.size() == c.size + 2) {
                p.send(tagOf(line) + " OK [APPENDUID 38505 3955] done\r\n");
                serveRest(p);
            } else {
                p.waitClosed();
            }
            received = p.received();
        });
        {
            Client client(peer);
            client.connection.init(true);
            FakeMessage message(c.parts, c.size, c.throwAt);
            Command append(client.connection, "APPEND");
            append.addParamString("INBOX");
            // The plus sign marks a literal that the client sends without waiting for the server's
            // go-ahead. The script never sends a "+" line, so a plain {size} could not work with
            // it.
            append.getCommandString().append(" {" + std::to_string(c.size) + "+}\r\n");
            std::string outcome;
            try {
                outcome = std::to_string(append.execute(&message));
            } catch (const IMessageLoadFailedException& e) {
                // The source's own message is kept as the exception's text, so "source broke"
                // reaches the caller, while the code is 10 for source errors and for size
                // mismatches alike.
                outcome = e.what();
                EXPECT_EQ(10, e.errorCode());
                EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, client.connection.getState());
            }
            EXPECT_EQ(c.outcome, outcome);
        }  // destroyed: a connection stopped inside a literal sends no LOGOUT
        ASSERT_TRUE(peer.waitIdle());
        const std::string head =
            "K0 LOGIN \"user\" \"pw\"\r\nK1 APPEND \"INBOX\" {" + std::to_string(c.size) + "+}\r\n";
        // Only a finished APPEND is followed by a LOGOUT. After a broken one the server is still
        // counting literal bytes and would take a LOGOUT line for message data.
        const std::string tail = c.outcome == "0" ? "K2 LOGOUT\r\n" : "";
        EXPECT_EQ(head + c.sent + tail, received);
    }
}

TEST(ImapConnection, LogoutAndDestruction) {
    // LOGOUT answered with "* BYE": the caller sees ImapServerBrokeConnection.
    ScriptedPeer byePeer([](PeerConnection& p) {
        greetAndLogin(p);
        answer(p, "* BYE logging out\r\nTAG OK\r\n");
        p.waitClosed();
    });
    Client client(byePeer);
    client.connection.init(true);
    EXPECT_THROW(client.connection.logout(), ImapServerBrokeConnection);
    EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, client.connection.getState());
    client.connection.logout();  // nothing left to log out of: no reconnect for it
    EXPECT_EQ(1, byePeer.connections());

    // A greeting-only connection sends nothing when destroyed.
    ScriptedPeer greeter([](PeerConnection& p) {
        p.send("* OK hi\r\n");
        p.waitClosed();
    });
    {
        Client greeted(greeter);
        greeted.connection.init(false);
        // With false, init stops after the greeting. No login was made, so there is no session to
        // log out of when the object goes.
        EXPECT_EQ(ConnectionInternal::STATE_CONNECTED, greeted.connection.getState());
    }
    ASSERT_TRUE(greeter.waitIdle());
    EXPECT_EQ("", greeter.received());

    // A server that stalls on LOGOUT cannot make the destructor throw or hang
    // beyond the time-out.
    ScriptedPeer staller([](PeerConnection& p) {
        greetAndLogin(p);
        p.waitClosed(5000);
    });
    // The block makes the destructor run inside the checked statement. The client's time-out of 1
    // is much shorter than the peer's wait of 5000, so the LOGOUT is given up by the client and
    // not ended by the peer.
    EXPECT_NO_THROW({
        Client stalled(staller, 1);
        stalled.connection.init(true);
    });
}

TEST(ImapConnection, CapabilitiesAreAskedOnceAndARefusalIsNotCached) {
    ScriptedPeer peer([](PeerConnection& p) {
        // This greeting names no capabilities, so the client has to ask for them with a command of
        // its own.
        greetAndLogin(p, "* OK ready\r\n");
        answer(p, "TAG NO not now\r\n");
        answer(p,
               "* OK [ALERT] hello\r\n* CAPABILITY IMAP4rev1 LITERAL+ AUTH=CRAM-MD5\r\nTAG OK\r\n");
        p.waitClosed();
    });
    Client client(peer);
    client.connection.init(true);
    // The refusal gives an empty list, and the next call asks again under K2. The third call gets
    // the same words without a K3, as the bytes compared at the end show.
    EXPECT_TRUE(client.connection.getCapability().empty());
    const std::vector<std::string> words = {"IMAP4rev1", "LITERAL+", "AUTH=CRAM-MD5"};
    EXPECT_EQ(words, client.connection.getCapability());
    EXPECT_EQ(words, client.connection.getCapability());
    // An explicit close sends no LOGOUT, so the received bytes end with the second CAPABILITY.
    client.connection.close();
    ASSERT_TRUE(peer.waitIdle());
    EXPECT_EQ("K0 LOGIN \"user\" \"pw\"\r\nK1 CAPABILITY\r\nK2 CAPABILITY\r\n", peer.received());
}

TEST(ImapConnection, PortZeroMeansTheDefaultPorts) {
    // 143 and 993 on an address of our own, so parallel tests do not clash.
    const std::string address = lumvo::testsupport::reserveLoopbackAddress();
    for (bool tls : {false, true}) {
        ScriptedPeer peer(
            [](PeerConnection& p) {
                p.send("* OK here\r\n");
                p.waitClosed();
            },
            address, tls ? 993 : 143);
        ConnectionInternal c;
        c.initialize(address, 0, "u", "p", false, 2, tls);
        if (!tls) {
            c.init(false);
            EXPECT_EQ("* OK here\r", c.getCurrentLine());
        } else {
            // No TLS server listens: the handshake fails, but on port 993.
            EXPECT_THROW(c.init(false), ImapConnectionFailed);
        }
        c.close();
        EXPECT_TRUE(peer.waitIdle());
        // For TLS this count is the real evidence: init would also throw if it had tried a wrong
        // port, but then the peer would have seen no connection.
        EXPECT_EQ(1, peer.connections()) << (tls ? "993" : "143");
    }
}

}  // namespace

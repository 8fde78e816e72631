// What a broken or hostile server cannot stretch: the connect, a greeting, a
// reply line or a literal part sent a byte now and then (each must arrive
// whole within its time-out), an endless greeting, and the memory a long
// listing holds. Time-outs are shortened to a second; the real defaults are
// checked by value.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "SimpleImapClientTestSupport.h"
#include "imap/Command.h"
#include "imap/ConnectionInternal.h"
#include "imap/ImapException.h"
#include "imap/SimpleImapClient.h"
#include "support/Loopback.h"
#include "support/ScriptedPeer.h"

using namespace simpleimapclient;
using lumvo::testsupport::PeerConnection;
using lumvo::testsupport::ScriptedPeer;
using lumvo::testsupport::tagOf;
using lumvo::testsupport::W;
using Clock = std::chrono::steady_clock;

namespace {

// AddressSanitizer's shadow memory and quarantine make resident sizes say
// nothing about the client's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends `text` one byte every 200 ms (well within a one-second wait) until
// the client goes.
void trickle(PeerConnection& p, const std::string& text) {
    for (char c : text) {
        if (!p.send(std::string(1, c))) return;
        if (p.waitClosed(200)) return;
    }
}

TEST(ServerBounds, ConnectGivesUpAtItsDeadline) {
    EXPECT_EQ(30u, ConnectionInternal().getConnectTimeout());
    lumvo::testsupport::UnansweredListener unanswered;
    {
        ConnectionInternal connection;
        connection.initialize(unanswered.address(), unanswered.port(), "u", "p", false, 5, false);
        connection.setConnectTimeout(1);
        const auto start = Clock::now();
        EXPECT_THROW(connection.init(true), ImapConnectionFailed);
        const long long waited = msSince(start);
        EXPECT_GE(waited, 900);
        EXPECT_LT(waited, 2000);
        EXPECT_EQ("CONNECTION FAILED", connection.getLastErrorResponse());
        std::printf("IMAP connect to a host that never answers, 1 s deadline: %lld ms\n", waited);
    }
    // The server test answers within its own time-out, the connect included.
    std::wstring greeting = L"unchanged";
    const auto start = Clock::now();
    EXPECT_FALSE(
        SimpleImapClient::testImapServer(W(unanswered.address()), unanswered.port(), 1, greeting));
    EXPECT_LT(msSince(start), 2000);
    EXPECT_EQ(L"unchanged", greeting);
}

TEST(ServerBounds, EachReadEndsAtItsDeadline) {
    struct Case {
        const char* name;
        std::function<void(PeerConnection&)> script;
        bool loggedIn;        // the command, not the connect, meets the trickle
        std::string outcome;  // the exception's class
        std::string lastError;
    } const cases[] = {
        {"greeting",
         [](PeerConnection& p) { trickle(p, "* OK " + std::string(100, 'g') + "\r\n"); }, false,
         "ImapConnectionFailed", ""},
        {"reply line",
         [](PeerConnection& p) {
             p.send("* OK ready\r\n");
             p.send(tagOf(p.readLine()) + " OK\r\n");
             p.readLine();
             trickle(p, "* OK " + std::string(100, 'r') + "\r\n");
         },
         true, "ImapTimeoutException", "CONNECTION TIMEOUT"},
        {"literal part",
         [](PeerConnection& p) {
             p.send("* OK ready\r\n");
             p.send(tagOf(p.readLine()) + " OK\r\n");
             p.readLine();
             p.send("* 1 FETCH (BODY[] {100}\r\n");
             trickle(p, std::string(100, 'l'));
         },
         true, "ImapConnectionFailed", "* 1 FETCH (BODY[] {100}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        ConnectionInternal connection;
        connection.initialize(peer.address(), peer.port(), "user", "pw", false, 1, false);
        std::string outcome;
        Clock::time_point start = Clock::now();
        try {
            connection.init(true);
            ASSERT_TRUE(c.loggedIn);
            connection.setLastErrorResponse("");
            start = Clock::now();
            Command noop(connection, "NOOP");
            noop.execute(nullptr);
            outcome = "completed";
        } catch (const ImapTimeoutException&) {
            outcome = "ImapTimeoutException";
        } catch (const ImapConnectionFailed&) {
            outcome = "ImapConnectionFailed";
        }
        const long long waited = msSince(start);
        EXPECT_EQ(c.outcome, outcome);
        EXPECT_EQ(c.lastError, connection.getLastErrorResponse());
        EXPECT_LT(waited, 1800) << "a byte every 200 ms must not stretch a one-second wait";
        std::printf("%s sent a byte every 200 ms, 1 s time-out: ended after %lld ms\n", c.name,
                    waited);
    }
}

TEST(ServerBounds, AnEndlessGreetingIsAConnectionFailure) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    ScriptedPeer peer([](PeerConnection& p) {
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 6 && p.send(i == 0 ? "* OK " + chunk : chunk); ++i) {
        }
        p.waitClosed();
    });
    SimpleImapClient client;
    EXPECT_EQ(SimpleImapClient::IMAP_CONNECTION_FAILED,
              client.connect(W(peer.address()), peer.port(), L"u", L"p", false, false));
    EXPECT_EQ(L"Reply line too long", client.getLastErrorResponse());
}

// Peak resident memory of this process, from /proc (kB).
long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(ServerBounds, ALongListingHoldsWhatItsRepliesNeed) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    constexpr int kFolders = 200000;
    ScriptedPeer peer([](PeerConnection& p) {
        p.send("* OK ready\r\n");
        p.send(tagOf(p.readLine()) + " OK\r\n");
        const std::string tag = tagOf(p.readLine());
        std::string replies;
        for (int i = 0; i < kFolders; ++i) {
            replies += "* LIST (\\HasNoChildren) \"/\" \"Folder " + std::to_string(i) + "\"\r\n";
            if (replies.size() > (1 << 20)) {
                p.send(replies);
                replies.clear();
            }
        }
        p.send(replies + tag + " OK\r\n");
        p.waitClosed();
    });
    const long before = peakResidentKb();
    SimpleImapClient client;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS,
              client.connect(W(peer.address()), peer.port(), L"u", L"p", false, false));
    std::vector<FolderInfo> folders;
    char delimiter = 0;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, client.list(folders, false, delimiter));
    EXPECT_EQ(static_cast<std::size_t>(kFolders), folders.size());
    const long grown = peakResidentKb() - before;
    std::printf("peak resident size grew by %ld kB for %d LIST replies\n", grown, kFolders);
    // The replies themselves are about 7 MB; each once held a 1 KiB
    // reserve (200 MB) that no cap counted.
    if (kResidentSizeMeaningful) {
        EXPECT_LT(grown, 64 * 1024);
    }
    client.disconnect(false);
}

}  // namespace

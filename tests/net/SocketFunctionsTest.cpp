/*
 * Checks the descriptor sets, the readiness wait, the IPv4 listener and the timed connect against
 * real pipes and loopback sockets. The set tests work in memory alone, while the others let the
 * kernel produce the condition and then compare the return value with the time that passed. Lower
 * time bounds show that a wait took place, and upper bounds show that an answer came before the
 * time-out or soon after it. The tests share no state: each opens its own descriptors and gets its
 * address or port at run time.
 */
#include "net/SocketFunctions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/Exception.h"
#include "support/Loopback.h"
#include "support/ScriptedPeer.h"

using lumvo::utils::connectWithDeadline;
using lumvo::utils::FD_SET_s;
using lumvo::utils::FD_SET_safer;
using lumvo::utils::KFdSet;
using lumvo::utils::selectSock;
using lumvo::utils::sockListenIp4;

namespace {

// Adds up the set bits of the whole array, so a bit set in the wrong word shows up even when the
// expected word looks right.
int countBits(const KFdSet& set) {
    int bits = 0;
    for (auto word : set.words) bits += __builtin_popcount(word);
    return bits;
}

// The word is fd / 32 and the bit is fd % 32: 4095 gives word 127 and bit 31, and 1024 gives word
// 32 and bit 0. 4095 is the last descriptor that fits; 4096 and -1 must be turned down without a
// write to the array.
TEST(NetSocketFunctionsTest, DescriptorSetsHold4096) {
    struct Case {
        int fd;
        bool accepted;
        int word;
        std::uint32_t bit;
    } cases[] = {
        {0, true, 0, 1u},     {31, true, 0, 1u << 31},     {32, true, 1, 1u},
        {1024, true, 32, 1u}, {4095, true, 127, 1u << 31}, {4096, false, 0, 0},
        {-1, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fd);
        KFdSet set;
        EXPECT_EQ(FD_SET_s(c.fd, &set), c.accepted);
        EXPECT_EQ(countBits(set), c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(set.words[c.word], c.bit);
        }
    }
    KFdSet set;
    // FD_SET_s reports a bad descriptor by returning false, FD_SET_safer by throwing. The set is
    // checked afterwards and then used again, so the throw must leave it empty.
    try {
        FD_SET_safer(4096, &set);
        FAIL() << "no exception";
    } catch (const lumvo::utils::Exception& e) {
        EXPECT_STREQ(e.what(), "Too many open sockets/file descriptors.");
    }
    EXPECT_EQ(countBits(set), 0);
    FD_SET_safer(4095, &set);
    EXPECT_EQ(set.words[127], 1u << 31);
}

// The results to tell apart are 1 for ready, 0 for time-out and -1 for failure. The second
// argument picks the direction: true waits for input, false for room to write.
TEST(NetSocketFunctionsTest, SelectSock) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(selectSock(pipeFds[0], true, 0), 0);
    EXPECT_EQ(selectSock(pipeFds[0], true, 100), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    // An empty pipe has room, so its write end is ready without any wait.
    EXPECT_EQ(selectSock(pipeFds[1], false, 0), 1);
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    EXPECT_EQ(selectSock(pipeFds[0], true, -1), 1);
    char c;
    // The byte has to be taken out before the write end closes, or the pipe would still be
    // readable and the hang-up below would not be what is tested.
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
    // Hung up without data: ready, but not readable.
    ::close(pipeFds[1]);
    EXPECT_EQ(selectSock(pipeFds[0], true, 1000), -1);
    ::close(pipeFds[0]);
    EXPECT_EQ(selectSock(pipeFds[0], true, 0), -1);
    // No descriptor at all is a failure at once, not a wait ending in time-out.
    before = std::chrono::steady_clock::now();
    EXPECT_EQ(selectSock(-1, true, 1000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

// Asks the kernel for the port instead of relying on what sockListenIp4 reported, and turns it
// from network into host order.
unsigned short boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST(NetSocketFunctionsTest, ListenOnAnyPortReportsIt) {
    std::string address = lumvo::testsupport::reserveLoopbackAddress();
    in_addr ip{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &ip), 1);
    int fd = -1;
    unsigned short port = 0;
    // Port 0 lets the kernel choose, so the out parameter is how the caller learns the number. The
    // address is passed in network order, just as inet_pton left it.
    ASSERT_TRUE(sockListenIp4(fd, ip.s_addr, 0, &port, 4));
    EXPECT_NE(port, 0);
    EXPECT_EQ(port, boundPort(fd));
    EXPECT_TRUE(lumvo::testsupport::waitForPort(address, port, 2000));

    // The same address and port again: refused, and no descriptor left over.
    int second = 123;
    // `second` starts at 123 so that the -1 afterwards proves the failing call wrote to it. A null
    // port pointer is accepted when the caller does not want the number.
    EXPECT_FALSE(sockListenIp4(second, ip.s_addr, port, nullptr, 4));
    EXPECT_EQ(second, -1);
    ::close(fd);
}

TEST(NetSocketFunctionsTest, IPv6HolderOnlyBlocksTheAnyAddress) {
    int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (v6 < 0) GTEST_SKIP() << "no IPv6 here";
    int one = 1;
    ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // The port stays 0 here; the kernel picks one at bind and getsockname below reads it back.
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    if (::bind(v6, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(v6, 1) != 0) {
        ::close(v6);
        GTEST_SKIP() << "cannot listen on ::1";
    }
    socklen_t length = sizeof local;
    ::getsockname(v6, reinterpret_cast<sockaddr*>(&local), &length);
    unsigned short port = ntohs(local.sin6_port);

    int fd = -1;
    EXPECT_FALSE(sockListenIp4(fd, htonl(INADDR_ANY), port, nullptr, 4));
    EXPECT_EQ(fd, -1);

    std::string address = lumvo::testsupport::reserveLoopbackAddress();
    in_addr ip{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &ip), 1);
    unsigned short reported = 0;
    ASSERT_TRUE(sockListenIp4(fd, ip.s_addr, port, &reported, 4));
    EXPECT_EQ(reported, port);
    ::close(fd);
    ::close(v6);
}

TEST(NetSocketFunctionsTest, ConnectWithDeadline) {
    lumvo::testsupport::ScriptedPeer listening(
        [](lumvo::testsupport::PeerConnection& c) { c.waitClosed(2000); });
    lumvo::testsupport::UnansweredListener unanswered;
    const std::string address = lumvo::testsupport::reserveLoopbackAddress();
    // The outcome is an errno value, 0 for success. Only the unanswered case has to use up its 300
    // ms; the others must finish sooner, and -1 stands for no deadline.
    const struct {
        const char* name;
        std::string host;
        unsigned short port;
        int timeoutMs;
        int error;
        int minMs, maxMs;
    } cases[] = {
        {"listening", listening.address(), listening.port(), 300, 0, 0, 300},
        {"listening, no deadline", listening.address(), listening.port(), -1, 0, 0, 300},
        {"nothing listening", address, lumvo::testsupport::freePort(address), 300, ECONNREFUSED, 0,
         300},
        {"a host that never answers", unanswered.address(), unanswered.port(), 300, ETIMEDOUT, 290,
         1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new socket, because one whose connect has failed is not dependable for
        // another attempt.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(c.port);
        ::inet_pton(AF_INET, c.host.c_str(), &sa.sin_addr);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.error, connectWithDeadline(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa,
                                               c.timeoutMs));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        // The cast to milliseconds cuts off fractions, so the lower limit for the 300 ms case is
        // 290.
        EXPECT_GE(waited, c.minMs);
        EXPECT_LT(waited, c.maxMs);
        // The descriptor blocks again, as it did before.
        EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
        ::close(fd);
    }
    EXPECT_EQ(EBADF, connectWithDeadline(-1, nullptr, 0, 100));
}

}  // namespace

/*
 * Exercises the admin TLS socket over real descriptors. Tests of state and timeouts use a local
 * socket pair on which no TLS peer answers, while tests that move data start a TlsPeer whose
 * callback plays the server's part. Connected dials that peer, gives the client socket first its
 * context and then the descriptor, and leaves the outcome in ok, which a test has to assert before
 * it reads or writes.
 */
#include "admin/ZuvoduSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

#include "AdminTestSupport.h"
#include "admin/ZuvoduSession.h"

namespace lumvo::zuvodu {
namespace {

using namespace lumvo::testsupport;

const lumvo::testsupport::TestPki::Pair& certificate() {
    return serverCertificate();
}

// A client socket with a TLS 1.0-or-better context, handshaken with `peer`.
class Connected {
public:
    explicit Connected(const TlsPeer& peer) {
        context.set_mode(12);
        int error = 0;
        // The temporary strings live until the call returns, so the c_str() pointers stay valid
        // throughout it. On failure ok stays false.
        if (zuvodu_connect(peer.address().c_str(), std::to_string(peer.port()).c_str(), &fd, &error,
                           nullptr) != 0)
            return;
        ok = socket.doSetSslContext(&context) && socket.open(fd);
        if (!ok) ::close(fd);
    }
    // Declared before socket and so destroyed after it, because socket is handed a pointer to this
    // context.
    ssl::SSLContext context;
    ZuvoduClientSocket socket{nullptr};
    int fd = -1;
    bool ok = false;
};

TEST(ZuvoduSocketTest, WithoutContextNothingMoves) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ZuvoduSocket socket(nullptr);
    char buffer[4] = {};
    EXPECT_FALSE(socket.write("abcd", 4));
    EXPECT_FALSE(socket.read(buffer, 4));
    EXPECT_FALSE(socket.flush());
    EXPECT_FALSE(socket.doSetSslContext(nullptr));
    // doOpen without a pending descriptor fails.
    EXPECT_FALSE(socket.doOpen());
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(ZuvoduSocketTest, TimeoutsAreRoundedAndCapped) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ssl::SSLContext context;
    context.set_mode(12);
    ZuvoduSocket socket(nullptr);
    ASSERT_TRUE(socket.doSetSslContext(&context));
    socket.useSocket(pair[0]);
    ASSERT_TRUE(socket.doOpen());
    // 5 lies below the cap and is kept, 400 is cut to 300; the first value is the receive timeout,
    // the second the send timeout.
    EXPECT_TRUE(socket.doSetTimeouts(5, 400));
    timeval tv{};
    socklen_t length = sizeof tv;
    ::getsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &tv, &length);
    EXPECT_EQ(tv.tv_sec, 5);
    ::getsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &tv, &length);
    EXPECT_EQ(tv.tv_sec, 300);
    socket.doClose();
    ::close(pair[1]);
}

TEST(ZuvoduSocketTest, LargeWriteReachesThePeerBeforeTheNextRead) {
    ASSERT_FALSE(certificate().cert.empty());
    // Declared before peer so that it outlives it: the callback writes to it by reference.
    std::string got;
    TlsPeer peer(certificate().cert, certificate().key, [&got](TlsConnection& c) {
        // The peer answers only after all 10000 bytes have come, and the client never calls flush,
        // so its one-byte read can succeed only if the whole write has gone out.
        got = c.readExact(10000);
        c.send("!");
        c.waitClosed(3000);
    });
    Connected client(peer);
    ASSERT_TRUE(client.ok);
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(client.socket.write(data.data(), data.size()));
    char answer = 0;
    ASSERT_TRUE(client.socket.read(&answer, 1));
    EXPECT_EQ(answer, '!');
    client.socket.doClose();
    // The peer's callback fills got, so the comparison has to wait until the peer is done.
    peer.waitIdle();
    EXPECT_EQ(got, data);
}

TEST(ZuvoduSocketTest, ShortReadFailsAsAWhole) {
    ASSERT_FALSE(certificate().cert.empty());
    TlsPeer peer(certificate().cert, certificate().key, [](TlsConnection& c) {
        c.send("0123456789");
        c.close();
    });
    Connected client(peer);
    ASSERT_TRUE(client.ok);
    char buffer[16];
    // Ten of the sixteen bytes arrive before the close, and a partial result still counts as
    // failure.
    EXPECT_FALSE(client.socket.read(buffer, sizeof buffer));
}

TEST(ZuvoduSocketTest, RandomKeysDiffer) {
    char a[16], b[16];
    zuvodu_generate_random_key(a, 1);
    zuvodu_generate_random_key(b, 1);
    EXPECT_NE(std::string(a + 8, 8), std::string(b + 8, 8));
}

}  // namespace
}  // namespace lumvo::zuvodu

/*
 * Drives the buffered TCP client stream against scripted loopback peers and checks what reaches
 * the wire, what the reader gets and how failures show in the stream state. A stream is built
 * unconnected, create() connects it, reads and writes pass through its get and put areas, and
 * close() ends the connection so that create() can start another. A receive time-out appears as
 * end of file with socket state 0, a broken connection as a bad stream with state -1. Peer
 * handlers run beside the test, so results they record are read only after waiting for the peer.
 * The last tests replace the send call to force short and failed sends.
 */
#include "net/TcpBuffer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/KTime.h"
#include "net/TcpClientStream.h"
#include "support/Loopback.h"
#include "support/ScriptedPeer.h"

using lumvo::testsupport::PeerConnection;
using lumvo::testsupport::ScriptedPeer;
using lumvo::utils::basic_tcpclientiostream;
using lumvo::utils::Inet4Address;
using lumvo::utils::InetSocketAddress;

namespace {

using Clock = std::chrono::steady_clock;

// Only builds the stream; nothing is connected until create(). Tests that need just the defaults
// or a bare socket can therefore name port 1 with no peer there. Both areas are 4096 bytes, which
// the large transfer below relies on to fill them many times.
std::unique_ptr<basic_tcpclientiostream> streamTo(const std::string& address, unsigned short port) {
    return std::make_unique<basic_tcpclientiostream>(
        InetSocketAddress("imap://" + address + ":" + std::to_string(port)),
        InetSocketAddress::any(), 4096, 4096);
}

// Until the peer has accepted `count` connections and served them all.
bool waitServed(const ScriptedPeer& peer, int count = 1) {
    // Waits for the connection count first, for at most five seconds. If the count is not reached,
    // the && skips waitIdle() and the result is false.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (peer.connections() < count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return peer.connections() >= count && peer.waitIdle();
}

std::unique_ptr<basic_tcpclientiostream> streamTo(const ScriptedPeer& peer) {
    return streamTo(peer.address(), peer.port());
}

// As a signed char, 0xFF is -1, the same value as end of file. The buffer has to return it as an
// unsigned value, 255, or the stream would stop at the first byte.
TEST(TcpBufferTest, ByteFFIsACharacterNotEndOfFile) {
    ScriptedPeer peer([](PeerConnection& c) {
        c.send("\xFF\xFFx");
        c.waitClosed();
    });
    auto stream = streamTo(peer);
    stream->create();
    ASSERT_TRUE(stream->good());
    EXPECT_EQ(stream->rdbuf()->sgetc(), 0xFF);
    EXPECT_EQ(stream->rdbuf()->sgetc(), 0xFF);  // still unread
    EXPECT_EQ(stream->get(), 0xFF);
    EXPECT_EQ(stream->get(), 0xFF);
    EXPECT_EQ(stream->get(), 'x');
    EXPECT_TRUE(stream->good());
}

// The peer answers only after it has the whole request, and the request is still in the put area
// when getline starts. The read must send pending output first; otherwise both sides wait until
// the five seconds run out.
TEST(TcpBufferTest, RequestIsSentBeforeItsAnswerIsAwaited) {
    ScriptedPeer peer([](PeerConnection& c) {
        if (c.readLine() == "K0 NOOP\r\n") c.send("K0 OK done\r\n");
        c.waitClosed();
    });
    auto stream = streamTo(peer);
    stream->setTimeoutInSeconds(5);
    stream->create();
    *stream << "K0 NOOP\r\n";  // no explicit flush
    std::string line;
    ASSERT_TRUE(std::getline(*stream, line));
    // getline removes the \n only, so the \r of the line ending stays in the string.
    EXPECT_EQ(line, "K0 OK done\r");
}

TEST(TcpBufferTest, ReceiveWait) {
    EXPECT_EQ(streamTo("127.0.0.1", 1)->buffer()->getTimeout(), 30000000);

    // A silent peer: end of file after the wait, and the socket is not broken.
    ScriptedPeer silent([](PeerConnection& c) { c.waitClosed(10000); });
    auto stream = streamTo(silent);
    stream->setTimeoutInSeconds(1);
    stream->create();
    ASSERT_TRUE(stream->good());
    auto start = Clock::now();
    EXPECT_EQ(stream->get(), std::char_traits<char>::eof());
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // State 0 together with eof but not bad is how a caller tells a silent peer from a broken
    // connection, which gives -1.
    EXPECT_EQ(stream->getSocketState(), 0);
    EXPECT_TRUE(stream->eof());
    EXPECT_FALSE(stream->bad());

    // No wait at all: the read blocks until the data comes.
    ScriptedPeer late([](PeerConnection& c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        c.send("late\n");
        c.waitClosed();
    });
    auto patient = streamTo(late);
    // Seconds and microseconds are both set to zero, which has to mean waiting without limit. The
    // peer stays quiet for 1200 ms, so a zero taken as "do not wait" would make getline fail
    // before the data arrives.
    patient->setTimeoutInSeconds(0);
    patient->setTimeoutInuSeconds(0);
    patient->create();
    std::string line;
    ASSERT_TRUE(std::getline(*patient, line));
    EXPECT_EQ(line, "late");
}

// A read deadline bounds the waits beyond the per-wait time-out: bytes that
// trickle in within each wait do not carry a read past it.
TEST(TcpBufferTest, ReadDeadline) {
    // Sends up to 50 bytes about 100 ms apart, roughly five seconds in all. Each gap is far below
    // the one-second time-out, so that time-out alone would not end the read loop. waitClosed
    // returning true means the client has gone and ends the handler early.
    ScriptedPeer trickling([](PeerConnection& c) {
        for (int i = 0; i < 50 && c.send("x"); ++i)
            if (c.waitClosed(100)) return;
    });
    auto stream = streamTo(trickling);
    stream->setTimeoutInSeconds(1);
    stream->create();
    ASSERT_TRUE(stream->good());
    // The deadline is a point in time on the getMs64() clock, not a duration, hence the addition.
    stream->buffer()->setReadDeadline(lumvo::tiny::getMs64() + 500);
    const auto start = Clock::now();
    std::string read;
    for (int c; (c = stream->get()) != std::char_traits<char>::eof();) read += static_cast<char>(c);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    // 900 ms lies below the one-second wait, so a read that ended only through the per-wait
    // time-out would miss it.
    EXPECT_LT(waited, std::chrono::milliseconds(900));
    EXPECT_FALSE(read.empty());
    EXPECT_FALSE(stream->bad());
    // Without it the next byte comes within the wait again.
    stream->clear();
    // Zero removes the deadline. The clear() before it is needed as well: after end of file the
    // stream's own flags would make get() fail without asking the buffer.
    stream->buffer()->setReadDeadline(0);
    EXPECT_NE(stream->get(), std::char_traits<char>::eof());
    stream->close();
}

TEST(TcpBufferTest, ConnectTimeoutAndNoDelay) {
    EXPECT_EQ(0u, streamTo("127.0.0.1", 1)->buffer()->getConnectTimeoutInSeconds());
    lumvo::testsupport::UnansweredListener unanswered;
    auto never = streamTo(unanswered.address(), unanswered.port());
    // This limit is separate from the receive time-out and is 0 by default, as checked above. With
    // one second set, create() must give up between 900 ms and two seconds and leave the stream
    // bad.
    never->setConnectTimeoutInSeconds(1);
    const auto start = Clock::now();
    never->create();
    const auto waited = Clock::now() - start;
    EXPECT_TRUE(never->bad());
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(2));

    ScriptedPeer peer([](PeerConnection& c) { c.waitClosed(2000); });
    // Both settings are tried, so a fixed system default cannot satisfy the two rounds. The option
    // is read back from the socket itself, not from the stream.
    for (bool noDelay : {false, true}) {
        auto stream = streamTo(peer);
        stream->setNoDelay(noDelay);
        stream->create();
        ASSERT_TRUE(stream->good());
        int on = -1;
        socklen_t length = sizeof on;
        ASSERT_EQ(0, ::getsockopt(stream->getSocket(), IPPROTO_TCP, TCP_NODELAY, &on, &length));
        EXPECT_EQ(noDelay, on != 0);
        stream->close();
    }
}

TEST(TcpBufferTest, ResetPeerFailsTheNextFlushWithoutSignal) {
    // A signal would end the test process: the send itself must not raise one.
    struct RestoreSigpipe {
        // The default action for SIGPIPE ends the process, so a send that raises it cannot go
        // unnoticed. The destructor puts the old handler back even when an ASSERT leaves the test
        // early.
        void (*old)(int) = std::signal(SIGPIPE, SIG_DFL);
        ~RestoreSigpipe() { std::signal(SIGPIPE, old); }
    } restore;
    ScriptedPeer peer([](PeerConnection& c) {
        c.readLine();
        c.reset();
    });
    auto stream = streamTo(peer);
    stream->create();
    ASSERT_TRUE(stream->flush().good()) << "nothing pending";
    *stream << "hello\n" << std::flush;
    // Waits until the peer has run its reset, so the writes below go to a connection that is
    // already gone.
    ASSERT_TRUE(waitServed(peer));
    const std::string chunk(1000, 'x');
    // A send can still succeed locally before the reset is noticed on this side. The loop
    // therefore tries up to 50 times, 10 ms apart, and stops at the first failure.
    for (int i = 0; i < 50 && stream->good(); ++i) {
        stream->write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        stream->flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stream->bad());
    EXPECT_EQ(stream->getSocketState(), -1);
}

// A second init() must keep the descriptor it has, since opening another would lose the first.
// close() returns the buffer when it closed something and null when there was no socket, and
// init() works again after it.
TEST(TcpBufferTest, InitOnceUntilClose) {
    auto stream = streamTo("127.0.0.1", 1);
    auto* buffer = stream->buffer();
    ASSERT_TRUE(buffer->init());
    int first = buffer->getSocket();
    EXPECT_GE(first, 0);
    EXPECT_TRUE(buffer->init());
    EXPECT_EQ(buffer->getSocket(), first);
    EXPECT_EQ(buffer->close(), buffer);
    EXPECT_EQ(buffer->getSocket(), -1);
    EXPECT_EQ(buffer->close(), nullptr) << "nothing left to close";
    ASSERT_TRUE(buffer->init());
    EXPECT_GE(buffer->getSocket(), 0);
    buffer->close();
}

TEST(TcpBufferTest, LocalAddress) {
    // Whatever local end it was given, the buffer binds to any address.
    basic_tcpclientiostream bare(InetSocketAddress("imap://127.0.0.1:1"),
                                 InetSocketAddress(Inet4Address(0x7F000005u), 1234), 4096, 4096);
    ASSERT_TRUE(bare.init());
    EXPECT_EQ(bare.buffer()->tcpbuffer::getHost().getAddress().toString(), "0.0.0.0");
    EXPECT_EQ(bare.buffer()->tcpbuffer::getHost().getPort(), 0u);

    std::string seen;
    // The peer notes the address it sees for the client before it sends its line, so once getline
    // returns, that address has been recorded.
    ScriptedPeer peer([&seen](PeerConnection& c) {
        sockaddr_in remote{};
        socklen_t length = sizeof remote;
        ::getpeername(c.fd(), reinterpret_cast<sockaddr*>(&remote), &length);
        char text[INET_ADDRSTRLEN];
        seen = std::string(inet_ntop(AF_INET, &remote.sin_addr, text, sizeof text)) + ":" +
               std::to_string(ntohs(remote.sin_port));
        c.send("seen\n");
        c.waitClosed();
    });
    auto stream = streamTo(peer);
    stream->create();
    ASSERT_TRUE(stream->good());
    std::string line;
    ASSERT_TRUE(std::getline(*stream, line));
    // Taken before close(), while there is still a connected socket whose local end can be asked
    // for.
    InetSocketAddress local = stream->getHost();
    stream->close();
    ASSERT_TRUE(waitServed(peer));
    EXPECT_EQ(local.getAddress().toString() + ":" + std::to_string(local.getPort()), seen);
    EXPECT_NE(local.getPort(), 0u);
}

// A refused connection leaves no descriptor behind, and close() on a stream that was never
// connected marks it bad.
TEST(TcpBufferTest, NothingListening) {
    std::string address = lumvo::testsupport::reserveLoopbackAddress();
    auto stream = streamTo(address, lumvo::testsupport::freePort(address));
    stream->create();
    EXPECT_TRUE(stream->bad());
    EXPECT_FALSE(stream->isConnected());
    EXPECT_EQ(stream->getSocket(), -1);

    auto never = streamTo(address, 1);
    never->close();
    EXPECT_TRUE(never->bad()) << "no socket to close";
}

TEST(TcpBufferTest, NoByteOfAClosedConnectionIsDelivered) {
    ScriptedPeer peer([](PeerConnection& c) {
        // Static, so it lasts from one connection to the next: the first gets the old lines, the
        // second gets "new".
        static std::atomic<int> count{0};
        c.send(count++ == 0 ? "old1\nold2\n" : "new\n");
        c.waitClosed();
    });
    auto stream = streamTo(peer);
    stream->setTimeoutInSeconds(5);
    stream->create();
    std::string line;
    ASSERT_TRUE(std::getline(*stream, line));
    EXPECT_EQ(line, "old1");
    *stream << "pending";  // close() still sends it, to the old connection only
    stream->close();
    stream->create();
    ASSERT_TRUE(stream->good());
    // "old2" was sent along with "old1" and may still be unread in the get area. If close() or
    // create() kept it, this line would be "old2" instead of "new".
    ASSERT_TRUE(std::getline(*stream, line));
    EXPECT_EQ(line, "new");
    stream->close();
    ASSERT_TRUE(waitServed(peer, 2));
    std::string all = peer.received();
    ASSERT_NE(all.find("pending"), std::string::npos);
    // Searches again from just behind the first hit: "pending" must have gone out once, not a
    // second time on the new connection.
    EXPECT_EQ(all.find("pending", all.find("pending") + 1), std::string::npos);
}

TEST(TcpBufferTest, RecieveKeepsUnreadBytes) {
    ScriptedPeer peer([](PeerConnection& c) {
        c.send("abc");
        if (c.readLine() == "go\n") c.send("def");
        c.waitClosed();
    });
    auto stream = streamTo(peer);
    stream->setTimeoutInSeconds(5);
    stream->create();
    EXPECT_EQ(stream->get(), 'a');
    *stream << "go\n";
    // "bc" is still unread, and the peer sends "def" only after it gets "go\n", so the call has to
    // send pending output before it waits. It returns 3, the count of new bytes, and puts them
    // behind the unread ones, which gives "bcdef".
    int received = stream->buffer()->recieve();
    EXPECT_EQ(received, 3);
    char rest[5];
    ASSERT_TRUE(stream->read(rest, sizeof rest));
    EXPECT_EQ(std::string(rest, sizeof rest), "bcdef");
}

// 100000 bytes fill a 4096-byte area 24 times and leave 1696 over, so both full areas and a
// partial last one are covered. The fixed seed gives the same bytes on each run. The peer answers
// only after the last byte, so read() must first send the unflushed rest.
TEST(TcpBufferTest, LargeTransfersCrossTheAreas) {
    std::string data(100000, '\0');
    std::mt19937 random(7);
    for (auto& c : data) c = static_cast<char>(random());
    ScriptedPeer peer([&data](PeerConnection& c) {
        std::string got = c.readExact(data.size());
        c.send(got);
        c.waitClosed();
    });
    auto stream = streamTo(peer);
    stream->setTimeoutInSeconds(5);
    stream->create();
    stream->write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string back(data.size(), '\0');
    ASSERT_TRUE(stream->read(&back[0], static_cast<std::streamsize>(back.size())));
    EXPECT_TRUE(back == data);
}

// A buffer whose sends are scripted: each takes at most `accept` bytes, and a
// negative entry fails.
class ScriptedSends : public lumvo::utils::basic_tcpclientbuffer {
public:
    // Areas of 16 bytes each keep the numbers in the tests small: 8 bytes fit into the put area,
    // 40 do not, and a caller's block needs 32.
    explicit ScriptedSends(std::vector<int> script)
        : basic_tcpclientbuffer(InetSocketAddress(), InetSocketAddress(), 16, 16),
          script_(std::move(script)) {}
    // Uses one script entry per call and takes everything offered once the script has run out. A
    // short count is cut from the front of the data, and a failing call adds nothing to `wire`.
    int sendData(const void* data, int length) override {
        int accept = next_ < script_.size() ? script_[next_++] : length;
        if (accept < 0) return -1;
        if (accept > length) accept = length;
        wire += std::string(static_cast<const char*>(data), static_cast<size_t>(accept));
        return accept;
    }
    std::string wire;

private:
    std::vector<int> script_;
    size_t next_ = 0;
};

// The first sync offers 8 bytes, 3 are taken, and the try with the other 5 fails. "defgh" has to
// stay in the put area, because the second sync sends whatever is there: keeping all 8 would
// repeat "abc", and dropping them would lose the tail.
TEST(TcpBufferTest, FailedSendKeepsOnlyTheUnsentTail) {
    ScriptedSends buffer({3, -1});
    ASSERT_TRUE(buffer.init());
    ASSERT_EQ(buffer.sputn("abcdefgh", 8), 8);
    EXPECT_EQ(buffer.pubsync(), -1);
    EXPECT_EQ(buffer.wire, "abc");
    EXPECT_EQ(buffer.getSocketState(), -1);
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(buffer.wire, "abcdefgh") << "nothing sent twice, nothing lost";
}

// The get and put areas are 16 bytes each, so a block of 31 is refused with null and one of 32 is
// taken. The 40 bytes written next overflow the put area, yet must all arrive in order.
TEST(TcpBufferTest, CallersBlockMustHoldBothAreas) {
    ScriptedSends buffer({});
    char small[31];
    EXPECT_EQ(buffer.pubsetbuf(small, sizeof small), nullptr);
    char block[32];
    EXPECT_EQ(buffer.pubsetbuf(block, sizeof block), &buffer);
    ASSERT_TRUE(buffer.init());
    std::string text(40, 'z');
    ASSERT_EQ(buffer.sputn(text.data(), 40), 40);
    EXPECT_EQ(std::string(block, 8), std::string(8, 'z')) << "the put area moved into the block";
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(buffer.wire, text);
}

}  // namespace

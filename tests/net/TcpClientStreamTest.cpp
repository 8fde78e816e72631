// The TLS client stream against openssl s_server and an in-process TLS peer,
// with a test CA that the platform store is pointed at (SSL_CERT_FILE).
#include "net/TcpClientStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "support/OpensslServer.h"
#include "support/ScriptedPeer.h"
#include "support/TlsPeer.h"

using lumvo::testsupport::OpensslServer;
using lumvo::testsupport::PeerConnection;
using lumvo::testsupport::ScriptedPeer;
using lumvo::testsupport::TestPki;
using lumvo::testsupport::TlsConnection;
using lumvo::testsupport::TlsPeer;
using lumvo::utils::basic_tcpclientiostream;
using lumvo::utils::InetSSLSocketAddress;
using lumvo::utils::Url;

namespace {

// Holds one set of certificates for the whole suite, since each test can share them and only the
// server's choice of pair differs.
class TcpClientStreamTest : public testing::Test {
protected:
    // The four pairs differ in one respect each: `leaf` is valid for the name and the address,
    // `nameOnly` lacks the address, `other` carries another name, and `self` is not signed by the
    // test CA. The environment is set here, before the first stream of the suite is made, because
    // the trust store is found through it.
    static void SetUpTestSuite() {
        pki = new TestPki();
        ASSERT_TRUE(pki->ok());
        leaf = pki->issue("leaf", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
        nameOnly = pki->issue("name-only", "localhost", {"DNS:localhost"});
        other = pki->issue("other", "other.example", {"DNS:other.example"});
        self = pki->selfSigned("self", "localhost");
        // The platform's trust store, as the stream loads it, now holds the
        // test CA only.
        ::setenv("SSL_CERT_FILE", pki->caCert().c_str(), 1);
        ::setenv("SSL_CERT_DIR", pki->path("no-such-dir").c_str(), 1);
    }
    // The two environment variables stay set for the rest of the process.
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    static std::unique_ptr<basic_tcpclientiostream> tlsStream(const std::string& host,
                                                              unsigned short port, bool tls) {
        Url url("imap://" + host + ":" + std::to_string(port));
        auto stream = std::make_unique<basic_tcpclientiostream>(
            InetSSLSocketAddress(url, "", ""), InetSSLSocketAddress::any(), 4096, 4096, tls);
        stream->setTimeoutInSeconds(5);
        return stream;
    }

    static TestPki* pki;
    static TestPki::Pair leaf, nameOnly, other, self;
};

TestPki* TcpClientStreamTest::pki = nullptr;
TestPki::Pair TcpClientStreamTest::leaf, TcpClientStreamTest::nameOnly, TcpClientStreamTest::other,
    TcpClientStreamTest::self;

// With -rev, s_server returns each line reversed, so "olleh" shows that the server decrypted and
// handled the text rather than that bytes came back unchanged. The two hosts check the certificate
// once by DNS name and once by IP address.
TEST_F(TcpClientStreamTest, VerifiedServerRoundTrip) {
    OpensslServer server;
    ASSERT_TRUE(server.start(leaf.cert, leaf.key, {"-rev"}));
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto stream = tlsStream(host, server.port(), true);
        stream->create();
        ASSERT_TRUE(stream->good());
        EXPECT_TRUE(stream->isConnected());
        EXPECT_NE(stream->getHost().getPort(), 0u);
        *stream << "hello\n" << std::flush;
        std::string line;
        ASSERT_TRUE(std::getline(*stream, line));
        EXPECT_EQ(line, "olleh");
        stream->close();
        EXPECT_TRUE(stream->good());
    }
}

TEST_F(TcpClientStreamTest, HostNameGoesOutAsServerNameIndication) {
    // The server shows the right certificate only to a client that names
    // "localhost" in its hello.
    OpensslServer server;
    ASSERT_TRUE(
        server.start(other.cert, other.key,
                     {"-rev", "-servername", "localhost", "-cert2", leaf.cert, "-key2", leaf.key}));
    // By default the server shows the certificate for other.example, which would be refused for
    // "localhost". A good stream after create() is thus the proof that the name was sent.
    auto stream = tlsStream("localhost", server.port(), true);
    stream->create();
    ASSERT_TRUE(stream->good());
    *stream << "sni\n" << std::flush;
    std::string line;
    ASSERT_TRUE(std::getline(*stream, line));
    EXPECT_EQ(line, "ins");
}

TEST_F(TcpClientStreamTest, UnverifiableServersAreRefused) {
    // Each case fails for one reason only: the right name but no trusted issuer, a trusted issuer
    // but the wrong name, and a certificate for localhost reached through an address it does not
    // list.
    struct Case {
        const char* name;
        TestPki::Pair* pair;
        const char* host;
    } cases[] = {
        {"SelfSigned", &self, "localhost"},
        {"OtherHostName", &other, "localhost"},
        {"AddressNotInCertificate", &nameOnly, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpensslServer server;
        ASSERT_TRUE(server.start(c.pair->cert, c.pair->key, {"-rev"}));
        auto stream = tlsStream(c.host, server.port(), true);
        stream->create();
        // The TCP connection was made and only the verification failed. Unlike a refused connect,
        // which leaves no socket, this leaves one that the caller still has to close.
        EXPECT_TRUE(stream->bad());
        EXPECT_TRUE(stream->isConnected()) << "the socket stays until close()";
        stream->close();
        EXPECT_FALSE(stream->isConnected());
    }
}

// With `tls` false, create() only connects. s_server expects a handshake first, so the reversed
// answer can come only if startSSL() completed one on the same socket.
TEST_F(TcpClientStreamTest, PlainFirstThenStartSsl) {
    OpensslServer server;
    ASSERT_TRUE(server.start(leaf.cert, leaf.key, {"-rev"}));
    auto stream = tlsStream("localhost", server.port(), false);
    stream->create();
    ASSERT_TRUE(stream->good());
    ASSERT_TRUE(stream->startSSL());
    *stream << "abc\n" << std::flush;
    std::string line;
    ASSERT_TRUE(std::getline(*stream, line));
    EXPECT_EQ(line, "cba");
}

TEST_F(TcpClientStreamTest, OutputMeantForTlsNeverGoesPlain) {
    // Answers the hello with plain text, which makes the handshake fail while the TCP connection
    // stays open. That is the state in which output could slip out unencrypted.
    ScriptedPeer plain([](PeerConnection& c) {
        c.readExact(5);  // the start of the client's hello
        c.send("* OK this is no TLS server\r\n");
        c.waitClosed();
    });
    {
        auto stream = tlsStream("127.0.0.1", plain.port(), true);
        stream->create();
        EXPECT_TRUE(stream->bad());
        // Without clear() the stream would reject the output itself because of its bad state, and
        // the buffer's own refusal would not be reached.
        stream->clear();
        *stream << "LOGIN user SECRET-PASSWORD\r\n" << std::flush;
        EXPECT_TRUE(stream->bad());
        *stream << "more SECRET-PASSWORD";
    }  // destroyed with output pending
    // The stream is destroyed in the block above, so anything its destructor might have sent is
    // included in what the peer has received by now.
    ASSERT_TRUE(plain.waitIdle());
    EXPECT_EQ(plain.received().find("SECRET"), std::string::npos);
}

// The poll before a read sees bytes on the socket, but a TLS read or
// handshake then waits inside the library for a whole record: a peer that
// stops half-way must still be given up after the receive wait.
TEST_F(TcpClientStreamTest, SilentServersAreGivenUpAfterTheWait) {
    using Clock = std::chrono::steady_clock;
    // Five seconds leave room for a slow machine around the one-second wait, yet stay well below
    // the ten seconds for which the mute peer holds its connection.
    const auto withinWait = [](Clock::time_point start) {
        return Clock::now() - start < std::chrono::seconds(5);
    };
    {
        SCOPED_TRACE("no answer to the client's hello");
        ScriptedPeer mute([](PeerConnection& c) { c.waitClosed(10000); });
        auto stream = tlsStream("127.0.0.1", mute.port(), true);
        stream->setTimeoutInSeconds(1);
        auto start = Clock::now();
        stream->create();
        EXPECT_TRUE(stream->bad());
        EXPECT_TRUE(withinWait(start));
    }
    {
        // TLS 1.3 session tickets follow the handshake; the server then
        // waits for a line.
        SCOPED_TRACE("session tickets, then nothing");
        OpensslServer server;
        ASSERT_TRUE(server.start(leaf.cert, leaf.key, {"-rev", "-tls1_3"}));
        auto stream = tlsStream("localhost", server.port(), true);
        stream->setTimeoutInSeconds(1);
        stream->create();
        ASSERT_TRUE(stream->good());
        auto start = Clock::now();
        // The tickets make the socket readable but contain nothing for the application. The read
        // must still end as a plain time-out: end of file with socket state 0.
        EXPECT_EQ(stream->get(), std::char_traits<char>::eof());
        EXPECT_TRUE(withinWait(start));
        EXPECT_EQ(stream->getSocketState(), 0);
    }
    {
        SCOPED_TRACE("a record cut short");
        // Writes to the raw descriptor, past the TLS layer, so the client gets 15 bytes that begin
        // a record and never its other 54. sizeof minus 1 keeps the string's terminator off the
        // wire.
        TlsPeer peer(leaf.cert, leaf.key, [](TlsConnection& c) {
            // The header of a 64-byte record and 10 bytes of it.
            const char fragment[] =
                "\x17\x03\x03\x00\x40"
                "0123456789";
            ::send(c.fd(), fragment, sizeof fragment - 1, MSG_NOSIGNAL);
            // Blocks until the client closes, since returning earlier could end the connection and
            // with it the client's read, for a reason other than the time-out.
            char byte;
            ::recv(c.fd(), &byte, 1, 0);  // until the client goes
        });
        auto stream = tlsStream("localhost", peer.port(), true);
        stream->setTimeoutInSeconds(1);
        stream->create();
        ASSERT_TRUE(stream->good());
        auto start = Clock::now();
        EXPECT_EQ(stream->get(), std::char_traits<char>::eof());
        EXPECT_TRUE(withinWait(start));
        stream->close();
    }
}

TEST_F(TcpClientStreamTest, RecordsLargerThanTheGetAreaArriveWithoutWaiting) {
    OpensslServer server;
    ASSERT_TRUE(server.start(leaf.cert, leaf.key, {"-rev"}));
    // If the reader polled the socket before asking the TLS connection for what it already holds,
    // it would see nothing there after the first 4096 bytes. The other 5905 would be left, and
    // getline would end after two seconds with a short line.
    auto stream = tlsStream("localhost", server.port(), true);
    stream->setTimeoutInSeconds(2);
    stream->create();
    ASSERT_TRUE(stream->good());
    // One record of 10001 bytes: most of it waits inside the TLS
    // connection, not on the socket, after the first 4096 are read.
    std::string line(10000, 'x');
    // Marks the first character. The server reverses the line, so finding 'y' at the end shows
    // that the answer arrived to its last byte.
    line[0] = 'y';
    *stream << line << "\n" << std::flush;
    std::string back;
    ASSERT_TRUE(std::getline(*stream, back));
    EXPECT_EQ(back.size(), line.size());
    EXPECT_EQ(back.back(), 'y');
}

TEST_F(TcpClientStreamTest, CloseSendsCloseNotifyBeforeTheSocketCloses) {
    // Written by the peer's handler and read here only after waitIdle(). They are declared before
    // the peer, so they outlive it; -1 shows that the handler never got as far as its last read.
    int endReason = -1;
    std::string got;
    TlsPeer peer(leaf.cert, leaf.key, [&](TlsConnection& c) {
        got = c.readLine();
        c.send("ok\n");
        char byte;
        // SSL_ERROR_ZERO_RETURN is reported only when the other side ended TLS with a
        // close_notify. A socket closed without one gives a different error.
        endReason = SSL_get_error(c.ssl(), SSL_read(c.ssl(), &byte, 1));
    });
    auto stream = tlsStream("localhost", peer.port(), true);
    stream->create();
    ASSERT_TRUE(stream->good());
    *stream << "line\n" << std::flush;
    std::string reply;
    ASSERT_TRUE(std::getline(*stream, reply));
    EXPECT_EQ(reply, "ok");
    stream->close();
    EXPECT_TRUE(stream->good());
    ASSERT_TRUE(peer.waitIdle());
    EXPECT_EQ(0, peer.handshakeFailures());
    EXPECT_EQ(got, "line\n");
    EXPECT_EQ(endReason, SSL_ERROR_ZERO_RETURN);
}

// One stream object goes through create() and close() twice, so nothing of the first TLS session
// may remain to disturb the second handshake.
TEST_F(TcpClientStreamTest, CreateAfterCloseMakesANewConnection) {
    OpensslServer server;
    ASSERT_TRUE(server.start(leaf.cert, leaf.key, {"-rev"}));
    auto stream = tlsStream("localhost", server.port(), true);
    for (const char* text : {"first", "second"}) {
        SCOPED_TRACE(text);
        stream->create();
        ASSERT_TRUE(stream->good());
        *stream << text << "\n" << std::flush;
        std::string line;
        ASSERT_TRUE(std::getline(*stream, line));
        EXPECT_EQ(line, std::string(text) == "first" ? "tsrif" : "dnoces");
        stream->close();
    }
}

TEST_F(TcpClientStreamTest, ResetSslSendsPendingThroughTlsThenSpeaksPlain) {
    std::string viaTls, raw;
    TlsPeer peer(leaf.cert, leaf.key, [&](TlsConnection& c) {
        // Reads one line through TLS, then takes the next bytes straight from the socket. Any TLS
        // record sent between "switch" and "plain" would show up in `raw` and fail the comparison.
        viaTls = c.readLine();
        char buffer[64];
        ssize_t n = ::recv(c.fd(), buffer, sizeof buffer, 0);
        if (n > 0) raw.assign(buffer, static_cast<size_t>(n));
    });
    auto stream = tlsStream("localhost", peer.port(), true);
    stream->create();
    ASSERT_TRUE(stream->good());
    *stream << "switch\n";  // still pending when TLS ends
    // Has to send the pending line while the session still exists. Sent after it, "switch" would
    // go out as plain text and the peer's TLS read would fail.
    stream->resetSSL();
    *stream << "plain\n" << std::flush;
    ASSERT_TRUE(peer.waitIdle());
    EXPECT_EQ(viaTls, "switch\n");
    EXPECT_EQ(raw, "plain\n");
}

}  // namespace

// TLS sockets as the administration channel uses them, against openssl
// s_server and s_client.
#include "net/KSslSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "core/KTime.h"
#include "core/SslErrHandler.h"
#include "net/SocketFunctions.h"
#include "support/OpensslServer.h"
#include "support/ScriptedPeer.h"

using lumvo::ssl::KSslSocket;
using lumvo::ssl::SSLContext;
using lumvo::testsupport::OpensslServer;
using lumvo::testsupport::TestPki;
using lumvo::utils::sockListenIp4;

namespace {

// The cipher list the administration client sets on its context.
const char* kAdminCiphers = "DEFAULT:!LOW:!EXPORT:!SSLv2:!ADH:RC4+RSA:+HIGH:+MEDIUM";
const std::vector<std::string> kTls10Server = {"-rev", "-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"};

int tcpConnect(const std::string& address, unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string takeErrors(unsigned long* last = nullptr) {
    std::string text;
    unsigned long code = lumvo::ssl::errHandler->getLastError(text);
    if (last) *last = code;
    return text;
}

class KSslSocketTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new TestPki();
        ASSERT_TRUE(pki->ok());
        leaf = pki->issue("leaf", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    }
    static void TearDownTestSuite() { delete pki; }

    // A client socket of the given mode, handshake done or not.
    static bool connectClient(SSLContext& context, KSslSocket& socket, const OpensslServer& server,
                              int mode, bool adminCiphers = true) {
        EXPECT_EQ(context.set_mode(mode), 0);
        if (adminCiphers) {
            EXPECT_EQ(SSL_CTX_set_cipher_list(context.context(), kAdminCiphers), 1);
        }
        EXPECT_TRUE(socket.init(&context));
        int fd = tcpConnect(server.address(), server.port());
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(socket.open(fd));
        return socket.connect();
    }

    static TestPki* pki;
    static TestPki::Pair leaf;
};
TestPki* KSslSocketTest::pki = nullptr;
TestPki::Pair KSslSocketTest::leaf;

TEST_F(KSslSocketTest, OpenNeedsAContextAndTheContextIsFixedWhileOpen) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    KSslSocket socket(nullptr);
    EXPECT_FALSE(socket.open(pair[0]));
    EXPECT_EQ(socket.getSSL(), nullptr);
    EXPECT_EQ(socket.i_read(nullptr, 0), -1);

    SSLContext context, other;
    ASSERT_TRUE(socket.init(&context));
    ASSERT_TRUE(socket.open(pair[0]));
    EXPECT_FALSE(socket.open(pair[1])) << "already open";
    EXPECT_FALSE(socket.init(&other));
    EXPECT_EQ(SSL_get_SSL_CTX(socket.getSSL()), context.context());
    EXPECT_EQ(socket.pending(), 0);

    socket.kill();
    EXPECT_TRUE(socket.isReadEof());
    EXPECT_EQ(socket.getSSL(), nullptr);
    EXPECT_EQ(socket.getSocket(), -1);
    EXPECT_EQ(::fcntl(pair[0], F_GETFD), -1) << "the socket owned the descriptor";
    EXPECT_EQ(socket.i_write("x", 1), -1);
    EXPECT_EQ(socket.pending(), -1);
    ::close(pair[1]);
}

TEST_F(KSslSocketTest, AdministrationModeTakesTheBestVersionFromTls10) {
    struct Case {
        const char* name;
        std::vector<std::string> server;
        int version;
    } cases[] = {
        {"Tls10Only", kTls10Server, TLS1_VERSION},
        {"Tls12Only", {"-rev", "-tls1_2"}, TLS1_2_VERSION},
        {"Tls13Only", {"-rev", "-tls1_3"}, TLS1_3_VERSION},
        {"Modern", {"-rev"}, TLS1_3_VERSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpensslServer server;
        ASSERT_TRUE(server.start(leaf.cert, leaf.key, c.server));
        SSLContext context;
        KSslSocket socket(nullptr);
        ASSERT_TRUE(connectClient(context, socket, server, 12)) << takeErrors();
        EXPECT_EQ(SSL_version(socket.getSSL()), c.version);
        EXPECT_EQ(SSL_get_current_compression(socket.getSSL()), nullptr);
        ASSERT_TRUE(socket.puts("ping\n"));
        char line[64];
        EXPECT_EQ(socket.gets(line, sizeof line), 5);
        EXPECT_STREQ(line, "gnip\n");
        EXPECT_TRUE(socket.close());
        EXPECT_FALSE(socket.close()) << "already closed";
    }
}

TEST_F(KSslSocketTest, NoModeFallsBackToAnOlderProtocol) {
    struct Case {
        int mode;
        std::vector<std::string> server;
        bool connects;
    } cases[] = {
        {9, kTls10Server, false}, {7, kTls10Server, false}, {10, kTls10Server, true},
        {1, {"-rev"}, false},     {3, {"-rev"}, false},     {4, {"-rev"}, false},
        {0, {"-rev"}, false},     {13, {"-rev"}, false},    {9, {"-rev"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        OpensslServer server;
        ASSERT_TRUE(server.start(leaf.cert, leaf.key, c.server));
        SSLContext context;
        KSslSocket socket(nullptr);
        EXPECT_EQ(connectClient(context, socket, server, c.mode, false), c.connects);
        takeErrors();
    }
}

TEST_F(KSslSocketTest, PeerWithoutTlsLeavesOneCode) {
    lumvo::testsupport::ScriptedPeer peer([](lumvo::testsupport::PeerConnection& c) {
        c.readExact(5);
        c.send("* OK this is IMAP, not TLS\r\n");
        c.close();
    });
    SSLContext context;
    ASSERT_EQ(context.set_mode(12), 0);
    KSslSocket socket(nullptr);
    ASSERT_TRUE(socket.init(&context));
    takeErrors();
    ASSERT_TRUE(socket.open(tcpConnect(peer.address(), peer.port())));
    EXPECT_FALSE(socket.connect());
    unsigned long last = 0;
    std::string text = takeErrors(&last);
    EXPECT_NE(last, 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    socket.kill();
}

TEST_F(KSslSocketTest, TimeoutsAreWholeSecondsRoundedUp) {
    struct Case {
        int milliseconds;
        long seconds;
    } cases[] = {{1, 1}, {1000, 1}, {1500, 2}, {0, 0}, {-5, 0}, {400000, 300}};
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    KSslSocket socket(nullptr);
    SSLContext context;
    ASSERT_TRUE(socket.init(&context));
    ASSERT_TRUE(socket.open(pair[0]));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        socket.setReadTimeout(c.milliseconds);
        socket.setWriteTimeout(c.milliseconds);
        for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
            timeval value{};
            socklen_t length = sizeof value;
            ASSERT_EQ(::getsockopt(pair[0], SOL_SOCKET, option, &value, &length), 0);
            EXPECT_EQ(value.tv_sec, c.seconds);
            EXPECT_EQ(value.tv_usec, 0);
        }
    }
    socket.kill();
    ::close(pair[1]);
}

TEST_F(KSslSocketTest, KillWakesABlockedReadBeforeFreeingAnything) {
    OpensslServer server;
    ASSERT_TRUE(server.start(leaf.cert, leaf.key, {"-rev"}));  // silent until sent a line
    SSLContext context;
    KSslSocket socket(nullptr);
    ASSERT_TRUE(connectClient(context, socket, server, 12));
    int fd = socket.getSocket();
    unsigned long got = 99;
    std::thread reader([&] {
        char buffer[16];
        got = socket.read(buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    socket.kill();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(socket.isReadEof());
    EXPECT_EQ(socket.getSSL(), nullptr);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    takeErrors();
}

TEST_F(KSslSocketTest, ServerSideAgainstOpensslClient) {
    KSslSocket socket(nullptr);
    ASSERT_TRUE(socket.init(leaf.cert.c_str(), leaf.key.c_str()));
    int listener = -1;
    unsigned short listening = 0;
    ASSERT_TRUE(sockListenIp4(listener, htonl(INADDR_LOOPBACK), 0, &listening, 1));
    std::string port = std::to_string(listening);

    lumvo::testsupport::CommandResult client;
    std::thread run([&] {
        client = lumvo::testsupport::runCommand(
            {"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-quiet"}, "hello\n");
    });
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_TRUE(socket.open(fd));
    EXPECT_TRUE(socket.accept()) << takeErrors();
    char line[64];
    EXPECT_EQ(socket.gets(line, sizeof line), 6);
    EXPECT_STREQ(line, "hello\n");
    EXPECT_TRUE(socket.puts("bye\n"));
    EXPECT_TRUE(socket.close());
    run.join();
    ::close(listener);
    EXPECT_NE(client.out.find("bye"), std::string::npos) << client.out << client.err;
}

TEST_F(KSslSocketTest, AcceptGivesUpAtTheDeadline) {
    KSslSocket socket(nullptr);
    ASSERT_TRUE(socket.init(leaf.cert.c_str(), leaf.key.c_str()));
    int listener = -1;
    unsigned short listening = 0;
    ASSERT_TRUE(sockListenIp4(listener, htonl(INADDR_LOOPBACK), 0, &listening, 1));
    int silentClient = tcpConnect("127.0.0.1", listening);  // never says hello
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_TRUE(socket.open(fd));
    unsigned long long start = lumvo::tiny::getMs64();
    EXPECT_FALSE(socket.accept(start, 300));
    unsigned long long waited = lumvo::tiny::getMs64() - start;
    EXPECT_GE(waited, 300u);
    EXPECT_LT(waited, 2000u);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again";
    std::string text;
    EXPECT_EQ(lumvo::ssl::errHandler->getLastError(text), 0u) << text;
    socket.kill();
    ::close(silentClient);
    ::close(listener);
}

// Runs in a process of its own, where SIGPIPE still has its default action
// when the first socket is opened.
TEST_F(KSslSocketTest, PeerResetNeverKillsTheProcess) {
    if (!std::getenv("LUMVO_SIGPIPE_CHILD")) {
        char self[PATH_MAX] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        auto run = lumvo::testsupport::runCommand(
            {self, "--gtest_filter=KSslSocketTest.PeerResetNeverKillsTheProcess"}, "",
            {"LUMVO_SIGPIPE_CHILD=1"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
        return;
    }
    std::signal(SIGPIPE, SIG_DFL);
    OpensslServer server;
    ASSERT_TRUE(server.start(leaf.cert, leaf.key, {"-rev"}));
    SSLContext context;
    KSslSocket socket(nullptr);
    ASSERT_TRUE(connectClient(context, socket, server, 12));
    server.stop();
    const std::string chunk(16384, 'x');
    bool failed = false;
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !socket.write(chunk.data(), chunk.size()) || socket.flush() != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(failed);
    takeErrors();
}

}  // namespace

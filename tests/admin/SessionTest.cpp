#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "AdminTestSupport.h"
#include "admin/ZuvoduErrors.h"
#include "admin/ZuvoduHandle.h"
#include "admin/ZuvoduQuery.h"
#include "admin/ZuvoduSession.h"
#include "support/Loopback.h"
#include "support/OpensslServer.h"
#include "support/TempDir.h"

namespace lumvo::zuvodu {
namespace {

using namespace lumvo::testsupport;

const lumvo::testsupport::TestPki::Pair& certificate() {
    return serverCertificate();
}

// Opens a session to a scripted peer and closes it at the end.
class Session {
public:
    explicit Session(const TlsPeer& peer, HostCheck check = callback) {
        code = zuvodu_open(&handle, peer.address().c_str(), std::to_string(peer.port()).c_str(),
                           &error, check, &fingerprint);
    }
    ~Session() { zuvodu_close(handle); }
    void* handle = nullptr;
    int code = -1;
    int error = 0;
    std::string fingerprint;
};

class SessionTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(certificate().cert.empty()); }
    TemporaryHome home_;
};

TEST_F(SessionTest, OpenRemembersTheServersFingerprint) {
    TlsPeer peer(certificate().cert, certificate().key, [](TlsConnection& c) { c.waitClosed(); });
    const std::string fingerprint = certificateFingerprint(certificate().cert);
    {
        Session s(peer);
        ASSERT_EQ(s.code, 0);
        EXPECT_EQ(s.fingerprint, fingerprint);
        EXPECT_EQ(cl_get(s.handle)->protocol, kProtocolByte);
    }
    EXPECT_EQ(lumvo::testsupport::readFile(home_.knownHosts()),
              "127.0.0.1:" + std::to_string(peer.port()) + ": " + fingerprint + "\n");
    // Without a host check only the remembered certificate passes.
    Session again(peer, nullptr);
    EXPECT_EQ(again.code, 0);
}

TEST_F(SessionTest, ChangedCertificateIsRefusedAndNothingStaysOpen) {
    const auto& other = serverCertificate(true);
    ASSERT_FALSE(other.cert.empty());
    TlsPeer first(certificate().cert, certificate().key, [](TlsConnection& c) { c.waitClosed(); });
    {
        Session s(first);
        ASSERT_EQ(s.code, 0);
    }
    // Same address and port, another certificate: put the remembered entry
    // on the second peer's key.
    TlsPeer second(other.cert, other.key, [](TlsConnection& c) { c.waitClosed(); });
    ASSERT_TRUE(lumvo::testsupport::writeFile(
        home_.knownHosts(), "127.0.0.1:" + std::to_string(second.port()) + ": " +
                                certificateFingerprint(certificate().cert) + "\n"));
    Session s(second);
    EXPECT_EQ(s.code, ZUVODU_ERR_FINGERPRINT);
    EXPECT_EQ(s.handle, nullptr);
    EXPECT_TRUE(second.waitIdle(5000)) << "the refused connection was left open";
}

TEST_F(SessionTest, ChannelSpeaksTls10UpToTheBestVersionWithoutCompression) {
    // An old server that speaks TLS 1.0 only, and a current one.
    lumvo::testsupport::TestPki pki;
    ASSERT_TRUE(pki.ok());
    const auto leaf = pki.issue("admin", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    const struct {
        const char* label;
        std::vector<std::string> options;
        int version;
    } servers[] = {
        {"TLS 1.0 only", {"-rev", "-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, TLS1_VERSION},
        {"TLS 1.3", {"-rev", "-tls1_3"}, TLS1_3_VERSION},
    };
    for (const auto& server : servers) {
        lumvo::testsupport::OpensslServer openssl;
        ASSERT_TRUE(openssl.start(leaf.cert, leaf.key, server.options)) << server.label;
        void* handle = nullptr;
        ASSERT_EQ(zuvodu_open(&handle, "127.0.0.1", std::to_string(openssl.port()).c_str(), nullptr,
                              callback, nullptr),
                  0)
            << server.label << "\n"
            << openssl.output();
        SSL* ssl = cl_get(handle)->socket.tlsSocket().getSSL();
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(SSL_version(ssl), server.version) << server.label;
        EXPECT_EQ(SSL_get_current_compression(ssl), nullptr) << server.label;
        zuvodu_close(handle);
    }
}

struct LoginCase {
    const char* label;
    LoginScript script;
    bool wantLevel;
    const char* password;
    std::string clientName;
    int updates;
    int expected;
    std::string expectedSent;  // bytes the client sent, when checked
};

std::string frameText(const std::string& text) {
    return be32(uint32_t(text.size() + 1)) + text + '\0';
}

std::string clientNameField(const std::string& name) {
    std::string field = name.substr(0, 31);
    field.resize(32, '\0');
    return field;
}

TEST_F(SessionTest, LoginVariations) {
    auto script = [](auto change) {
        LoginScript s;
        change(s);
        return s;
    };
    const std::string admin = frameText("admin") + frameText("secret");
    const LoginCase cases[] = {
        {"methods 3, 1, 7",
         script([](LoginScript& s) { s.methods = std::string("\x03\x01\x07\x00", 4); }), true,
         "secret", "", 0, 0,
         "\x01"
         "\x02\x81" +
             admin + "\x05" + clientNameField("")},
        {"methods 3 only", script([](LoginScript& s) { s.methods = std::string("\x03\x00", 2); }),
         true, "secret", "", 0, ZUVODU_ERR_LOGIN, "\x01"},
        {"refused at the method", script([](LoginScript& s) { s.challengeAnswer = 0x02; }), true,
         "secret", "", 0, ZUVODU_ERR_SOCKET, ""},
        {"password refused", script([](LoginScript& s) { s.accepted = 0x00; }), true, "secret", "",
         0, ZUVODU_ERR_LOGIN, ""},
        {"protocol byte 21", script([](LoginScript& s) { s.protocol = 21; }), true, "secret", "", 0,
         ZUVODU_ERR_PROTOCOL, ""},
        {"final acknowledgement 0", script([](LoginScript& s) { s.acknowledgement = 0; }), true,
         "secret", "", 0, ZUVODU_ERR_LOGIN, ""},
        {"read-only administrator", script([](LoginScript& s) { s.accessLevel = 1; }), true,
         "secret", "", 0, 0, ""},
        {"no access-level output asks for no session id",
         script([](LoginScript& s) { s.sendsSessionId = false; }), false, "secret", "", 1, 0,
         "\x01"
         "\x02\x01" +
             admin + "\x05" + clientNameField("")},
        {"null password", LoginScript{}, true, nullptr, "", 0, 0,
         "\x01"
         "\x02\x81" +
             frameText("admin") + frameText("") + "\x05" + clientNameField("")},
        {"client name of 40 characters", LoginScript{}, true, "secret", std::string(40, 'n'), 0, 0,
         "\x01"
         "\x02\x81" +
             admin + "\x05" + clientNameField(std::string(40, 'n'))},
    };
    for (const auto& c : cases) {
        std::string sent;
        TlsPeer peer(certificate().cert, certificate().key, [&](TlsConnection& conn) {
            if (serveLogin(conn, c.script)) conn.waitClosed(3000);
            sent = conn.received;
        });
        Session s(peer);
        ASSERT_EQ(s.code, 0) << c.label;
        cl_get(s.handle)->error = 4242;
        unsigned level = 0;
        int protocol = 0, v1 = 0, v2 = 0, v3 = 0;
        const auto start = std::chrono::steady_clock::now();
        const int rc =
            zuvodu_authenticate(s.handle, "admin", c.password, c.wantLevel ? &level : nullptr,
                                &protocol, &v1, &v2, &v3, c.clientName.c_str(), c.updates);
        EXPECT_EQ(rc, c.expected) << c.label;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
            << c.label << ": the client waited for bytes the server never sends";
        if (rc == 0) {
            EXPECT_EQ(protocol, 22) << c.label;
            EXPECT_EQ(v1 * 10000 + v2 * 100 + v3, 60703) << c.label;
            if (c.wantLevel) {
                EXPECT_EQ(level, c.script.accessLevel) << c.label;
                EXPECT_EQ(cl_get(s.handle)->sessionId, c.script.sessionId) << c.label;
            } else {
                EXPECT_EQ(cl_get(s.handle)->sessionId, 0u) << c.label;
                EXPECT_EQ(cl_get(s.handle)->updateSocket, -1) << c.label;
            }
        }
        if (rc == ZUVODU_ERR_PROTOCOL) {
            EXPECT_EQ(zuvodu_get_error(s.handle), 4242) << c.label;
        }
        zuvodu_close(s.handle);
        s.handle = nullptr;
        peer.waitIdle();
        if (!c.expectedSent.empty()) {
            EXPECT_EQ(sent, c.expectedSent) << c.label;
        }
    }
}

TEST_F(SessionTest, UpdateRegistrationSendsTheSessionId) {
    // The registration goes to the TLS peer's address and port over UDP.
    TlsPeer peer(certificate().cert, certificate().key, [](TlsConnection& c) {
        if (serveLogin(c, LoginScript{})) c.waitClosed(3000);
    });
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.port());
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Session s(peer);
    ASSERT_EQ(s.code, 0);
    unsigned level;
    ASSERT_EQ(zuvodu_authenticate(s.handle, "admin", "pw", &level, nullptr, nullptr, nullptr,
                                  nullptr, "", 1),
              0);
    timeval tv{2, 0};
    ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned char id[8];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(::recvfrom(udp, id, sizeof id, 0, reinterpret_cast<sockaddr*>(&from), &fromLength),
              4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 4), be32(0x01020304));

    // Datagrams back: first byte the protocol byte, the rest is the data.
    const struct {
        std::string datagram;
        int room;
        int expected;
    } datagrams[] = {
        {std::string(1, 22) + "123456789", 10, 9},
        {std::string(1, 22) + "123456789", 9, 0},
        {std::string(1, 21) + "123456789", 10, 0},
    };
    for (const auto& d : datagrams) {
        ASSERT_EQ(::sendto(udp, d.datagram.data(), d.datagram.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), fromLength),
                  ssize_t(d.datagram.size()));
        char buffer[32] = {};
        int length = d.room;
        for (int i = 0; i < 100 && length == d.room; ++i) {
            length = d.room;
            zuvodu_getupdatedata(s.handle, buffer, &length);
            if (length == 0 && d.expected == 0) break;
            if (length == d.room) ::usleep(10000);
        }
        EXPECT_EQ(length, d.expected);
        if (d.expected) {
            EXPECT_EQ(std::string(buffer, 9), "123456789");
        }
        // Nothing waits any more.
        length = 32;
        zuvodu_getupdatedata(s.handle, buffer, &length);
        EXPECT_EQ(length, 0);
    }
    ::close(udp);
}

// A logged-in session against a peer that answers each statement with the
// next scripted reply.
class QueryTest : public SessionTest {
protected:
    void serve(std::vector<std::string> replies) {
        peer_ = std::make_unique<TlsPeer>(
            certificate().cert, certificate().key, [this, replies](TlsConnection& c) {
                if (!serveLogin(c, LoginScript{})) return;
                const std::string closeMark = "<close>";
                for (const auto& reply : replies) {
                    statements_.push_back(readStatement(c));
                    if (reply.compare(0, closeMark.size(), closeMark) == 0) {
                        c.send(reply.substr(closeMark.size()));
                        c.close();
                        return;
                    }
                    c.send(reply);
                }
                c.waitClosed(3000);
            });
        session_ = std::make_unique<Session>(*peer_);
        ASSERT_EQ(session_->code, 0);
        unsigned level;
        ASSERT_EQ(zuvodu_authenticate(session_->handle, "a", "b", &level, nullptr, nullptr, nullptr,
                                      nullptr, "", 0),
                  0);
    }
    void TearDown() override {
        session_.reset();
        if (peer_) peer_->waitIdle();
    }
    void* handle() { return session_->handle; }

    std::unique_ptr<TlsPeer> peer_;
    std::unique_ptr<Session> session_;
    std::vector<std::string> statements_;
};

TEST_F(QueryTest, StatementFrameAndResult) {
    const std::string body = resultSet({{1, "ProductName"}}, {{textCell("Lumvo MailServer")}});
    serve({replyHeader(uint32_t(body.size())) + body});
    zuvodu_query_result r;
    const std::string statement = "select ProductName from Inf";  // 27 characters
    ASSERT_EQ(zuvodu_send_query(handle(), statement.c_str(), &r), 0);
    char text[64] = {};
    int length = sizeof text;
    ASSERT_EQ(zuvodu_read_result(&r, 0, 0, text, &length), 0);
    EXPECT_STREQ(text, "Lumvo MailServer");
    zuvodu_free_result(&r);
    session_.reset();
    peer_->waitIdle();
    ASSERT_EQ(statements_.size(), 1u);
    EXPECT_EQ(statements_[0], statement);
}

TEST_F(QueryTest, ServerStatusAndErrorNumber) {
    serve({replyHeader(0, 5, 9)});
    zuvodu_query_result r;
    EXPECT_EQ(zuvodu_send_query(handle(), "update Security set Mode='0'", &r), 5);
    EXPECT_EQ(zuvodu_get_error(handle()), 9);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(zuvodu_get_error(nullptr), 1);
}

TEST_F(QueryTest, RefusalAnnouncingABodyLeavesTheSessionUnusable) {
    // The announced body is a whole "one row changed" reply: left on the
    // stream, it would pass for the answer to the next statement.
    const std::string stray = replyHeader(16) + bodyHeader(0, 1, 'u').substr(0, 16);
    serve({replyHeader(uint32_t(stray.size()), 5, 9) + stray, replyHeader(0, 7, 1)});
    zuvodu_query_result r;
    EXPECT_EQ(zuvodu_send_query(handle(), "update Security set Mode='0'", &r), 5);
    EXPECT_EQ(zuvodu_get_error(handle()), 9);
    EXPECT_EQ(zuvodu_send_query(handle(), "update Security set Mode='1'", &r), ZUVODU_ERR_SOCKET);
    EXPECT_EQ(r.valid, 0);
}

TEST_F(QueryTest, MalformedRepliesOverTheWire) {
    const std::string rowsIn16 = bodyHeader(0, 1).substr(0, 16);
    const struct {
        const char* label;
        std::string reply;
        int expected;
        bool sessionStaysUsable;
    } cases[] = {
        {"status 0 without a body", replyHeader(0), ZUVODU_ERR_BAD_REPLY, true},
        {"16-byte body announcing a row", replyHeader(16) + rowsIn16, ZUVODU_ERR_BAD_REPLY, true},
        {"oversized counts", replyHeader(20) + bodyHeader(1, 0x7FFFFFFF), ZUVODU_ERR_BAD_REPLY,
         true},
        {"body over the cap", replyHeader(kMaxReplyBody + 1), ZUVODU_ERR_BAD_REPLY, false},
        {"short body, then the server closes", replyHeader(100) + "only a few bytes",
         ZUVODU_ERR_SOCKET, false},
    };
    for (const auto& c : cases) {
        statements_.clear();
        const std::string good = resultSet({{1, "A"}}, {{textCell("ok")}});
        std::vector<std::string> replies;
        if (c.sessionStaysUsable) {
            replies = {c.reply, replyHeader(uint32_t(good.size())) + good};
        } else {
            replies = {"<close>" + c.reply};
        }
        session_.reset();
        if (peer_) peer_->waitIdle();
        serve(replies);
        zuvodu_query_result r;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(zuvodu_send_query(handle(), "select A from T", &r), c.expected) << c.label;
        EXPECT_EQ(r.valid, 0) << c.label;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.label;
        const int next = zuvodu_send_query(handle(), "select A from T", &r);
        if (c.sessionStaysUsable) {
            EXPECT_EQ(next, 0) << c.label;
            zuvodu_free_result(&r);
        } else {
            EXPECT_EQ(next, ZUVODU_ERR_SOCKET)
                << c.label << ": stray bytes must not be read as a reply";
        }
    }
}

// The waits of a session, shortened to a second here; the real values are
// checked by value.
TEST_F(SessionTest, EveryWaitHasItsDeadline) {
    EXPECT_EQ(ChannelTimeouts().connectSeconds, 30);
    EXPECT_EQ(ChannelTimeouts().ioSeconds, 60);
    const ChannelTimeouts shortened{1, 1};
    const auto within = [](std::chrono::steady_clock::time_point start, int ms) {
        return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms);
    };
    {
        SCOPED_TRACE("a server that accepts TCP and never speaks TLS");
        lumvo::testsupport::ScriptedPeer silent(
            [](lumvo::testsupport::PeerConnection& c) { c.waitClosed(4000); });
        void* handle = nullptr;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(zuvodu_open(&handle, "127.0.0.1", std::to_string(silent.port()).c_str(), nullptr,
                              callback, nullptr, shortened),
                  ZUVODU_ERR_TLS);
        EXPECT_EQ(handle, nullptr);
        EXPECT_TRUE(within(start, 2500));
    }
    {
        SCOPED_TRACE("a host that never accepts the connection");
        lumvo::testsupport::UnansweredListener unanswered;
        int fd = -1, error = 0;
        const auto start = std::chrono::steady_clock::now();
        const int rc =
            zuvodu_connect(unanswered.address().c_str(), std::to_string(unanswered.port()).c_str(),
                           &fd, &error, nullptr, shortened.connectSeconds);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(rc, ZUVODU_ERR_SOCKET);
        EXPECT_EQ(error, ETIMEDOUT);
        EXPECT_EQ(fd, -1);
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_TRUE(within(start, 2000));
    }
    // Logged in, then a reply that never comes, or comes a byte at a time
    // (each byte well within the per-read wait, the whole far beyond it).
    const struct {
        const char* label;
        bool trickle;
    } replies[] = {{"a statement never answered", false}, {"a reply a byte at a time", true}};
    for (const auto& r : replies) {
        SCOPED_TRACE(r.label);
        TlsPeer peer(certificate().cert, certificate().key, [&r](TlsConnection& c) {
            if (!serveLogin(c, LoginScript{})) return;
            if (!r.trickle) {
                c.waitClosed(5000);
                return;
            }
            readStatement(c);
            const std::string body = resultSet({{1, "A"}}, {{textCell("ok")}});
            for (char byte : replyHeader(uint32_t(body.size())) + body) {
                if (!c.send(std::string(1, byte))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        void* handle = nullptr;
        ASSERT_EQ(zuvodu_open(&handle, "127.0.0.1", std::to_string(peer.port()).c_str(), nullptr,
                              callback, nullptr, shortened),
                  0);
        unsigned level;
        ASSERT_EQ(zuvodu_authenticate(handle, "a", "b", &level, nullptr, nullptr, nullptr, nullptr,
                                      "", 0),
                  0);
        zuvodu_query_result result;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(zuvodu_send_query(handle, "select A from T", &result), ZUVODU_ERR_SOCKET);
        EXPECT_TRUE(within(start, 2000));
        zuvodu_close(handle);
    }
}

TEST(SessionConnectTest, AddressesAndPorts) {
    lumvo::testsupport::ScriptedPeer peer(
        [](lumvo::testsupport::PeerConnection& c) { c.waitClosed(2000); });
    const std::string port = std::to_string(peer.port());
    const struct {
        const char* host;
        std::string port;
        int expected;
        const char* ipText;
    } cases[] = {
        {"127.0.0.1", port, 0, "127.0.0.1"},
        {"localhost", port, 0, "127.0.0.1"},
        {"127.0.0.1", "0", ZUVODU_ERR_SOCKET, nullptr},
        {"127.0.0.1", "70000", ZUVODU_ERR_SOCKET, nullptr},
        {"127.0.0.1", "44x", ZUVODU_ERR_SOCKET, nullptr},
        {"no-such-host.invalid", port, ZUVODU_ERR_SOCKET, nullptr},
    };
    for (const auto& c : cases) {
        int fd = -1, error = 0;
        std::string ip;
        EXPECT_EQ(zuvodu_connect(c.host, c.port.c_str(), &fd, &error, &ip), c.expected)
            << c.host << ":" << c.port;
        if (c.ipText) {
            EXPECT_EQ(ip, c.ipText) << c.host;
        }
        if (c.expected) {
            EXPECT_EQ(fd, -1) << c.host << ":" << c.port;
        }
        if (fd >= 0) ::close(fd);
    }
}

TEST_F(SessionTest, InitSessionOnAPeerThatSpeaksNoTls) {
    lumvo::testsupport::ScriptedPeer plain([](lumvo::testsupport::PeerConnection& c) {
        c.readAll(500);
        c.send("* OK not TLS\r\n");
        c.close();
    });
    int fd = -1, error = 0;
    ASSERT_EQ(
        zuvodu_connect("127.0.0.1", std::to_string(plain.port()).c_str(), &fd, &error, nullptr), 0);
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(zuvodu_initsession(&handle, fd, &error), ZUVODU_ERR_TLS);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor was not closed";
}

}  // namespace
}  // namespace lumvo::zuvodu

/*
 * Client side of a binary administration protocol over TLS. zuvodu_open chains the steps:
 * zuvodu_connect yields a TCP descriptor, zuvodu_initsession wraps it in a session and runs the
 * handshake, and verifyPeersFingerprint checks the server's certificate. zuvodu_authenticate then
 * runs the login on the handle, and zuvodu_close frees it. The steps share one zuvodu_cl, which
 * holds the socket, the TLS context, the last error, the session id and the update socket. The
 * login is a fixed sequence of messages on one stream, so its reads and writes must keep their
 * order.
 */
#include "admin/ZuvoduSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "admin/ByteOrder.h"
#include "admin/ZuvoduErrors.h"
#include "admin/ZuvoduHandle.h"
#include "core/SslErrHandler.h"
#include "net/Certificate.h"
#include "net/SSLContext.h"
#include "net/SocketFunctions.h"

namespace lumvo::zuvodu {

namespace {

using detail::loadBe32;
using detail::storeBe32;

// TLS 1.0 upward (the context's mode), never the weak or anonymous suites.
constexpr const char* kCipherList = "DEFAULT:!LOW:!EXPORT:!SSLv2:!ADH:RC4+RSA:+HIGH:+MEDIUM";
constexpr int kAdminContextMode = 12;

// A login method list longer than every id a byte can name is no list.
constexpr int kMaxLoginMethods = 256;
constexpr size_t kClientNameField = 32;

constexpr unsigned char kOpenLogin = 0x01;
constexpr unsigned char kMethodPassword = 0x02;
constexpr unsigned char kWantSessionId = 0x81;
constexpr unsigned char kNoSessionId = 0x01;
constexpr unsigned char kLoginRefused = 0x02;
constexpr unsigned char kLoginAccepted = 0x01;
constexpr unsigned char kClientName = 0x05;
constexpr unsigned char kAcknowledged = 0x01;

// The login exchange reads and writes through these; each failure records
// the system error number in the handle.
struct Exchange {
    zuvodu_cl& session;

    bool send(const void* data, unsigned long length) {
        if (session.socket.write(data, length)) return true;
        session.error = errno;
        return false;
    }
    bool sendByte(unsigned char byte) { return send(&byte, 1); }
    // Sends a four-byte length and then the text. The length counts the terminating zero, which
    // goes out too: "admin" is announced as 6, and an empty string as 1 followed by a single zero
    // byte.
    bool sendText(const char* text) {
        const size_t length = std::strlen(text) + 1;
        if (length > UINT32_MAX) return false;
        unsigned char header[4];
        storeBe32(header, static_cast<uint32_t>(length));
        return send(header, 4) && send(text, length);
    }
    bool receive(void* data, unsigned long length) {
        if (session.socket.read(static_cast<char*>(data), length)) return true;
        session.error = errno;
        return false;
    }
    bool receiveByte(unsigned char& byte) { return receive(&byte, 1); }
};

}  // namespace

// A bare cast without a check: p must be null or a handle from zuvodu_open or zuvodu_initsession
// that has not been closed yet.
zuvodu_cl* cl_get(void* p) {
    return static_cast<zuvodu_cl*>(p);
}

// Needs a finished handshake, since the certificate comes from the TLS peer. An empty fingerprint
// counts as a failure, so it never reaches the known-hosts comparison.
bool zuvodu_cl::getPeersCrtFingerprint(std::string& text) {
    crypto::Certificate certificate;
    return certificate.getFromPeer(socket.tlsSocket()) && certificate.getFingerprint(text) &&
           !text.empty();
}

int zuvodu_connect(const char* host, const char* port, int* socketOut, int* error,
                   std::string* ipText, int connectSeconds) {
    int dummyError = 0;
    if (!error) error = &dummyError;
    // Stays -1 until the connection stands, so a caller can tell after a failure that there is
    // nothing to close.
    if (socketOut) *socketOut = -1;
    if (!host || !port || !socketOut) {
        *error = EINVAL;
        return ZUVODU_ERR_SOCKET;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A dotted address is used as it is. Other text goes to the resolver, which is asked for IPv4
    // alone because the result is stored in a sockaddr_in.
    if (::inet_pton(AF_INET, host, &address.sin_addr) == 1) {
        if (ipText) *ipText = host;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host, nullptr, &hints, &found);
        // A resolver failure is reported as the getaddrinfo code itself, except for EAI_SYSTEM,
        // where the cause is in errno. errno is read before anything else can overwrite it.
        if (rc != 0 || !found) {
            *error = rc == EAI_SYSTEM ? errno : rc;
            if (found) ::freeaddrinfo(found);
            return ZUVODU_ERR_SOCKET;
        }
        address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
        char dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
        if (ipText) *ipText = dotted;
    }
    char* end = nullptr;
    const long portNumber = std::strtol(port, &end, 10);
    // The whole string must be a number: "80x" stops at the x and is refused, an empty string
    // leaves end at port, and a number too large for long comes back as LONG_MAX and fails the
    // range test.
    if (end == port || *end != '\0' || portNumber < 1 || portNumber > 65535) {
        *error = EINVAL;
        return ZUVODU_ERR_SOCKET;
    }
    address.sin_port = htons(static_cast<uint16_t>(portNumber));

    utils::ignoreSigpipe();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *error = errno;
        return ZUVODU_ERR_SOCKET;
    }
    // The limit is passed in milliseconds: 30 seconds become 30000, and a negative value is raised
    // to 0. The result is itself the error number, so errno is not consulted here.
    const int rc = utils::connectWithDeadline(fd, reinterpret_cast<const sockaddr*>(&address),
                                              sizeof address, std::max(connectSeconds, 0) * 1000);
    if (rc != 0) {
        *error = rc;
        ::close(fd);
        return ZUVODU_ERR_SOCKET;
    }
    *socketOut = fd;
    return 0;
}

int zuvodu_initsession(void** handle, int socket, int*, int ioSeconds) {
    if (handle) *handle = nullptr;
    // The session stays in the unique_ptr until release() at the very end, so each failing return
    // frees it and leaves *handle null.
    std::unique_ptr<zuvodu_cl> session(new (std::nothrow) zuvodu_cl);
    if (!session || !handle) {
        ::close(socket);
        return ZUVODU_ERR_HANDLE;
    }
    session->protocol = kProtocolByte;
    session->ioSeconds = ioSeconds;

    bool ok = false;
    // Tells who closes the descriptor on failure. Once ZuvoduSocket::open has succeeded the
    // session's socket owns it and doClose must do it; before that it is a plain number for
    // ::close. Doing both could close a descriptor that another thread has just been given.
    bool socketTaken = false;
    if (!ssl::SSLContext::ssl_library_init()->isInitialized()) {
        std::string ignored;
        session->error = static_cast<int32_t>(ssl::errHandler->getLastError(ignored));
    } else if (session->context.set_mode(kAdminContextMode) == 0 && session->context.context()) {
        SSL_CTX* ctx = session->context.context();
        SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_COMPRESSION);
        SSL_CTX_set_cipher_list(ctx, kCipherList);
        // The cipher list must not raise the level again: TLS 1.0 servers
        // sign with SHA-1.
        SSL_CTX_set_security_level(ctx, 0);
        // The qualified call takes the base class open, which runs no handshake. That leaves room
        // to set the options and time-outs first, so that they already apply while connect() waits
        // for the server.
        if (session->loadContext() && session->socket.ZuvoduSocket::open(socket)) {
            socketTaken = true;
            session->socket.doInit();
            session->socket.doSetTimeouts(ioSeconds, ioSeconds);
            ok = session->socket.tlsSocket().connect();
        }
    }
    if (!ok) {
        if (socketTaken)
            session->socket.doClose();
        else
            ::close(socket);
        return ZUVODU_ERR_TLS;
    }
    *handle = session.release();
    return 0;
}

int verifyPeersFingerprint(zuvodu_cl* session, const char* host, const char* port,
                           HostCheck hostCheck, std::string* fingerprint, const std::string& ipText,
                           bool rememberNew, FingerprintCheck* check) {
    std::string current;
    if (!session || !host || !port || !session->getPeersCrtFingerprint(current))
        return ZUVODU_ERR_FINGERPRINT;
    return detail::verifyFingerprint(current, host, port, hostCheck, fingerprint, ipText,
                                     rememberNew, check);
}

int zuvodu_open(void** handle, const char* host, const char* port, int* error, HostCheck hostCheck,
                std::string* fingerprint, const ChannelTimeouts& timeouts, bool rememberNew,
                FingerprintCheck* check) {
    if (!handle) return ZUVODU_ERR_HANDLE;
    *handle = nullptr;
    int fd = -1;
    std::string ipText;
    int rc = zuvodu_connect(host, port, &fd, error, &ipText, timeouts.connectSeconds);
    if (rc != 0) return rc;
    void* session = nullptr;
    // The descriptor now belongs to zuvodu_initsession, which closes it on failure, so the return
    // below has nothing to release.
    rc = zuvodu_initsession(&session, fd, error, timeouts.ioSeconds);
    if (rc != 0) return rc;
    if (hostCheck) rc = KnownHostsFile::linkAdminToadmin();
    // The check comes before *handle is set: a caller gets no handle to send a password through
    // until the server's fingerprint has been accepted. A failed link step skips the check and
    // ends in the same close.
    if (rc == 0)
        rc = verifyPeersFingerprint(cl_get(session), host, port, hostCheck, fingerprint, ipText,
                                    rememberNew, check);
    if (rc != 0) {
        zuvodu_close(session);
        return rc;
    }
    *handle = session;
    return 0;
}

int zuvodu_authenticate(void* handle, const char* user, const char* password, unsigned* accessLevel,
                        int* protocol, int* version1, int* version2, int* version3,
                        const char* clientName, int updates) {
    zuvodu_cl* session = cl_get(handle);
    if (!session) return ZUVODU_ERR_LOGIN;
    Exchange x{*session};

    if (!x.sendByte(kOpenLogin)) return ZUVODU_ERR_LOGIN;
    bool passwordMethod = false;
    for (int count = 0;; ++count) {
        unsigned char method;
        // The list ends with a zero byte. The count is tested before the read, so at most 256
        // bytes are taken: 255 ids and their zero still pass, while 256 ids without one fail.
        if (count == kMaxLoginMethods || !x.receiveByte(method)) return ZUVODU_ERR_LOGIN;
        if (method == 0) break;
        if (method == 1) passwordMethod = true;
    }
    if (!passwordMethod) return ZUVODU_ERR_LOGIN;

    if (!x.sendByte(kMethodPassword)) return ZUVODU_ERR_SOCKET;
    // accessLevel decides both this request byte and, further down, whether a session id is read.
    // The two tests must agree, or the client would wait for four bytes it never asked for or
    // leave them unread.
    if (!x.sendByte(accessLevel ? kWantSessionId : kNoSessionId)) return ZUVODU_ERR_SOCKET;
    unsigned char answer;
    if (!x.receiveByte(answer)) return ZUVODU_ERR_SOCKET;
    if (answer == kLoginRefused) {
        session->error = errno;
        return ZUVODU_ERR_SOCKET;
    }
    if (!x.sendText(user ? user : "") || !x.sendText(password ? password : ""))
        return ZUVODU_ERR_SOCKET;
    if (!x.receiveByte(answer) || answer != kLoginAccepted) return ZUVODU_ERR_LOGIN;

    unsigned char word[4];
    // Read even when accessLevel is null, because the four bytes are in the stream either way and
    // the protocol byte follows them.
    if (!x.receive(word, 4)) return ZUVODU_ERR_LOGIN;
    if (accessLevel) *accessLevel = loadBe32(word);

    unsigned char serverProtocol;
    if (!x.receiveByte(serverProtocol)) return ZUVODU_ERR_SOCKET;
    if (serverProtocol != kProtocolByte) return ZUVODU_ERR_PROTOCOL;
    if (protocol) *protocol = kProtocolByte;

    unsigned char versions[8];
    if (!x.receive(versions, sizeof versions)) return ZUVODU_ERR_SOCKET;
    int* versionOut[] = {version1, version2, version3};
    // The first two bytes are passed over; the pairs at 2, 4 and 6 hold the three numbers, high
    // byte first. With i = 1, bytes 4 and 5 of 0x01 and 0x02 give 258.
    for (int i = 0; i < 3; ++i)
        if (versionOut[i]) *versionOut[i] = (versions[2 + 2 * i] << 8) | versions[3 + 2 * i];

    if (!x.sendByte(kClientName)) return ZUVODU_ERR_LOGIN;
    // The field always goes out as 32 bytes. Copying at most 31 into a zeroed array cuts longer
    // names and keeps the last byte zero.
    char name[kClientNameField] = {};
    if (clientName) std::strncpy(name, clientName, kClientNameField - 1);
    if (!x.send(name, sizeof name)) return ZUVODU_ERR_SOCKET;
    if (!x.receiveByte(answer) || answer != kAcknowledged) return ZUVODU_ERR_LOGIN;
    if (!accessLevel) return 0;

    if (!x.receive(word, 4)) return ZUVODU_ERR_SOCKET;
    // Kept in the session because the datagram below carries it to the server.
    session->sessionId = loadBe32(word);
    if (!updates) return 0;

    session->updateSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (session->updateSocket < 0) {
        session->updateSocket = -1;
        session->error = errno;
        return ZUVODU_ERR_SOCKET;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose a free one. If this fails the socket stays in the session, and
    // zuvodu_close closes it.
    if (::bind(session->updateSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        session->error = errno;
        return ZUVODU_ERR_SOCKET;
    }
    sockaddr_in peer{};
    // Sends the session id from the new socket to the address of the TLS peer. The result of the
    // send is not looked at, so login succeeds even if the datagram cannot go out.
    if (session->socket.tlsSocket().getPeerName(reinterpret_cast<sockaddr*>(&peer))) {
        unsigned char id[4];
        storeBe32(id, session->sessionId);
        ::sendto(session->updateSocket, id, sizeof id, MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    }
    return 0;
}

// Accepts null. The unique_ptr frees the session on return, so the handle must not be used or
// closed again.
int zuvodu_close(void* handle) {
    std::unique_ptr<zuvodu_cl> session(cl_get(handle));
    if (!session) return 0;
    session->socket.doClose();
    // Both -1 and 0 stand for no update socket, as in a session that logged in without updates.
    if (session->updateSocket != -1 && session->updateSocket != 0) ::close(session->updateSocket);
    session->updateSocket = -1;
    // Closed after the socket, whose TLS connection was built on this context.
    session->context.close();
    return 0;
}

}  // namespace lumvo::zuvodu

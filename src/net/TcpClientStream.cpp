#include "net/TcpClientStream.h"

#include <openssl/x509v3.h>
#include <sys/socket.h>

#include "core/SslErrHandler.h"

namespace lumvo::utils {

InetSocketAddress basic_tcpclientbuffer::getHost() {
    if (socket_ != -1) refreshLocal();
    return local_;
}

tcpbuffer* basic_tcpclientbuffer::start() {
    if (!connectToPeer()) return nullptr;
    connected_ = true;
    return this;
}

InetSocketAddress basic_sslclientbuffer::getHost() {
    refreshLocal();
    return local_;
}

tcpbuffer* basic_sslclientbuffer::start() {
    if (!connectToPeer()) return nullptr;
    if (!refreshLocal()) return nullptr;
    connected_ = true;
    return tlsOn_ ? handshake() : this;
}

basic_tcpclientiostream::basic_tcpclientiostream(const InetSocketAddress& peer,
                                                 const InetSocketAddress& local, int getSize,
                                                 int putSize)
    : std::iostream(nullptr),
      buffer_(std::make_unique<basic_tcpclientbuffer>(peer, local, getSize, putSize)) {
    rdbuf(buffer_.get());
}

basic_tcpclientiostream::basic_tcpclientiostream(const InetSSLSocketAddress& peer,
                                                 const InetSSLSocketAddress& local, int getSize,
                                                 int putSize, bool tls)
    : std::iostream(nullptr),
      buffer_(std::make_unique<basic_sslclientbuffer>(peer, local, getSize, putSize, tls)) {
    rdbuf(buffer_.get());
}

basic_tcpclientiostream::~basic_tcpclientiostream() {
    rdbuf(nullptr);
}

void basic_tcpclientiostream::create() {
    clear();
    if (!init()) {
        setstate(std::ios::badbit);
        return;
    }
    if (!buffer_->create()) setstate(std::ios::badbit);
}

bool basic_tcpclientiostream::init() {
    if (initialised_) return true;
    initialised_ = true;
    return buffer_->init();
}

void basic_tcpclientiostream::close() {
    initialised_ = false;
    if (!buffer_->close()) setstate(std::ios::badbit);
}

}  // namespace lumvo::utils

namespace lumvo::ssl {

basic_sslbuffer::basic_sslbuffer(const utils::InetSSLSocketAddress& peer,
                                 const utils::InetSSLSocketAddress& local, int getSize, int putSize,
                                 bool tls)
    : tcpbuffer(peer, local, getSize, putSize),
      context_(std::make_unique<SSLContext>()),
      tlsOn_(tls) {}

basic_sslbuffer::~basic_sslbuffer() {
    if (connected_ && tlsOn_ && ssl_) writeAndCleanupBuffer();
    // Whatever could not go through TLS is dropped, never sent plain.
    if (tlsOn_ || ssl_) setp(pbase(), epptr());
    closeTransport();
}

utils::tcpbuffer* basic_sslbuffer::start() {
    return handshake();
}

bool basic_sslbuffer::startSSL() {
    return handshake() != nullptr;
}

utils::tcpbuffer* basic_sslbuffer::handshake() {
    if (socket_ < 0) return nullptr;
    SSL_CTX* ctx = context_->context();
    if (!ctx) return nullptr;
    if (!verifyPathsLoaded_) {
        SSL_CTX_set_default_verify_paths(ctx);
        verifyPathsLoaded_ = true;
    }
    closeTransport();
    // From here on nothing goes out plain, whether the handshake works or not.
    tlsOn_ = true;
    clearQueuedErrors();
    ssl_ = SSL_new(ctx);
    if (!ssl_ || SSL_set_fd(ssl_, socket_) != 1) {
        clearQueuedErrors();
        return nullptr;
    }
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
    const utils::Inet4Address& address = peer_.getAddress();
    std::string host = address.isNameCached() ? address.getHostName() : address.toString();
    bool named;
    if (utils::Inet4Address::hostIsIp(host))
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1;
    else
        named = SSL_set1_host(ssl_, host.c_str()) == 1 &&
                SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1;
    // Without a name to check, any certificate of a trusted issuer would do.
    if (!named) {
        clearQueuedErrors();
        return nullptr;
    }
    clearQueuedErrors();
    int rc = SSL_connect(ssl_);
    clearQueuedErrors();
    return rc > 0 ? this : nullptr;
}

void basic_sslbuffer::resetSSL() {
    if (tlsOn_ && ssl_ && connected_) writeAndCleanupBuffer();
    tlsOn_ = false;
}

int basic_sslbuffer::sendData(const void* data, int length) {
    if (!tlsOn_) return tcpbuffer::sendData(data, length);
    if (!ssl_) return -1;
    clearQueuedErrors();
    return SSL_write(ssl_, data, length);
}

int basic_sslbuffer::recvData(void* buffer, int size) {
    if (!tlsOn_) return tcpbuffer::recvData(buffer, size);
    if (!ssl_) return -1;
    clearQueuedErrors();
    int n = SSL_read(ssl_, buffer, size);
    // The rest of a record did not come within the receive wait: a time-out,
    // as on a silent plain socket, not a broken connection.
    if (n < 0 && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ) return 0;
    return n;
}

// A TLS read may wait inside for the rest of a record: only the plain
// socket is read without the wait.
int basic_sslbuffer::recvIfReady(void* buffer, int size) {
    return tlsOn_ ? nothingYet : tcpbuffer::recvIfReady(buffer, size);
}

int basic_sslbuffer::pendingInput() {
    return tlsOn_ && ssl_ ? SSL_pending(ssl_) : 0;
}

void basic_sslbuffer::closeTransport() {
    if (!ssl_) return;
    if (tlsOn_ && SSL_is_init_finished(ssl_)) {
        clearQueuedErrors();
        SSL_shutdown(ssl_);
    } else {
        // The peer speaks plain now (or never got that far): say nothing.
        SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN);
    }
    clearQueuedErrors();
    SSL_free(ssl_);
    ssl_ = nullptr;
}

}  // namespace lumvo::ssl

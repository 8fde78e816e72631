#include "net/KSslSocket.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "core/KTime.h"
#include "core/SocketFunctions.h"
#include "core/SslErrHandler.h"
#include "net/SocketFunctions.h"

namespace lumvo::ssl {
namespace {

constexpr int kPemFile = 1;
constexpr int kPollMs = 10;
constexpr int kKillWaitMs = 20;

}  // namespace

KSslSocket::Busy::Busy(KSslSocket& s) : socket(s) {
    ++socket.busy_;
    if (socket.guard_) socket.guard_->start();
}

KSslSocket::Busy::~Busy() {
    if (socket.guard_) socket.guard_->stop();
    --socket.busy_;
}

KSslSocket::KSslSocket(tiny::PeriodGuard* guard) : guard_(guard) {}

KSslSocket::~KSslSocket() {
    if (contextSet_ && open_) {
        flush();
        kill();
    }
    // What is still pending was meant for the TLS connection: never send it
    // plain from the base class.
    discardOutput();
}

bool KSslSocket::init(SSLContext* context) {
    if (open_ || !context) return false;
    if (context_ == &ownContext_) ownContext_.close();
    context_ = context;
    contextSet_ = true;
    return true;
}

bool KSslSocket::init(const char* certificateFile, const char* keyFile) {
    if (open_) return false;
    if (context_ == &ownContext_) {
        context_ = nullptr;
        contextSet_ = false;
    }
    ownContext_.close();
    if (ownContext_.set_mode(9) != 0 || ownContext_.certificate(certificateFile, kPemFile) != 0 ||
        ownContext_.private_key(keyFile, kPemFile) != 0)
        return false;
    context_ = &ownContext_;
    contextSet_ = true;
    return true;
}

bool KSslSocket::open(int fd, SslSocketModes mode) {
    if (!contextSet_ || open_ || fd < 0) return false;
    clearQueuedErrors();
    SSL_CTX* ctx = context_->context();
    SSL* connection = ctx ? SSL_new(ctx) : nullptr;
    if (!connection) {
        recordQueuedErrors();
        return false;
    }
    if (mode == SslModeAutoRetry) SSL_set_mode(connection, SSL_MODE_AUTO_RETRY);
    if (SSL_set_fd(connection, fd) != 1) {
        recordQueuedErrors();
        SSL_free(connection);
        return false;
    }
    KSock::open(fd);
    discardInput();
    discardOutput();
    eof = false;
    ssl_ = connection;
    open_ = true;
    return true;
}

bool KSslSocket::handshake(bool asServer) {
    if (!open_) return false;
    clearQueuedErrors();
    int rc;
    {
        Busy busy(*this);
        if (!open_) return false;
        rc = asServer ? SSL_accept(ssl_) : SSL_connect(ssl_);
        if (rc <= 0) recordTlsFailure(ssl_, rc);
    }
    return rc > 0;
}

bool KSslSocket::connect() {
    return handshake(false);
}

bool KSslSocket::accept() {
    return handshake(true);
}

bool KSslSocket::accept(unsigned long long timeout) {
    return accept(tiny::getMs64(), timeout);
}

bool KSslSocket::accept(unsigned long long start, unsigned long long timeout) {
    if (!open_) return false;
    if ((timeout & 0xFFFFFFFFull) == 0xFFFFFFFFull) return accept();
    const unsigned long long deadline = start + timeout;
    int fd = fd_;
    tiny::sockBlockMode(fd, 0);
    int rc = 0;
    for (;;) {
        int code;
        {
            Busy busy(*this);
            if (!open_) break;
            clearQueuedErrors();
            rc = SSL_accept(ssl_);
            if (rc > 0) break;
            code = SSL_get_error(ssl_, rc);
        }
        // The wants of a non-blocking handshake are no errors to report:
        // the thread's store is left empty, the loop keeps only the code.
        std::string discarded;
        if (boost::shared_ptr<SslErrHandler> store = errHandler) store->getLastError(discarded);
        tiny::msleep(kPollMs);
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE &&
            code != SSL_ERROR_WANT_ACCEPT)
            break;
        if (tiny::getMs64() >= deadline) break;
    }
    if (open_) tiny::sockBlockMode(fd, 1);
    return rc > 0;
}

int KSslSocket::i_read(char* buffer, unsigned size) {
    clearQueuedErrors();
    Busy busy(*this);
    if (!open_) return -1;
    if (readDeadline_ != 0) return readBefore(buffer, size);
    int rc = SSL_read(ssl_, buffer, static_cast<int>(size));
    if (rc <= 0) recordTlsFailure(ssl_, rc);
    return rc;
}

void KSslSocket::setReadDeadline(unsigned long long deadline) {
    if ((deadline != 0) != (readDeadline_ != 0)) tiny::sockBlockMode(fd_, deadline == 0 ? 1 : 0);
    readDeadline_ = deadline;
}

// SSL_read on the non-blocking descriptor, waiting in between as the
// library asks, until data or the deadline.
int KSslSocket::readBefore(char* buffer, unsigned size) {
    for (;;) {
        const int rc = SSL_read(ssl_, buffer, static_cast<int>(size));
        if (rc > 0) return rc;
        const int code = SSL_get_error(ssl_, rc);
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
            recordTlsFailure(ssl_, rc);
            return rc;
        }
        clearQueuedErrors();
        const unsigned long long now = tiny::getMs64();
        if (now >= readDeadline_ || utils::selectSock(fd_, code == SSL_ERROR_WANT_READ,
                                                      static_cast<int>(std::min<unsigned long long>(
                                                          readDeadline_ - now, INT_MAX))) == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

int KSslSocket::i_write(const char* data, unsigned length) {
    clearQueuedErrors();
    Busy busy(*this);
    if (!open_) return -1;
    int rc = SSL_write(ssl_, data, static_cast<int>(length));
    if (rc <= 0) recordTlsFailure(ssl_, rc);
    return rc;
}

int KSslSocket::pending() {
    Busy busy(*this);
    if (!open_) return -1;
    return SSL_pending(ssl_);
}

bool KSslSocket::isReadEof() {
    if (!KSock::isReadEof()) return false;
    Busy busy(*this);
    return !open_ || SSL_pending(ssl_) == 0;
}

bool KSslSocket::close() {
    if (!contextSet_ || !open_) return false;
    flush();
    {
        Busy busy(*this);
        if (open_) {
            clearQueuedErrors();
            SSL_shutdown(ssl_);
            clearQueuedErrors();
        }
    }
    kill();
    return true;
}

void KSslSocket::kill() {
    if (!contextSet_) return;
    // Whoever clears the flag first does the rest.
    bool wasOpen = true;
    if (!open_.compare_exchange_strong(wasOpen, false)) return;
    int fd = fd_;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    bool othersInside = busy_ != 0;
    while (busy_ != 0) tiny::msleep(kKillWaitMs);
    if (ssl_) {
        SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd >= 0) ::closesocket(fd);
    fd_ = -1;
    // A thread that was inside still owns the buffers; only the owner may
    // clear them (open() does so for the next connection).
    if (!othersInside) {
        discardInput();
        discardOutput();
    }
}

}  // namespace lumvo::ssl

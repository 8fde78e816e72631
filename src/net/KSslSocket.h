// A buffered byte stream over one TLS connection, client or server side.
//
// init(context) uses a context the caller keeps; init(certificate, key) uses
// the socket's own context with those PEM files. open(fd) makes the TLS
// connection on a connected descriptor and takes the descriptor over (on
// failure the caller keeps it); connect() / accept() run the handshake.
// Reads and writes then go through KStream; a read or write on a socket
// that is not open returns -1. close() flushes pending output through TLS,
// sends the close notification and ends the connection like kill().
//
// kill() may come from another thread while a read or write is blocked: it
// marks the socket closed (later calls return -1 at once), shuts the
// descriptor down to wake the blocked call, waits until no call is inside the
// TLS library, and only then frees the TLS connection and closes the
// descriptor, so the descriptor number cannot be reused while still in use.
// Failed handshakes, reads and writes record their SSL_get_error category in
// the calling thread's error store. accept(start, timeout) retries a
// non-blocking handshake every 10 ms until the getMs64 deadline; a timeout
// whose low 32 bits are all set means none.
//
// A read deadline (getMs64 milliseconds; 0, the default, for none) bounds
// every read until it is cleared, a TLS record that arrives a byte at a time
// included: the descriptor is non-blocking meanwhile, and a read that has
// nothing by the deadline fails (-1, errno ETIMEDOUT). Only reads may run
// while a deadline is set.
#pragma once

#include <openssl/ssl.h>

#include <atomic>

#include "core/PeriodGuard.h"
#include "net/KSock.h"
#include "net/SSLContext.h"

namespace lumvo::ssl {

class KSslSocket : public utils::KSock {
public:
    enum SslSocketModes { SslModeNone = 0, SslModeAutoRetry = 1 };

    explicit KSslSocket(tiny::PeriodGuard* guard = nullptr);
    ~KSslSocket() override;

    bool init(SSLContext* context);
    bool init(const char* certificateFile, const char* keyFile);
    bool open(int fd) override { return open(fd, SslModeNone); }
    virtual bool open(int fd, SslSocketModes mode);
    bool close() override;
    virtual bool accept();
    virtual bool accept(unsigned long long timeout);
    virtual bool accept(unsigned long long start, unsigned long long timeout);
    virtual bool connect();
    virtual void kill();

    int i_read(char* buffer, unsigned size) override;
    int i_write(const char* data, unsigned length) override;
    int pending();
    void setReadDeadline(unsigned long long deadline);
    bool isReadEof() override;

    // The TLS connection while open, else null; stays the socket's.
    SSL* getSSL() const { return ssl_; }

private:
    // Counts a call into the TLS library so that kill() can wait for it.
    struct Busy {
        explicit Busy(KSslSocket& socket);
        ~Busy();
        KSslSocket& socket;
    };

    bool handshake(bool asServer);
    int readBefore(char* buffer, unsigned size);

    SSL* ssl_ = nullptr;
    SSLContext ownContext_;
    SSLContext* context_ = nullptr;
    bool contextSet_ = false;
    std::atomic<bool> open_{false};
    std::atomic<int> busy_{0};
    tiny::PeriodGuard* guard_;
    unsigned long long readDeadline_ = 0;
};

}  // namespace lumvo::ssl

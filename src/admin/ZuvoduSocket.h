// The transport of the administration protocol: a TLS client socket whose
// reads and writes move whole buffers or fail.
//
// A socket gets its TLS context (doSetSslContext), is opened on a connected
// descriptor (open, or useSocket then doOpen; it then owns the descriptor),
// gets its options (doInit) and time-outs (doSetTimeouts), and is used once
// its owner has run the handshake (ZuvoduClientSocket::open does both).
// write() may leave data in the 4096-byte buffer; read() sends it first, so
// a request reaches the server before its reply is awaited. Reads, writes
// and flushes fail without a context. A read cut short by a closed
// connection or a time-out fails as a whole; with a deadline (getMs64
// milliseconds) all of it must arrive by then, however the server spreads
// its bytes. One thread at a time.
//
// zuvodu_generate_random_key fills 16 bytes: the time, `number` times a
// per-process value, and two random words.
#pragma once

#include "core/PeriodGuard.h"
#include "net/KSslSocket.h"
#include "net/SSLContext.h"

namespace lumvo::zuvodu {

class ZuvoduSocket {
public:
    explicit ZuvoduSocket(tiny::PeriodGuard* guard);
    ~ZuvoduSocket();
    ZuvoduSocket(const ZuvoduSocket&) = delete;
    ZuvoduSocket& operator=(const ZuvoduSocket&) = delete;

    bool doSetSslContext(ssl::SSLContext* context);
    void doInit();
    bool open(int descriptor);
    void useSocket(int descriptor) { pending_ = descriptor; }
    bool doOpen();
    bool doClose();
    // Whole seconds, rounded up and capped at 300 each.
    bool doSetTimeouts(int readSeconds, int writeSeconds);
    bool write(const void* data, unsigned long length);
    bool read(char* buffer, unsigned long length);
    bool read(char* buffer, unsigned long length, unsigned long long deadline);
    bool flush();

    ssl::KSslSocket& tlsSocket() { return socket_; }
    const ssl::KSslSocket& tlsSocket() const { return socket_; }

private:
    bool contextSet_ = false;
    bool open_ = false;
    ssl::KSslSocket socket_;
    int pending_ = -1;
};

class ZuvoduClientSocket : public ZuvoduSocket {
public:
    using ZuvoduSocket::ZuvoduSocket;
    // Opens on the descriptor and runs the client handshake.
    bool open(int descriptor);
};

void zuvodu_generate_random_key(char* key, int number);

}  // namespace lumvo::zuvodu

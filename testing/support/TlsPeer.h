// A byte-scripted TLS server on loopback for what no real server does:
// ScriptedPeer underneath, each connection accepted over TLS with the given
// certificate, then a handler on a thread of its own reads and writes plain
// bytes through a TlsConnection (or uses its SSL and descriptor directly).
// When the handler returns with the connection still open, the server sends
// its close notification. Blocking reads through the SSL itself give up after
// five seconds, so a handler never outlives a client that went quiet.
//
// certificateFingerprint gives a certificate's SHA-1 fingerprint as the
// openssl command prints it, so that tests never take it from the code
// under test.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "support/ScriptedPeer.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace lumvo::testsupport {

// Lower-case hex pairs joined by ":" (59 characters) of a PEM certificate;
// empty, and a test failure, when openssl cannot read it.
std::string certificateFingerprint(const std::string& certFile);

class TlsConnection {
public:
    TlsConnection(PeerConnection& peer, SSL* ssl) : peer_(peer), ssl_(ssl) {}

    bool send(const std::string& bytes);
    // Exactly n bytes, or what arrived before timeoutMs passed or the peer
    // closed. Appends what it read to `received`.
    std::string readExact(size_t n, int timeoutMs = 5000);
    // Up to and including "\n", or what came before the connection failed.
    std::string readLine();
    // True when the client ended the connection within timeoutMs.
    bool waitClosed(int timeoutMs = 5000);
    // Closes the descriptor without a close notification.
    void close() { peer_.close(); }
    SSL* ssl() const { return ssl_; }
    int fd() const { return peer_.fd(); }

    std::string received;

private:
    PeerConnection& peer_;
    SSL* ssl_;
};

class TlsPeer {
public:
    using Handler = std::function<void(TlsConnection&)>;

    // Serves every connection to address (and a free port) until destroyed.
    TlsPeer(const std::string& certFile, const std::string& keyFile, Handler handler,
            const std::string& address = "127.0.0.1");
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    unsigned short port() const { return peer_->port(); }
    const std::string& address() const { return peer_->address(); }
    bool waitIdle(int timeoutMs = 5000) const { return peer_->waitIdle(timeoutMs); }
    // Connections whose TLS handshake failed.
    int handshakeFailures() const { return handshakeFailures_; }

private:
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
    Handler handler_;
    std::atomic<int> handshakeFailures_{0};
    // Last, so that its handlers are joined before the members above go.
    std::unique_ptr<ScriptedPeer> peer_;
};

}  // namespace lumvo::testsupport

// Client streams of one TCP connection, plain or with TLS.
//
// basic_tcpclientiostream owns a client stream buffer and connects it on
// create(); failures never throw but set badbit (test the stream after
// create(), after each flush and after each read). The plain buffer
// (basic_tcpclientbuffer) connects only; the TLS buffer
// (basic_sslclientbuffer over ssl::basic_sslbuffer) runs the TLS handshake
// right after the connect when asked (tls = true) or later on startSSL().
//
// The TLS client verifies the server: its certificate must chain to an
// authority the platform trusts (or one its context loaded) and be issued for
// the host name the peer address was resolved from (or for the address
// itself when it was given as a dotted quad); the name goes out as SNI.
// A server that fails either check fails the handshake, which leaves the
// stream bad and the socket connected until close(); so does a server that
// says nothing within the receive wait, which bounds every TLS read as well
// (a record that stays incomplete ends the read like a time-out). Once TLS
// is asked for (at construction or by startSSL), no byte goes out plain: a
// failed handshake fails every send, and pending output that cannot go
// through TLS is dropped. close() shuts the TLS connection down before the
// socket closes; create() after close() connects afresh (with a new TLS
// connection). resetSSL() sends what is pending through TLS and then speaks
// plain on the same socket.
#pragma once

#include <openssl/ssl.h>

#include <iostream>
#include <memory>

#include "net/InetSocketAddress.h"
#include "net/SSLContext.h"
#include "net/TcpBuffer.h"

namespace lumvo::ssl {

class basic_sslbuffer : public utils::tcpbuffer {
public:
    basic_sslbuffer(const utils::InetSSLSocketAddress& peer,
                    const utils::InetSSLSocketAddress& local, int getSize, int putSize, bool tls);
    ~basic_sslbuffer() override;

    // The TLS handshake on the connected socket.
    tcpbuffer* start() override;
    bool startSSL() override;
    void resetSSL() override;
    int sendData(const void* data, int length) override;
    int recvData(void* buffer, int size) override;

protected:
    int pendingInput() override;
    int recvIfReady(void* buffer, int size) override;
    bool transportWaits() const override { return tlsOn_; }
    void closeTransport() override;
    tcpbuffer* handshake();

    std::unique_ptr<SSLContext> context_;
    SSL* ssl_ = nullptr;
    bool tlsOn_;
    bool verifyPathsLoaded_ = false;
};

}  // namespace lumvo::ssl

namespace lumvo::utils {

class basic_tcpclientbuffer : public tcpbuffer {
public:
    basic_tcpclientbuffer(const InetSocketAddress& peer, const InetSocketAddress& local,
                          int getSize, int putSize)
        : tcpbuffer(peer, local, getSize, putSize) {}
    InetSocketAddress getHost() override;
    tcpbuffer* start() override;
};

class basic_sslclientbuffer : public ssl::basic_sslbuffer {
public:
    basic_sslclientbuffer(const InetSSLSocketAddress& peer, const InetSSLSocketAddress& local,
                          int getSize, int putSize, bool tls)
        : basic_sslbuffer(peer, local, getSize, putSize, tls) {}
    InetSocketAddress getHost() override;
    tcpbuffer* start() override;
};

class basic_tcpclientiostream : public std::iostream {
public:
    basic_tcpclientiostream(const InetSocketAddress& peer, const InetSocketAddress& local,
                            int getSize, int putSize);
    basic_tcpclientiostream(const InetSSLSocketAddress& peer, const InetSSLSocketAddress& local,
                            int getSize, int putSize, bool tls);
    ~basic_tcpclientiostream() override;

    void create();
    bool init();
    void close();
    bool isConnected() const { return buffer_->isConnected(); }
    int getSocketState() const { return buffer_->getSocketState(); }
    int getSocket() const { return buffer_->getSocket(); }
    void setTimeoutInSeconds(unsigned seconds) { buffer_->setTimeoutInSeconds(seconds); }
    void setTimeoutInuSeconds(unsigned microseconds) {
        buffer_->setTimeoutInuSeconds(microseconds);
    }
    void setConnectTimeoutInSeconds(unsigned seconds) {
        buffer_->setConnectTimeoutInSeconds(seconds);
    }
    void setNoDelay(bool on) { buffer_->setNoDelay(on); }
    const InetSocketAddress& getPeerHost() const { return buffer_->getPeerHost(); }
    InetSocketAddress getHost() { return buffer_->getHost(); }
    bool startSSL() { return buffer_->startSSL(); }
    void resetSSL() { buffer_->resetSSL(); }
    tcpbuffer* buffer() const { return buffer_.get(); }

private:
    std::unique_ptr<tcpbuffer> buffer_;
    bool initialised_ = false;
};

}  // namespace lumvo::utils

// A standard stream buffer of char over one TCP client socket.
//
// The buffer owns the socket and one block that holds its put area (first)
// and its get area. init() creates the socket and binds it to any local
// address; create() is init() followed by the subclass's start(), which
// connects. Every flush sends the whole put area (sync() is 0 or -1, so a
// failed send sets badbit on the stream); before each receive the put area
// is flushed, so a command is on the wire before its answer is awaited, and
// the socket is polled for the receive wait (30 s by default; 0 s and 0 us
// wait without limit), which is also the socket's receive time-out, so that
// no receive inside a subclass's transport waits longer. A time-out or the
// peer's close gives end of file; a failed send or receive also sets the
// socket state to -1, which stays. A read deadline (getMs64 milliseconds, 0
// for none) bounds the waits beyond the per-wait time-out, so that a peer
// that sends a byte now and then cannot stretch a whole reply: once it has
// passed, a read that needs the socket gives end of file at once.
// The subclasses connect within the connect time-out (0: the kernel's own)
// and, when asked, switch Nagle's algorithm off on the new connection.
// Bytes come out as unsigned values, so 0xFF is a character, never EOF.
//
// close() ends the connection and forgets every unread and unsent byte of
// it; after close() the next create() builds a new socket. Sending and
// receiving go through sendData/recvData so that a subclass can put TLS in
// between; sends never raise SIGPIPE. A buffer is used by one thread.
#pragma once

#include <memory>
#include <streambuf>

#include "net/InetSocketAddress.h"

namespace lumvo::utils {

namespace helper {
// True when the socket becomes readable within seconds and microseconds.
bool waitOnSocketSet(const int& socket, int seconds, int microseconds);
}  // namespace helper

class tcpbuffer : public std::streambuf {
public:
    tcpbuffer(const InetSocketAddress& peer, const InetSocketAddress& local, int getSize,
              int putSize);
    ~tcpbuffer() override;
    tcpbuffer(const tcpbuffer&) = delete;
    tcpbuffer& operator=(const tcpbuffer&) = delete;

    bool init();
    tcpbuffer* create();
    // This, or null when there was no open socket or closing it failed.
    tcpbuffer* close();
    bool isConnected() const { return connected_; }
    int getSocket() const { return socket_; }
    int getSocketState() const { return socketState_; }
    const InetSocketAddress& getPeerHost() const { return peer_; }
    void setTimeoutInSeconds(unsigned seconds);
    void setTimeoutInuSeconds(unsigned microseconds);
    long long getTimeout() const { return waitSeconds_ * 1000000LL + waitMicros_; }
    void setReadDeadline(unsigned long long deadlineMs);
    unsigned long long getReadDeadline() const { return readDeadline_; }
    void setConnectTimeoutInSeconds(unsigned seconds) { connectSeconds_ = seconds; }
    unsigned getConnectTimeoutInSeconds() const { return connectSeconds_; }
    void setNoDelay(bool on) { noDelay_ = on; }
    enum RecvReadiness { RECV_POLL_FAILED = 1, RECV_DATA_READY = 2, RECV_NOTHING_WAITING = 3 };
    // Whether a read would find something, without waiting: a RecvReadiness.
    int isRecvReady();
    // Flushes, waits as a read does, then receives what fits behind the
    // unread bytes of the get area; recvData's result, 0 after a time-out.
    int recieve();
    int writeAndCleanupBuffer();

    static bool initSockets();
    static bool closeSockets();

    virtual InetSocketAddress getHost() { return local_; }
    virtual bool startSSL() { return false; }
    virtual void resetSSL() {}
    virtual tcpbuffer* start() = 0;
    virtual int sendData(const void* data, int length);
    virtual int recvData(void* buffer, int size);

protected:
    std::streambuf* setbuf(char* block, std::streamsize length) override;
    int sync() override;
    int_type underflow() override;
    int_type overflow(int_type c) override;

    // Bytes the transport holds already decoded, which no poll of the socket
    // would show.
    virtual int pendingInput() { return 0; }
    // Receives what the socket holds now, without waiting: recvData's result,
    // or nothingYet when it holds nothing (or the transport cannot tell), and
    // the caller waits as before. Data that streams in then costs one
    // receive, not a poll and a receive.
    static constexpr int nothingYet = -2;
    virtual int recvIfReady(void* buffer, int size);
    // Whether a read waits inside the transport, beyond the poll (TLS waits
    // for whole records), so the socket's receive time-out must bound it.
    virtual bool transportWaits() const { return false; }
    // Ends what the transport runs on the socket before the socket closes.
    virtual void closeTransport() {}

    // Ends the transport and closes the descriptor (after a failed connect).
    void closeSocket();
    // Refreshes the local address from the socket; false when it cannot.
    bool refreshLocal();
    bool waitForInput();
    bool readDeadlinePassed() const;
    void resetAreas();
    // Sets the socket's receive time-out to the receive wait (or micros).
    void applyWait();
    void applyWait(long long micros);
    // connect(2) of the socket to the peer within the connect time-out, with
    // the socket options asked for; false (socket closed) on failure.
    bool connectToPeer();

    InetSocketAddress peer_;
    InetSocketAddress local_;
    bool connected_ = false;
    int waitSeconds_ = 30;
    int waitMicros_ = 0;
    int getSize_;
    int putSize_;
    std::unique_ptr<char[]> ownBlock_;
    char* block_;
    bool socketOpen_ = false;
    int socketState_ = 0;
    int socket_ = -1;
    bool initialised_ = false;
    unsigned long long readDeadline_ = 0;
    long long appliedWait_ = -1;  // the socket's receive time-out, -1 unknown
    unsigned connectSeconds_ = 0;
    bool noDelay_ = false;
    bool lastReadFilled_ = false;  // the last receive filled the get area
};

}  // namespace lumvo::utils

// A byte-scripted TCP peer on loopback for what no real server does: short
// literals, stalls, resets, garbage. Each accepted connection runs the
// handler on a thread of its own; the handler reads and writes through a
// PeerConnection and the bytes it received are kept for assertions.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumvo::testsupport {

class PeerConnection {
public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    bool send(const std::string& bytes);
    // Each read returns what arrived (possibly less on time-out or end of
    // data) and appends it to received().
    std::string readUntil(const std::string& delimiter, int timeoutMs = 5000);
    std::string readLine(int timeoutMs = 5000) { return readUntil("\n", timeoutMs); }
    std::string readExact(size_t n, int timeoutMs = 5000);
    // Everything until the peer closes or timeoutMs passes without data.
    std::string readAll(int timeoutMs = 1000);
    // True when the other side has closed (end of data) within timeoutMs.
    bool waitClosed(int timeoutMs = 5000);
    void close();  // orderly close (FIN)
    void reset();  // abortive close (RST)
    int fd() const { return fd_; }
    const std::string& received() const { return received_; }

private:
    bool readSome(int timeoutMs);

    int fd_;
    std::string pending_;   // read from the socket, not yet handed out
    std::string received_;  // every byte handed out
    bool eof_ = false;
};

class ScriptedPeer {
public:
    using Handler = std::function<void(PeerConnection&)>;

    // Listens on address:port (port 0: any free one) and serves every
    // connection with `handler` until destroyed.
    explicit ScriptedPeer(Handler handler, const std::string& address = "127.0.0.1",
                          unsigned short port = 0);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::string& address() const { return address_; }
    unsigned short port() const { return port_; }
    int connections() const { return connections_; }
    // The bytes every finished or running handler received, in order of
    // the connections.
    std::string received() const;
    // Waits until every accepted connection's handler has returned.
    bool waitIdle(int timeoutMs = 5000) const;

private:
    void acceptLoop();

    Handler handler_;
    std::string address_;
    unsigned short port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> running_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A peer that passes every connection through to a real server and keeps
// what the client sent, for tests that check the exact bytes a client writes
// to that server.
class RelayPeer {
public:
    RelayPeer(const std::string& serverAddress, unsigned short serverPort);
    RelayPeer(const RelayPeer&) = delete;
    RelayPeer& operator=(const RelayPeer&) = delete;

    const std::string& address() const { return peer_->address(); }
    unsigned short port() const { return peer_->port(); }
    // The client's bytes so far, of every connection in order of arrival.
    std::string fromClient() const;

private:
    void relay(PeerConnection& client);

    std::string serverAddress_;
    unsigned short serverPort_;
    mutable std::mutex mutex_;
    std::string fromClient_;
    // Last, so that its handlers are joined before the members above go.
    std::unique_ptr<ScriptedPeer> peer_;
};

// For scripted IMAP servers: the first argument of a command line's `rest`
// that is quoted (unescaped) or a "{n+}" literal (read from `connection`,
// whose following line then completes `rest`); empty when there is none.
std::string readNameArgument(PeerConnection& connection, std::string& rest);

}  // namespace lumvo::testsupport

// A TCP relay on loopback that makes a connection to a server look like a
// long link: every byte is handed on `delayMs` milliseconds after it arrived,
// in each direction, in order, with no cap on the rate. The delay is that of
// one way, so a request and its answer take twice it.
//
// Each accepted connection gets its own connection to the server and two
// directions; a direction reads what arrives into a queue of timed chunks
// and writes each chunk out once its time has come. A queue holds at most
// maxQueuedBytes: a reader that finds it full waits, so a side that does not
// read slows the sender through TCP as a full link would, and the relay's
// memory stays bounded. An end of data is handed on (as a half close) after
// the same delay; a failed write closes both sides of that connection.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumvo::testsupport {

class DelayRelay {
public:
    // Enough for the delays the benchmarks use at any rate they reach: 16
    // MiB a direction carry 640 MB/s at 25 ms.
    static constexpr std::size_t maxQueuedBytes = 16u << 20;

    // Listens on listenAddress at a free port.
    DelayRelay(const std::string& serverAddress, unsigned short serverPort, unsigned delayMs,
               const std::string& listenAddress = "127.0.0.1");
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    const std::string& address() const { return address_; }
    unsigned short port() const { return port_; }
    unsigned delayMs() const { return delayMs_; }
    // Connections accepted so far.
    int connections() const { return accepted_; }

private:
    class Link;

    void acceptLoop();

    std::string serverAddress_;
    unsigned short serverPort_;
    unsigned delayMs_;
    std::string address_;
    unsigned short port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::list<std::unique_ptr<Link>> links_;
    std::thread acceptor_;
};

}  // namespace lumvo::testsupport

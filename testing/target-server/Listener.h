// The listening socket of one face: it binds the host and port, accepts on a
// thread of its own and serves every connection on a thread of its own.
// stop() makes stopFd() readable, shuts every open connection down (which
// wakes a session blocked in a read or a write) and joins every thread. The
// listener closes a connection's descriptor once its serve function has
// returned, so that stop() never shuts down a descriptor that was reused.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace lumvo::targetserver {

// Waits on the listening socket until a connection comes or stopFd becomes
// readable: the accepted descriptor (close-on-exec; its address in *peer when
// given), or -1 once stopFd is readable or poll fails.
int acceptUnlessStopped(int listenFd, int stopFd, sockaddr_in* peer = nullptr);

class Listener {
public:
    // `fd` is the connected socket, `peer` its dotted address, `number` the
    // connection's number counted from 1.
    using Serve = std::function<void(int fd, const std::string& peer, int number)>;

    explicit Listener(Serve serve) : serve_(std::move(serve)) {}
    ~Listener() { stop(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // False with `error` set when the address or port cannot be taken.
    bool start(const std::string& host, unsigned short port, std::string& error);
    void stop();
    int stopFd() const { return stopFd_; }

private:
    struct Connection {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void reap(bool all);

    Serve serve_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;  // guards connections_ and each connection's fd
    std::list<Connection> connections_;
    int accepted_ = 0;
};

}  // namespace lumvo::targetserver

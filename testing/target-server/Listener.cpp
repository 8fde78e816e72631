#include "Listener.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lumvo::targetserver {

int acceptUnlessStopped(int listenFd, int stopFd, sockaddr_in* peer) {
    for (;;) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (p[1].revents) return -1;
        if (!(p[0].revents & POLLIN)) continue;
        socklen_t length = sizeof *peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(peer),
                                 peer ? &length : nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
    }
}

bool Listener::start(const std::string& host, unsigned short port, std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        return false;
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (stopFd_ < 0 || listenFd_ < 0 ||
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        error =
            "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        stop();
        return false;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void Listener::acceptLoop() {
    for (;;) {
        sockaddr_in peer{};
        const int fd = acceptUnlessStopped(listenFd_, stopFd_, &peer);
        if (fd < 0) return;
        // Replies are small writes that must not wait for the peer's ACK.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        reap(false);
        std::lock_guard<std::mutex> guard(mutex_);
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.thread = std::thread([this, &c, number = ++accepted_, peerText = std::string(text)] {
            serve_(c.fd, peerText, number);
            std::lock_guard<std::mutex> guard(mutex_);
            ::close(c.fd);
            c.fd = -1;
            c.done = true;
        });
    }
}

void Listener::reap(bool all) {
    std::list<Connection> finished;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all && it->fd >= 0) ::shutdown(it->fd, SHUT_RDWR);
            if (all || it->done) {
                finished.splice(finished.end(), connections_, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) c.thread.join();
}

void Listener::stop() {
    if (stopFd_ >= 0) {
        uint64_t one = 1;
        // Should the write fail, the sessions are shut down below all the same.
        [[maybe_unused]] auto ignored = ::write(stopFd_, &one, sizeof one);
    }
    if (acceptor_.joinable()) acceptor_.join();
    reap(true);
    for (int* fd : {&listenFd_, &stopFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace lumvo::targetserver

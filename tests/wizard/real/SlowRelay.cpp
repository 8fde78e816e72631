/*
 * Accepts clients on one thread and gives each connection two more, one per direction, which copy
 * bytes until either side ends. The pumps only shut sockets down; the descriptors stay in a shared
 * list until the destructor has joined the threads and closes them.
 */
#include "SlowRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>

#include <gtest/gtest.h>

#include "support/Loopback.h"

namespace lumvo::testsupport {
namespace {

// How often the loops look at the stop flag.
constexpr int kPollMs = 50;
// Small pieces, so that a message of a few kilobytes takes several pauses.
constexpr std::size_t kPieceBytes = 1024;

}  // namespace

SlowRelay::SlowRelay(std::string serverAddress, unsigned short serverPort, int pauseMs)
    : serverAddress_(std::move(serverAddress)),
      serverPort_(serverPort),
      pauseMs_(pauseMs),
      address_(reserveLoopbackAddress()) {
    listener_ = listenOn(address_, 16, &port_);
    if (listener_ < 0) return;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

SlowRelay::~SlowRelay() {
    stopping_ = true;
    // Once the acceptor has ended, neither list can grow, so the loops below reach every socket
    // and thread.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Wakes a pump blocked in send, which does not look at the stop flag.
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    // Closing waits for the joins because a freed descriptor number can be reused while a pump
    // still holds it.
    for (int fd : sockets_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

void SlowRelay::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = connectTo(serverAddress_, serverPort_);
        std::lock_guard<std::mutex> guard(mutex_);
        sockets_.push_back(client);
        // The client is already listed, so the destructor closes it even without a server.
        if (server < 0) {
            ::shutdown(client, SHUT_RDWR);
            continue;
        }
        sockets_.push_back(server);
        threads_.emplace_back([this, client, server] { pump(client, server, 0); });
        threads_.emplace_back([this, client, server] { pump(server, client, pauseMs_); });
    }
}

void SlowRelay::pump(int from, int to, int pauseMs) {
    char buffer[kPieceBytes];
    while (!stopping_) {
        pollfd p{from, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready == 0) continue;
        const ssize_t n = ready < 0 ? -1 : ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        // With a pause of 150 ms, 4096 bytes need at least four reads, so at least 600 ms.
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    // The other direction ends as well once either side is gone.
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
}

}  // namespace lumvo::testsupport

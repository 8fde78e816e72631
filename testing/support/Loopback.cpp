/*
 * Picks loopback addresses and ports and opens plain IPv4 TCP sockets on them. An address is
 * claimed by locking a file named after it; a port is found by binding to port 0 and reading back
 * what the kernel chose. UnansweredListener combines the two: it claims an address, listens there,
 * then fills the accept queue with connections that it does not accept. Sockets returned by
 * connectTo and listenOn belong to the caller, who has to close them.
 */
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace lumvo::testsupport {

std::string reserveLoopbackAddress() {
    const char* dir = "/tmp/lumvo-loopback";
    ::mkdir(dir, 01777);
    // Start at a spot derived from the pid so parallel processes rarely
    // contend for the same lock file.
    const unsigned span = 250 * 250;
    unsigned start = static_cast<unsigned>(::getpid()) % span;
    for (unsigned i = 0; i < span; ++i) {
        unsigned slot = (start + i) % span;
        std::string address =
            "127.0." + std::to_string(1 + slot / 250) + "." + std::to_string(1 + slot % 250);
        std::string lock = std::string(dir) + "/" + address;
        // Each call opens the file anew, and flock conflicts between separate opens even within
        // one process, so a second call moves on to another address. O_CLOEXEC keeps a program
        // started by the test from inheriting the lock and holding it after this process ends.
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return address;  // fd stays open: held until exit
        ::close(fd);
    }
    return "127.0.0.1";
}

unsigned short freePort(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    // sin_port is still 0, which asks bind for a free port. If bind fails, 0 is returned.
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ::close(fd);
    return port;
}

int connectTo(const std::string& address, unsigned short port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Parsed before the socket is made, so a malformed address returns with nothing to close.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool waitForPort(const std::string& address, unsigned short port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline is read before each attempt, so a timeout of 0 makes none.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = connectTo(address, port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int listenOn(const std::string& address, int backlog, unsigned short* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    socklen_t length = sizeof sa;
    // The steps run left to right and stop at the first failure. *port is written only when all
    // have succeeded.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        ADD_FAILURE() << "cannot listen on " << address;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

UnansweredListener::UnansweredListener() : address_(reserveLoopbackAddress()) {
    listener_ = listenOn(address_, 0, &port_);
    if (listener_ < 0) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    // A backlog of 0 takes one connection; a few more make sure the queue is
    // full whatever the kernel rounds the backlog to.
    constexpr int kFillers = 8;
    for (int i = 0; i < kFillers; ++i) {
        // Non-blocking, because a blocking connect would hang here once the queue is full. The
        // result is not checked: connects that are still pending are expected, and the descriptors
        // are kept open until the destructor.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers_.push_back(fd);
    }
    // Until the handshakes of the fillers that fit have completed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

UnansweredListener::~UnansweredListener() {
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

}  // namespace lumvo::testsupport

#include "net/SocketFunctions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

#include "core/Exception.h"
#include "core/KTime.h"

namespace lumvo::utils {

int selectSock(int fd, bool read, int ms) {
    // poll skips a negative descriptor and would report the wait as a
    // time-out; there is nothing to wait on.
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    short wanted = read ? POLLIN : POLLOUT;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        pollfd entry{fd, wanted, 0};
        int rc = ::poll(&entry, 1, ms);
        if (rc < 0 && errno == EINTR) {
            if (ms >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            continue;
        }
        if (rc <= 0) return rc;
        return (entry.revents & wanted) ? rc : -1;
    }
}

bool FD_SET_s(int fd, KFdSet* set) {
    if (fd < 0 || fd >= KFdSet::kSize) return false;
    set->words[fd / 32] |= std::uint32_t{1} << (fd % 32);
    return true;
}

void FD_SET_safer(int fd, KFdSet* set) {
    if (!FD_SET_s(fd, set)) throw Exception("Too many open sockets/file descriptors.");
}

bool sockListenIp4(int& fd, unsigned int address, unsigned short port, unsigned short* boundPort,
                   int backlog) {
    int one = 1;
    // A fixed port on the any-address must not be held by an IPv6 server
    // either, or IPv6 clients would reach that one. A host without IPv6
    // has nobody to collide with, and a single IPv4 address cannot.
    if (port != 0 && address == htonl(INADDR_ANY)) {
        int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0 && errno != EAFNOSUPPORT) return false;
        if (probe >= 0) {
            ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ::setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            sockaddr_in6 any6{};
            any6.sin6_family = AF_INET6;
            any6.sin6_addr = in6addr_any;
            any6.sin6_port = htons(port);
            int rc = ::bind(probe, reinterpret_cast<sockaddr*>(&any6), sizeof any6);
            int error = errno;
            ::close(probe);
            if (rc != 0 && error != EADDRNOTAVAIL) return false;
        }
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        fd = -1;
        return false;
    }
    if (boundPort) {
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            *boundPort = ntohs(local.sin_port);
    }
    return true;
}

namespace {

// Waits for a connect under way: 0, or the errno of its failure.
int awaitConnect(int fd, int timeoutMs) {
    const unsigned long long deadline =
        timeoutMs < 0 ? 0 : tiny::getMs64() + static_cast<unsigned long long>(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const unsigned long long now = tiny::getMs64();
            if (now >= deadline) return ETIMEDOUT;
            wait = static_cast<int>(deadline - now);
        }
        pollfd entry{fd, POLLOUT, 0};
        const int rc = ::poll(&entry, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return errno;
        if (rc == 0) return ETIMEDOUT;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

}  // namespace

int connectWithDeadline(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    if (fd < 0) return EBADF;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    const bool wasBlocking = (flags & O_NONBLOCK) == 0;
    if (timeoutMs >= 0 && wasBlocking && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int error = ::connect(fd, address, length) == 0 ? 0 : errno;
    // EINTR leaves the connect running, as EINPROGRESS does.
    if (error == EINPROGRESS || error == EINTR) error = awaitConnect(fd, timeoutMs);
    if (timeoutMs >= 0 && wasBlocking && ::fcntl(fd, F_SETFL, flags) < 0 && error == 0)
        error = errno;
    return error;
}

bool setTcpNoDelay(int fd) {
    int on = 1;
    return fd >= 0 && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            ::signal(SIGPIPE, SIG_IGN);
    });
}

}  // namespace lumvo::utils

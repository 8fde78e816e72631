/*
 * Runs a TCP peer whose behaviour a test gives as a function. One thread accepts connections and
 * starts a worker for each, which wraps the descriptor in a PeerConnection and calls the handler.
 * Bytes go from the socket to pending_ and on to received_ as the reads hand them out; the worker
 * stores them with the peer once the handler has returned. A mutex guards that store, while
 * atomics carry the stop flag and the counts. The relay is such a handler too, passing bytes to
 * and from a real server.
 */
#include "support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "support/Loopback.h"

namespace lumvo::testsupport {

PeerConnection::~PeerConnection() {
    close();
}

// Loops because the kernel may take only part of the bytes. MSG_NOSIGNAL gives false on a closed
// peer, where SIGPIPE would end the test process.
bool PeerConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

// False covers a time-out, end of data and an error alike. Only the last two, as recv reports
// them, set eof_, which stops further reads.
bool PeerConnection::readSome(int timeoutMs) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
}

// Searches pending_ first, so lines that arrived together are handed out one per call: of "a\nb"
// the first line is "a\n" and "b" stays. On time-out or end of data all that is pending is
// returned, recognisable by the missing delimiter.
std::string PeerConnection::readUntil(const std::string& delimiter, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t at;
    while ((at = pending_.find(delimiter)) == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        // The check on left comes first because poll takes a negative time-out as no limit.
        if (left <= 0 || !readSome(left)) {
            std::string out;
            out.swap(pending_);
            received_ += out;
            return out;
        }
    }
    std::string out = pending_.substr(0, at + delimiter.size());
    pending_.erase(0, at + delimiter.size());
    received_ += out;
    return out;
}

std::string PeerConnection::readExact(size_t n, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending_.size() < n) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0 || !readSome(left)) break;
    }
    std::string out = pending_.substr(0, std::min(n, pending_.size()));
    pending_.erase(0, out.size());
    received_ += out;
    return out;
}

// The time-out starts anew with each read, so a peer that keeps sending prolongs the call.
std::string PeerConnection::readAll(int timeoutMs) {
    while (readSome(timeoutMs)) {
    }
    std::string out;
    out.swap(pending_);
    received_ += out;
    return out;
}

// Must read to notice the close, which comes after the data before it. On success that data goes
// to received_ unreturned; on time-out it stays pending.
bool PeerConnection::waitClosed(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!eof_) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) return false;
        readSome(left);
    }
    received_ += pending_;
    pending_.clear();
    return true;
}

void PeerConnection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Lets the destructor follow a handler's own close without closing a descriptor number
        // reused since.
        fd_ = -1;
    }
}

void PeerConnection::reset() {
    if (fd_ >= 0) {
        // Linger on with zero seconds makes close discard unsent data and send RST.
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
}

ScriptedPeer::ScriptedPeer(Handler handler, const std::string& address, unsigned short port)
    : handler_(std::move(handler)), address_(address) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        ADD_FAILURE() << "scripted peer cannot listen on " << address << ":" << port;
        return;
    }
    socklen_t len = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first, as it alone adds to workers_, and the descriptor is closed last,
// so that no poll meets a reused number. Handlers are waited for, not interrupted.
ScriptedPeer::~ScriptedPeer() {
    stopping_ = true;
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& worker : workers_) worker.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void ScriptedPeer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        size_t index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The slot is taken at accept, so received() follows connection order whichever
            // handler ends first.
            index = received_.size();
            received_.emplace_back();
        }
        ++connections_;
        // Counted before the thread exists, so waitIdle() cannot miss a worker that is still
        // starting.
        ++running_;
        workers_.emplace_back([this, fd, index] {
            PeerConnection connection(fd);
            handler_(connection);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_[index] = connection.received();
            }
            --running_;
        });
    }
}

std::string ScriptedPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& part : received_) all += part;
    return all;
}

bool ScriptedPeer::waitIdle(int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running_ > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

RelayPeer::RelayPeer(const std::string& serverAddress, unsigned short serverPort)
    : serverAddress_(serverAddress),
      serverPort_(serverPort),
      peer_(std::make_unique<ScriptedPeer>([this](PeerConnection& c) { relay(c); })) {}

std::string RelayPeer::fromClient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fromClient_;
}

void RelayPeer::relay(PeerConnection& client) {
    const int server = connectTo(serverAddress_, serverPort_);
    if (server < 0) {
        ADD_FAILURE() << "relay cannot reach " << serverAddress_ << ":" << serverPort_;
        return;
    }
    constexpr int kIdleMs = 10000;  // a test's whole exchange fits well within it
    pollfd ends[2] = {{client.fd(), POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[65536];
    // Each round serves one end, the client first; poll reports the other's waiting data again.
    // Silence, end of data or a failed write ends both directions.
    while (::poll(ends, 2, kIdleMs) > 0) {
        const int from = (ends[0].revents & (POLLIN | POLLHUP | POLLERR)) ? 0 : 1;
        const ssize_t n = ::recv(ends[from].fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (from == 0) {
            // Kept before forwarding, so a test that sees the server's answer finds these bytes in
            // fromClient().
            std::lock_guard<std::mutex> lock(mutex_);
            fromClient_.append(buffer, static_cast<size_t>(n));
        }
        if (::send(ends[1 - from].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::close(server);
}

std::string readNameArgument(PeerConnection& connection, std::string& rest) {
    std::string name;
    const std::size_t brace = rest.rfind('{');
    if (brace != std::string::npos && rest.find("+}\r\n", brace) != std::string::npos) {
        // stoul stops at the plus sign. For "SELECT {5+}" five bytes become the name, and rest
        // becomes "SELECT " plus the line that follows them.
        name = connection.readExact(std::stoul(rest.substr(brace + 1)));
        rest = rest.substr(0, brace) + connection.readLine();
    } else if (rest.find('"') != std::string::npos) {
        for (std::size_t i = rest.find('"') + 1; i < rest.size() && rest[i] != '"'; ++i) {
            if (rest[i] == '\\') ++i;
            name += rest[i];
        }
    }
    return name;
}

}  // namespace lumvo::testsupport

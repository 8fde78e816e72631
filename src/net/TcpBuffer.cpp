#include "net/TcpBuffer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/KTime.h"
#include "core/SocketFunctions.h"
#include "net/SocketFunctions.h"

namespace lumvo::utils {
namespace {

int clampToInt(unsigned value) {
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

bool helper::waitOnSocketSet(const int& socket, int seconds, int microseconds) {
    long long ms = microseconds / 1000 + seconds * 1000LL;
    if (ms > INT_MAX) ms = INT_MAX;
    if (ms < 0) ms = 0;
    return selectSock(socket, true, static_cast<int>(ms)) == 1;
}

tcpbuffer::tcpbuffer(const InetSocketAddress& peer, const InetSocketAddress& local, int getSize,
                     int putSize)
    : peer_(peer),
      local_(local),
      getSize_(getSize > 0 ? getSize : 0),
      putSize_(putSize > 0 ? putSize : 0),
      ownBlock_(new char[static_cast<size_t>(getSize_) + static_cast<size_t>(putSize_) + 1]()),
      block_(ownBlock_.get()) {
    resetAreas();
}

tcpbuffer::~tcpbuffer() {
    if (connected_) {
        connected_ = false;
        initialised_ = false;
        // A subclass that speaks TLS has emptied the put area by now, so this
        // is the plain send of a plain connection.
        writeAndCleanupBuffer();
    }
    if (socketOpen_) ::closesocket(socket_);
}

void tcpbuffer::resetAreas() {
    lastReadFilled_ = false;
    setp(block_, block_ + putSize_);
    char* get = block_ + putSize_;
    setg(get, get, get);
}

bool tcpbuffer::init() {
    if (initialised_ && socket_ >= 0) return true;
    if (socketOpen_) closeSocket();
    // Nothing of an earlier connection may reach or leave this one.
    resetAreas();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ignoreSigpipe();
    socket_ = fd;
    socketOpen_ = true;
    appliedWait_ = -1;
    applyWait();
    local_.clear();
    if (::bind(fd, local_.getSockAddr(), local_.getSockAddrLength()) != 0) {
        std::perror("");
        closeSocket();
        return false;
    }
    initialised_ = true;
    return true;
}

tcpbuffer* tcpbuffer::create() {
    return init() ? start() : nullptr;
}

void tcpbuffer::closeSocket() {
    // A TLS connection must not outlive its descriptor: the number may be
    // reused by another socket at once.
    closeTransport();
    if (socketOpen_) ::closesocket(socket_);
    socket_ = -1;
    socketOpen_ = false;
}

tcpbuffer* tcpbuffer::close() {
    initialised_ = false;
    if (connected_) {
        connected_ = false;
        sync();
    }
    closeTransport();
    resetAreas();
    if (!socketOpen_) return nullptr;
    // The descriptor is gone even when close reports an error; keeping it
    // would close someone else's socket later.
    int rc = ::closesocket(socket_);
    socket_ = -1;
    socketOpen_ = false;
    return rc == 0 ? this : nullptr;
}

bool tcpbuffer::refreshLocal() {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    local_ =
        InetSocketAddress(Inet4Address(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port));
    return true;
}

void tcpbuffer::setTimeoutInSeconds(unsigned seconds) {
    waitSeconds_ = clampToInt(seconds);
    applyWait();
}

void tcpbuffer::setTimeoutInuSeconds(unsigned microseconds) {
    waitMicros_ = clampToInt(microseconds);
    applyWait();
}

// The poll before a receive cannot see inside a TLS read or handshake, which
// wait for a whole record on their own: the socket's receive time-out bounds
// those by the same wait (0 leaves receives blocking, as the wait does).
void tcpbuffer::applyWait() {
    applyWait(getTimeout());
}

void tcpbuffer::applyWait(long long micros) {
    if (socket_ < 0 || micros == appliedWait_) return;
    appliedWait_ = micros;
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(micros / 1000000);
    wait.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

void tcpbuffer::setReadDeadline(unsigned long long deadlineMs) {
    readDeadline_ = deadlineMs;
    if (deadlineMs == 0) applyWait();
}

int tcpbuffer::isRecvReady() {
    switch (selectSock(socket_, true, 0)) {
        case 1:
            return RECV_DATA_READY;
        case 0:
            return RECV_NOTHING_WAITING;
        default:
            return RECV_POLL_FAILED;
    }
}

bool tcpbuffer::waitForInput() {
    if (pendingInput() > 0) return true;
    if (readDeadline_ == 0) {
        if (getTimeout() == 0) return true;
        return helper::waitOnSocketSet(socket_, waitSeconds_, waitMicros_);
    }
    const unsigned long long now = tiny::getMs64();
    if (now >= readDeadline_) return false;
    long long micros = static_cast<long long>(readDeadline_ - now) * 1000;
    if (getTimeout() != 0 && getTimeout() < micros) micros = getTimeout();
    if (transportWaits()) applyWait(micros);
    return helper::waitOnSocketSet(socket_, static_cast<int>(micros / 1000000),
                                   static_cast<int>(micros % 1000000));
}

bool tcpbuffer::readDeadlinePassed() const {
    return readDeadline_ != 0 && tiny::getMs64() >= readDeadline_;
}

bool tcpbuffer::connectToPeer() {
    const int timeoutMs = connectSeconds_ == 0 ? -1
                          : connectSeconds_ > INT_MAX / 1000
                              ? INT_MAX
                              : static_cast<int>(connectSeconds_) * 1000;
    const int error =
        connectWithDeadline(socket_, peer_.getSockAddr(), peer_.getSockAddrLength(), timeoutMs);
    if (error != 0) {
        closeSocket();
        errno = error;
        return false;
    }
    if (noDelay_) setTcpNoDelay(socket_);
    return true;
}

int tcpbuffer::recieve() {
    if (socket_ < 0) return -1;
    sync();
    if (!waitForInput()) return 0;
    // Unread bytes stay in front of the new ones.
    char* get = block_ + putSize_;
    std::streamsize unread = egptr() - gptr();
    if (unread > 0 && gptr() != get) std::memmove(get, gptr(), static_cast<size_t>(unread));
    setg(get, get, get + unread);
    int room = getSize_ - static_cast<int>(unread);
    if (room <= 0) return 0;
    int n = recvData(get + unread, room);
    if (n < 0) socketState_ = -1;
    if (n > 0) setg(get, get, get + unread + n);
    return n;
}

int tcpbuffer::writeAndCleanupBuffer() {
    if (socket_ < 0) return -1;
    char* next = pbase();
    while (next < pptr()) {
        int n = sendData(next, static_cast<int>(pptr() - next));
        if (n <= 0) {
            if (n < 0) socketState_ = -1;
            // Keep only the unsent tail, so that a retry sends nothing twice.
            std::streamsize left = pptr() - next;
            std::memmove(pbase(), next, static_cast<size_t>(left));
            setp(pbase(), epptr());
            pbump(static_cast<int>(left));
            return -1;
        }
        next += n;
    }
    setp(pbase(), epptr());
    return 0;
}

bool tcpbuffer::initSockets() {
    ignoreSigpipe();
    return true;
}

bool tcpbuffer::closeSockets() {
    return true;
}

int tcpbuffer::sendData(const void* data, int length) {
    ssize_t n;
    do {
        n = ::send(socket_, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int tcpbuffer::recvData(void* buffer, int size) {
    ssize_t n;
    do {
        n = ::recv(socket_, buffer, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int tcpbuffer::recvIfReady(void* buffer, int size) {
    ssize_t n;
    do {
        n = ::recv(socket_, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return nothingYet;
    return static_cast<int>(n);
}

std::streambuf* tcpbuffer::setbuf(char* block, std::streamsize length) {
    if (!block || length <= 0) return this;
    if (length < static_cast<std::streamsize>(getSize_) + putSize_) return nullptr;
    block_ = block;
    resetAreas();
    return this;
}

int tcpbuffer::sync() {
    return writeAndCleanupBuffer();
}

tcpbuffer::int_type tcpbuffer::underflow() {
    if (socket_ < 0) return traits_type::eof();
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    sync();
    char* get = block_ + putSize_;
    // Straight to the socket only while data streams in (the last receive
    // filled the area): the reply to a request has mostly not arrived yet,
    // and a receive would find nothing. A passed deadline ends the read even
    // when bytes wait, as the wait does.
    int n = lastReadFilled_ && !readDeadlinePassed() ? recvIfReady(get, getSize_) : nothingYet;
    if (n == nothingYet) {
        if (!waitForInput()) return traits_type::eof();
        n = recvData(get, getSize_);
    }
    lastReadFilled_ = n == getSize_;
    if (n <= 0) {
        if (n < 0) socketState_ = -1;
        setg(get, get, get);
        return traits_type::eof();
    }
    setg(get, get, get + n);
    return traits_type::to_int_type(*get);
}

tcpbuffer::int_type tcpbuffer::overflow(int_type c) {
    if (writeAndCleanupBuffer() == -1) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    if (putSize_ == 0) return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return 0;
}

}  // namespace lumvo::utils

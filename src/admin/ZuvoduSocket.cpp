/*
 * Moves whole buffers over a TLS socket by repeating partial transfers until the length is used up
 * or one fails. contextSet_ gates the reads, writes and flushes, so doSetSslContext has to succeed
 * first. open_ records whether the destructor still has a descriptor to close.
 */
#include "admin/ZuvoduSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <cstdint>
#include <cstring>

#include "core/SocketFunctions.h"
#include "net/SocketFunctions.h"

namespace lumvo::zuvodu {

ZuvoduSocket::ZuvoduSocket(tiny::PeriodGuard* guard) : socket_(guard) {}

ZuvoduSocket::~ZuvoduSocket() {
    if (open_) {
        socket_.close();
        open_ = false;
    }
}

bool ZuvoduSocket::doSetSslContext(ssl::SSLContext* context) {
    if (!context || !context->context()) return false;
    contextSet_ = socket_.init(context);
    return contextSet_;
}

void ZuvoduSocket::doInit() {
    int on = 1;
    socket_.setSockOpt(SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), sizeof on);
    utils::setTcpNoDelay(socket_.getSocket());
}

bool ZuvoduSocket::open(int descriptor) {
    open_ = socket_.open(descriptor, ssl::KSslSocket::SslModeNone);
    return open_;
}

bool ZuvoduSocket::doOpen() {
    // pending_ is cleared before the attempt, so a descriptor is handed over once; a second doOpen
    // without useSocket tries -1.
    const int descriptor = pending_;
    pending_ = -1;
    return open(descriptor);
}

bool ZuvoduSocket::doClose() {
    socket_.close();
    open_ = false;
    return true;
}

bool ZuvoduSocket::doSetTimeouts(int readSeconds, int writeSeconds) {
    const int fd = socket_.getSocket();
    tiny::setSockTimeout(fd, SO_RCVTIMEO, (readSeconds * 1000 + 999) / 1000);
    return tiny::setSockTimeout(fd, SO_SNDTIMEO, (writeSeconds * 1000 + 999) / 1000) == 0;
}

bool ZuvoduSocket::write(const void* data, unsigned long length) {
    if (!contextSet_) return false;
    const char* at = static_cast<const char*>(data);
    // If 10 bytes are asked for and 4 are taken, the next pass offers the other 6. After a failure
    // part of the data may already be gone, so the call cannot simply be repeated.
    while (length > 0) {
        const unsigned long taken = socket_.write(at, length);
        if (taken == 0) return false;
        at += taken;
        length -= taken;
    }
    return true;
}

bool ZuvoduSocket::read(char* buffer, unsigned long length) {
    return read(buffer, length, 0);
}

bool ZuvoduSocket::read(char* buffer, unsigned long length, unsigned long long deadline) {
    if (!contextSet_ || socket_.flush() != 0) return false;
    socket_.setReadDeadline(deadline);
    bool whole = true;
    while (length > 0) {
        const unsigned long got = socket_.read(buffer, length);
        if (got == 0) {
            // Leaves the loop instead of returning, so that the deadline is cleared below on
            // failure too; otherwise it would still apply to the next read.
            whole = false;
            break;
        }
        buffer += got;
        length -= got;
    }
    socket_.setReadDeadline(0);
    return whole;
}

bool ZuvoduSocket::flush() {
    return contextSet_ && socket_.flush() == 0;
}

bool ZuvoduClientSocket::open(int descriptor) {
    return ZuvoduSocket::open(descriptor) && tlsSocket().connect();
}

}  // namespace lumvo::zuvodu

// Socket helpers shared by the stream buffers and the TLS sockets.
//
// selectSock waits for one descriptor to become readable or writable
// (through poll, so any descriptor number works): 1 when ready, 0 on
// time-out, -1 at once for a negative descriptor, and -1 when the poll fails
// or the descriptor is ready without the wanted event (only hung up or in
// error). A negative ms waits without limit.
//
// KFdSet is a descriptor set of 4096 entries (0 to 4095), four times the C
// library's fd_set, which must never be indexed beyond its 1024 entries.
// FD_SET_s refuses larger (or negative) descriptors with false; FD_SET_safer
// throws lumvo::utils::Exception for them.
//
// sockListenIp4 opens a listening IPv4 TCP socket on address (network byte
// order) and port (host order, 0 for any) and reports the bound port.
//
// connectWithDeadline connects the socket fd to address, giving up after
// timeoutMs (negative: no deadline of its own, the kernel's): 0, or the
// errno of the failure, ETIMEDOUT once the deadline has passed. A host that
// drops the connection request must not hold the caller for the minutes the
// kernel would wait. An interrupted connect is seen through to its end, and
// the descriptor's blocking mode is as it was before.
//
// setTcpNoDelay switches Nagle's algorithm off (TCP_NODELAY): a small write then
// leaves at once instead of waiting for the acknowledgement of the previous
// one, which a peer's delayed ACK stretches to about 40 ms.
//
// ignoreSigpipe sets SIGPIPE to be ignored, once per process, unless the
// program installed a handler of its own: a peer that resets a connection
// must fail the write, not kill the process (the TLS library writes with
// write(2), which cannot be told not to signal).
#pragma once

#include <sys/socket.h>

#include <cstdint>

namespace lumvo::utils {

int selectSock(int fd, bool read, int ms);

struct KFdSet {
    static constexpr int kSize = 4096;
    std::uint32_t words[kSize / 32] = {};
};

bool FD_SET_s(int fd, KFdSet* set);
void FD_SET_safer(int fd, KFdSet* set);

bool sockListenIp4(int& fd, unsigned int address, unsigned short port, unsigned short* boundPort,
                   int backlog);

int connectWithDeadline(int fd, const sockaddr* address, socklen_t length, int timeoutMs);
bool setTcpNoDelay(int fd);

void ignoreSigpipe();

}  // namespace lumvo::utils

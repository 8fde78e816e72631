// Loopback addresses and ports for tests. Only 127.0.0.0/8 is ever used.
#pragma once

#include <string>
#include <vector>

namespace lumvo::testsupport {

// A 127.0.x.y address (never 127.0.0.1) reserved for this process until it
// ends, through a lock file, so that tests running in parallel can each bind
// the fixed ports 143 and 44337 on an address of their own.
std::string reserveLoopbackAddress();

// A TCP port that was free on `address` a moment ago.
unsigned short freePort(const std::string& address = "127.0.0.1");

// A TCP listener on address at a free port (stored in *port) with the given
// backlog, or -1 (a test failure says why).
int listenOn(const std::string& address, int backlog, unsigned short* port);

// A TCP socket connected to address:port (blocking), or -1.
int connectTo(const std::string& address, unsigned short port);

// True once a TCP connection to address:port succeeds within timeoutMs.
bool waitForPort(const std::string& address, unsigned short port, int timeoutMs = 10000);

// A listener on a loopback address of its own whose accept queue is full and
// never served, so that further connection attempts hang as toward a host
// that drops them.
class UnansweredListener {
public:
    UnansweredListener();
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;

    const std::string& address() const { return address_; }
    unsigned short port() const { return port_; }

private:
    std::string address_;
    unsigned short port_ = 0;
    int listener_ = -1;
    std::vector<int> fillers_;
};

}  // namespace lumvo::testsupport

// A TCP relay on a loopback address of its own that passes what a server
// sends on to the client only after a pause for each piece it reads, so
// that a copy from that server takes seconds instead of milliseconds. What
// the client sends goes through at once. The destructor closes every
// connection and joins the relay's threads.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumvo::testsupport {

class SlowRelay {
public:
    SlowRelay(std::string serverAddress, unsigned short serverPort, int pauseMs);
    ~SlowRelay();
    SlowRelay(const SlowRelay&) = delete;
    SlowRelay& operator=(const SlowRelay&) = delete;

    // "address:port", as the source-server page takes it.
    std::string hostText() const { return address_ + ":" + std::to_string(port_); }

private:
    void acceptLoop();
    void pump(int from, int to, int pauseMs);

    std::string serverAddress_;
    unsigned short serverPort_;
    int pauseMs_;
    std::string address_;
    unsigned short port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace lumvo::testsupport

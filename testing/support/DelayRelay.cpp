/*
 * Relays TCP connections to a server and passes data on after a fixed delay in both directions. An
 * accept thread pairs a client with a new server connection in a Link, where for each direction a
 * reader stamps chunks with a due time and queues them and a writer sends them when due. The queue
 * is bounded, so a slow receiver holds back the reader. An end of data travels through the queue
 * like other chunks, while a failed send or the destructor breaks both directions at once.
 */
#include "support/DelayRelay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "support/Loopback.h"

namespace lumvo::testsupport {

using Clock = std::chrono::steady_clock;

// One relayed connection: the client's socket, the server's, and a direction
// each way, each with a thread that reads and one that writes.
class DelayRelay::Link {
public:
    Link(int client, int server, unsigned delayMs)
        : client_(client), server_(server), delay_(std::chrono::milliseconds(delayMs)) {
        up_.from = down_.to = client;
        up_.to = down_.from = server;
        for (Direction* d : {&up_, &down_}) {
            d->reader = std::thread([this, d] { read(*d); });
            d->writer = std::thread([this, d] { write(*d); });
        }
    }

    ~Link() {
        // Break, join, then close: a descriptor closed earlier could be reused while a thread
        // still reads or writes its number.
        breakBoth();
        for (Direction* d : {&up_, &down_}) {
            d->reader.join();
            d->writer.join();
        }
        ::close(client_);
        ::close(server_);
    }

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Two readers and two writers each add one as they leave, so at 4 the joins no longer wait for
    // relaying.
    bool finished() const { return ended_ == 4; }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the end of data
    };
    struct Direction {
        int from = -1;
        int to = -1;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Chunk> queue;
        std::size_t queued = 0;
        bool broken = false;
        std::thread reader;
        std::thread writer;
    };

    void read(Direction& d) {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(d.mutex);
                // Checked before a read, so the queue may pass the limit by up to one buffer of 64
                // KiB.
                d.changed.wait(lock, [&] { return d.queued < maxQueuedBytes || d.broken; });
                if (d.broken) break;
            }
            ssize_t n;
            do {
                n = ::recv(d.from, &buffer[0], buffer.size(), 0);
            } while (n < 0 && errno == EINTR);
            // Stamped when the data arrive, so delays overlap: at 100 ms, chunks read at 0 and 10
            // ms go out at 100 and 110, not 200. Due times never decrease along the queue, so the
            // front is always next.
            const Clock::time_point due = Clock::now() + delay_;
            std::lock_guard<std::mutex> lock(d.mutex);
            // A receive error queues the same empty chunk as an end of data, after the bytes
            // already waiting.
            d.queue.push_back({due, n > 0 ? buffer.substr(0, static_cast<std::size_t>(n)) : ""});
            d.queued += d.queue.back().bytes.size();
            d.changed.notify_all();
            if (n <= 0) break;
        }
        ++ended_;
    }

    void write(Direction& d) {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(d.mutex);
                d.changed.wait(lock, [&] { return !d.queue.empty() || d.broken; });
                // The queue can be empty here only when the link is broken; the current time then
                // just avoids reading a missing front.
                const Clock::time_point due = d.queue.empty() ? Clock::now() : d.queue.front().due;
                // Only a break ends this wait early; the notify for a newly queued chunk must not
                // send the front before it is due.
                d.changed.wait_until(lock, due, [&] { return d.broken; });
                if (d.broken) break;
                chunk = std::move(d.queue.front());
                d.queue.pop_front();
                d.queued -= chunk.bytes.size();
                d.changed.notify_all();
            }
            // Closes just the sending side, so the opposite direction can still deliver its data.
            if (chunk.bytes.empty()) {
                ::shutdown(d.to, SHUT_WR);
                break;
            }
            if (!sendAll(d.to, chunk.bytes)) {
                // Called with no direction's mutex held, as breakBoth locks both.
                breakBoth();
                break;
            }
        }
        ++ended_;
    }

    static bool sendAll(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that could end the process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Ends every thread of the link: blocked reads and writes return once
    // the sockets are shut down.
    void breakBoth() {
        for (Direction* d : {&up_, &down_}) {
            // Set under the mutex, so a thread about to sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(d->mutex);
            d->broken = true;
            d->changed.notify_all();
        }
        ::shutdown(client_, SHUT_RDWR);
        ::shutdown(server_, SHUT_RDWR);
    }

    int client_;
    int server_;
    Clock::duration delay_;
    Direction up_;    // client to server
    Direction down_;  // server to client
    std::atomic<int> ended_{0};
};

namespace {

// Chunks go out as they come due; Nagle's algorithm would hold small ones
// back for the acknowledgement of the one before.
void noDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

DelayRelay::DelayRelay(const std::string& serverAddress, unsigned short serverPort,
                       unsigned delayMs, const std::string& listenAddress)
    : serverAddress_(serverAddress),
      serverPort_(serverPort),
      delayMs_(delayMs),
      address_(listenAddress) {
    listenFd_ = listenOn(address_, 64, &port_);
    // Without a listening socket no thread starts, and the destructor skips both the join and the
    // close.
    if (listenFd_ >= 0) acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayRelay::~DelayRelay() {
    stopping_ = true;
    // Joined before the links are cleared, so no new link can be added afterwards.
    if (acceptor_.joinable()) acceptor_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    std::lock_guard<std::mutex> lock(mutex_);
    links_.clear();
}

void DelayRelay::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Wakes at least every 100 ms to look at stopping_, as nothing else interrupts the wait.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = connectTo(serverAddress_, serverPort_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        noDelay(client);
        noDelay(server);
        // Counts only clients for which the server could be reached.
        ++accepted_;
        std::lock_guard<std::mutex> lock(mutex_);
        // Finished links are swept when the next connection is added; until then they keep their
        // sockets open.
        links_.remove_if([](const std::unique_ptr<Link>& l) { return l->finished(); });
        links_.push_back(std::make_unique<Link>(client, server, delayMs_));
    }
}

}  // namespace lumvo::testsupport

#include "StateService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ControlSocket.h"
#include "Listener.h"

namespace lumvo::targetserver {
namespace {

// Requests are one short line; anything longer is not a client of ours.
constexpr size_t kMaxRequest = 256;

void sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

bool StateService::start(std::string& error) {
    std::string path = socketPath();
    ControlSocketAddress address(store_.dataDir());
    if (!address.valid()) {
        error = "cannot address a socket in the data folder: " + path;
        return false;
    }
    ::unlink(path.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listenFd_, address.get(), address.size()) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void StateService::serve() {
    for (;;) {
        const int fd = acceptUnlessStopped(listenFd_, stopFd_);
        if (fd < 0) return;
        std::string request;
        char c;
        pollfd in{fd, POLLIN, 0};
        while (request.size() < kMaxRequest && ::poll(&in, 1, 5000) > 0 &&
               ::recv(fd, &c, 1, 0) == 1 && c != '\n') {
            request.push_back(c);
        }
        if (!request.empty() && request.back() == '\r') request.pop_back();
        if (request == "state") {
            std::ostringstream out;
            store_.writeState(out);
            sendAll(fd, out.str());
        } else {
            sendAll(fd, "{\"error\":\"unknown request\"}");
        }
        ::close(fd);
    }
}

void StateService::stop() {
    if (stopFd_ >= 0) {
        uint64_t one = 1;
        if (::write(stopFd_, &one, sizeof one) < 0) {
            // The thread is joined all the same once poll wakes or fails.
        }
    }
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath().c_str());
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    listenFd_ = stopFd_ = -1;
}

bool StateService::saveState() {
    std::string path = store_.dataDir() + "/state.json";
    {
        std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
        store_.writeState(out);
        if (!out) return false;
    }
    return ::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

}  // namespace lumvo::targetserver

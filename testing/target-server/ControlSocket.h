// The address of the state socket in a data folder. A Unix socket's path is
// limited to sizeof sun_path (108 bytes); a deeper folder (a CI checkout under
// a long root, a test's nested home) is reached through an open descriptor of
// the folder instead, "/proc/self/fd/N/control.sock", which names the same
// file and always fits.
#pragma once

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>
#include <string>

namespace lumvo::targetserver {

class ControlSocketAddress {
public:
    explicit ControlSocketAddress(const std::string& dataDir) {
        std::string path = dataDir + "/control.sock";
        if (path.size() >= sizeof address_.sun_path) {
            folderFd_ = ::open(dataDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folderFd_ < 0) return;
            path = "/proc/self/fd/" + std::to_string(folderFd_) + "/control.sock";
            if (path.size() >= sizeof address_.sun_path) return;
        }
        address_.sun_family = AF_UNIX;
        std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
        valid_ = true;
    }
    ~ControlSocketAddress() {
        if (folderFd_ >= 0) ::close(folderFd_);
    }
    ControlSocketAddress(const ControlSocketAddress&) = delete;
    ControlSocketAddress& operator=(const ControlSocketAddress&) = delete;

    bool valid() const { return valid_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    sockaddr_un address_{};
    int folderFd_ = -1;
    bool valid_ = false;
};

}  // namespace lumvo::targetserver

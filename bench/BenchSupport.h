// Shared pieces of the benchmarks: this process's peak resident memory, from
// the kernel's own count, its CPU time, a wall clock, and messages written
// straight into a source maildir.
#pragma once

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

namespace lumvo::bench {

// Peak resident memory since the last reset, in KiB.
inline long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// `count` messages of `size` bytes each in the maildir folder `dir`, CRLF
// line ends, so that the bytes on the wire are the file's bytes; never held
// whole here. Owned by nobody, as Dovecot's mail user expects.
inline bool writeMaildir(const std::string& dir, std::size_t size, unsigned count) {
    const passwd* nobody = ::getpwnam("nobody");
    const std::string line = std::string(78, 'x') + "\r\n";
    std::string chunk;
    while (chunk.size() < 65536) chunk += line;
    for (unsigned i = 0; i < count; ++i) {
        const std::string path = dir + "/cur/" + std::to_string(1600000000 + i) + ".M" +
                                 std::to_string(i) + "P1.bench:2,S";
        std::ofstream out(path, std::ios::binary);
        std::string head = "Subject: bench " + std::to_string(i) + "\r\n\r\n";
        out << head;
        std::size_t left = size - head.size();
        while (left > 0) {
            const std::size_t n = std::min(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        if (!out) return false;
        out.close();
        if (nobody && ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
    }
    return true;
}

// CPU time (user and system) of this process's threads so far, in seconds.
inline double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace lumvo::bench

// Shared pieces of the benchmarks: the start they share (the command line,
// the scaled cases, the charset library), this process's peak resident
// memory, from the kernel's own count, its CPU time, a wall clock, and
// messages written straight into a source maildir.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "charset/KIconv.h"
#include "support/Dovecot.h"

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

// Reads the command line of a benchmark over the test servers: GoogleTest
// takes its own flags (the shared fixtures report through its assertions),
// and --scale=N gives the divisor of the message counts (1 without).
inline unsigned readCommandLine(int& argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    unsigned scale = 1;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--scale=", 8) == 0) scale = std::max(1, std::atoi(argv[i] + 8));
    return scale;
}

// The cases with each `count` divided by `scale`, one message at the least.
template <class Case, std::size_t N>
std::vector<Case> scaledCases(const Case (&cases)[N], unsigned scale) {
    std::vector<Case> scaled(std::begin(cases), std::end(cases));
    for (Case& c : scaled) c.count = std::max(1u, c.count / scale);
    return scaled;
}

// The charset library from the build tree, as the program loads it; false,
// after a line on standard error, when it is not there.
inline bool loadCharsetLibrary() {
    if (lumvo::utils::KIconv::init("",
                                   std::string(LUMVO_BINARY_DIR) + "/dorvy.app/Contents/Libraries"))
        return true;
    std::fprintf(stderr, "cannot load the iconv library (run from the build directory)\n");
    return false;
}

// A message of `size` bytes at `path`: the header "Subject: <subject>", then
// lines of x, CRLF line ends, so that the bytes on the wire are the file's
// bytes; never held whole here. Owned by nobody, as Dovecot's mail user
// expects.
inline bool writeMessage(const std::string& path, const std::string& subject, std::size_t size) {
    static const std::string chunk = [] {
        std::string text;
        while (text.size() < 65536) text += std::string(78, 'x') + "\r\n";
        return text;
    }();
    std::ofstream out(path, std::ios::binary);
    const std::string head = "Subject: " + subject + "\r\n\r\n";
    out << head;
    for (std::size_t left = size - head.size(); left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.close();
    if (!out) return false;
    const passwd* nobody = ::getpwnam("nobody");
    return !nobody || ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
}

// `count` messages of `size` bytes each in the maildir folder `dir`.
inline bool writeMaildir(const std::string& dir, std::size_t size, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        if (!writeMessage(dir + "/cur/" + std::to_string(1600000000 + i) + ".M" +
                              std::to_string(i) + "P1.bench:2,S",
                          "bench " + std::to_string(i), size))
            return false;
    return true;
}

// Each case's folder (`folder`) made for `user` on the source and filled
// with its `count` messages of `size` bytes.
template <class Case>
bool fillFolders(lumvo::testsupport::Dovecot& source, const std::string& user,
                 const std::vector<Case>& cases) {
    std::vector<std::string> folders;
    for (const Case& c : cases) folders.push_back(c.folder);
    if (!source.createFolders(user, folders)) return false;
    for (const Case& c : cases) {
        if (!writeMaildir(source.home(user) + "/Maildir/" + c.folder, c.size, c.count)) {
            std::fprintf(stderr, "cannot write the messages of %s\n", c.folder);
            return false;
        }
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

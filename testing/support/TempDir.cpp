/*
 * Creates and deletes temporary folders, points HOME at one for a while, and reads and writes
 * whole files. Failures to create, read or write are reported to GoogleTest.
 */
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ftw.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace lumvo::testsupport {

TemporaryHome::TemporaryHome() {
    // The value is copied before setenv(), which may invalidate the pointer. had_ tells an unset
    // HOME from an empty one.
    if (const char* home = std::getenv("HOME")) saved_ = home, had_ = true;
    ::setenv("HOME", dir_.path().c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
    if (had_)
        ::setenv("HOME", saved_.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp() overwrites the X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return;
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    if (!path_.empty()) removeTree(path_);
}

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing first flushes, so the check below also catches late write errors.
    out.close();
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
        return false;
    }
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool removeTree(const std::string& path) {
    auto remove = [](const char* entry, const struct stat*, int, struct FTW*) {
        return ::remove(entry);
    };
    // FTW_DEPTH visits contents before their folder; FTW_PHYS removes symbolic links without
    // following them.
    return ::nftw(path.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

}  // namespace lumvo::testsupport

// Test helpers for files: a temporary folder removed with everything in it
// when the object goes, and whole-file reads and writes.
#pragma once

#include <string>

namespace lumvo::testsupport {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "lumvo-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Path of an entry inside the folder; the entry need not exist.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets HOME to a fresh folder for the life of the object (the
// administration client keeps its known-hosts file below HOME), and puts the
// previous value back.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string knownHosts() const { return dir_.path() + "/.lumvo/admin/known_hosts.cfg"; }

private:
    TempDir dir_{"lumvo-home"};
    std::string saved_;
    bool had_ = false;
};

// Whole-file helpers; a failure is a test failure (ADD_FAILURE) and gives
// false or an empty text.
bool writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool removeTree(const std::string& path);

}  // namespace lumvo::testsupport

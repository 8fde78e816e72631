#include "admin/KnownHosts.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/ZuvoduErrors.h"
#include "admin/ZuvoduSession.h"
#include "core/FileFunctions.h"
#include "core/KMutex.h"
#include "core/KTime.h"
#include "core/PeriodGuard.h"

namespace lumvo::zuvodu {

namespace {

constexpr const char* kFolder = "/.lumvo/admin/";
constexpr const char* kFileName = "known_hosts.cfg";
constexpr int kLockRetryMs = 100;

// Record locks belong to the process: without this, two threads would both
// "hold" the lock, and closing either descriptor would drop it for both.
tiny::KMutex& fileMutex() {
    static tiny::KMutex mutex;
    return mutex;
}

// One line of the file as stored: its text without the line end, and the
// line end itself ("\n", "\r\n", or nothing for a last line without one).
struct Line {
    std::string text;
    std::string end;
};

std::vector<Line> splitLines(const std::string& content) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t lf = content.find('\n', start);
        size_t stop = lf == std::string::npos ? content.size() : lf + 1;
        std::string raw = content.substr(start, stop - start);
        size_t textEnd = raw.size();
        while (textEnd > 0 && (raw[textEnd - 1] == '\n' || raw[textEnd - 1] == '\r')) --textEnd;
        lines.push_back({raw.substr(0, textEnd), raw.substr(textEnd)});
        start = stop;
    }
    return lines;
}

bool matchesPrefix(const std::string& line, const std::string& prefix) {
    return line.size() >= prefix.size() &&
           ::strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

bool hasLineBreak(const char* text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

// Creates `path` and its missing parents with `mode`; true when it is a
// folder afterwards.
bool makeFolders(const std::string& path, int mode) {
    if (tiny::k_wmkdir(path.c_str(), mode, tiny::MkdirWithParents) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

LockedFile::LockedFile(const char* path, LockMode mode) {
    tiny::PeriodGuard window(wait, tiny::PeriodGuard::PgOneShot);
    window.start();
    for (;;) {
        opened = mode == ReadOnly
                     ? file_.open(path, utils::KFile::AccessRead, utils::KFile::OpenExisting)
                     : file_.open(path, utils::KFile::AccessReadWrite, utils::KFile::OpenAlways);
        if (opened) break;
        error = errno;
        if (error != EAGAIN || window.hasPeriodOccured(nullptr)) break;
        tiny::msleep(kLockRetryMs);
    }
    timedOut = window.hasPeriodOccured(nullptr);
    if (!opened) errno = error;
}

LockedFile::~LockedFile() {
    if (opened) file_.close();
}

bool LockedFile::rewind(long offset, int whence) {
    if (file_.flush() != 0) return false;
    file_.discardInput();
    return file_.i_seek(offset, whence) == 0;
}

bool LockedFile::readFileContent(std::stringstream& out) {
    out.clear();
    if (!opened) return true;
    if (!rewind(0, SEEK_SET)) return false;
    char chunk[1024];
    for (;;) {
        unsigned long got = file_.read(chunk, sizeof chunk - 1);
        if (got == 0) return file_.eof;
        chunk[got] = '\0';
        out << chunk;  // a chunk ends at its first NUL byte
    }
}

bool LockedFile::writeFileContent(const std::stringstream& in) {
    if (!opened || !rewind(0, SEEK_SET)) return false;
    const std::string text = in.str();
    const unsigned long written = file_.write(text.data(), text.size());
    // The cut lies where the descriptor stands, so the text must be out first.
    if (file_.flush() != 0) return false;
    const bool cut = file_.truncate();
    return !text.empty() && written == text.size() && cut;
}

bool LockedFile::seekAndWrite(unsigned long offset, bool fromEnd, const std::string& text) {
    if (!opened || !rewind(static_cast<long>(offset), fromEnd ? SEEK_END : SEEK_SET)) return false;
    return file_.write(text.data(), text.size()) > 0;
}

bool KnownHostsFile::getKnownHostsCfg(std::string& path) {
    path.clear();
    const char* home = std::getenv("HOME");
    if (!home || !*home) return false;
    path = std::string(home) + kFolder + kFileName;
    return true;
}

bool KnownHostsFile::prepareKey(std::string& key, const char* host, const char* port) {
    if (!host || !port) return false;
    // A line break in the key would add a line of its own to the file.
    if (hasLineBreak(host) || hasLineBreak(port)) return false;
    key = std::string(host) + ":" + port;
    return true;
}

bool KnownHostsFile::createIfNotExist(const std::string& path) {
    tiny::KMutexGuard guard(&fileMutex());
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    const size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos && slash != 0) {
        if (!makeFolders(path.substr(0, slash), 0700)) return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;
    return ::close(fd) == 0;
}

int KnownHostsFile::readFingerprint(const std::string& path, const std::string& key,
                                    std::string& fingerprint) {
    tiny::KMutexGuard guard(&fileMutex());
    fingerprint.clear();
    const std::string prefix = key + ": ";
    std::stringstream content;
    {
        LockedFile file(path.c_str(), LockedFile::ReadOnly);
        if (!file.opened) {
            if (file.timedOut && file.error == EAGAIN) return ZUVODU_ERR_LOCK;
            // Only a missing file means "nothing remembered" (also below a
            // path that holds a file where a folder should be); one that
            // exists but cannot be read must not let every server pass as new.
            return file.error == ENOENT || file.error == ENOTDIR ? 0 : ZUVODU_ERR_FINGERPRINT;
        }
        if (!file.readFileContent(content)) return ZUVODU_ERR_FINGERPRINT;
    }
    for (const Line& line : splitLines(content.str())) {
        if (!matchesPrefix(line.text, prefix)) continue;
        if (line.text.size() == prefix.size()) return ZUVODU_ERR_FINGERPRINT;
        fingerprint = line.text.substr(prefix.size());
        return 0;
    }
    return 0;
}

int KnownHostsFile::writeFingerprint(const std::string& path, const std::string& key,
                                     const std::string& fingerprint) {
    if (hasLineBreak(key.c_str()) || hasLineBreak(fingerprint.c_str()) ||
        key.find('\0') != std::string::npos || fingerprint.find('\0') != std::string::npos)
        return ZUVODU_ERR_FINGERPRINT;
    tiny::KMutexGuard guard(&fileMutex());
    const std::string prefix = key + ": ";
    LockedFile file(path.c_str(), LockedFile::ReadWrite);
    if (!file.opened)
        return file.timedOut && file.error == EAGAIN ? ZUVODU_ERR_LOCK : ZUVODU_ERR_FINGERPRINT;
    std::stringstream content;
    if (!file.readFileContent(content)) return ZUVODU_ERR_FINGERPRINT;

    // The whole file is written anew: a value of another length, or an entry
    // without one, must not spill over the lines after it.
    std::string updated;
    bool replaced = false;
    const std::string old = content.str();
    for (const Line& line : splitLines(old)) {
        if (!replaced && matchesPrefix(line.text, prefix)) {
            updated += line.text.substr(0, prefix.size()) + fingerprint + line.end;
            replaced = true;
        } else {
            updated += line.text + line.end;
        }
    }
    if (!replaced) {
        if (!updated.empty() && updated.back() != '\n') updated += '\n';
        updated += prefix + fingerprint + "\n";
    }
    std::stringstream out;
    out << updated;
    return file.writeFileContent(out) ? 0 : ZUVODU_ERR_FINGERPRINT;
}

int KnownHostsFile::getSetFingerprint(bool read, const char* host, const char* port,
                                      std::string& fingerprint) {
    std::string key, path;
    if (!prepareKey(key, host, port)) return ZUVODU_ERR_FINGERPRINT;
    if (!getKnownHostsCfg(path)) return ZUVODU_ERR_FINGERPRINT;
    if (read) {
        fingerprint.clear();
        return readFingerprint(path, key, fingerprint);
    }
    createIfNotExist(path);
    return writeFingerprint(path, key, fingerprint);
}

int KnownHostsFile::linkAdminToadmin() {
    std::string path;
    if (!getKnownHostsCfg(path)) return ZUVODU_ERR_FINGERPRINT;
    tiny::KMutexGuard guard(&fileMutex());
    const size_t p = path.rfind("admin");
    const std::string newFolder = path.substr(0, p + 5);
    std::string oldFolder = newFolder;
    oldFolder[p] = 'A';
    std::string oldFile = path;
    oldFile[p] = 'A';

    struct stat newStat;
    const bool newExists = ::stat(newFolder.c_str(), &newStat) == 0;
    if (newExists && !S_ISDIR(newStat.st_mode)) return ZUVODU_ERR_FINGERPRINT;

    struct stat oldStat;
    if (::lstat(oldFolder.c_str(), &oldStat) != 0) {
        if (newExists) ::symlink("admin", oldFolder.c_str());
        return 0;
    }
    // Anything but a real, separate old folder is left as the user has it:
    // a stray file of that name must not block every connection.
    if (!S_ISDIR(oldStat.st_mode)) return 0;
    if (newExists && oldStat.st_ino == newStat.st_ino && oldStat.st_dev == newStat.st_dev) return 0;
    if (!newExists && !makeFolders(newFolder, 0700)) return ZUVODU_ERR_FINGERPRINT;

    struct stat fileStat;
    const bool oldFileExists = ::lstat(oldFile.c_str(), &fileStat) == 0;
    const bool newFileExists = ::lstat(path.c_str(), &fileStat) == 0;
    // Never overwrite the file that is in use; an old folder without a file
    // has nothing to move.
    if (oldFileExists && !newFileExists && ::rename(oldFile.c_str(), path.c_str()) != 0)
        return ZUVODU_ERR_FINGERPRINT;
    // Only an empty folder goes: whatever else the user keeps there stays.
    if (::rmdir(oldFolder.c_str()) == 0) ::symlink("admin", oldFolder.c_str());
    return 0;
}

namespace detail {

int verifyFingerprint(const std::string& current, const char* host, const char* port,
                      HostCheck hostCheck, std::string* fingerprint, const std::string& ipText,
                      bool rememberNew, FingerprintCheck* check) {
    FingerprintCheck ignored;
    if (!check) check = &ignored;
    *check = FingerprintCheck();
    std::string stored;
    int rc = KnownHostsFile::getSetFingerprint(true, host, port, stored);
    if (rc != 0) return rc;
    if (stored == current) {
        if (fingerprint) *fingerprint = current;
        return 0;
    }
    if (!hostCheck) return ZUVODU_ERR_FINGERPRINT;
    // Every host is checked, "localhost" and 127.0.0.1 included: any local
    // user can listen on the administration port.
    const std::string hostName = host;
    const std::string hostText = ipText == hostName ? ipText : hostName + " (" + ipText + ")";
    const std::string portText = port;
    unsigned short portNumber = 0;
    std::string product;
    if (portText == std::to_string(kAdministrationPort)) {
        product = "Lumvo MailServer";
    } else if (portText == "44333") {
        product = "Lumvo Portvane Firewall";
    } else {
        portNumber = static_cast<unsigned short>(std::atoi(port) % 65536);
    }
    if (!hostCheck(stored, current, hostText, portNumber, product)) {
        check->changed = !stored.empty();
        return ZUVODU_ERR_FINGERPRINT;
    }
    if (fingerprint) *fingerprint = current;
    if (!rememberNew) return 0;
    // The server stays accepted for this connection either way.
    std::string value = current;
    check->notKept = KnownHostsFile::getSetFingerprint(false, host, port, value) != 0;
    if (::strcasecmp(hostName.c_str(), ipText.c_str()) != 0)
        check->notKept |=
            KnownHostsFile::getSetFingerprint(false, ipText.c_str(), port, value) != 0;
    return 0;
}

}  // namespace detail

bool callback(const std::string& stored, const std::string& current, const std::string&,
              unsigned short, const std::string&) {
    return stored.empty() || stored == current;
}

}  // namespace lumvo::zuvodu

// The known-hosts file: the SHA-1 fingerprint of each administration
// server's certificate, remembered per host and port in
// $HOME/.lumvo/admin/known_hosts.cfg, one "host:port: fingerprint" line per
// entry (LF or CR LF; keys compared without regard to case; the first
// matching line wins).
//
// LockedFile opens a file under an fcntl record lock (read lock for
// ReadOnly, which needs the file to exist; write lock for ReadWrite, which
// creates it 0600), retrying every 100 ms for up to 30 s while the lock is
// held elsewhere; `opened` and `timedOut` tell the outcome, `error` the
// errno of the last failed attempt.
//
// KnownHostsFile (results are client codes, ZuvoduErrors.h):
// - readFingerprint: 0 with the stored value, or with an empty one when no
//   line matches or the file does not exist; ZUVODU_ERR_FINGERPRINT when the
//   file cannot be read or the entry has no value; ZUVODU_ERR_LOCK when it
//   stayed locked.
// - writeFingerprint: replaces the value of the first matching line or
//   appends a line, rewriting the whole file under the exclusive lock.
// - getSetFingerprint: the same by host and port text under $HOME
//   (ZUVODU_ERR_FINGERPRINT without HOME or with a host text that cannot
//   form a key).
// - linkAdminToadmin: moves the file of an older "Admin" folder into the
//   "admin" folder once; never deletes anything but the emptied old folder.
// All file operations of this process are also serialised by one mutex,
// because record locks do not exclude threads of the same process.
//
// verifyPeersFingerprint: 0 when the server's fingerprint equals the
// remembered one, or when hostCheck accepts it (it is then remembered under
// the host text and the address text, unless rememberNew is false: a probe
// of a host this program will not administer leaves the file as it was);
// ZUVODU_ERR_FINGERPRINT otherwise. *check (optional) says what the
// administrator is to hear beyond that: the server was refused because its
// fingerprint differs from the remembered one, or it was accepted but its
// fingerprint could not be written, so the next connection cannot tell a
// changed certificate.
// No host is exempt.
// callback: accepts a server nothing is remembered for and refuses one whose
// remembered fingerprint differs.
#pragma once

#include <sstream>
#include <string>

#include "core/KInterLockedFile.h"

namespace lumvo::zuvodu {

struct zuvodu_cl;

struct FingerprintCheck {
    bool changed = false;  // refused: not the remembered fingerprint
    bool notKept = false;  // accepted, but not written to the file
};

using HostCheck = bool (*)(const std::string& stored, const std::string& current,
                           const std::string& hostText, unsigned short port,
                           const std::string& product);

class LockedFile {
public:
    enum LockMode { ReadOnly = 0, ReadWrite = 1 };

    LockedFile(const char* path, LockMode mode);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool readFileContent(std::stringstream& out);
    bool writeFileContent(const std::stringstream& in);
    bool seekAndWrite(unsigned long offset, bool fromEnd, const std::string& text);

    bool opened = false;
    bool timedOut = false;
    int error = 0;
    int wait = kLockWaitSeconds;

    static constexpr int kLockWaitSeconds = 30;

private:
    bool rewind(long offset, int whence);

    utils::KInterLockedFile file_;
};

class KnownHostsFile {
public:
    static bool getKnownHostsCfg(std::string& path);
    static bool prepareKey(std::string& key, const char* host, const char* port);
    static bool createIfNotExist(const std::string& path);
    static int readFingerprint(const std::string& path, const std::string& key,
                               std::string& fingerprint);
    static int writeFingerprint(const std::string& path, const std::string& key,
                                const std::string& fingerprint);
    static int getSetFingerprint(bool read, const char* host, const char* port,
                                 std::string& fingerprint);
    static int linkAdminToadmin();
};

int verifyPeersFingerprint(zuvodu_cl* session, const char* host, const char* port,
                           HostCheck hostCheck, std::string* fingerprint, const std::string& ipText,
                           bool rememberNew = true, FingerprintCheck* check = nullptr);

bool callback(const std::string& stored, const std::string& current, const std::string& hostText,
              unsigned short port, const std::string& product);

namespace detail {
// The check once the server's fingerprint is known (`current`).
int verifyFingerprint(const std::string& current, const char* host, const char* port,
                      HostCheck hostCheck, std::string* fingerprint, const std::string& ipText,
                      bool rememberNew = true, FingerprintCheck* check = nullptr);
}  // namespace detail

}  // namespace lumvo::zuvodu

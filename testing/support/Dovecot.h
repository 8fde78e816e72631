// A real Dovecot IMAP server for tests. The constructor writes a private
// configuration into a temporary folder (its own base_dir, state_dir,
// instance name, passwd-file, log and mail root), starts the master process in
// the foreground as root and waits until the IMAP port greets with "* OK"; the
// destructor stops the master and every process of its group and removes the
// folder. Nothing of a system Dovecot is read or needed, so several instances
// run side by side on different addresses or ports.
//
// The helpers reach the server only through Python's imaplib (an independent
// client, never the code under test). Folder names are given and returned in
// UTF-8 with the instance's separator; the helper script converts them to and
// from modified UTF-7 on the wire. Every helper reports a failure as a test
// failure (ADD_FAILURE with imaplib's words) and returns false or an empty
// result.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

namespace lumvo::testsupport {

struct DovecotUser {
    std::string name;      // login name as the passwd-file holds it
    std::string password;  // no ':' and no line break (passwd-file syntax)
};

struct DovecotOptions {
    std::string address;             // empty: one reserved for this process alone
    unsigned short port = 0;         // 0: a port that is free on `address`
    char separator = '/';            // hierarchy separator: '/' or '.'
    std::string format = "maildir";  // "maildir" or "sdbox"
    std::vector<DovecotUser> users;
};

// A message to write: its exact bytes, flags as IMAP words ("\\Seen",
// "$Label1") and an IMAP date-time ("17-Jul-1996 02:44:25 -0700"; empty for
// the server's "now").
struct DovecotMessage {
    std::string body;
    std::vector<std::string> flags;
    std::string internalDate;
};

// A message read back with FETCH (UID FLAGS INTERNALDATE BODY.PEEK[]), which
// leaves \Seen as it was.
struct DovecotFetched {
    unsigned number = 0;  // sequence number
    unsigned uid = 0;
    size_t size = 0;                 // bytes of BODY[]
    std::string sha256;              // lower-case hex of BODY[]
    std::vector<std::string> flags;  // as the server lists them (\Recent included)
    std::string internalDate;        // the INTERNALDATE text as sent
    long long internalDateUnix = 0;  // the same moment, seconds since the epoch
};

struct DovecotFolder {
    std::string name;        // UTF-8
    std::string attributes;  // the LIST attribute list without parentheses
};

class Dovecot {
public:
    explicit Dovecot(DovecotOptions options = {});
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    // False when the server did not come up (the failure is already reported).
    bool running();
    const std::string& address() const { return options_.address; }
    unsigned short port() const { return options_.port; }
    char separator() const { return options_.separator; }
    // The user's home (its mail lies below it in "Maildir" or "sdbox"), for
    // tests that write mail files directly.
    std::string home(const std::string& user) const;
    std::string log() const;
    // Process group of the master and every process it started.
    pid_t processGroup() const { return master_.pid(); }

    // Adds or replaces a user; Dovecot rereads the passwd-file at the next
    // login.
    bool addUser(const std::string& name, const std::string& password);
    // Creates each folder (parents as the server makes them).
    bool createFolders(const std::string& user, const std::vector<std::string>& folders);
    // Appends the messages in order with APPEND and returns their UIDs; the
    // bytes go out unchanged (no line-end conversion).
    std::vector<unsigned> append(const std::string& user, const std::string& folder,
                                 const std::vector<DovecotMessage>& messages);
    std::vector<DovecotFetched> fetchAll(const std::string& user, const std::string& folder);
    std::vector<DovecotFolder> listFolders(const std::string& user);

    // Runs the helper script with `request` (a JSON object to which the
    // connection and the user's password are added) and returns its JSON
    // answer as text, empty on failure.
    std::string callHelper(const std::string& user, const std::string& requestJson);

private:
    bool writeConfig();
    bool writePasswd();
    bool waitForGreeting(int timeoutMs);

    DovecotOptions options_;
    std::unique_ptr<TempDir> dir_;
    ChildProcess master_;
    std::map<std::string, std::string> passwords_;
    bool running_ = false;
};

}  // namespace lumvo::testsupport

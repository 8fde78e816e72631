// One IMAP connection of the target server: greeting, then one command at a
// time until LOGOUT, a fault or the end of the connection. Every command is
// read whole (its literals included) before it runs, so a command cut short
// never changes the store. The transcript gets every command as received,
// without its final line end, one entry for each answer to a continuation
// request, and no literal data of a message being appended or of a command
// skipped for a syntax error; a command the connection ended in is marked
// partial.
//
// The commands live by family, as the client's do: the session core and the
// commands of any state here and in ImapSession.cpp, the logins in
// ImapSessionLogin.cpp, folders in ImapSessionFolders.cpp, messages in
// ImapSessionMessages.cpp, access rights in ImapSessionAcl.cpp.
#pragma once

#include <string>
#include <vector>

#include "ImapFaults.h"
#include "ImapWire.h"
#include "Store.h"

namespace lumvo::targetserver::imap {

// Shared by the command families.
constexpr char kSeparator = '/';
// Lower-case hexadecimal of n bytes.
std::string hex(const unsigned char* data, size_t n);
// "(" + the flags joined by blanks + ")".
std::string flagList(const std::vector<std::string>& flags);

class Session {
public:
    Session(Store& store, Faults& faults, int fd, int stopFd, std::string peer, int connection);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Serves the connection until it ends; never throws.
    void run();

private:
    enum class State { NotAuthenticated, Authenticated, Selected };
    enum class Need { Any, NotAuthenticated, Authenticated, Mailbox, Selected };
    struct Refused {
        std::string text;
    };

    void command();
    void dispatch(const std::string& name);
    void require(Need need);
    // Records the command and applies the switched faults; false when a
    // fault has answered it instead.
    bool begin();
    void commit(bool partial);
    std::string continuationLine();

    void ok(const std::string& text);
    void no(const std::string& text);
    void bad(const std::string& text);
    void untagged(const std::string& line);

    User& account();
    Folder& selectedFolder();
    Folder& folderOrRefuse(const std::string& name);
    void deselect();
    std::string mailbox();  // astring with INBOX in canonical case
    std::vector<size_t> resolveSet(const std::string& set, const Folder& folder, bool uid);

    void doCapability();
    void doLogout();
    void doCheckVersion();
    // A plain (not master) login of `account` succeeded.
    void loggedInAs(const std::string& account);
    void doLogin();
    void doAuthenticate();
    void doMasterAuth();
    void doSetUser();
    void doCreateUser();
    void doList();
    void doSelect();
    void doStatus();
    void doCreate(bool extended);
    void doDelete();
    void doAppend(bool extended);
    void doFetch(bool uid);
    void doStore(bool uid, bool annotationStore);
    void doSetAcl();
    void doDeleteAcl();
    void doGetAcl();

    Store& store_;
    Faults& faults_;
    Wire wire_;
    Parser parser_;
    std::string peer_;
    int connection_;
    int id_ = 0;

    State state_ = State::NotAuthenticated;
    bool master_ = false;
    std::string account_;   // address of the account acted as; empty before X-SETUSER
    std::string selected_;  // name of the selected folder
    bool logout_ = false;

    std::string tag_;
    std::string name_;
    std::string text_;  // the current command as received
    bool committed_ = false;
    std::vector<Fault> current_;
};

}  // namespace lumvo::targetserver::imap

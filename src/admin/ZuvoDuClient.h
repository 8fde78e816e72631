// The engine's handle on the target's administration database: one session
// with the credentials to reopen it, and the operations a migration needs.
//
// Every public operation holds the client's recursive mutex for its whole
// length, so one client may be shared by many threads. Connecting waits at
// most the connect time-out, every read and write and every whole reply at
// most the I/O time-out (30 s and 60 s unless setTimeouts says otherwise,
// for example for a short probe of a host). Operations marked
// with a probe first check the session with a cheap statement and, when it
// is gone, reconnect once with the same credentials; a failed reconnect's
// code is the operation's result. Results are Result values.
//
// Settings are saved before they are changed and restored from what was
// saved. A restore puts back exactly what the client changed since its save,
// also when a save-and-change stopped part-way, and a second save while a
// change is outstanding keeps the values of the first. The destructor puts
// back the IMAP service and both caches when they are still changed; the
// back-end settings and the security mode only by their restore calls.
// savedAccessListIsOwn tells, after the back-end settings were saved, that
// the saved access list is one of this tool's own (its name begins with
// ownAccessListPrefix): a target that an earlier run left prepared.
// savedSettings gives the values saved (all but the master password).
// changedSettings names what this client changed since its saves and has not
// put back: a change whose reply was lost counts as made, one the server
// refused as not made, and a switch set to the value it had as unchanged.
//
// setDeadline bounds everything from then on by one point in time: each
// connect, read and write waits at most until then, the restores make no
// further attempt once it has passed, and after it statements and connects
// fail at once as on a lost session. 0 lifts it.
//
// Lost sessions: the four restores (restoreMasterPassword,
// restoreCacheStatus, restoreSecurityPolicy, restoreImapStatus) run up to
// restoreAttempts times, restoreRetryPauseMs apart, for as long as their
// failure comes from a lost session (a statement without its reply, a
// session that cannot be opened again), not from a refusal by the server;
// each attempt reconnects through its probe, and repeating one is safe since
// a restore writes saved values. createDomain and createUser run once more
// after a session lost on one of their statements: a domain whose insert
// was applied before its reply was lost then answers DomainExists, which
// callers take as success; createUser finds the user it made and goes on
// with its rights or its contact.
//
// A failed statement's cause (its result and zuvodu_get_error's number, with
// the system's text for a client-side failure; a number the server sent
// alone) goes to the log as an error line, never the statement's text.
// lastFingerprintCheck says what the certificate check of the last connect
// found (KnownHosts.h).
//
// Every text value placed in a statement is escaped (a backslash before
// each quote of the kind that encloses it and before each backslash); a
// value holding a NUL byte is refused (StatementFailed) without sending
// anything.
// Statement texts are never logged: they carry passwords.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "admin/LogStream.h"
#include "admin/LvxRecords.h"
#include "admin/ZuvoduSession.h"
#include "core/KMutex.h"

namespace lumvo::zuvodu {

namespace detail {
class QueryResult;
}

class ZuvoDuClient {
public:
    enum Result {
        Success = 0,
        Failed = 1,
        SessionNotOpened = 2,
        NotConnected = 3,
        ReadOnlyAdministrator = 4,
        StatementFailed = 5,
        DomainExists = 6,
        UserExists = 7,
        AddressBookFailed = 8,
        InvalidUserName = 9,
        // The user was created, but the public-folder rights statement failed.
        RightsFailed = 10,
    };

    // The beginning of every access list this tool creates.
    static constexpr const char* ownAccessListPrefix = "NeshList";
    static constexpr int restoreAttempts = 3;
    static constexpr int restoreRetryPauseMs = 250;

    // One row of the IMAP service's ports as read: the dotted address and
    // the port number, each empty when the server's cell was empty.
    struct ImapBinding {
        std::string address;
        std::string port;
    };

    enum ChangedSetting : unsigned {
        BackendModeChanged = 1u << 0,  // back-end mode, master password and access list name
        OwnAccessListLeft = 1u << 1,   // the access list open to every address exists
        FolderCacheChanged = 1u << 2,
        IndexWriteCacheChanged = 1u << 3,
        SecurityModeChanged = 1u << 4,
        ImapServiceChanged = 1u << 5,
    };

    struct SavedSettings {
        bool backend = false;
        uint32_t backendMode = 0;
        std::string accessList;
        bool folderCache = false;
        uint32_t folderCacheValue = 0;
        bool indexWriteCache = false;
        uint32_t indexWriteCacheValue = 0;
        bool security = false;
        uint32_t securityMode = 0;
    };

    ZuvoDuClient(const std::string& user, const std::string& password, const std::string& host,
                 boost::shared_ptr<LogStream> log, unsigned port);
    ZuvoDuClient(boost::shared_ptr<LvxUser> user, const std::string& host,
                 boost::shared_ptr<LogStream> log, unsigned port);
    ~ZuvoDuClient();
    ZuvoDuClient(const ZuvoDuClient&) = delete;
    ZuvoDuClient& operator=(const ZuvoDuClient&) = delete;

    // Seconds, for the sessions opened from now on.
    void setTimeouts(int connectSeconds, int ioSeconds);
    // False: a new host's fingerprint is accepted for this client's sessions
    // but not written to the known-hosts file (a probe of a host that is not
    // to be administered).
    void setRememberHosts(bool remember);
    // A getMs64 time; 0: none.
    void setDeadline(unsigned long long deadline);
    int connect(bool authenticate);
    FingerprintCheck lastFingerprintCheck();
    int testConnection();
    void close();
    static std::string escapeString(const std::string& value);

    int getLVXVersion(std::string& text, unsigned& major, unsigned& minor, unsigned& build);
    int getLVXVersion(std::string& text);

    int saveAndChangeMasterPassword(const std::string& masterPassword);
    int restoreMasterPassword();
    int saveMasterPswSettings();
    int changeMasterPswSettings(const std::string& masterPassword);
    int createIpAccessList();
    int deleteIpAccessList();
    bool savedAccessListIsOwn();
    // The access list the back-end settings named when they were saved.
    std::string getSavedAccessList();
    SavedSettings savedSettings();
    unsigned changedSettings();
    // The access list this client creates (the last one, once created).
    std::string getAccessListName();

    int saveAndChangeCacheStatus();
    int restoreCacheStatus();
    int saveFolderCacheStatus();
    int saveIndexWriteCacheStatus();
    int enableFolderCache();
    int enableIndexWriteCache();
    int restoreFolderCacheStatus();
    int restoreIndexWriteCacheStatus();

    int saveAndChangeSecurityPolicy();
    int restoreSecurityPolicy();
    int saveSecurityPolicySettings();
    int setSecurityPolicy(int mode);
    int setSecurityPolicy() { return setSecurityPolicy(0); }

    int saveAndChangeImapStatus();
    int restoreImapStatus();
    int saveImapServiceStatus();
    int changeImapServiceStatus();
    int stopImapService();
    int startImapService();
    unsigned short getImapPort();

    int setGlobalPublicFolders();

    int createDomain(const boost::shared_ptr<LvxDomain>& domain);
    int domainExists(const boost::shared_ptr<LvxDomain>& domain);
    int deleteDomain(const boost::shared_ptr<LvxDomain>& domain);
    int createUser(const boost::shared_ptr<LvxUser>& user, bool publish, bool publicFolderManager);
    int publishUserAsContact(const boost::shared_ptr<LvxUser>& user);
    int setFolderAcl(const boost::shared_ptr<LvxUser>& user, const std::string& folder,
                     const std::string& rights);
    int deleteUser(const boost::shared_ptr<LvxUser>& user, bool deleteFolders);
    int storeMigrationStatus(std::string& status);
    int ldapExists(const boost::shared_ptr<LvxLdap>& ldap);
    int createLdap(boost::shared_ptr<LvxLdap>& ldap);
    int createLdapDomain(const boost::shared_ptr<LvxDomain>& domain,
                         boost::shared_ptr<LvxLdap>& ldap);

private:
    class Statement;
    // Runs attempt() until it succeeds, fails for another reason than a lost
    // session, or has run `attempts` times, pausing pauseMs in between.
    int retried(int attempts, int pauseMs, const std::function<int()>& attempt);
    bool pastDeadline() const;
    // `limit` seconds, or fewer when the deadline comes sooner (at least 1).
    int secondsLeft(int limit) const;
    int restoreMasterPasswordOnce();
    int restoreCacheStatusOnce();
    int restoreSecurityPolicyOnce();
    int restoreImapStatusOnce();
    int createDomainOnce(const boost::shared_ptr<LvxDomain>& domain);
    // insertSent and inserted carry over between attempts.
    int createUserOnce(const boost::shared_ptr<LvxUser>& user, bool publish,
                       bool publicFolderManager, bool& insertSent, bool& inserted);
    // Sends one statement on the session as it is; 0 or a failure code.
    int execute(const Statement& statement, detail::QueryResult* result = nullptr);
    int probe(bool needsConnection);
    // Runs "select start_service(...)" or the like: 0 when the service's
    // answer is non-zero, 1 when it is 0.
    int callService(const char* statement);
    void logError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    tiny::KMutex mutex_;
    void* session_ = nullptr;
    std::string user_;
    std::string password_;
    std::string host_;
    boost::shared_ptr<LogStream> log_;
    unsigned port_;
    ChannelTimeouts timeouts_;
    bool rememberHosts_ = true;
    unsigned long long deadline_ = 0;
    FingerprintCheck lastCheck_;
    bool connected_ = false;
    // The last statement or connect failed because the session was lost.
    bool lost_ = false;

    uint16_t imapPort_ = 8143;
    uint32_t savedImapAutoStart_ = 0;
    uint32_t savedImapRunning_ = 0;
    std::vector<ImapBinding> savedImapBindings_;
    bool imapSaved_ = false;
    bool imapChanged_ = false;

    uint32_t savedFolderCache_ = 0;
    uint32_t savedIndexWriteCache_ = 0;
    bool folderCacheSaved_ = false;
    bool indexWriteCacheSaved_ = false;
    bool folderCacheChanged_ = false;
    bool indexWriteCacheChanged_ = false;

    std::string accessListName_ = ownAccessListPrefix;
    // An access list under accessListName_ may exist on the target because
    // this client sent its insert; cleared once its delete succeeded.
    bool accessListPending_ = false;
    bool backendSaved_ = false;
    bool backendChanged_ = false;
    uint32_t savedBackendMode_ = 0;
    std::string savedMasterPassword_;
    std::string savedBackendAcl_;

    bool securitySaved_ = false;
    bool securityChanged_ = false;
    uint32_t savedSecurityMode_ = 0;
};

namespace detail {
// "6.5.2" -> 6, 5, 2; missing or non-numeric parts count 0; empty parts
// (as in "7..1") are dropped.
void parseLVXVersion(std::string version, unsigned& major, unsigned& minor, unsigned& build);
}  // namespace detail

}  // namespace lumvo::zuvodu

// ZuvoDuClient: connection, version and the server settings a migration
// saves, changes and restores.
#include "admin/ZuvoDuClient.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "admin/ZuvoDuStatement.h"
#include "admin/ZuvoduErrors.h"
#include "admin/ZuvoduHandle.h"
#include "admin/ZuvoduSession.h"
#include "core/KTime.h"
#include "core/Random.h"

namespace lumvo::zuvodu {

using detail::QueryResult;
using detail::readBytes;
using detail::readNumber;
using detail::readText;

namespace {

// Access levels the server reports at login.
constexpr unsigned kFullAdministrator = 3;
constexpr unsigned kReadOnlyAdministrator = 1;

// Buffer sizes for cells: version numbers are short, other texts are names
// and settings.
constexpr size_t kTextCell = 256;
constexpr size_t kVersionCell = 64;

constexpr size_t kAccessListSuffixLength = 6;

}  // namespace

int ZuvoDuClient::retried(int attempts, int pauseMs, const std::function<int()>& attempt) {
    int rc = Success;
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) {
            if (pastDeadline()) break;
            long long pause = pauseMs;
            if (deadline_)
                pause = std::min(pause, static_cast<long long>(deadline_ - tiny::getMs64()));
            if (pause > 0) tiny::msleep(static_cast<int>(pause));
        }
        lost_ = false;
        rc = attempt();
        if (rc == Success || !lost_) return rc;
    }
    return rc;
}

bool ZuvoDuClient::pastDeadline() const {
    return deadline_ != 0 && tiny::getMs64() >= deadline_;
}

int ZuvoDuClient::secondsLeft(int limit) const {
    if (deadline_ == 0) return limit;
    const unsigned long long now = tiny::getMs64();
    const int left = now >= deadline_ ? 1
                                      : static_cast<int>(std::min<unsigned long long>(
                                            (deadline_ - now + 999) / 1000, INT_MAX));
    return limit > 0 ? std::min(limit, left) : left;
}

ZuvoDuClient::ZuvoDuClient(const std::string& user, const std::string& password,
                           const std::string& host, boost::shared_ptr<LogStream> log, unsigned port)
    : user_(user), password_(password), host_(host), log_(std::move(log)), port_(port) {}

ZuvoDuClient::ZuvoDuClient(boost::shared_ptr<LvxUser> user, const std::string& host,
                           boost::shared_ptr<LogStream> log, unsigned port)
    : user_(user ? user->getName() : std::string()),
      password_(user ? user->password : std::string()),
      host_(host),
      log_(std::move(log)),
      port_(port) {}

ZuvoDuClient::~ZuvoDuClient() {
    tiny::KMutexGuard guard(&mutex_);
    if (!session_) return;
    if (imapSaved_ && imapChanged_) restoreImapStatus();
    if (folderCacheSaved_) restoreFolderCacheStatus();
    if (indexWriteCacheSaved_) restoreIndexWriteCacheStatus();
    close();
}

void ZuvoDuClient::logError(const char* format, ...) {
    if (!log_) return;
    va_list arguments;
    va_start(arguments, format);
    log_->vlog(LogStream::Error, format, arguments);
    va_end(arguments);
}

std::string ZuvoDuClient::escapeString(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        if (c == '\'' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

int ZuvoDuClient::execute(const Statement& statement, QueryResult* result) {
    if (statement.refused()) {
        lost_ = false;
        return StatementFailed;
    }
    if (!session_ || pastDeadline()) {
        if (session_) logError("Statement not sent: the time for the target has run out.");
        lost_ = true;
        return StatementFailed;
    }
    zuvodu_cl* session = cl_get(session_);
    if (deadline_) {
        session->ioSeconds = secondsLeft(timeouts_.ioSeconds);
        session->socket.doSetTimeouts(session->ioSeconds, session->ioSeconds);
    }
    QueryResult local;
    QueryResult& target = result ? *result : local;
    zuvodu_free_result(&target.result);
    const int rc = zuvodu_send_query(session_, statement.text().c_str(), &target.result);
    // The server's status may be any number, a client code's among them.
    const bool refused = rc != 0 && session->errorFromServer;
    // Lost: no reply came, or the session can carry no further statement.
    lost_ = (rc == ZUVODU_ERR_SOCKET && !refused) || (rc != 0 && session->broken);
    if (rc == 0) return Success;
    const int error = zuvodu_get_error(session_);
    const char* what = zuvoduErrorText(rc);
    if (refused || !what) {
        logError("Statement refused by the server: status %d, error %d", rc, error);
    } else if (error != 0) {
        char text[128] = "";
        logError("Statement failed: %s (result %d, error %d: %s)", what, rc, error,
                 strerror_r(error, text, sizeof text));
    } else {
        logError("Statement failed: %s (result %d)", what, rc);
    }
    return StatementFailed;
}

void ZuvoDuClient::setTimeouts(int connectSeconds, int ioSeconds) {
    tiny::KMutexGuard guard(&mutex_);
    timeouts_.connectSeconds = connectSeconds;
    timeouts_.ioSeconds = ioSeconds;
}

void ZuvoDuClient::setRememberHosts(bool remember) {
    tiny::KMutexGuard guard(&mutex_);
    rememberHosts_ = remember;
}

void ZuvoDuClient::setDeadline(unsigned long long deadline) {
    tiny::KMutexGuard guard(&mutex_);
    deadline_ = deadline;
    if (deadline == 0 && session_) {
        zuvodu_cl* session = cl_get(session_);
        session->ioSeconds = timeouts_.ioSeconds;
        session->socket.doSetTimeouts(session->ioSeconds, session->ioSeconds);
    }
}

FingerprintCheck ZuvoDuClient::lastFingerprintCheck() {
    tiny::KMutexGuard guard(&mutex_);
    return lastCheck_;
}

int ZuvoDuClient::connect(bool authenticate) {
    tiny::KMutexGuard guard(&mutex_);
    close();
    lastCheck_ = FingerprintCheck();
    if (pastDeadline()) {
        logError("Error opening zuvodu connection: the time for the target has run out.");
        lost_ = true;
        return SessionNotOpened;
    }
    const std::string port = std::to_string(port_);
    ChannelTimeouts timeouts = timeouts_;
    timeouts.connectSeconds = secondsLeft(timeouts.connectSeconds);
    timeouts.ioSeconds = secondsLeft(timeouts.ioSeconds);
    void* session = nullptr;
    int error = 0;
    const int opened = zuvodu_open(&session, host_.c_str(), port.c_str(), &error, callback, nullptr,
                                   timeouts, rememberHosts_, &lastCheck_);
    if (opened != 0) {
        // The reason (a changed certificate, a TLS failure) is all a failed
        // connect leaves for the administrator.
        const char* what = zuvoduErrorText(opened);
        char text[128] = "";
        if (error != 0)
            logError("Error opening zuvodu connection: %s (result %d, error %d: %s)",
                     what ? what : "failed", opened, error, strerror_r(error, text, sizeof text));
        else
            logError("Error opening zuvodu connection: %s (result %d)", what ? what : "failed",
                     opened);
        lost_ = true;
        return SessionNotOpened;
    }
    lost_ = false;
    session_ = session;
    if (!authenticate) return Success;
    unsigned level = 0;
    if (zuvodu_authenticate(session_, user_.c_str(), password_.c_str(), &level, nullptr, nullptr,
                            nullptr, nullptr, "", 0) != 0) {
        // No statement may go out on a session whose login failed.
        close();
        return NotConnected;
    }
    if (level == kFullAdministrator) {
        connected_ = true;
        return Success;
    }
    if (level == kReadOnlyAdministrator) {
        connected_ = true;
        return ReadOnlyAdministrator;
    }
    close();
    return Failed;
}

int ZuvoDuClient::testConnection() {
    tiny::KMutexGuard guard(&mutex_);
    if (session_ && execute(Statement("select ProductName from Info")) == Success) return Success;
    logError("ZuvoDuClient Connection failed - reconnecting.");
    return connect(true);
}

int ZuvoDuClient::probe(bool needsConnection) {
    int rc = testConnection();
    if (rc != Success) return rc;
    return needsConnection && !connected_ ? NotConnected : Success;
}

void ZuvoDuClient::close() {
    tiny::KMutexGuard guard(&mutex_);
    if (session_) zuvodu_close(session_);
    session_ = nullptr;
    connected_ = false;
}

namespace detail {

void parseLVXVersion(std::string version, unsigned& major, unsigned& minor, unsigned& build) {
    major = minor = build = 0;
    unsigned* targets[] = {&major, &minor, &build};
    size_t part = 0;
    size_t start = 0;
    while (part < 3 && start <= version.size()) {
        size_t dot = version.find('.', start);
        if (dot == std::string::npos) dot = version.size();
        if (dot > start) {
            unsigned long value = 0;
            for (size_t i = start; i < dot && version[i] >= '0' && version[i] <= '9'; ++i) {
                value = value * 10 + static_cast<unsigned>(version[i] - '0');
                if (value > 0xFFFFFFFFul) value = 0xFFFFFFFFul;
            }
            *targets[part++] = static_cast<unsigned>(value);
        }
        start = dot + 1;
    }
}

}  // namespace detail

int ZuvoDuClient::getLVXVersion(std::string& text, unsigned& major, unsigned& minor,
                                unsigned& build) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(false);
    if (rc != Success) return rc;
    QueryResult r;
    if (execute(Statement("select ProductName, Version, OsDescription from Info"), &r) != Success)
        return StatementFailed;
    std::string product, version, os;
    if (!readText(r, 0, 0, kTextCell, product) || !readText(r, 0, 1, kVersionCell, version) ||
        !readText(r, 0, 2, kTextCell, os))
        return StatementFailed;
    text = product + " " + version + "(" + os + ")";
    detail::parseLVXVersion(version, major, minor, build);
    return Success;
}

int ZuvoDuClient::getLVXVersion(std::string& text) {
    unsigned major, minor, build;
    return getLVXVersion(text, major, minor, build);
}

// Back-end mode, master password and access list.

int ZuvoDuClient::saveAndChangeMasterPassword(const std::string& masterPassword) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(false);
    if (rc != Success) return rc;
    rc = saveMasterPswSettings();
    if (rc != Success) return rc;
    return changeMasterPswSettings(masterPassword);
}

int ZuvoDuClient::saveMasterPswSettings() {
    tiny::KMutexGuard guard(&mutex_);
    // Values read while our own change is in place would be our own values.
    if (backendSaved_ && (backendChanged_ || accessListPending_)) return Success;
    QueryResult r;
    if (execute(Statement("select BackendModeEnabled, BackendMasterPassword, BackendAcl from "
                          "Cluster"),
                &r) != Success)
        return StatementFailed;
    uint32_t mode;
    std::string password, acl;
    if (!readNumber(r, 0, 0, mode) || !readText(r, 0, 1, kTextCell, password) ||
        !readText(r, 0, 2, kTextCell, acl))
        return StatementFailed;
    savedBackendMode_ = mode;
    savedMasterPassword_ = password;
    savedBackendAcl_ = acl;
    backendSaved_ = true;
    return Success;
}

int ZuvoDuClient::createIpAccessList() {
    tiny::KMutexGuard guard(&mutex_);
    std::string suffix;
    utils::Random().getAscii(suffix, kAccessListSuffixLength);
    if (suffix.size() != kAccessListSuffixLength) return StatementFailed;
    accessListName_ += suffix;
    // From here on the list may exist, even if the reply gets lost.
    accessListPending_ = true;
    const int rc = execute(Statement("insert IpAccessList set Name=")
                               .quoted(accessListName_)
                               .raw(", Value='0.0.0.0/0.0.0.0', Enabled='1'"));
    if (rc != Success && !lost_) accessListPending_ = false;
    return rc;
}

int ZuvoDuClient::deleteIpAccessList() {
    tiny::KMutexGuard guard(&mutex_);
    int rc = execute(Statement("delete from IpAccessList where Name=").quoted(accessListName_));
    if (rc == Success) accessListPending_ = false;
    return rc;
}

int ZuvoDuClient::changeMasterPswSettings(const std::string& masterPassword) {
    tiny::KMutexGuard guard(&mutex_);
    // A list this client made and has not removed yet serves again, so a
    // repeated change leaves no list behind.
    if (!accessListPending_) {
        int rc = createIpAccessList();
        if (rc != Success) return rc;
    }
    const bool changedBefore = backendChanged_;
    backendChanged_ = true;
    if (execute(Statement("update Cluster set BackendModeEnabled='1', BackendMasterPassword=")
                    .quoted(masterPassword)
                    .raw(", BackendAcl=")
                    .quoted(accessListName_)) != Success) {
        if (!lost_) backendChanged_ = changedBefore;
        deleteIpAccessList();
        return StatementFailed;
    }
    return Success;
}

bool ZuvoDuClient::savedAccessListIsOwn() {
    tiny::KMutexGuard guard(&mutex_);
    return backendSaved_ && savedBackendAcl_.rfind(ownAccessListPrefix, 0) == 0;
}

std::string ZuvoDuClient::getSavedAccessList() {
    return savedSettings().accessList;
}

ZuvoDuClient::SavedSettings ZuvoDuClient::savedSettings() {
    tiny::KMutexGuard guard(&mutex_);
    SavedSettings saved;
    saved.backend = backendSaved_;
    if (backendSaved_) {
        saved.backendMode = savedBackendMode_;
        saved.accessList = savedBackendAcl_;
    }
    saved.folderCache = folderCacheSaved_;
    if (folderCacheSaved_) saved.folderCacheValue = savedFolderCache_;
    saved.indexWriteCache = indexWriteCacheSaved_;
    if (indexWriteCacheSaved_) saved.indexWriteCacheValue = savedIndexWriteCache_;
    saved.security = securitySaved_;
    if (securitySaved_) saved.securityMode = savedSecurityMode_;
    return saved;
}

std::string ZuvoDuClient::getAccessListName() {
    tiny::KMutexGuard guard(&mutex_);
    return accessListName_;
}

unsigned ZuvoDuClient::changedSettings() {
    tiny::KMutexGuard guard(&mutex_);
    unsigned changed = 0;
    if (backendChanged_) changed |= BackendModeChanged;
    if (accessListPending_) changed |= OwnAccessListLeft;
    if (folderCacheChanged_) changed |= FolderCacheChanged;
    if (indexWriteCacheChanged_) changed |= IndexWriteCacheChanged;
    if (securityChanged_) changed |= SecurityModeChanged;
    if (imapChanged_) changed |= ImapServiceChanged;
    return changed;
}

int ZuvoDuClient::restoreMasterPassword() {
    tiny::KMutexGuard guard(&mutex_);
    return retried(restoreAttempts, restoreRetryPauseMs,
                   [this] { return restoreMasterPasswordOnce(); });
}

int ZuvoDuClient::restoreMasterPasswordOnce() {
    int rc = probe(false);
    if (rc != Success) return rc;
    if (!backendSaved_) return Failed;
    if (backendChanged_) {
        if (execute(Statement("update Cluster set BackendModeEnabled=")
                        .quoted(std::to_string(savedBackendMode_))
                        .raw(", BackendMasterPassword=")
                        .quoted(savedMasterPassword_)
                        .raw(", BackendAcl=")
                        .quoted(savedBackendAcl_)) != Success)
            return StatementFailed;
        backendChanged_ = false;
    }
    return accessListPending_ ? deleteIpAccessList() : Success;
}

// Folder cache and index write cache.

int ZuvoDuClient::saveAndChangeCacheStatus() {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(true);
    if (rc != Success) return rc;
    if ((rc = saveFolderCacheStatus()) != Success) return rc;
    if ((rc = saveIndexWriteCacheStatus()) != Success) return rc;
    if ((rc = enableFolderCache()) != Success) return rc;
    return enableIndexWriteCache();
}

int ZuvoDuClient::saveFolderCacheStatus() {
    tiny::KMutexGuard guard(&mutex_);
    if (folderCacheSaved_) return Success;
    QueryResult r;
    uint32_t value;
    if (execute(Statement("select EnableFolderCache from MessageStore"), &r) != Success ||
        !readNumber(r, 0, 0, value))
        return StatementFailed;
    savedFolderCache_ = value;
    folderCacheSaved_ = true;
    return Success;
}

int ZuvoDuClient::saveIndexWriteCacheStatus() {
    tiny::KMutexGuard guard(&mutex_);
    // Kept until restored: a second save would read our own "1".
    if (indexWriteCacheSaved_) return Success;
    QueryResult r;
    uint32_t value;
    if (execute(Statement("select EnableIndexWriteCache from MessageStore"), &r) != Success ||
        !readNumber(r, 0, 0, value))
        return StatementFailed;
    savedIndexWriteCache_ = value;
    indexWriteCacheSaved_ = true;
    return Success;
}

int ZuvoDuClient::enableFolderCache() {
    tiny::KMutexGuard guard(&mutex_);
    const int rc = execute(Statement("update MessageStore set EnableFolderCache='1'"));
    if ((rc == Success || lost_) && folderCacheSaved_ && savedFolderCache_ != 1)
        folderCacheChanged_ = true;
    if (rc != Success) {
        logError("Couldn't enable folder cache.");
        return StatementFailed;
    }
    return Success;
}

int ZuvoDuClient::enableIndexWriteCache() {
    tiny::KMutexGuard guard(&mutex_);
    const int rc = execute(Statement("update MessageStore set EnableIndexWriteCache='1'"));
    if ((rc == Success || lost_) && indexWriteCacheSaved_ && savedIndexWriteCache_ != 1)
        indexWriteCacheChanged_ = true;
    if (rc != Success) {
        logError("Couldn't enable index write cache.");
        return StatementFailed;
    }
    return Success;
}

int ZuvoDuClient::restoreCacheStatus() {
    tiny::KMutexGuard guard(&mutex_);
    return retried(restoreAttempts, restoreRetryPauseMs,
                   [this] { return restoreCacheStatusOnce(); });
}

int ZuvoDuClient::restoreCacheStatusOnce() {
    int rc = probe(true);
    if (rc != Success) return rc;
    // After a save that stopped part-way only what was saved is put back;
    // the other switch was never changed and is no failure.
    if (!folderCacheSaved_ && !indexWriteCacheSaved_) return Failed;
    if (folderCacheSaved_ && restoreFolderCacheStatus() != Success) return Failed;
    if (indexWriteCacheSaved_ && restoreIndexWriteCacheStatus() != Success) return Failed;
    return Success;
}

int ZuvoDuClient::restoreFolderCacheStatus() {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(false);
    if (rc != Success) return rc;
    if (!folderCacheSaved_) return Failed;
    if (execute(Statement("update MessageStore set EnableFolderCache=")
                    .raw(std::to_string(static_cast<int32_t>(savedFolderCache_)))) != Success) {
        logError("Couldn't restore status of the folder cache.");
        return StatementFailed;
    }
    folderCacheSaved_ = false;
    folderCacheChanged_ = false;
    return Success;
}

int ZuvoDuClient::restoreIndexWriteCacheStatus() {
    tiny::KMutexGuard guard(&mutex_);
    if (!indexWriteCacheSaved_) return Failed;
    if (execute(Statement("update MessageStore set EnableIndexWriteCache=")
                    .raw(std::to_string(static_cast<int32_t>(savedIndexWriteCache_)))) != Success) {
        logError("Couldn't restore status of the index write cache.");
        return StatementFailed;
    }
    indexWriteCacheSaved_ = false;
    indexWriteCacheChanged_ = false;
    return Success;
}

// Security mode.

int ZuvoDuClient::saveAndChangeSecurityPolicy() {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(false);
    if (rc != Success) return rc;
    if ((rc = saveSecurityPolicySettings()) != Success) return rc;
    return setSecurityPolicy(0);
}

int ZuvoDuClient::saveSecurityPolicySettings() {
    tiny::KMutexGuard guard(&mutex_);
    if (securitySaved_ && securityChanged_) return Success;
    QueryResult r;
    uint32_t mode;
    if (execute(Statement("select Mode from Security"), &r) != Success ||
        !readNumber(r, 0, 0, mode))
        return StatementFailed;
    savedSecurityMode_ = mode;
    securitySaved_ = true;
    return Success;
}

int ZuvoDuClient::setSecurityPolicy(int mode) {
    tiny::KMutexGuard guard(&mutex_);
    const int rc = execute(Statement("update Security set Mode=").quoted(std::to_string(mode)));
    if (securitySaved_) {
        const bool differs = mode != static_cast<int32_t>(savedSecurityMode_);
        // A lost reply leaves open whether the earlier value is still there.
        if (rc == Success)
            securityChanged_ = differs;
        else if (lost_)
            securityChanged_ = securityChanged_ || differs;
    }
    return rc;
}

int ZuvoDuClient::restoreSecurityPolicy() {
    tiny::KMutexGuard guard(&mutex_);
    return retried(restoreAttempts, restoreRetryPauseMs,
                   [this] { return restoreSecurityPolicyOnce(); });
}

int ZuvoDuClient::restoreSecurityPolicyOnce() {
    int rc = probe(false);
    if (rc != Success) return rc;
    if (!securitySaved_ || !securityChanged_) return Success;
    return setSecurityPolicy(static_cast<int32_t>(savedSecurityMode_));
}

// IMAP service bindings.

int ZuvoDuClient::saveAndChangeImapStatus() {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(true);
    if (rc != Success) return rc;
    if ((rc = saveImapServiceStatus()) != Success) return rc;
    return changeImapServiceStatus();
}

int ZuvoDuClient::saveImapServiceStatus() {
    tiny::KMutexGuard guard(&mutex_);
    if (imapSaved_) return Success;
    savedImapBindings_.clear();
    if (!connected_) return NotConnected;
    std::vector<ImapBinding> bindings;
    {
        QueryResult r;
        if (execute(Statement("select Port, IPAddress from ServicePorts where Service='IMAP'"),
                    &r) != Success)
            return StatementFailed;
        for (int row = 0; row < r.rows(); ++row) {
            std::vector<unsigned char> port, address;
            // A cell too short for its value cannot be put back as it was.
            if (!readBytes(r, row, 0, kTextCell, port) ||
                !readBytes(r, row, 1, kTextCell, address) || (!port.empty() && port.size() < 2) ||
                (!address.empty() && address.size() < 4))
                return StatementFailed;
            ImapBinding binding;
            if (!address.empty()) {
                char dotted[16];
                std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", address[0], address[1],
                              address[2], address[3]);
                binding.address = dotted;
            }
            if (!port.empty()) binding.port = std::to_string((port[0] << 8) | port[1]);
            bindings.push_back(binding);
        }
    }
    QueryResult r;
    uint32_t running, autoStart;
    if (execute(Statement("select Running, AutoStart from service-imap"), &r) != Success ||
        r.rows() != 1 || !readNumber(r, 0, 0, running) || !readNumber(r, 0, 1, autoStart))
        return StatementFailed;
    savedImapBindings_ = bindings;
    savedImapRunning_ = running;
    savedImapAutoStart_ = autoStart;
    imapSaved_ = true;
    return Success;
}

int ZuvoDuClient::callService(const char* statement) {
    QueryResult r;
    std::vector<unsigned char> value;
    if (execute(Statement(statement), &r) != Success || !readBytes(r, 0, 0, kTextCell, value))
        return StatementFailed;
    uint32_t number = 0;
    std::memcpy(&number, value.data(), std::min<size_t>(value.size(), sizeof number));
    return number != 0 ? Success : Failed;
}

int ZuvoDuClient::stopImapService() {
    tiny::KMutexGuard guard(&mutex_);
    if (!connected_) return NotConnected;
    if (imapSaved_) imapChanged_ = true;
    return callService("select stop_service('IMAP')");
}

int ZuvoDuClient::startImapService() {
    tiny::KMutexGuard guard(&mutex_);
    if (!connected_) return NotConnected;
    return callService("select start_service('IMAP')");
}

int ZuvoDuClient::changeImapServiceStatus() {
    tiny::KMutexGuard guard(&mutex_);
    int rc = stopImapService();
    if (rc != Success && rc != Failed) return rc;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (execute(Statement("delete from ServicePorts where Service='IMAP'")) != Success ||
            execute(Statement("insert ServicePorts set Service='IMAP', IPAddress='0.0.0.0', Port=")
                        .quoted(std::to_string(imapPort_))) != Success)
            return StatementFailed;
        rc = startImapService();
        if (rc != Failed) return rc;
        ++imapPort_;
    }
    return Failed;
}

int ZuvoDuClient::restoreImapStatus() {
    tiny::KMutexGuard guard(&mutex_);
    return retried(restoreAttempts, restoreRetryPauseMs,
                   [this] { return restoreImapStatusOnce(); });
}

int ZuvoDuClient::restoreImapStatusOnce() {
    int rc = probe(false);
    if (rc != Success) return rc;
    // Without a save there is nothing to put back: removing the bindings
    // then would leave the service without any.
    if (!imapSaved_) return Failed;
    rc = stopImapService();
    if (rc != Success && rc != Failed) return rc;
    if (execute(Statement("delete from ServicePorts where Service='IMAP'")) != Success)
        return StatementFailed;
    for (const ImapBinding& b : savedImapBindings_) {
        if (execute(Statement("insert ServicePorts set Service='IMAP', IPAddress=")
                        .quoted(b.address)
                        .raw(", Port=")
                        .quoted(b.port)) != Success)
            return StatementFailed;
    }
    rc = savedImapRunning_ != 0 ? startImapService() : Success;
    if (rc == Success) imapChanged_ = false;
    return rc;
}

unsigned short ZuvoDuClient::getImapPort() {
    tiny::KMutexGuard guard(&mutex_);
    return imapPort_;
}

int ZuvoDuClient::setGlobalPublicFolders() {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(true);
    if (rc != Success) return rc;
    return execute(Statement("update Misc set PublicFoldersPerDomain='0'"));
}

}  // namespace lumvo::zuvodu

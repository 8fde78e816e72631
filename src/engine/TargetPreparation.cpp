// Preparing the target for a run and putting it back afterwards: the back-end
// login with the master password, the caches and the security mode, each
// saved by the administration client before it is changed; then the
// migration status string.
#include <ctime>
#include <sstream>

#include "admin/KnownHosts.h"
#include "charset/TextConversions.h"
#include "core/KTime.h"
#include "core/ToolVersion.h"
#include "engine/Migrator.h"

namespace lumvo::migration {

using zuvodu::ZuvoDuClient;

namespace {

// The setting groups, in the order they are changed and restored.
enum SettingGroup { MasterPasswordGroup = 0, CacheGroup = 1, SecurityGroup = 2, GroupCount = 3 };

struct GroupTexts {
    const wchar_t* changeFailed;
    const wchar_t* restoreFailed;
    std::uint32_t problem;
    unsigned settings;  // the group's ZuvoDuClient::ChangedSetting bits
};

const GroupTexts kGroups[GroupCount] = {
    {L"Error setting master password on LVX.", L"Could not restore master password on LVX.",
     RunMasterPasswordNotRestored,
     ZuvoDuClient::BackendModeChanged | ZuvoDuClient::OwnAccessListLeft},
    {L"Error enabling caches on LVX.", L"Could not restore LVX cache status on LVX.",
     RunCachesNotRestored, ZuvoDuClient::FolderCacheChanged | ZuvoDuClient::IndexWriteCacheChanged},
    {L"Error setting security policy on LVX.", L"Could not restore LVX security settings on LVX.",
     RunSecurityNotRestored, ZuvoDuClient::SecurityModeChanged},
};

std::wstring fromTarget(const std::string& text) {
    return logText(utf8ToUnicode(text));
}

std::wstring knownHostsFile() {
    std::string path;
    zuvodu::KnownHostsFile::getKnownHostsCfg(path);
    return fromTarget(path);
}

// What of one group stays changed, in the administrator's words.
std::wstring leftChangedLine(unsigned changed, ZuvoDuClient& client) {
    std::wstring what;
    if (changed & ZuvoDuClient::BackendModeChanged) {
        what = L"back-end mode still on with an access list open to every address";
    } else if (changed & ZuvoDuClient::OwnAccessListLeft) {
        what = L"access list \"" + fromTarget(client.getAccessListName()) +
               L"\" open to every address still there";
    } else if (changed & ZuvoDuClient::SecurityModeChanged) {
        what = L"security mode still set to 0";
    } else {
        const bool folder = changed & ZuvoDuClient::FolderCacheChanged;
        const bool index = changed & ZuvoDuClient::IndexWriteCacheChanged;
        what = folder && index ? L"folder cache and index write cache"
               : folder        ? L"folder cache"
                               : L"index write cache";
        what += L" still switched on";
    }
    return L"Target NOT restored: " + what;
}

int changeGroup(ZuvoDuClient& client, SettingGroup group, const std::string& masterPassword) {
    switch (group) {
        case MasterPasswordGroup:
            return client.saveAndChangeMasterPassword(masterPassword);
        case CacheGroup:
            return client.saveAndChangeCacheStatus();
        default:
            return client.saveAndChangeSecurityPolicy();
    }
}

void restoreGroup(ZuvoDuClient& client, SettingGroup group) {
    switch (group) {
        case MasterPasswordGroup:
            client.restoreMasterPassword();
            break;
        case CacheGroup:
            // The client gives up on both switches at a folder cache it
            // cannot put back; the index write cache may still go back alone.
            if (client.restoreCacheStatus() != ZuvoDuClient::Success &&
                (client.changedSettings() & ZuvoDuClient::IndexWriteCacheChanged))
                client.restoreIndexWriteCacheStatus();
            break;
        default:
            client.restoreSecurityPolicy();
            break;
    }
}

// Restores the first `count` groups, each whatever the one before gave, all
// within `deadlineMs`, and names what stays changed.
std::uint32_t restoreGroups(ZuvoDuClient& client, int count, unsigned long long deadlineMs,
                            Logger& logger) {
    client.setDeadline(tiny::getMs64() + deadlineMs);
    std::uint32_t problems = 0;
    for (int group = 0; group < count; ++group) {
        restoreGroup(client, static_cast<SettingGroup>(group));
        const unsigned left = client.changedSettings() & kGroups[group].settings;
        if (left == 0) continue;
        LUMVO_LOG_REPORT(logger, kGroups[group].restoreFailed);
        LUMVO_LOG_REPORT(logger, leftChangedLine(left, client));
        problems |= kGroups[group].problem;
    }
    return problems;
}

// An earlier run that could not put the target back left one of this tool's
// access lists in the back-end settings, which this run then saved as the
// ones to restore. The caches and the security mode are named when they
// hold what a preparation sets; they may also be the administrator's choice.
void reportEarlierRun(const ZuvoDuClient::SavedSettings& saved, Logger& logger) {
    std::wstring found;
    if (saved.backendMode != 0) found = L"back-end mode on, ";
    found += L"access list \"" + fromTarget(saved.accessList) + L"\" open to every address";
    if (saved.folderCache && saved.folderCacheValue == 1) found += L", folder cache on";
    if (saved.indexWriteCache && saved.indexWriteCacheValue == 1)
        found += L", index write cache on";
    if (saved.security && saved.securityMode == 0) found += L", security mode 0";
    LUMVO_LOG_REPORT(logger,
                     L"LVX still holds settings of an earlier migration that could not be "
                     L"restored (" +
                         found + L"); please check the back-end settings of LVX.");
}

std::uint32_t logProblems() {
    return logManager && logManager->complete() ? 0u : std::uint32_t{RunLogsIncomplete};
}

}  // namespace

bool Migrator::prepareMigration() {
    runProblems_.store(0);
    if (!logger_) logger_ = createLogger();
    Logger& logger = *logger_;
    // Report lines of a failed preparation are the caller's only account of
    // what went wrong: they go out at once.
    auto fail = [&](const wchar_t* text) {
        if (text) LUMVO_LOG_REPORT(logger, text);
        flushZuvoDuLog();
        logger.flush();
        addRunProblems(logProblems());
        return false;
    };

    if (masterPassword_.empty()) return fail(L"Could not create the master password.");

    client_.reset(new ZuvoDuClient(
        unicodeToUtf8(configuration_.adminUser), unicodeToUtf8(configuration_.adminPassword),
        unicodeToUtf8(configuration_.targetHost), clientLog_, zuvodu::kAdministrationPort));
    flushZuvoDuLog();
    ZuvoDuClient& client = *client_;

    if (client.connect(true) != ZuvoDuClient::Success) {
        // A read-only administrator's session is open: nothing more may use it.
        client.close();
        if (client.lastFingerprintCheck().changed)
            LUMVO_LOG_REPORT(logger,
                             L"The certificate of LVX differs from the one kept for this "
                             L"host in " +
                                 knownHostsFile() + L".");
        return fail(L"Could not connect to LVX.");
    }
    if (client.lastFingerprintCheck().notKept) {
        LUMVO_LOG_REPORT(logger,
                         L"The fingerprint of LVX could not be kept in " + knownHostsFile() +
                             L": a changed certificate of this server will not be noticed.");
        addRunProblems(RunFingerprintNotKept);
    }

    std::string versionText;
    LvxVersion version;
    if (client.getLVXVersion(versionText, version.major, version.minor, version.build) !=
        ZuvoDuClient::Success)
        return fail(L"Could not load LVX version.");
    version_ = version;
    LUMVO_LOG_REPORT(logger, L"LVX version: " + fromTarget(versionText));

    const std::string masterPassword = unicodeToUtf8(masterPassword_);
    int group = 0;
    while (group < GroupCount && changeGroup(client, static_cast<SettingGroup>(group),
                                             masterPassword) == ZuvoDuClient::Success)
        ++group;
    if (client.savedAccessListIsOwn()) {
        reportEarlierRun(client.savedSettings(), logger);
        addRunProblems(RunTargetLeftPrepared);
    }
    if (group < GroupCount) {
        LUMVO_LOG_REPORT(logger, kGroups[group].changeFailed);
        addRunProblems(restoreGroups(client, group + 1, restoreDeadlineMs_, logger));
        // The client stays for the next start; its own waits are the usual ones.
        client.setDeadline(0);
        return fail(nullptr);
    }
    flushZuvoDuLog();
    return true;
}

void Migrator::postMigration() {
    if (!logger_) logger_ = createLogger();
    Logger& logger = *logger_;
    const boost::shared_ptr<ZuvoDuClient> client = client_;
    if (client) {
        addRunProblems(restoreGroups(*client, GroupCount, restoreDeadlineMs_, logger));
        std::string status = constructMigrationStatus();
        const int rc = client->storeMigrationStatus(status);
        if (rc != ZuvoDuClient::Success) {
            LUMVO_LOG_DEBUG(logger, L"storeMigrationStatus failed: " + std::to_wstring(rc));
            LUMVO_LOG_REPORT(logger, L"Could not store the migration status on LVX.");
            addRunProblems(RunStatusNotStored);
        }
        client->close();
        flushZuvoDuLog();
        client_.reset();
    } else {
        addRunProblems(RunStatusNotStored);
    }
    reportTotalStatus(this, logger_);
    logger.flush();
    addRunProblems(logProblems());
}

void Migrator::flushZuvoDuLog() {
    if (!clientLog_) return;
    std::string text;
    clientLog_->getData(text);
    if (text.empty()) return;
    if (text.back() == '\n') text.pop_back();
    // Workers call this concurrently: a logger of its own, which sends the
    // line straight to the debug log.
    Logger logger(logManager);
    LUMVO_LOG_DEBUG(logger, utf8ToUnicode(text));
}

std::string Migrator::constructMigrationStatus() {
    MigrationStatus status;
    getStatus(status);
    const std::time_t now = std::time(nullptr);
    std::ostringstream out;
    out << "IMAP;" << ';' << LUMVO_VERSION_TEXT << ';' << detail::getTimeString(status.startTime)
        << ';' << static_cast<long long>(status.startTime) << ';' << detail::getTimeString(now)
        << ';' << static_cast<long long>(now) << ';' << status.accountsDone << ';'
        << status.foldersDone << ';' << status.messagesDone << ';';
    return out.str();
}

}  // namespace lumvo::migration

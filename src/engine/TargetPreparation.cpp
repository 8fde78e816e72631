// Preparing the target for a run and putting it back afterwards: the back-end
// login with the master password, the caches and the security mode, each
// saved by the administration client before it is changed; then the
// migration status string.
#include <ctime>
#include <sstream>

#include "charset/TextConversions.h"
#include "engine/Migrator.h"

namespace lumvo::migration {

using zuvodu::ZuvoDuClient;

namespace {

constexpr unsigned kAdministrationPort = 44337;
const char kToolVersion[] = "6.7.3.7892";

// The setting groups, in the order they are changed and restored.
enum SettingGroup { MasterPasswordGroup = 0, CacheGroup = 1, SecurityGroup = 2, GroupCount = 3 };

struct GroupTexts {
    const wchar_t* changeFailed;
    const wchar_t* restoreFailed;
    const wchar_t* leftChanged;
    std::uint32_t problem;
};

const GroupTexts kGroups[GroupCount] = {
    {L"Error setting master password on LVX.", L"Could not restore master password on LVX.",
     L"Target NOT restored: back-end mode still on with an access list open to every address",
     RunMasterPasswordNotRestored},
    {L"Error enabling caches on LVX.", L"Could not restore LVX cache status on LVX.",
     L"Target NOT restored: folder cache and index write cache still switched on",
     RunCachesNotRestored},
    {L"Error setting security policy on LVX.", L"Could not restore LVX security settings on LVX.",
     L"Target NOT restored: security mode still set to 0", RunSecurityNotRestored},
};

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

// True when nothing of the group is left changed on the target.
bool restoreGroup(ZuvoDuClient& client, SettingGroup group) {
    switch (group) {
        case MasterPasswordGroup: {
            // Failed: the settings were never saved, so never changed.
            const int rc = client.restoreMasterPassword();
            return rc == ZuvoDuClient::Success || rc == ZuvoDuClient::Failed;
        }
        case CacheGroup: {
            const int rc = client.restoreCacheStatus();
            if (rc != ZuvoDuClient::Failed) return rc == ZuvoDuClient::Success;
            // Failed stands both for a write that failed and for nothing
            // saved. The single restores tell them apart: Failed there means
            // the switch is no longer held as saved, so it is as it was.
            const int index = client.restoreIndexWriteCacheStatus();
            const int folder = client.restoreFolderCacheStatus();
            return (index == ZuvoDuClient::Success || index == ZuvoDuClient::Failed) &&
                   (folder == ZuvoDuClient::Success || folder == ZuvoDuClient::Failed);
        }
        default:
            // Success also when nothing was saved.
            return client.restoreSecurityPolicy() == ZuvoDuClient::Success;
    }
}

// Restores the first `count` groups, each whatever the one before gave.
std::uint32_t restoreGroups(ZuvoDuClient& client, int count, Logger& logger) {
    std::uint32_t problems = 0;
    for (int group = 0; group < count; ++group) {
        if (restoreGroup(client, static_cast<SettingGroup>(group))) continue;
        LUMVO_LOG_REPORT(logger, kGroups[group].restoreFailed);
        LUMVO_LOG_REPORT(logger, kGroups[group].leftChanged);
        problems |= kGroups[group].problem;
    }
    return problems;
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
        return false;
    };

    if (masterPassword_.empty()) return fail(L"Could not create the master password.");

    client_.reset(new ZuvoDuClient(
        unicodeToUtf8(configuration_.adminUser), unicodeToUtf8(configuration_.adminPassword),
        unicodeToUtf8(configuration_.targetHost), clientLog_, kAdministrationPort));
    flushZuvoDuLog();
    ZuvoDuClient& client = *client_;

    if (client.connect(true) != ZuvoDuClient::Success) {
        // A read-only administrator's session is open: nothing more may use it.
        client.close();
        return fail(L"Could not connect to LVX.");
    }

    std::string versionText;
    LvxVersion version;
    if (client.getLVXVersion(versionText, version.major, version.minor, version.build) !=
        ZuvoDuClient::Success)
        return fail(L"Could not load LVX version.");
    version_ = version;
    LUMVO_LOG_REPORT(logger, L"LVX version: " + logText(utf8ToUnicode(versionText)));

    const std::string masterPassword = unicodeToUtf8(masterPassword_);
    for (int group = 0; group < GroupCount; ++group) {
        const int rc = changeGroup(client, static_cast<SettingGroup>(group), masterPassword);
        if (group == MasterPasswordGroup && client.savedAccessListIsOwn())
            LUMVO_LOG_REPORT(logger,
                             L"LVX still holds settings of an earlier migration that could not "
                             L"be restored (back-end mode on, access list \"" +
                                 logText(utf8ToUnicode(client.getSavedAccessList())) +
                                 L"\" open to every address); please check the back-end "
                                 L"settings of LVX.");
        if (rc == ZuvoDuClient::Success) continue;
        LUMVO_LOG_REPORT(logger, kGroups[group].changeFailed);
        addRunProblems(restoreGroups(client, group + 1, logger));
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
        addRunProblems(restoreGroups(*client, GroupCount, logger));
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
    out << "IMAP;" << ';' << kToolVersion << ';' << detail::getTimeString(status.startTime) << ';'
        << static_cast<long long>(status.startTime) << ';' << detail::getTimeString(now) << ';'
        << static_cast<long long>(now) << ';' << status.accountsDone << ';' << status.foldersDone
        << ';' << status.messagesDone << ';';
    return out.str();
}

}  // namespace lumvo::migration

// Migrator: construction with the master password, the account operations
// and what the workers read. Runs and tests are started in MigratorRun.cpp,
// the target is prepared and restored in TargetPreparation.cpp.
#include "engine/Migrator.h"

#include <algorithm>

#include "admin/LvxRecords.h"
#include "charset/TextConversions.h"
#include "core/Random.h"
#include "engine/ImapUserTesterThread.h"
#include "engine/WaiterThread.h"

namespace lumvo::migration {

namespace {

// The target's back-end login takes 12 lowercase hexadecimal digits.
constexpr unsigned long kMasterPasswordLength = 12;

bool isMasterPassword(const std::string& text) {
    return text.size() == kMasterPasswordLength &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Migrator::Migrator() : clientLog_(new zuvodu::LogStream(nullptr)) {
    std::string password;
    utils::Random().getAscii(password, kMasterPasswordLength);
    // Without a good password every preparation refuses to touch the target.
    if (isMasterPassword(password)) masterPassword_ = utf8ToUnicode(password);
}

Migrator::~Migrator() {
    // The waiter's restore still needs everything below.
    joinThreads();
    tester_.reset();
    clientLog_.reset();
    masterPassword_.clear();
    waiter_.reset();
    client_.reset();
    users_.clear();
    logger_.reset();
}

bool Migrator::init(Configuration& configuration) {
    // The running threads read the configuration and log through the logger.
    if (isBusy()) return false;
    configuration_ = configuration;
    // The previous logger hands its pending report lines over when released.
    logger_ = createLogger();
    return true;
}

void Migrator::logBeforeInit(const wchar_t* operation) {
    Logger logger;
    LUMVO_LOG_DEBUGF(logger, L"%s called before init: refused.", operation);
}

bool Migrator::loadUsers(const std::wstring& path) {
    if (!logger_) {
        logBeforeInit(L"loadUsers");
        return false;
    }
    if (isBusy()) return false;
    return users_.loadUsers(path, logger_);
}

void Migrator::getUsers(std::vector<UserInfoData>& users) {
    users_.getUsers(users);
}

void Migrator::getAccountFileCounts(AccountFileCounts& counts) {
    users_.getAccountFileCounts(counts);
}

void Migrator::getStatus(MigrationStatus& status) {
    users_.getStatus(status);
    status.spareCounter = runProblems();
}

void Migrator::setPassword(unsigned index, const std::wstring& password) {
    users_.setPassword(index, password);
}

void Migrator::setMigrate(unsigned index, bool migrate) {
    users_.setMigrate(index, migrate);
}

std::wstring Migrator::getMasterPassword() {
    return masterPassword_;
}

boost::shared_ptr<Logger> Migrator::createLogger() {
    return boost::shared_ptr<Logger>(new Logger(logManager));
}

LvxVersion Migrator::getLVXVersion() const {
    return version_;
}

int Migrator::createDomain(const std::wstring& domain) {
    const boost::shared_ptr<zuvodu::ZuvoDuClient> client = client_;
    if (!client) return zuvodu::ZuvoDuClient::NotConnected;
    boost::shared_ptr<zuvodu::LvxDomain> record(new zuvodu::LvxDomain);
    record->name = unicodeToUtf8(domain);
    return client->createDomain(record);
}

}  // namespace lumvo::migration

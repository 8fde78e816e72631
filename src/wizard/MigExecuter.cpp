/*
 * Passes the wizard's calls on to the migration engine and keeps the settings they need. The
 * setters fill configuration_ and usersPath_; initConfiguration and loadUsers hand them to the
 * engine object, which the account and migration calls then work on. The two server tests call
 * free engine functions instead, so they need neither that object nor initConfiguration.
 */
#include "wizard/MigExecuter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

#include "engine/Engine.h"
#include "wizard/LinuxPlatform.h"

namespace migration = lumvo::migration;

namespace {

const char kLogsFolder[] = "/DorvyLogs/";
const char kEngineLibraries[] = "/dorvy.app/Contents/Libraries";

}  // namespace

QString getTempPath() {
    return platform::stateHome();
}

bool createDirectoryIfNotExists(const QString& path) {
    return QDir(path).exists() || QDir().mkpath(path);
}

std::wstring fixPathString(const std::wstring& path) {
    std::wstring fixed = path;
    std::replace(fixed.begin(), fixed.end(), L'/', L'\\');
    return fixed;
}

QString logFolderName(const QDateTime& localTime) {
    // Without an AM/PM mark in the format, hh counts 24 hours: 15:04:05 ends the name in 150405,
    // apart from a start at 03:04:05.
    return localTime.toString(QStringLiteral("MMddyyyy_hhmmss"));
}

QString makeLogFolder(const QDateTime& localTime) {
    const QString folder = getTempPath() + kLogsFolder + logFolderName(localTime);
    return platform::makePrivatePath(folder) ? folder : QString();
}

QString engineWorkingDirectory(const QString& current, const QString& applicationDir) {
    if (QFileInfo(current + kEngineLibraries).isDir()) return current;
    // Three steps up from the binary's folder: /opt/x/dorvy.app/Contents/bin gives /opt/x.
    // cleanPath works on the text alone and does not resolve symbolic links.
    const QString bundleParent = QDir::cleanPath(applicationDir + "/../../..");
    if (QFileInfo(bundleParent + kEngineLibraries).isDir()) return bundleParent;
    return current;
}

MigExecuter::MigExecuter() {
    // The names come before init, which is given the report and debug paths.
    generateLogNames();
    // applicationDirPath needs an application object; without one the working directory stays as
    // it is.
    if (QCoreApplication::instance()) {
        QDir::setCurrent(
            engineWorkingDirectory(QDir::currentPath(), QCoreApplication::applicationDirPath()));
    }
    engineStarted_ = migration::init(configuration_.reportPath, configuration_.debugPath);
}

MigExecuter::~MigExecuter() {
    // Runs after the destructor of MigExecuterImpl, so the engine object is already deleted here.
    migration::done();
}

void MigExecuter::generateLogNames() {
    const QString folder = makeLogFolder(QDateTime::currentDateTime());
    if (folder.isEmpty()) {
        std::fprintf(stderr, "Lumvo IMAP Migration Tool: cannot create a log folder below %s\n",
                     qPrintable(getTempPath() + kLogsFolder));
        return;
    }
    std::fprintf(stderr, "Lumvo IMAP Migration Tool: logs in %s\n", qPrintable(folder));
    // Set together once the folder exists, so the paths do not name a folder that could not be
    // made.
    configuration_.logFolder = folder.toStdWString();
    configuration_.reportPath = (folder + "/report.txt").toStdWString();
    configuration_.debugPath = (folder + "/debug.log").toStdWString();
}

std::wstring MigExecuter::knownHostsPath() const {
    return migration::knownHostsPath();
}

void MigExecuter::setServer(const QString& server) {
    configuration_.sourceServer = server.toStdWString();
}

void MigExecuter::setLvx(const QString& host, const QString& user, const QString& password) {
    configuration_.targetHost = host.toStdWString();
    configuration_.adminUser = user.toStdWString();
    configuration_.adminPassword = password.toStdWString();
}

template <class Engine>
MigExecuterImpl<Engine>::MigExecuterImpl() {
    migration::createMigrator(&engine_);
}

template <class Engine>
MigExecuterImpl<Engine>::~MigExecuterImpl() {
    delete engine_;
}

template <class Engine>
bool MigExecuterImpl<Engine>::initConfiguration() {
    // The one place where the engine object is handed configuration_: a server or login set later
    // needs this call again.
    return engine_ && engine_->init(configuration_);
}

template <class Engine>
bool MigExecuterImpl<Engine>::loadUsers() {
    return engine_ && engine_->loadUsers(usersPath_.toStdWString());
}

template <class Engine>
std::vector<migration::UserInfoData>* MigExecuterImpl<Engine>::getUsers() {
    // Emptied first, so without an engine the caller gets an empty list and not the last file's.
    // The pointer stays the same between calls, but references to single entries do not outlive a
    // refill.
    users_.clear();
    if (engine_) engine_->getUsers(users_);
    return &users_;
}

template <class Engine>
void MigExecuterImpl<Engine>::getAccountFileCounts(migration::AccountFileCounts& counts) {
    // Reset for the same reason: counts of an earlier file must not stay in the caller's object.
    counts = migration::AccountFileCounts();
    if (engine_) engine_->getAccountFileCounts(counts);
}

template <class Engine>
bool MigExecuterImpl<Engine>::startUserTest(migration::ICallbacks* callbacks,
                                            std::vector<migration::TestStatus>& statuses) {
    return engine_ && engine_->startUserTest(callbacks, statuses);
}

template <class Engine>
bool MigExecuterImpl<Engine>::stopUserTest() {
    return engine_ && engine_->stopUserTest();
}

template <class Engine>
int MigExecuterImpl<Engine>::testServer() {
    return migration::testImap(configuration_.sourceServer);
}

template <class Engine>
int MigExecuterImpl<Engine>::testLvx() {
    return migration::testLvx(configuration_.targetHost, configuration_.adminUser,
                              configuration_.adminPassword);
}

template <class Engine>
bool MigExecuterImpl<Engine>::startMigration(migration::ICallbacks* callbacks) {
    return engine_ && engine_->start(callbacks);
}

template <class Engine>
bool MigExecuterImpl<Engine>::stopMigration() {
    return engine_ && engine_->stop();
}

template <class Engine>
bool MigExecuterImpl<Engine>::getStatus(migration::MigrationStatus& status) {
    if (engine_) engine_->getStatus(status);
    return true;
}

template <class Engine>
void MigExecuterImpl<Engine>::setMigrate(unsigned index, bool migrate) {
    // The index is the engine's own (UserInfoData::index), which the account page keeps with each
    // row, not the row's place in the list.
    if (engine_) engine_->setMigrate(index, migrate);
}

template <class Engine>
void MigExecuterImpl<Engine>::setPassword(unsigned index, std::wstring& password) {
    if (engine_) engine_->setPassword(index, password);
}

// The members are defined in this file and the header declares this instance extern, so the code
// is generated here. Another engine type would need a line of its own.
template class MigExecuterImpl<migration::IMigrator>;

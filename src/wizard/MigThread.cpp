/*
 * Runs the engine's lengthy calls one job at a time on a QThread and passes other calls straight
 * to the executer on the caller's thread. A start method stores its inputs and starts the thread;
 * run() leaves the outcome in result_ or users_, to be collected after the thread has ended. The
 * executer is static, so all MigThread objects share it, and without one a job yields 0 or no
 * users.
 */
#include "wizard/MigThread.h"

#include <QDebug>
#include <QProcess>

#include "wizard/LinuxPlatform.h"
#include "wizard/MigExecuter.h"

namespace migration = lumvo::migration;

MigExecuter* MigThread::exec = nullptr;

MigThread::MigThread(QObject* parent) : QThread(parent) {}

// Destroying a QThread that is still running aborts the program, so this blocks until the current
// job is done.
MigThread::~MigThread() {
    wait();
}

// job_ is set before start(), as run() reads it on the new thread. QThread ignores start() while
// it is running, so the previous job must have ended first.
void MigThread::startJob(Job job) {
    job_ = job;
    start(QThread::InheritPriority);
}

void MigThread::initialize() {
    startJob(InitializeJob);
}

void MigThread::testServer(const QString& server) {
    // Inputs go to the executer before the thread starts, so the job finds them there; testLvx and
    // loadUsers keep the same order.
    if (exec) exec->setServer(server);
    startJob(TestServerJob);
}

void MigThread::testLvx(const QString& host, const QString& user, const QString& password) {
    if (exec) exec->setLvx(host, user, password);
    startJob(TestLvxJob);
}

void MigThread::initConfiguration() {
    startJob(InitConfigurationJob);
}

void MigThread::loadUsers(const QString& path) {
    if (exec) exec->setUsersPath(path);
    startJob(LoadUsersJob);
}

void MigThread::getUsers() {
    startJob(GetUsersJob);
}

// Only the pointer is kept, so the callbacks object must outlive the run.
void MigThread::startMigration(migration::ICallbacks* callbacks) {
    runCallbacks_ = callbacks;
    startJob(StartMigrationJob);
}

// Runs on the worker thread. GetUsersJob fills users_ and leaves result_ as it was; the other jobs
// do the reverse.
void MigThread::run() {
    if (!exec) {
        result_ = 0;
        users_ = nullptr;
        return;
    }
    switch (job_.load()) {
        case InitializeJob:
            result_ = exec->engineStarted() ? 1 : 0;
            break;
        case TestServerJob:
            result_ = exec->testServer();
            break;
        case TestLvxJob:
            result_ = exec->testLvx();
            break;
        case InitConfigurationJob:
            result_ = exec->initConfiguration() ? 1 : 0;
            break;
        case LoadUsersJob:
            result_ = exec->loadUsers() ? 1 : 0;
            break;
        case GetUsersJob:
            users_ = exec->getUsers();
            break;
        case StartMigrationJob:
            result_ = exec->startMigration(runCallbacks_) ? 1 : 0;
            break;
        default:
            break;
    }
}

// Also resets the job, so call it after the thread has ended and before the next start.
int MigThread::getResult() {
    job_ = NoJob;
    return result_;
}

bool MigThread::startUserTest(migration::ICallbacks* callbacks,
                              std::vector<migration::TestStatus>& statuses) {
    return exec && exec->startUserTest(callbacks, statuses);
}

bool MigThread::stopUserTest() {
    return exec && exec->stopUserTest();
}

// Called directly and not as a job, so a stop gets through while StartMigrationJob still occupies
// the thread.
bool MigThread::stopMigration() {
    return exec && exec->stopMigration();
}

bool MigThread::getStatus(migration::MigrationStatus& status) {
    if (exec) exec->getStatus(status);
    return true;
}

void MigThread::getAccountFileCounts(migration::AccountFileCounts& counts) {
    // Reset first, so without an executer the caller gets default counts and not its old ones.
    counts = migration::AccountFileCounts();
    if (exec) exec->getAccountFileCounts(counts);
}

void MigThread::setMigrate(unsigned index, bool migrate) {
    if (exec) exec->setMigrate(index, migrate);
}

void MigThread::setPassword(unsigned index, std::wstring& password) {
    if (exec) exec->setPassword(index, password);
}

QString MigThread::reportPath() {
    return exec ? QString::fromStdWString(exec->configuration().reportPath) : QString();
}

QString MigThread::knownHostsPath() {
    return exec ? QString::fromStdWString(exec->knownHostsPath()) : QString();
}

QString MigThread::debugPath() {
    return exec ? QString::fromStdWString(exec->configuration().debugPath) : QString();
}

namespace {

// Logs a success and then hands the viewer's answer on to done unchanged, whether it is true or
// false.
void showFile(const QString& path, QObject* context, std::function<void(bool)> done) {
    // Said only when a viewer shows it: otherwise the page offers the path.
    platform::showInViewer(path, context, [path, done = std::move(done)](bool shown) {
        if (shown) qDebug() << "Opened" << path;
        done(shown);
    });
}

}  // namespace

void MigThread::openReportFile(QObject* context, std::function<void(bool)> done) const {
    showFile(reportPath(), context, std::move(done));
}

void MigThread::openLogFile(QObject* context, std::function<void(bool)> done) const {
    showFile(debugPath(), context, std::move(done));
}

bool MigThread::viewFile(const QString& program, const QString& file) const {
    QProcess process;
    process.setProgram(program);
    process.setArguments({file});
    // Detached: a viewer started by this object would be killed when the
    // object goes at the end of the call.
    return process.startDetached();
}

// Takes ownership of the executer and deletes the one before. Passing the current one again must
// not delete it, hence the comparison.
void MigThread::setExecuter(MigExecuter* executer) {
    if (exec != executer) delete exec;
    exec = executer;
}

void MigThread::clearExecuter() {
    delete exec;
    exec = nullptr;
}

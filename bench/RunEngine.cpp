#include "RunEngine.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"

namespace lumvo::bench {

namespace {

using Clock = std::chrono::steady_clock;

// A run that takes longer is stuck, not slow.
constexpr auto kRunLimit = std::chrono::hours(2);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

class Callbacks : public lumvo::migration::ICallbacks {
public:
    void started() override {}
    void statusChanged() override {}
    void stopped(bool aborted) override {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        aborted_ = aborted;
        stoppedAt_ = Clock::now();
        changed_.notify_all();
    }
    // False when stopped did not come within `limit`.
    bool waitStopped(Clock::duration limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return stopped_; });
    }
    bool isStopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }
    bool aborted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return aborted_;
    }
    Clock::time_point stoppedAt() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stoppedAt_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    bool aborted_ = false;
    Clock::time_point stoppedAt_;
};

// The arguments are ASCII; the charset library is loaded only by the
// engine's init, which needs these texts first.
std::wstring widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int runEngine(char** args) {
    const std::wstring logFolder = widen(args[3]);
    lumvo::migration::Configuration configuration;
    configuration.sourceServer = widen(args[0]);
    configuration.targetHost = widen(args[1]);
    configuration.adminUser = L"admin";
    configuration.adminPassword = L"secret";
    configuration.reportPath = logFolder + L"/report.txt";
    configuration.debugPath = logFolder + L"/debug.log";
    configuration.logFolder = logFolder;
    if (!lumvo::migration::init(configuration.reportPath, configuration.debugPath)) {
        std::fprintf(stderr, "engine: init failed (run from the build directory)\n");
        return 2;
    }
    lumvo::migration::IMigrator* created = nullptr;
    if (!lumvo::migration::createMigrator(&created) || created == nullptr) return 2;
    std::unique_ptr<lumvo::migration::IMigrator> migrator(created);
    if (!migrator->init(configuration) || !migrator->loadUsers(widen(args[2]))) {
        std::fprintf(stderr, "engine: the account file was not taken\n");
        return 2;
    }
    std::vector<lumvo::migration::UserInfoData> users;
    migrator->getUsers(users);
    for (const auto& user : users) migrator->setMigrate(user.index, true);

    Callbacks callbacks;
    const Clock::time_point begin = Clock::now();
    if (!migrator->start(&callbacks)) {
        // The log folder goes with the run: its logs say why.
        for (const char* log : {"/report.txt", "/debug.log"}) {
            std::ifstream in(std::string(args[3]) + log);
            std::fprintf(stderr, "engine: start failed; %s:\n%s\n", log + 1,
                         std::string(std::istreambuf_iterator<char>(in), {}).c_str());
        }
        return 2;
    }
    const Clock::time_point started = Clock::now();
    Clock::time_point copied = started;
    lumvo::migration::MigrationStatus status;
    for (bool copying = true; !callbacks.isStopped();) {
        if (Clock::now() - begin > kRunLimit) {
            migrator->stop();
            callbacks.waitStopped(std::chrono::minutes(5));
            std::fprintf(stderr, "engine: the run did not end\n");
            return 2;
        }
        std::this_thread::sleep_for(kPollInterval);
        migrator->getStatus(status);
        if (copying && status.rows.empty() &&
            status.accountsDone + status.accountsFailed >= status.accountsSelected) {
            copied = Clock::now();
            copying = false;
        }
    }
    const Clock::time_point stopped = callbacks.stoppedAt();
    // A run that ended between two polls: its copy ended by the stop.
    if (copied == started || copied > stopped) copied = stopped;
    migrator->getStatus(status);
    std::printf(
        "prepare %.3f copy %.3f restore %.3f total %.3f accounts %u done %u failed %u "
        "messages %u failed %u\n",
        seconds(begin, started), seconds(started, copied), seconds(copied, stopped),
        seconds(begin, stopped), status.accountsSelected, status.accountsDone,
        status.accountsFailed, status.messagesDone, status.messagesFailed);
    const bool clean = !callbacks.aborted() && status.accountsFailed == 0 &&
                       status.messagesFailed == 0 && status.accountsDone == users.size();
    migrator.reset();
    lumvo::migration::done();
    return clean ? 0 : 1;
}

}  // namespace lumvo::bench

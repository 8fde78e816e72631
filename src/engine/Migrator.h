// The engine object behind IMigrator: one per process. It holds the
// configuration, the account list, the run's master password (made once, for
// every run of the process), the administration client shared by a run, the
// waiter with its workers, and the account tester.
//
// The account operations forward to the account list, which locks itself.
// The configuration, the master password and the target version are written
// before a run starts and only read while it runs; the administration client
// locks itself per operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "admin/LogStream.h"
#include "admin/ZuvoDuClient.h"
#include "core/KMutex.h"
#include "engine/IMigrator.h"
#include "engine/Logger.h"
#include "engine/UsersInformation.h"

namespace lumvo::migration {

class WaiterThread;
class ImapUserTesterThread;
class UserInfo;

struct LvxVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
};

class Migrator : public IMigrator {
public:
    Migrator();
    ~Migrator() override;
    Migrator(const Migrator&) = delete;
    Migrator& operator=(const Migrator&) = delete;

    // IMigrator.
    bool init(Configuration& configuration) override;
    bool loadUsers(const std::wstring& path) override;
    bool startUserTest(ICallbacks* callbacks, std::vector<TestStatus>& statuses) override;
    bool stopUserTest() override;
    void getUsers(std::vector<UserInfoData>& users) override;
    void getAccountFileCounts(AccountFileCounts& counts) override;
    bool start(ICallbacks* callbacks) override;
    void getStatus(MigrationStatus& status) override;
    bool stop() override;
    void setPassword(unsigned index, const std::wstring& password) override;
    void setMigrate(unsigned index, bool migrate) override;

    virtual std::wstring getMasterPassword();

    // A new logger on the global log manager; each worker takes one.
    boost::shared_ptr<Logger> createLogger();
    LvxVersion getLVXVersion() const;
    // The administration client's createDomain of the domain's UTF-8 name;
    // NotConnected while the run has no client.
    int createDomain(const std::wstring& domain);

    // Target preparation and restore. prepareMigration runs on start's
    // thread; postMigration on the waiter's once the last worker has ended.
    // A restore (at the run's end, or after a failed preparation) with the
    // status store after it ends by the restore deadline, retries included:
    // a target that stopped answering would otherwise hold the end of the
    // run for a quarter of an hour, each of its statements and reconnects
    // waiting up to a minute, with nothing moving on the progress page.
    // Ninety seconds still let a slow target answer and a dropped session
    // be opened again a few times. Tests shorten it.
    static constexpr unsigned restoreDeadlineSeconds = 90;
    void setRestoreDeadlineMs(unsigned long long milliseconds) {
        restoreDeadlineMs_ = milliseconds;
    }
    bool prepareMigration();
    void postMigration();
    // Copies what the administration client logged to the debug log and
    // empties its buffer.
    void flushZuvoDuLog();
    std::string constructMigrationStatus();

    // Run and test threads.
    void initThreads(ICallbacks* callbacks);
    void runThreads();
    void stopThreads();
    // True from start's checks until its run has reported stopped, and while
    // an account test has not yet reported stopped: start, init and
    // loadUsers then refuse.
    bool isBusy();
    // Stops a run and an account test and joins both threads (not the
    // caller's own: a delete from inside a callback). The destructor calls it
    // first, while everything the waiter's restore uses is still there.
    void joinThreads();
    // Called once by the waiter before the restore: from then on a stop
    // changes nothing, so the summary and stopped() tell the same. A
    // terminated waiter counts as a stop. The run's aborted flag.
    bool freezeAborted(bool waiterTerminated);

    // What the workers, the waiter and the report read.
    const Configuration& getConfiguration() const { return configuration_; }
    UsersInformation& getUsersInformation() { return users_; }
    boost::shared_ptr<zuvodu::ZuvoDuClient> getZuvoDuClient() const { return client_; }
    const std::wstring& masterPassword() const { return masterPassword_; }
    bool isAborted() const { return aborted_.load(); }
    boost::shared_ptr<Logger> getLogger() const { return logger_; }

    // RunProblem bits gathered by the restore and the status store; the
    // waiter adds RunNoWorkerStarted. Copied into MigrationStatus by
    // getStatus.
    void addRunProblems(std::uint32_t bits) { runProblems_.fetch_or(bits); }
    std::uint32_t runProblems() const { return runProblems_.load(); }

private:
    // The engine has no logger of its own until init.
    static void logBeforeInit(const wchar_t* operation);

    Configuration configuration_;
    boost::shared_ptr<Logger> logger_;
    UsersInformation users_;
    boost::shared_ptr<zuvodu::ZuvoDuClient> client_;
    boost::shared_ptr<WaiterThread> waiter_;
    // The administration client's log, drained with getData.
    boost::shared_ptr<zuvodu::LogStream> clientLog_;
    LvxVersion version_;
    std::atomic<bool> aborted_{false};
    std::wstring masterPassword_;
    ICallbacks* callbacks_ = nullptr;
    boost::shared_ptr<ImapUserTesterThread> tester_;
    std::atomic<std::uint32_t> runProblems_{0};
    unsigned long long restoreDeadlineMs_ = restoreDeadlineSeconds * 1000ull;

    // Runs and tests: start and stop may come from different threads.
    // Guards waiter_, tester_, testCallbacks_, abortedFrozen_ and starting_.
    tiny::KMutex runMutex_;
    bool abortedFrozen_ = false;
    bool starting_ = false;  // start is between its checks and the waiter's start
    std::atomic<bool> testActive_{false};
    // Between the tester and the wizard's callbacks: marks the test ended.
    boost::shared_ptr<ICallbacks> testCallbacks_;
};

// The closing lines of an account's block, and the run's summary (nothing
// for a null migrator).
void reportUserStatus(boost::shared_ptr<UserInfo> account, boost::shared_ptr<Logger> logger);
void reportTotalStatus(Migrator* migrator, boost::shared_ptr<Logger> logger);

namespace detail {
// ctime's text in the local zone without its line feed, built thread-safely.
std::string getTimeString(std::time_t time);
std::wstring getTimeWString(std::time_t time);
}  // namespace detail

}  // namespace lumvo::migration

/*
 * Answers the migration engine's calls from a script and keeps a record of them for tests. A call
 * opens a CallScope, which adds the record and may block on a held name, and where there is an
 * answer to give, it is then read through scripted(). The record, the script, the held names and
 * the newest migrator share one State behind one mutex, and one condition variable wakes both held
 * calls and waitForCall. FakeMigrator adds a tester and a waiter thread, which run the callbacks
 * without that mutex, so a callback may call back into the engine.
 */
#include "fake-engine/FakeEngine.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "engine/Engine.h"

namespace lumvo::testsupport::fakeEngine {

namespace migration = lumvo::migration;
using Clock = std::chrono::steady_clock;

namespace {

class FakeMigrator;

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    EngineScript script;
    std::vector<EngineCall> calls;
    std::set<std::string> held;
    FakeMigrator* migrator = nullptr;  // the newest living one
    // Counted apart from the pointer above, which turns null when the newest migrator goes even if
    // an older one still lives.
    int alive = 0;
};

State& state() {
    static State instance;
    return instance;
}

// Records one call for its whole length; waits at entry while the function
// is held.
class CallScope {
public:
    CallScope(std::string function, std::vector<std::wstring> args = {}) {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        // An index, not a reference, since later push_backs may move the records.
        index_ = s.calls.size();
        s.calls.push_back(
            {function, std::move(args), std::this_thread::get_id(), Clock::now(), {}});
        // Sent before the wait below, so waitForCall also sees a call that is then held.
        s.changed.notify_all();
        // The wait gives up the mutex, so other calls and release() go on meanwhile. The entry
        // time is already taken, so the recorded span includes the time held.
        s.changed.wait(lock, [&] { return s.held.count(function) == 0; });
    }
    ~CallScope() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // After a reset() the list may be shorter than the index: index 4 in an emptied list is
        // skipped, not written out of bounds.
        if (index_ < s.calls.size()) s.calls[index_].left = Clock::now();
        s.changed.notify_all();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    std::size_t index_;
};

// Returns a copy taken under the lock, so the caller can use it while setScript() replaces the
// script. Callers open their CallScope first, so a script set while a call is held still decides
// its answer.
template <class T>
T scripted(T EngineScript::*field) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.script.*field;
}

std::wstring number(unsigned long long value) {
    return std::to_wstring(value);
}

class FakeMigrator : public migration::IMigrator {
public:
    FakeMigrator() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.migrator = this;
        ++s.alive;
    }

    ~FakeMigrator() override {
        CallScope call("Migrator::~Migrator");
        // Joined before the mutex is taken, because the threads need it for their own CallScopes.
        // A thread held at some name keeps the delete waiting until that name is released.
        joinThreads();
        State& s = state();
        // Declared after the CallScope and so unlocked before it ends; the scope's destructor
        // takes the same mutex.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.migrator == this) s.migrator = nullptr;
        --s.alive;
    }

    bool init(migration::Configuration& c) override {
        // Tests find these values by position: args[0] is the source server, args[7] the log
        // folder.
        CallScope call("Migrator::init",
                       {c.sourceServer, c.reservedSetting, c.targetHost, c.adminUser,
                        c.adminPassword, c.reportPath, c.debugPath, c.logFolder});
        return scripted(&EngineScript::migratorInitResult);
    }

    bool loadUsers(const std::wstring& path) override {
        CallScope call("Migrator::loadUsers", {path});
        return scripted(&EngineScript::loadUsersResult);
    }

    bool startUserTest(migration::ICallbacks* callbacks,
                       std::vector<migration::TestStatus>& statuses) override {
        CallScope call("Migrator::startUserTest", {number(statuses.size())});
        const auto users = scripted(&EngineScript::users);
        // Checked before the scripted result: 3 statuses against 2 scripted users fail even when
        // the script says true. The refused call is still recorded.
        if (!callbacks || statuses.size() != users.size()) return false;
        if (!scripted(&EngineScript::startUserTestResult)) return false;
        // Assigning to a thread that is still joinable would terminate the program. The flag is
        // cleared only after the join, so an earlier test still sees its own stop.
        if (tester_.joinable()) tester_.join();
        stopTest_ = false;
        const auto outcomes = scripted(&EngineScript::testOutcomes);
        // The statuses are captured by reference: the caller's vector must outlive the thread and
        // keep its size. The outcomes are a copy, so a later setScript() does not change a running
        // test.
        tester_ = std::thread([this, callbacks, &statuses, outcomes] {
            CallScope thread("userTest");
            callbacks->started();
            { CallScope afterStarted("userTest::afterStarted"); }
            // The page reads the entries while they change.
            const auto store = migration::storeTestStatus;
            // A stop takes effect between accounts. With 3 accounts and a stop during login 1,
            // account 1 still gets its outcome, account 2 is left untouched and stopped(true)
            // follows.
            for (std::size_t i = 0; i < statuses.size() && !stopTest_; ++i) {
                store(statuses[i], migration::TestTesting);
                callbacks->statusChanged();
                { CallScope login("userTest::login", {number(i)}); }
                store(statuses[i], i < outcomes.size() ? outcomes[i] : migration::TestPassed);
                callbacks->statusChanged();
            }
            // Read at the very end, so a stop during the last account reports an abort although
            // all were tested.
            callbacks->stopped(stopTest_);
        });
        return true;
    }

    bool stopUserTest() override {
        CallScope call("Migrator::stopUserTest");
        // A scripted refusal leaves the flag alone, and the test runs on.
        if (!scripted(&EngineScript::stopUserTestResult)) return false;
        stopTest_ = true;
        return true;
    }

    void getUsers(std::vector<migration::UserInfoData>& users) override {
        CallScope call("Migrator::getUsers");
        users = scripted(&EngineScript::users);
    }

    void getAccountFileCounts(migration::AccountFileCounts& counts) override {
        CallScope call("Migrator::getAccountFileCounts");
        counts = scripted(&EngineScript::accountFileCounts);
    }

    bool start(migration::ICallbacks* callbacks) override {
        CallScope call("Migrator::start");
        if (!callbacks || !scripted(&EngineScript::startResult)) return false;
        // Kept for finishRun, which refuses while this is null.
        runCallbacks_ = callbacks;
        { CallScope beforeStarted("Migrator::start::started"); }
        callbacks->started();
        return true;
    }

    void getStatus(migration::MigrationStatus& status) override {
        CallScope call("Migrator::getStatus");
        status = scripted(&EngineScript::status);
    }

    bool stop() override {
        CallScope call("Migrator::stop");
        return scripted(&EngineScript::stopResult);
    }

    void setPassword(unsigned index, const std::wstring& password) override {
        CallScope call("Migrator::setPassword", {number(index), password});
    }

    void setMigrate(unsigned index, bool migrate) override {
        CallScope call("Migrator::setMigrate", {number(index), migrate ? L"true" : L"false"});
    }

    bool finishRun(bool aborted) {
        if (!runCallbacks_) return false;
        if (waiter_.joinable()) waiter_.join();
        migration::ICallbacks* callbacks = runCallbacks_;
        // Cleared so that a second finishRun without a new start returns false.
        runCallbacks_ = nullptr;
        waiter_ = std::thread([callbacks, aborted] {
            CallScope thread("waiter");
            callbacks->stopped(aborted);
            // Entered once the callback has returned; holding this name keeps the thread alive
            // after the run has been reported as stopped.
            CallScope returning("waiter::afterStopped");
        });
        return true;
    }

private:
    void joinThreads() {
        if (tester_.joinable()) tester_.join();
        if (waiter_.joinable()) waiter_.join();
    }

    std::thread tester_;
    std::thread waiter_;
    // Atomic because stopUserTest sets it while the tester thread reads it.
    std::atomic<bool> stopTest_{false};
    migration::ICallbacks* runCallbacks_ = nullptr;
};

}  // namespace

// Leaves the newest migrator and the living count as they are, since those follow real objects.
// The notify wakes calls whose names were held.
void reset(const EngineScript& script) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script = script;
    s.calls.clear();
    s.held.clear();
    s.changed.notify_all();
}

EngineScript script() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.script;
}

void setScript(const EngineScript& script) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script = script;
}

// Affects calls that enter later; one already past its entry runs on. Names form a set, so two
// holds need one release.
void hold(const std::string& function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.held.insert(function);
}

void release(const std::string& function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.held.erase(function);
    // Waiters for different names share the condition, so all are woken and recheck their own.
    s.changed.notify_all();
}

// Counts from the last reset, not from this call, and a held call counts since it is recorded at
// entry. With one call already made, a count of 2 waits for one more. False on timeout.
bool waitForCall(const std::string& function, std::size_t count, int timeoutMs) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t seen = 0;
        for (const EngineCall& call : s.calls) seen += call.function == function;
        return seen >= count;
    });
}

std::vector<EngineCall> calls() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
}

std::vector<EngineCall> calls(const std::string& function) {
    std::vector<EngineCall> found;
    // Loops over the copy that calls() returns, so moving entries out leaves the record intact.
    for (EngineCall& call : calls())
        if (call.function == function) found.push_back(std::move(call));
    return found;
}

std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const EngineCall& call : calls()) names.push_back(call.function);
    return names;
}

bool finishRun(bool aborted) {
    FakeMigrator* migrator;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        migrator = s.migrator;
    }
    // Called with the mutex released: it may join an earlier waiter, which needs the mutex to
    // finish its records.
    return migrator && migrator->finishRun(aborted);
}

int migratorsAlive() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.alive;
}

}  // namespace lumvo::testsupport::fakeEngine

namespace lumvo::migration {

using testsupport::EngineScript;
using testsupport::fakeEngine::CallScope;

bool init(const std::wstring& reportPath, const std::wstring& debugPath) {
    CallScope call("init", {reportPath, debugPath});
    const auto result = testsupport::fakeEngine::scripted(&EngineScript::initResult);
    // A scripted value wins, even true with empty paths; unset, one empty path is enough for
    // false.
    return result.value_or(!reportPath.empty() && !debugPath.empty());
}

void done() {
    CallScope call("done");
}

bool createMigrator(IMigrator** out) {
    CallScope call("createMigrator");
    // On failure *out is left unwritten. On success the fake keeps only a plain pointer to the
    // migrator and does not delete it.
    if (!out || !testsupport::fakeEngine::scripted(&EngineScript::createMigratorResult))
        return false;
    *out = new testsupport::fakeEngine::FakeMigrator;
    return true;
}

int testLvx(const std::wstring& host, const std::wstring& user, const std::wstring& password) {
    CallScope call("testLvx", {host, user, password});
    return testsupport::fakeEngine::scripted(&EngineScript::testLvxResult);
}

int testImap(const std::wstring& server) {
    CallScope call("testImap", {server});
    return testsupport::fakeEngine::scripted(&EngineScript::testImapResult);
}

std::wstring knownHostsPath() {
    CallScope call("knownHostsPath");
    return testsupport::fakeEngine::scripted(&EngineScript::knownHostsPath);
}

}  // namespace lumvo::migration

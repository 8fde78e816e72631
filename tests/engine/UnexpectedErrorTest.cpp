// What escapes a thread's body: a worker fails the account it held and
// writes its block, the account tester ends its test as a stop would (and
// leaves the Migrator free for the next test), and the waiter still joins
// every worker, restores the target and reports the run's end. The errors
// come from the callbacks, the one outside code these threads call, and for
// the waiter from a subclass whose worker step throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "EngineRigSupport.h"
#include "WorkerTestSupport.h"
#include "engine/WaiterThread.h"

using lumvo::migration::CallbacksWrapper;
using lumvo::migration::MigratorThread;
using lumvo::migration::ThreadRunner;
using lumvo::migration::UserInfo;
using lumvo::migration::WaiterThread;
using lumvo::testsupport::Account;
using lumvo::testsupport::kFirst;
using lumvo::testsupport::kNext;
using lumvo::testsupport::DovecotMessage;
using lumvo::testsupport::linesWith;
using lumvo::testsupport::RecordingCallbacks;
using lumvo::testsupport::WorkerRig;

namespace {

std::vector<DovecotMessage> messages(unsigned count) {
    std::vector<DovecotMessage> out;
    for (unsigned i = 0; i < count; ++i)
        out.push_back({"Subject: " + std::to_string(i) + "\r\n\r\nbody\r\n", {}, ""});
    return out;
}

// Index of the first line equal to `line`, or the number of lines.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

class UnexpectedError : public WorkerRig {};

TEST_F(UnexpectedError, AWorkerFailsTheAccountItHeldAndEnds) {
    struct Case {
        const char* name;
        // Whether statusChanged throws now, given the run's messages done.
        std::function<bool(unsigned calls, unsigned messagesDone)> throwNow;
        bool standard;
        const char* what;
    } const cases[] = {
        {"after the user was created", [](unsigned calls, unsigned) { return calls == 1; }, true,
         "injected after the user"},
        {"inside the copy, not a std::exception", [](unsigned, unsigned done) { return done >= 1; },
         false, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        startServers({kFirst, kNext});
        ASSERT_EQ(3u, source_->append(kFirst.address(), "INBOX", messages(3)).size());
        ASSERT_TRUE(prepare({kFirst, kNext}));

        struct Throwing : lumvo::migration::ICallbacks {
            void started() override {}
            void statusChanged() override {
                lumvo::migration::MigrationStatus status;
                migrator->getStatus(status);
                if (!test->throwNow(++calls, status.messagesDone)) return;
                if (test->standard) throw std::runtime_error(test->what);
                throw 42;
            }
            void stopped(bool) override {}
            const Case* test;
            lumvo::migration::Migrator* migrator;
            unsigned calls = 0;
        } callbacks;
        callbacks.test = &c;
        callbacks.migrator = migrator_.get();
        boost::shared_ptr<CallbacksWrapper> wrapper(new CallbacksWrapper(&callbacks));
        {
            MigratorThread worker(migrator_.get(), wrapper);
            ThreadRunner<MigratorThread>::startPoint(&worker);
        }

        EXPECT_EQ(UserInfo::StateFailed, state(kFirst.address()));
        // The worker ended: the next account was not taken.
        EXPECT_EQ(UserInfo::StateWaiting, state(kNext.address()));
        const auto report = newReportLines();
        const std::string line = std::string(
                                     "Unexpected error in MigratorThread while migrating "
                                     "account first@one.test: ") +
                                 c.what;
        const std::size_t at = indexOf(report, line);
        ASSERT_LT(at, report.size()) << line;
        ASSERT_LT(at + 1, report.size());
        EXPECT_EQ("Account First Person migration finished:", report[at + 1]);
        EXPECT_EQ(1u, linesWith(report, "migration finished:").size());
        EXPECT_NE(std::string::npos, newDebug().find(line));
        migrator_.reset();
        target_.reset();
        source_.reset();
    }
}

TEST_F(UnexpectedError, TheAccountTesterEndsTheTestAsAStopWould) {
    startTarget();
    ASSERT_TRUE(prepare({kFirst, kNext}));
    // Not a port: every account fails at once, without a connection.
    lumvo::migration::Configuration configuration = migrator_->getConfiguration();
    configuration.sourceServer = L"127.0.0.1:99999";
    ASSERT_TRUE(migrator_->init(configuration));

    RecordingCallbacks callbacks;
    callbacks.hook = [](const std::string& event, unsigned) {
        if (event == "statusChanged") throw std::runtime_error("injected in the test");
    };
    std::vector<lumvo::migration::TestStatus> statuses(2, lumvo::migration::TestNotTested);
    ASSERT_TRUE(migrator_->startUserTest(&callbacks, statuses));
    ASSERT_TRUE(callbacks.waitStopped(std::chrono::seconds(10)));
    EXPECT_EQ((std::vector<std::string>{"started", "statusChanged", "stopped(1)"}),
              callbacks.events());
    EXPECT_EQ(lumvo::migration::TestFailed, lumvo::migration::loadTestStatus(statuses[0]));
    EXPECT_EQ(lumvo::migration::TestNotTested, lumvo::migration::loadTestStatus(statuses[1]));
    // The ended test leaves the Migrator to the next one.
    for (int waited = 0; waited < 5000 && migrator_->isBusy(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(migrator_->isBusy());
    const std::string line = "Unexpected error in ImapUserTester: injected in the test";
    EXPECT_EQ(1u, linesWith(newReportLines(), line).size());
    EXPECT_NE(std::string::npos, newDebug().find(line));
}

// Starts the workers, then throws before joining them.
class ThrowingWaiter : public WaiterThread {
public:
    using WaiterThread::WaiterThread;

protected:
    void runWorkers() override {
        startWorkers();
        throw std::runtime_error("injected before the restore");
    }
};

TEST_F(UnexpectedError, TheWaiterJoinsTheWorkersRestoresTheTargetAndReports) {
    startServers({kFirst, kNext});
    for (const Account& a : {kFirst, kNext})
        ASSERT_EQ(20u, source_->append(a.address(), "INBOX", messages(20)).size());
    ASSERT_TRUE(prepare({kFirst, kNext}));
    const nlohmann::json prepared = target_->state()["admin"]["tables"]["Cluster"][0];
    ASSERT_EQ("1", prepared["BackendModeEnabled"].dump());

    RecordingCallbacks callbacks;
    boost::shared_ptr<CallbacksWrapper> wrapper(new CallbacksWrapper(&callbacks));
    {
        ThrowingWaiter waiter(migrator_.get(), 2, wrapper);
        waiter.initThreads();
        waiter.allowCallbacks();
        ASSERT_TRUE(waiter.guardedStart(ThreadRunner<WaiterThread>::startPoint));
        ASSERT_TRUE(callbacks.waitStopped(std::chrono::seconds(60)));
    }

    const std::vector<std::string> events = callbacks.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("stopped(0)", events.back());
    EXPECT_EQ(1u, callbacks.stoppedCount());
    // Both accounts were copied whole: the restore waited for the workers.
    for (const Account& a : {kFirst, kNext}) {
        EXPECT_EQ(UserInfo::StateDone, state(a.address())) << a.address();
        EXPECT_EQ(20u, statistics(a.address()).messagesDone) << a.address();
    }
    const nlohmann::json tables = target_->state()["admin"]["tables"];
    EXPECT_EQ("0", tables["Cluster"][0]["BackendModeEnabled"].dump());
    EXPECT_EQ(std::string::npos, tables["IpAccessList"].dump().find("NeshList"));
    EXPECT_FALSE(migrator_->getZuvoDuClient());
    const auto report = newReportLines();
    const std::size_t error =
        indexOf(report, "Unexpected error in WaiterThread: injected before the restore");
    ASSERT_LT(error, report.size());
    EXPECT_LT(error, indexOf(report, "SUMMARY"));
    EXPECT_LT(indexOf(report, "SUMMARY"), report.size());
}

}  // namespace

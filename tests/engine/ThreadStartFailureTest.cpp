// Runs whose threads the system refuses: the waiter itself, every worker, or
// some of them. The binary is linked with pthread_create wrapped (see
// CMakeLists.txt), so that thread creation in the engine fails on demand.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "RunSupport.h"

// With the linker's wrap option, calls to pthread_create go to __wrap_pthread_create, and this
// name reaches the library's own function. Without that option the name stays undefined and the
// binary does not link.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*entry)(void*), void* argument);

namespace {

// While armed: `allowed` more creations succeed, then `refused` fail.
std::atomic<bool> armed{false};
std::atomic<int> allowed{0};
std::atomic<int> refused{0};

// The counters are set before `armed`, so a creation that sees the switch on also sees the new
// counts. The next creation counts at once: one made between this call and the start under test
// would shift the refusals.
void failThreads(int succeedFirst, int thenFail) {
    allowed = succeedFirst;
    refused = thenFail;
    armed = true;
}

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*entry)(void*), void* argument) {
    // The order of the three tests matters: unarmed calls leave both counters alone, and `refused`
    // is touched only once `allowed` is used up. With allowed 1 and refused 2, the first call
    // finds 1 and creates, the second and third find `refused` at 2 and 1 and fail, the fourth
    // finds 0 and creates again. pthread_create returns its error rather than setting errno, hence
    // the plain EAGAIN.
    if (armed && allowed.fetch_sub(1) <= 0 && refused.fetch_sub(1) > 0) return EAGAIN;
    return __real_pthread_create(thread, attributes, entry, argument);
}

namespace {

using lumvo::migration::MigrationStatus;
using lumvo::testsupport::linesWith;
using lumvo::testsupport::RecordingCallbacks;
using lumvo::testsupport::RunAccount;

class ThreadStartFailure : public lumvo::testsupport::RunRig {
protected:
    // The switch is global to the process. Clearing it here covers a test that an ASSERT leaves
    // early, whose refusals would otherwise hit the next test.
    void TearDown() override { armed = false; }
};

TEST_F(ThreadStartFailure, NoWaiterMeansNoRunAndARestoredTarget) {
    const std::vector<RunAccount> accounts = accountsIn("nowaiter.test", 2);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    const nlohmann::json before = settings();
    auto migrator = newMigrator(accounts);
    RecordingCallbacks callbacks;
    // Armed after the servers and the Migrator are set up, so that the one refusal falls on the
    // first thread start() creates.
    failThreads(0, 1);
    EXPECT_FALSE(migrator->start(&callbacks));
    armed = false;
    EXPECT_TRUE(callbacks.events().empty());
    EXPECT_EQ(1u, linesWith(newReportLines(), "Could not start the migration thread.").size());
    EXPECT_EQ(before, settings());
    EXPECT_FALSE(anyOwnAccessList());
    MigrationStatus failed;
    migrator->getStatus(failed);
    EXPECT_EQ(0u, failed.spareCounter & lumvo::migration::RunNoWorkerStarted)
        << "no run reported stopped";

    // Nothing is left busy: the next start runs.
    MigrationStatus status;
    // The same recorder can serve again because the refused start left it empty; the order check
    // below therefore sees the events of this run alone.
    ASSERT_TRUE(runToEnd(*migrator, callbacks, status));
    callbacks.expectWellOrdered();
    EXPECT_EQ(2u, status.accountsDone);
}

TEST_F(ThreadStartFailure, AnAccountTestWithoutItsThreadIsRefused) {
    const std::vector<RunAccount> accounts = accountsIn("notester.test", 2);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    auto migrator = newMigrator(accounts);
    std::vector<lumvo::migration::TestStatus> statuses(accounts.size(),
                                                       lumvo::migration::TestNotTested);
    // Two recorders keep the refused test's events apart from those of the test that does start.
    RecordingCallbacks refusedTest, test;
    failThreads(0, 1);
    EXPECT_FALSE(migrator->startUserTest(&refusedTest, statuses));
    armed = false;
    EXPECT_TRUE(refusedTest.events().empty());
    // Not left busy: a test and a run still start.
    ASSERT_TRUE(migrator->startUserTest(&test, statuses));
    // The run may start only after the test has ended, as both use the same Migrator.
    ASSERT_TRUE(test.waitStopped(std::chrono::seconds(60)));
    test.expectWellOrdered();
    RecordingCallbacks run;
    MigrationStatus status;
    ASSERT_TRUE(runToEnd(*migrator, run, status));
    EXPECT_EQ(2u, status.accountsDone);
}

struct WorkerFailure {
    const char* name;
    int refusedWorkers;  // the first ones of the six
};

// googletest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const WorkerFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class WorkerStartFailure : public ThreadStartFailure,
                           public testing::WithParamInterface<WorkerFailure> {};

TEST_P(WorkerStartFailure, TheRunEndsAndTheOthersTakeEveryAccount) {
    const int refusedWorkers = GetParam().refusedWorkers;
    const std::vector<RunAccount> accounts = accountsIn("noworker.test", 3);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    const nlohmann::json before = settings();
    auto migrator = newMigrator(accounts);
    RecordingCallbacks callbacks;
    MigrationStatus status;
    // For TwoOfSix, creation 1 succeeds for the waiter, 2 and 3 are refused to workers 1 and 2,
    // and 4 to 7 give workers 3 to 6 their threads.
    failThreads(1, refusedWorkers);  // the waiter, then the workers in order
    ASSERT_TRUE(runToEnd(*migrator, callbacks, status));
    armed = false;
    callbacks.expectWellOrdered();
    EXPECT_EQ("stopped(0)", callbacks.events().back());

    const auto report = newReportLines();
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(i <= refusedWorkers ? 1u : 0u,
                  linesWith(report, "Could not start worker thread " + std::to_string(i)).size())
            << i;
    const bool none = refusedWorkers == 6;
    EXPECT_EQ(none ? 1u : 0u, linesWith(report, "No worker thread could be started").size());
    // spareCounter is read as a set of bits, so the flag is masked out before it is compared with
    // the expected case.
    EXPECT_EQ(none, (status.spareCounter & lumvo::migration::RunNoWorkerStarted) != 0);
    // Without workers the accounts count as neither done nor failed; with four workers left, all
    // three are done.
    EXPECT_EQ(none ? 0u : 3u, status.accountsDone);
    EXPECT_EQ(0u, status.accountsFailed);
    EXPECT_EQ(before, settings());
    EXPECT_FALSE(anyOwnAccessList());
}

INSTANTIATE_TEST_SUITE_P(Refused, WorkerStartFailure,
                         testing::Values(WorkerFailure{"TwoOfSix", 2}, WorkerFailure{"AllSix", 6}),
                         [](const testing::TestParamInfo<WorkerFailure>& info) {
                             // The name becomes the last part of the test's full name, so it must
                             // be unique in the suite and hold only letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

}  // namespace

// The engine's entry points and the guards of its run and test operations:
// init with and without the iconv library and log paths, createMigrator,
// the version rule, and what start, startUserTest and stop do before and
// around a run that cannot begin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "EngineRigSupport.h"
#include "engine/Migrator.h"
#include "support/Loopback.h"
#include "support/ScriptedPeer.h"
#include "support/TargetServer.h"

namespace {

using lumvo::migration::IMigrator;
using lumvo::migration::Migrator;
using lumvo::testsupport::EngineRig;
using lumvo::testsupport::RecordingCallbacks;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TempDir;
using lumvo::testsupport::widen;

// Opening for reading never creates the file, so the check itself cannot leave behind what it
// looks for.
bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

// First in the file: the process's logs are opened only once, and the other
// tests open them.
TEST(EngineInit, NeedsTheIconvLibraryAndBothLogPaths) {
    // Lives as long as the process: the logs stay open in it.
    static TempDir dir("lumvo-engine-init");
    const std::string report = dir.file("report.txt");
    const std::string debug = dir.file("debug.log");
    char buildTree[4096];
    // The build tree is remembered because init finds the iconv library from the working
    // directory, and so the later inits in this process need it restored.
    ASSERT_NE(nullptr, ::getcwd(buildTree, sizeof buildTree));

    // Elsewhere the library is not found: nothing is opened.
    ASSERT_EQ(0, ::chdir(dir.path().c_str()));
    EXPECT_FALSE(lumvo::migration::init(widen(report), widen(debug)));
    // Back in the build tree before the next calls, so that the empty paths are what makes them
    // fail and not the library.
    ASSERT_EQ(0, ::chdir(buildTree));
    EXPECT_FALSE(exists(report));
    EXPECT_FALSE(exists(debug));

    // Each call leaves one of the two paths empty. The first passes a good debug path, and the
    // debug file must still not appear: a half-opened pair of logs would count as a failure.
    EXPECT_FALSE(lumvo::migration::init(L"", widen(debug)));
    EXPECT_FALSE(lumvo::migration::init(widen(report), L""));
    EXPECT_FALSE(exists(debug));

    ASSERT_TRUE(lumvo::migration::init(widen(report), widen(debug)));
    // A fresh report holds the UTF-8 byte order mark and nothing else. The debug log may already
    // have lines, so it only has to begin with the mark: rfind with position 0 returns 0 just for
    // a prefix.
    EXPECT_EQ("\xEF\xBB\xBF", lumvo::testsupport::readFile(report));
    EXPECT_EQ(0u, lumvo::testsupport::readFile(debug).rfind("\xEF\xBB\xBF", 0));
    lumvo::migration::done();
}

TEST(EngineInit, CreateMigrator) {
    // A null place for the result is refused with false instead of being written through.
    EXPECT_FALSE(lumvo::migration::createMigrator(nullptr));
    IMigrator* migrator = nullptr;
    ASSERT_TRUE(lumvo::migration::createMigrator(&migrator));
    ASSERT_NE(nullptr, migrator);
    EXPECT_NE(nullptr, dynamic_cast<Migrator*>(migrator));
    // The caller owns what createMigrator hands out and deletes it through the interface.
    delete migrator;
}

// The lowest supported version is 6.5.2, and a later part counts only when the earlier ones are
// equal: 6.6.0 passes although its build is below 2, and 5.9.9 fails despite its high minor and
// build. The parts compare as numbers, so 6.5.10 is above 6.5.2.
TEST(EngineInit, SupportedVersions) {
    const struct {
        unsigned major, minor, build;
        bool supported;
    } cases[] = {
        {6, 5, 2, true}, {6, 5, 1, false}, {6, 4, 9, false}, {6, 6, 0, true},
        {7, 0, 0, true}, {5, 9, 9, false}, {0, 0, 0, false}, {6, 5, 10, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.supported,
                  lumvo::migration::detail::isSupportedLVXVersion(c.major, c.minor, c.build))
            << c.major << "." << c.minor << "." << c.build;
}

class EngineGuards : public EngineRig {
protected:
    lumvo::migration::Configuration configurationFor(const TargetServer& target) {
        lumvo::migration::Configuration c;
        // The tests that use this configuration end before a source would be needed, so its
        // address is just a loopback port.
        c.sourceServer = L"127.0.0.1:1";
        c.targetHost = widen(target.address());
        c.adminUser = L"admin";
        c.adminPassword = L"secret";
        return c;
    }
};

// The init meant here is the migrator's own, which takes the configuration. The process-wide one
// has already run in EngineRig::SetUpTestSuite, which is why the refusals can be read from the
// debug log.
TEST_F(EngineGuards, NothingStartsBeforeInit) {
    IMigrator* created = nullptr;
    ASSERT_TRUE(lumvo::migration::createMigrator(&created));
    std::unique_ptr<IMigrator> migrator(created);
    RecordingCallbacks callbacks;
    std::vector<lumvo::migration::TestStatus> statuses;
    const std::string accounts = homeDir() + "/before-init.csv";
    // The temporary stream closes at the end of the statement, so the file is complete on disk and
    // loadUsers cannot be failing for want of it.
    std::ofstream(accounts) << "anna@example.test,Anna,secret1\n";
    EXPECT_FALSE(migrator->loadUsers(widen(accounts)));
    EXPECT_FALSE(migrator->start(&callbacks));
    EXPECT_FALSE(migrator->startUserTest(&callbacks, statuses));
    const std::string debug = newDebug();
    EXPECT_NE(std::string::npos, debug.find("loadUsers called before init: refused.")) << debug;
    EXPECT_NE(std::string::npos, debug.find("startUserTest called before init: refused."));
    // Stopping when nothing runs counts as success, even without a configuration.
    EXPECT_TRUE(migrator->stopUserTest());
    EXPECT_TRUE(migrator->stop());
    // The migrator is destroyed before the events are read, so a callback made during its
    // destruction would be caught too.
    migrator.reset();
    EXPECT_TRUE(callbacks.events().empty());
}

TEST_F(EngineGuards, NullCallbacksAndAStopBeforeAnyStart) {
    TargetServer target;
    ASSERT_TRUE(target.running());
    Migrator migrator;
    auto configuration = configurationFor(target);
    ASSERT_TRUE(migrator.init(configuration));
    EXPECT_TRUE(migrator.stop());
    EXPECT_TRUE(migrator.isAborted());
    EXPECT_FALSE(migrator.start(nullptr));
    EXPECT_FALSE(migrator.isAborted()) << "start clears the stop of before";
    EXPECT_NE(std::string::npos, newDebug().find("Callbacks parameter has NULL value."));
    // No statement and no login at the target: the null callbacks are refused before the
    // preparation connects to it.
    EXPECT_TRUE(TargetServer::adminStatements(target.state()).empty());
    EXPECT_EQ(0u, target.state()["admin"]["logins"].size());
}

// The waiter reads the stop once before the restore; a stop during the
// restore must not make the summary disagree with stopped().
TEST_F(EngineGuards, TheStopIsReadOnceAtTheRunsEnd) {
    // The expected value is stopBefore or waiterTerminated; stopAfter must not count. In the
    // fourth row freezeAborted returns false, and the stop that follows leaves isAborted false.
    const struct {
        bool stopBefore, waiterTerminated, stopAfter, aborted;
    } cases[] = {
        {false, false, false, false}, {true, false, false, true}, {false, true, false, true},
        {false, false, true, false},  {true, false, true, true},
    };
    for (const auto& c : cases) {
        // A new migrator for each row, since a frozen result outlasts later stops and would carry
        // over.
        Migrator migrator;
        if (c.stopBefore) migrator.stop();
        EXPECT_EQ(c.aborted, migrator.freezeAborted(c.waiterTerminated));
        if (c.stopAfter) migrator.stop();
        EXPECT_EQ(c.aborted, migrator.isAborted())
            << c.stopBefore << c.waiterTerminated << c.stopAfter;
    }
}

TEST_F(EngineGuards, AFailedPreparationIsReportedAtOnce) {
    TargetServer target;
    ASSERT_TRUE(target.running());
    Migrator migrator;
    auto configuration = configurationFor(target);
    configuration.adminPassword = L"wrong";
    ASSERT_TRUE(migrator.init(configuration));
    RecordingCallbacks callbacks;
    // The preparation runs inside start, so its failure comes back as the return value and neither
    // started nor stopped is sent.
    EXPECT_FALSE(migrator.start(&callbacks));
    EXPECT_TRUE(callbacks.events().empty());
    EXPECT_EQ(1u,
              lumvo::testsupport::linesWith(newReportLines(), "Could not connect to LVX.").size());
    EXPECT_NE(std::string::npos, newDebug().find("Unable to prepare migration environment."));
    EXPECT_TRUE(
        lumvo::testsupport::linesWith(newReportLines(), "Lumvo IMAP Migration Tool").empty());
    EXPECT_FALSE(migrator.isBusy());
}

// A target whose administration port holds every connection for a second
// before it drops it keeps start in its preparation that long.
TEST_F(EngineGuards, NothingChangesUnderAPreparation) {
    lumvo::testsupport::ScriptedPeer slowTarget(
        [](lumvo::testsupport::PeerConnection& c) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            c.reset();
        },
        lumvo::testsupport::reserveLoopbackAddress(), 44337);
    TempDir dir("lumvo-engine-accounts");
    {
        std::ofstream csv(dir.file("accounts.csv"));
        csv << "a@x.test,pa\n";
    }
    Migrator migrator;
    lumvo::migration::Configuration configuration;
    configuration.sourceServer = L"127.0.0.1:1";
    configuration.targetHost = widen(slowTarget.address());
    ASSERT_TRUE(migrator.init(configuration));
    ASSERT_TRUE(migrator.loadUsers(widen(dir.file("accounts.csv"))));

    RecordingCallbacks first, second;
    // Begins as true so that the final check proves start returned false. The thread writes it and
    // the test reads it after join, so it needs no lock.
    bool started = true;
    std::thread job([&] { started = migrator.start(&first); });
    // 300 ms gives the thread time to enter start and still falls well inside the second for which
    // the target holds the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // These checks are EXPECT and not ASSERT: a return from the test here would destroy a thread
    // that is still joinable, which ends the process.
    EXPECT_TRUE(migrator.isBusy());
    lumvo::migration::Configuration other;
    other.sourceServer = L"elsewhere";
    EXPECT_FALSE(migrator.init(other));
    // The same file loaded without trouble above, so the refusal comes from the running
    // preparation.
    EXPECT_FALSE(migrator.loadUsers(widen(dir.file("accounts.csv"))));
    EXPECT_FALSE(migrator.start(&second));
    job.join();
    EXPECT_FALSE(started) << "the preparation cannot connect";
    EXPECT_FALSE(migrator.isBusy());
    // The refused init must leave the earlier configuration whole, not just return false.
    EXPECT_EQ(L"127.0.0.1:1", migrator.getConfiguration().sourceServer);
    EXPECT_TRUE(first.events().empty());
    EXPECT_TRUE(second.events().empty());
}

TEST_F(EngineGuards, AccountTestNeedsOneStatusPerAccount) {
    TempDir dir("lumvo-engine-accounts");
    {
        std::ofstream csv(dir.file("accounts.csv"));
        csv << "a@x.test,pa\nb@x.test,pb\n";
    }
    Migrator migrator;
    lumvo::migration::Configuration configuration;
    configuration.sourceServer = L"127.0.0.1:1";
    ASSERT_TRUE(migrator.init(configuration));
    ASSERT_TRUE(migrator.loadUsers(widen(dir.file("accounts.csv"))));
    RecordingCallbacks callbacks;
    // Two accounts are loaded, so one status is too few and three are too many; both must be
    // refused before a callback is made or the migrator becomes busy.
    for (std::size_t size : {1u, 3u}) {
        std::vector<lumvo::migration::TestStatus> statuses(size, lumvo::migration::TestNotTested);
        EXPECT_FALSE(migrator.startUserTest(&callbacks, statuses)) << size;
    }
    EXPECT_TRUE(callbacks.events().empty());
    EXPECT_FALSE(migrator.isBusy());
}

}  // namespace

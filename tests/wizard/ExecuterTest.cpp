// The executer and the page threads: the run's log folder, the engine's
// start and end, and every engine call on the thread it belongs to.
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "WizardRig.h"
#include "support/TempDir.h"
#include "wizard/LinuxPlatform.h"
#include "wizard/MigExecuter.h"
#include "wizard/MigThread.h"

namespace {

namespace migration = lumvo::migration;
namespace fake = lumvo::testsupport::fakeEngine;
using lumvo::testsupport::ScopedEnv;
using lumvo::testsupport::str;
using lumvo::testsupport::WizardTest;

// Reads the text as UTF-8, so a character such as ü becomes one wide character, the form in which
// the engine's arguments are recorded.
std::wstring wide(const std::string& text) {
    return QString::fromStdString(text).toStdWString();
}

// The mask drops the file type and keeps the permission bits, so a folder with st_mode 040700
// gives 0700. A path that cannot be read gives -1, which equals no mode.
int mode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Installs an executer for the test and removes it afterwards, as the
// wizard does.
struct InstalledExecuter {
    // The executer is installed in MigThread itself, not in one object, so every MigThread a test
    // creates finds it. Creating it already starts the engine, so scripts and environment must be
    // set before.
    InstalledExecuter() { MigThread::setExecuter(new MigExecuterImpl<migration::IMigrator>()); }
    ~InstalledExecuter() { MigThread::clearExecuter(); }
    // Both operators ask MigThread each time instead of keeping a pointer, so the tests use the
    // same executer as the threads do.
    MigExecuter& operator*() const { return *MigThread::executer(); }
    MigExecuter* operator->() const { return MigThread::executer(); }
};

// The first case tells month and day apart: 2 January must give 0102, where day first would give
// 0201. It also shows the zero padding; the others cover a 24-hour time and midnight.
TEST(LogFolderTest, NameIsMonthDayYearUnderscoreTime) {
    const struct {
        QDateTime time;
        const char* name;
    } cases[] = {
        {QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), "01022024_030405"},
        {QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59)), "12312023_235959"},
        {QDateTime(QDate(2000, 10, 9), QTime(0, 0, 0)), "10092000_000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(str(logFolderName(c.time)), c.name);
}

class StateHomeTest : public WizardTest {};

// The fallback is expected below path("home"), which this test does not set itself: HOME has to
// come from the fixture.
TEST_F(StateHomeTest, AbsoluteXdgStateHomeElseHomeLocalState) {
    const std::string home = path("home");
    const struct {
        const char* name;
        // No value stands for an unset variable, which is a different case from an empty one,
        // though both must lead to the fallback.
        std::optional<std::string> xdgStateHome;
        std::string expected;
    } cases[] = {
        {"absolute", path("state"), path("state")},
        {"trailing slash", path("state") + "/", path("state")},
        {"relative is ignored", std::string("relative/state"), home + "/.local/state"},
        {"empty", std::string(), home + "/.local/state"},
        {"unset", std::nullopt, home + "/.local/state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("XDG_STATE_HOME", c.xdgStateHome);
        EXPECT_EQ(str(platform::stateHome()), c.expected);
    }
}

// The variable names a folder that does not exist yet, so the call has to make the state folder,
// the log root and the run's folder, each with mode 0700.
TEST_F(StateHomeTest, MissingFoldersAreMadePrivateAndTheSameSecondReusesTheFolder) {
    ScopedEnv env("XDG_STATE_HOME", path("state/deeper"));
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9));
    const QString folder = makeLogFolder(when);
    ASSERT_EQ(str(folder), path("state/deeper/DorvyLogs/05062024_070809"));
    for (const char* made : {"state/deeper", "state/deeper/DorvyLogs"})
        EXPECT_EQ(mode(QString::fromStdString(path(made))), 0700) << made;
    EXPECT_EQ(mode(folder), 0700);
    // Stands in for the report of an earlier start. It would be lost if the second call emptied
    // the folder or made it anew.
    lumvo::testsupport::writeFile(str(folder) + "/report.txt", "earlier start");

    // The name is built from whole seconds, so the same time gives the same name. The existing
    // folder is then used as it is, with no suffix added.
    EXPECT_EQ(makeLogFolder(when), folder);
    EXPECT_EQ(lumvo::testsupport::readFile(str(folder) + "/report.txt"), "earlier start");
}

// The fixture's state folder exists already and is opened to 0755 here. Only folders that the call
// makes itself may become private.
TEST_F(StateHomeTest, ExistingFoldersKeepTheirMode) {
    ::chmod(path("state").c_str(), 0755);
    ASSERT_FALSE(makeLogFolder(QDateTime::currentDateTime()).isEmpty());
    EXPECT_EQ(mode(QString::fromStdString(path("state"))), 0755);
}

// The folder looked for is the one that contains dorvy.app/Contents/Libraries. The current folder
// is tried as well as the place of the binary.
TEST(EngineFolderTest, WorkingDirectoryHoldsTheEngineLibraries) {
    lumvo::testsupport::TempDir dir("lumvo-bundle");
    const QString root = QString::fromStdString(dir.path());
    for (const char* folder :
         {"/build/dorvy.app/Contents/Libraries", "/build/dorvy.app/Contents/MacOS", "/elsewhere"})
        ASSERT_TRUE(QDir().mkpath(root + folder));
    // In the second case the binary lies in build/dorvy.app/Contents/MacOS, and three steps up,
    // over Contents and dorvy.app, give build. In the last case neither start leads to the
    // libraries, and the result is the folder given.
    const struct {
        const char* name;
        QString current;
        QString applicationDir;
        QString expected;
    } cases[] = {
        {"started in the build tree", root + "/build", root + "/elsewhere", root + "/build"},
        {"started elsewhere, bundle beside the binary", root + "/elsewhere",
         root + "/build/dorvy.app/Contents/MacOS", root + "/build"},
        {"found nowhere", root + "/elsewhere", root + "/elsewhere", root + "/elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(engineWorkingDirectory(c.current, c.applicationDir)), str(c.expected));
    }
}

class PathHelperTest : public WizardTest {};

// The return value has to agree with what is on disk afterwards, and a folder that already exists
// counts as success.
TEST_F(PathHelperTest, CreateDirectoryIfNotExists) {
    // A path below a regular file cannot be created by any user, so the failing case does not
    // depend on the permissions the tests run with.
    lumvo::testsupport::writeFile(path("file"), "not a folder");
    const struct {
        const char* name;
        std::string folder;
        bool made;
    } cases[] = {
        {"existing", path(""), true},
        {"missing, with its parents", path("a/b/c"), true},
        {"again", path("a/b/c"), true},
        {"below a file", path("file/sub"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.made, createDirectoryIfNotExists(QString::fromStdString(c.folder)));
        EXPECT_EQ(c.made, QFileInfo(QString::fromStdString(c.folder)).isDir());
    }
}

// Only the slashes change. Existing backslashes stay single, as in a\b/c, which becomes a\b\c, and
// a trailing slash is kept as a backslash.
TEST(PathStringTest, EverySlashBecomesABackslash) {
    const struct {
        std::wstring path, fixed;
    } cases[] = {
        {L"/Users/a b/Library/", L"\\Users\\a b\\Library\\"},
        {L"a\\b/c", L"a\\b\\c"},
        {L"plain", L"plain"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(fixPathString(c.path), c.fixed);
}

// The program is started with the file as its one argument and lives on
// after the call; one that cannot be started gives false.
TEST_F(PathHelperTest, ViewFileStartsTheProgramAndLeavesItRunning) {
    const std::string viewer = path("bin/viewer");
    const std::string seen = path("seen.txt");
    // The sleep lets the script outlast the call that started it. It writes to a .part file and
    // renames it, so the polling loop below finds either no file or the complete text.
    lumvo::testsupport::writeFile(viewer, "#!/bin/sh\nsleep 0.3\nprintf '%s' \"$*\" > '" + seen +
                                              ".part' && mv '" + seen + ".part' '" + seen + "'\n");
    ::chmod(viewer.c_str(), 0755);
    // Without an execute bit the system refuses to start the file although it exists, which is a
    // different failure from the missing program.
    const std::string unstartable = path("bin/not-executable");
    lumvo::testsupport::writeFile(unstartable, "#!/bin/sh\n");
    ::chmod(unstartable.c_str(), 0644);

    // The thread is not started and no executer is installed: viewFile() needs neither and answers
    // directly.
    MigThread thread;
    EXPECT_TRUE(thread.viewFile(QString::fromStdString(viewer), "/tmp/a report.txt"));
    std::string argument;
    // While the script sleeps the file cannot be opened, so the text stays empty and the loop
    // tries again every 20 ms until the limit.
    for (int waited = 0; waited < lumvo::testsupport::kWaitMs && argument.empty(); waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(seen);
        argument.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ("/tmp/a report.txt", argument);

    EXPECT_FALSE(thread.viewFile(QString::fromStdString(path("bin/missing")), "x"));
    EXPECT_FALSE(thread.viewFile(QString::fromStdString(unstartable), "x"));
}

class ExecuterTest : public WizardTest {};

// The inner block ends the executer before the last checks, so the calls made while the engine
// shuts down are recorded too.
TEST_F(ExecuterTest, StartsTheEngineWithTheLogPathsAndEndsItEngineObjectFirst) {
    {
        InstalledExecuter executer;
        const migration::Configuration& config = executer->configuration();
        const std::wstring folder = config.logFolder;
        ASSERT_FALSE(folder.empty());
        // The last part of the folder name depends on the time of the start, so only the part
        // before it is compared. The two file paths are then checked against the folder found.
        EXPECT_EQ(folder.rfind(wide(path("state/DorvyLogs/")), 0), 0u);
        EXPECT_EQ(config.reportPath, folder + L"/report.txt");
        EXPECT_EQ(config.debugPath, folder + L"/debug.log");
        EXPECT_TRUE(QFileInfo(QString::fromStdWString(folder)).isDir());
        EXPECT_TRUE(executer->engineStarted());
        const auto init = fake::calls("init");
        ASSERT_EQ(init.size(), 1u);
        EXPECT_EQ(init[0].args, (std::vector<std::wstring>{config.reportPath, config.debugPath}));
    }
    // The order is the point: the engine object has to be gone before done() shuts the engine
    // down.
    EXPECT_EQ(fake::callNames(),
              (std::vector<std::string>{"init", "createMigrator", "Migrator::~Migrator", "done"}));
    EXPECT_EQ(fake::migratorsAlive(), 0);
}

// HOME lies below a regular file and XDG_STATE_HOME is unset, so the only remaining place for the
// logs cannot be created.
TEST_F(ExecuterTest, UnwritableHomeLeavesThePathsEmptyAndTheEngineUnlogged) {
    lumvo::testsupport::writeFile(path("plain-file"), "");
    ScopedEnv home("HOME", path("plain-file/home"));
    ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    // Has to come after both variables are set, because the log folder is chosen while the
    // executer is being created.
    InstalledExecuter executer;
    const migration::Configuration& config = executer->configuration();
    EXPECT_TRUE(config.logFolder.empty());
    EXPECT_TRUE(config.reportPath.empty());
    EXPECT_TRUE(config.debugPath.empty());
    // Missing logs do not keep the engine from being initialised: init still comes once, with two
    // empty paths, but the engine does not count as started.
    ASSERT_EQ(fake::calls("init").size(), 1u);
    EXPECT_EQ(fake::calls("init")[0].args, (std::vector<std::wstring>{L"", L""}));
    EXPECT_FALSE(executer->engineStarted());
}

// Runs one job to its end and returns its result.
int runJob(MigThread& thread, const std::function<void(MigThread&)>& job) {
    // The job only starts the thread. The result may be read after wait(), since before that the
    // thread could still be writing it.
    job(thread);
    EXPECT_TRUE(thread.wait(lumvo::testsupport::kWaitMs));
    return thread.getResult();
}

TEST_F(ExecuterTest, InitializeReportsWhetherTheEngineStartedWithItsLogs) {
    for (bool started : {true, false}) {
        lumvo::testsupport::EngineScript script;
        // The script must be in place before the executer is created, because init is called then;
        // initialize() later reports only how that went.
        script.initResult = started;
        fake::reset(script);
        InstalledExecuter executer;
        MigThread thread;
        EXPECT_EQ(runJob(thread, [](MigThread& t) { t.initialize(); }), started ? 1 : 0);
    }
}

// Callbacks that remember the thread of each call.
struct RecordingCallbacks : migration::ICallbacks {
    void started() override { startedOn = std::this_thread::get_id(); }
    void statusChanged() override {}
    void stopped(bool) override { ++stoppedCalls; }
    std::thread::id startedOn;
    // Atomic because the test polls it while the engine's thread counts up. startedOn needs no
    // such care: it is read after the thread that wrote it has been waited for.
    std::atomic<int> stoppedCalls{0};
};

// Each case checks three things about one operation: the result the caller gets, the arguments
// that reach the engine and the thread on which they arrive.
TEST_F(ExecuterTest, EveryOperationReachesTheEngineOnItsThread) {
    lumvo::testsupport::EngineScript script;
    // The scripted answers differ from a plain success where possible, such as 3 for testLvx, so a
    // result that is reduced to true or false would be noticed.
    script.users.resize(2);
    script.testImapResult = 1;
    script.testLvxResult = 3;
    script.accountFileCounts.linesSkipped = 3;
    fake::reset(script);
    InstalledExecuter executer;
    MigThread thread;
    RecordingCallbacks testCallbacks;
    RecordingCallbacks runCallbacks;
    std::vector<migration::TestStatus> statuses(2, migration::TestNotTested);
    std::wstring password = L"geheim";
    const auto gui = std::this_thread::get_id();

    struct Case {
        const char* name;
        std::function<int(MigThread&)> run;
        int result;
        std::string function;
        std::vector<std::wstring> args;
        // True for jobs that MigThread runs on its own thread, false for operations that must
        // reach the engine directly on the caller's thread.
        bool onPageThread;
    };
    // The order matters, since all cases share one executer: initConfiguration expects the server,
    // host and user name that testServer and testLvx were given before it.
    const std::vector<Case> cases = {
        {"testServer",
         [](MigThread& t) {
             return runJob(t, [](MigThread& j) { j.testServer("imap.example.org:1143"); });
         },
         1,
         "testImap",
         {L"imap.example.org:1143"},
         true},
        {"testLvx",
         [](MigThread& t) {
             return runJob(t, [](MigThread& j) { j.testLvx("lvx.example.org", "admin", ""); });
         },
         3,
         "testLvx",
         {L"lvx.example.org", L"admin", L""},
         true},
        {"initConfiguration",
         [](MigThread& t) { return runJob(t, [](MigThread& j) { j.initConfiguration(); }); },
         1,
         "Migrator::init",
         {L"imap.example.org:1143", L"", L"lvx.example.org", L"admin", L"",
          executer->configuration().reportPath, executer->configuration().debugPath,
          executer->configuration().logFolder},
         true},
        {"loadUsers",
         [](MigThread& t) {
             // The ü shows that the path survives the conversion to the engine's wide string.
             return runJob(t, [](MigThread& j) { j.loadUsers("/data/accounts ü.csv"); });
         },
         1,
         "Migrator::loadUsers",
         {L"/data/accounts ü.csv"},
         true},
        {"startUserTest",
         [&](MigThread& t) { return int(t.startUserTest(&testCallbacks, statuses)); },
         1,
         "Migrator::startUserTest",
         {L"2"},
         false},
        {"stopUserTest",
         [](MigThread& t) { return int(t.stopUserTest()); },
         1,
         "Migrator::stopUserTest",
         {},
         false},
        {"startMigration",
         [&](MigThread& t) {
             // Waits for the thread that starts the run, not for the run. The run is still open
             // when the next case asks for its stop.
             return runJob(t, [&](MigThread& j) { j.startMigration(&runCallbacks); });
         },
         1,
         "Migrator::start",
         {},
         true},
        {"stopMigration",
         [](MigThread& t) { return int(t.stopMigration()); },
         1,
         "Migrator::stop",
         {},
         false},
        {"getStatus",
         [](MigThread& t) {
             migration::MigrationStatus status;
             return int(t.getStatus(status));
         },
         1,
         "Migrator::getStatus",
         {},
         false},
        {"getAccountFileCounts",
         [](MigThread& t) {
             // The counts come back through the parameter, so the scripted 3 skipped lines serve
             // as this case's result.
             migration::AccountFileCounts counts;
             t.getAccountFileCounts(counts);
             return int(counts.linesSkipped);
         },
         3,
         "Migrator::getAccountFileCounts",
         {},
         false},
        {"setMigrate",
         [](MigThread& t) {
             // The operation has no result; the 0 merely fills the table, and the recorded
             // arguments are what proves the call.
             t.setMigrate(1, false);
             return 0;
         },
         0,
         "Migrator::setMigrate",
         {L"1", L"false"},
         false},
        {"setPassword",
         [&](MigThread& t) {
             t.setPassword(0, password);
             return 0;
         },
         0,
         "Migrator::setPassword",
         {L"0", L"geheim"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(thread), c.result);
        const auto made = fake::calls(c.function);
        ASSERT_FALSE(made.empty());
        // Takes the latest call, so an earlier call of the same function cannot stand in for the
        // one just made.
        EXPECT_EQ(made.back().args, c.args);
        EXPECT_EQ(made.back().thread != gui, c.onPageThread);
    }
    EXPECT_EQ(runCallbacks.startedOn, fake::calls("Migrator::start")[0].thread)
        << "a run's started comes on the thread that started it";
    // startUserTest() can return before its own thread has reached the engine, so the call has to
    // be awaited before its thread id is read.
    ASSERT_TRUE(fake::waitForCall("userTest"));
    EXPECT_NE(fake::calls("userTest")[0].thread, gui) << "the account test has a thread of its own";
    // The test's thread calls back until its stopped(): the callbacks and the
    // statuses must outlive it.
    for (int i = 0; i < 500 && testCallbacks.stoppedCalls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testCallbacks.stoppedCalls, 1);
}

// Pages can keep the pointer from users() over a reload, but not references to single entries, as
// the content is replaced.
TEST_F(ExecuterTest, GetUsersGivesTheExecutersOwnListRefilledInPlace) {
    lumvo::testsupport::EngineScript script;
    script.users.resize(3);
    script.users[2].address = L"anna@example.org";
    fake::reset(script);
    InstalledExecuter executer;
    MigThread thread;
    runJob(thread, [](MigThread& t) { t.getUsers(); });
    std::vector<migration::UserInfoData>* users = thread.users();
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(users->size(), 3u);
    EXPECT_EQ((*users)[2].address, L"anna@example.org");

    script.users.resize(1);
    // Changes the engine's answer from three users to one while the same executer stays installed.
    fake::setScript(script);
    runJob(thread, [](MigThread& t) { t.getUsers(); });
    // The address must stay the same and the size must drop from 3 to 1: the old entries are
    // replaced, not added to.
    EXPECT_EQ(thread.users(), users);
    EXPECT_EQ(users->size(), 1u);
}

// Reading the result does not reset it, so a page may ask again until the next job.
TEST_F(ExecuterTest, ResultStaysForASecondRead) {
    lumvo::testsupport::EngineScript script;
    script.testLvxResult = 2;
    fake::reset(script);
    InstalledExecuter executer;
    MigThread thread;
    EXPECT_EQ(runJob(thread, [](MigThread& t) { t.testLvx("h", "u", "p"); }), 2);
    EXPECT_EQ(thread.getResult(), 2);
}

TEST_F(ExecuterTest, WithoutAnEngineObjectEveryEngineOperationFails) {
    lumvo::testsupport::EngineScript script;
    script.createMigratorResult = false;
    // The script offers two users on purpose: the empty list below then shows that the engine was
    // not asked.
    script.users.resize(2);
    fake::reset(script);
    InstalledExecuter executer;
    MigThread thread;
    RecordingCallbacks callbacks;
    std::vector<migration::TestStatus> statuses(2);
    EXPECT_EQ(runJob(thread, [](MigThread& t) { t.initConfiguration(); }), 0);
    EXPECT_EQ(runJob(thread, [](MigThread& t) { t.loadUsers("x.csv"); }), 0);
    runJob(thread, [](MigThread& t) { t.getUsers(); });
    ASSERT_NE(thread.users(), nullptr);
    // Even without an engine object the list exists and is empty, so a caller does not get a null
    // pointer after getUsers().
    EXPECT_TRUE(thread.users()->empty());
    EXPECT_FALSE(thread.startUserTest(&callbacks, statuses));
    // A start that runs as a job reports its failure as result 0, while startUserTest() and
    // stopMigration() return false directly.
    EXPECT_EQ(runJob(thread, [&](MigThread& t) { t.startMigration(&callbacks); }), 0);
    EXPECT_FALSE(thread.stopMigration());
    thread.setMigrate(0, true);
    // Read while the executer still exists, so no shut-down call is in the list. The two names
    // left show that none of the operations above got through to the engine.
    EXPECT_EQ(fake::callNames(), (std::vector<std::string>{"init", "createMigrator"}));
}

// No executer is installed here, so the jobs have nothing to pass their work to. They must still
// end normally, with result 0 and without an engine call.
TEST_F(ExecuterTest, WithoutAnExecuterJobsGiveNothing) {
    MigThread thread;
    EXPECT_EQ(runJob(thread, [](MigThread& t) { t.initialize(); }), 0);
    EXPECT_EQ(runJob(thread, [](MigThread& t) { t.testServer("imap.example.org"); }), 0);
    EXPECT_TRUE(fake::calls().empty());
}

}  // namespace

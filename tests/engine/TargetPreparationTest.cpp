// The Migrator's preparation of the target and its restore, against the
// target test server: every statement of the preparation refused or its
// session lost in turn, a good run with two cycles, a target an earlier run
// left prepared, sessions lost during the restore once and on every attempt,
// logins that may not prepare anything, and the secrets kept out of the logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "charset/TextConversions.h"
#include "engine/Migrator.h"
#include "support/TargetServer.h"

namespace lumvo::migration {
namespace {

using lumvo::testing::readFile;
using lumvo::testing::TargetServer;
using lumvo::testing::TargetServerOptions;
using lumvo::testing::TempDir;
using lumvo::testing::widen;

constexpr char kAdminPassword[] = "Adm1n-pw'7\\q";
const std::string kProbe = "select ProductName from Info";

// The settings a target holds before a run; the old master password is a
// secret of the target's own.
constexpr char kOldMasterPassword[] = "old'master\\pw";
const std::vector<std::string> kBeforeRun = {
    "update Cluster set BackendModeEnabled='0', BackendMasterPassword='old\\'master\\\\pw', "
    "BackendAcl='Corp'",
    "insert IpAccessList set Name='Corp', Value='10.0.0.0/255.0.0.0', Enabled='1'",
    "update MessageStore set EnableFolderCache='0'",
    "update MessageStore set EnableIndexWriteCache='0'",
    "update Security set Mode='2'",
};

using lumvo::testing::TemporaryHome;

TargetServerOptions targetOptions(long dropAfter = -1, long dropTimes = 1) {
    TargetServerOptions options;
    options.adminPassword = kAdminPassword;
    options.adminExec = kBeforeRun;
    options.adminDropAfter = dropAfter;
    options.adminDropTimes = dropTimes;
    return options;
}

bool holdsOwnAccessList(const nlohmann::json& tables) {
    return tables["IpAccessList"].dump().find("NeshList") != std::string::npos;
}

nlohmann::json withoutStatus(nlohmann::json tables) {
    tables["Misc"][0].erase("MigrationStatus");
    return tables;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

class PreparationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lumvo::testing::loadIconvLibrary()); }
    void TearDown() override {
        migrator_.reset();
        logManager.reset(new LogManager);
    }

    // A fresh target holding kBeforeRun, fresh log files, and a Migrator
    // configured for that target.
    void start(TargetServerOptions options = targetOptions(),
               const std::wstring& adminPassword = widen(kAdminPassword)) {
        migrator_.reset();
        server_.reset();
        ++logs_;
        logManager.reset(new LogManager);
        ASSERT_TRUE(logManager->init(widen(reportPath()), widen(debugPath()), true));
        server_ = std::make_unique<TargetServer>(options);
        ASSERT_TRUE(server_->running());
        migrator_ = std::make_unique<Migrator>();
        Configuration configuration;
        configuration.targetHost = widen(server_->address());
        configuration.adminUser = L"admin";
        configuration.adminPassword = adminPassword;
        migrator_->init(configuration);
        before_ = tables();
    }

    nlohmann::json tables() { return server_->state()["admin"]["tables"]; }
    std::vector<std::string> statements() {
        return TargetServer::adminStatements(server_->state());
    }
    std::string reportPath() const { return dir_.file("report" + std::to_string(logs_) + ".txt"); }
    std::string debugPath() const { return dir_.file("debug" + std::to_string(logs_) + ".log"); }
    std::vector<std::string> report() const {
        return lumvo::testing::logLines(readFile(reportPath()));
    }
    std::string debug() const { return readFile(debugPath()); }

    // Neither log holds a password of the run or of the target.
    void expectNoSecrets() {
        const std::string master = unicodeToUtf8(migrator_->getMasterPassword());
        ASSERT_EQ(master.size(), 12u);
        for (const std::string& text : {readFile(reportPath()), debug()}) {
            EXPECT_EQ(text.find(master), std::string::npos);
            EXPECT_EQ(text.find(kAdminPassword), std::string::npos);
            EXPECT_EQ(text.find(kOldMasterPassword), std::string::npos);
            EXPECT_EQ(text.find("old\\'master"), std::string::npos);
        }
    }

    TemporaryHome home_;
    TempDir dir_{"lumvo-prep"};
    int logs_ = 0;
    std::unique_ptr<TargetServer> server_;
    std::unique_ptr<Migrator> migrator_;
    nlohmann::json before_;
};

TEST_F(PreparationTest, ARefusedStatementPutsBackWhatWasChangedAndStopsThere) {
    const struct {
        const char* statement;  // the refused one (a searched regex)
        const char* line;       // the report's reason
        const char* notSent;    // statements of the groups after it
    } cases[] = {
        {"^select ProductName, Version", "Could not load LVX version.",
         "Cluster|MessageStore|Security"},
        {"^select BackendModeEnabled", "Error setting master password on LVX.",
         "MessageStore|Security"},
        {"^insert IpAccessList", "Error setting master password on LVX.", "MessageStore|Security"},
        {"^update Cluster set BackendModeEnabled='1'", "Error setting master password on LVX.",
         "MessageStore|Security"},
        {"^select EnableFolderCache", "Error enabling caches on LVX.", "Security"},
        {"^select EnableIndexWriteCache", "Error enabling caches on LVX.", "Security"},
        {"^update MessageStore set EnableFolderCache='1'", "Error enabling caches on LVX.",
         "Security"},
        {"^update MessageStore set EnableIndexWriteCache='1'", "Error enabling caches on LVX.",
         "Security"},
        {"^select Mode from Security", "Error setting security policy on LVX.", "^$"},
        {"^update Security set Mode='0'", "Error setting security policy on LVX.", "^$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        TargetServerOptions options = targetOptions();
        options.adminFailStatements = {c.statement};
        start(options);
        EXPECT_FALSE(migrator_->prepareMigration());
        // The report has the reason at once, while the Migrator lives.
        const std::vector<std::string> lines = report();
        EXPECT_TRUE(hasLine(lines, c.line));
        EXPECT_FALSE(hasLineStartingWith(lines, "Could not restore"));
        EXPECT_FALSE(hasLineStartingWith(lines, "Target NOT restored"));
        EXPECT_EQ(tables(), before_);
        EXPECT_FALSE(holdsOwnAccessList(tables()));
        const boost::regex later(c.notSent);
        bool failedYet = false;
        for (const std::string& s : statements()) {
            if (failedYet) {
                EXPECT_FALSE(boost::regex_search(s, later)) << s;
            }
            failedYet = failedYet || boost::regex_search(s, boost::regex(c.statement));
        }
        // The administration client's reason reaches the debug log.
        EXPECT_NE(debug().find("ERROR: "), std::string::npos);
        EXPECT_EQ(migrator_->runProblems(), 0u);
        expectNoSecrets();
    }
}

// The restore after a failed preparation reports like the run's own: the
// back-end settings stay changed when their restore is refused.
TEST_F(PreparationTest, AFailedPreparationWhoseRestoreIsRefusedSaysWhatStaysChanged) {
    TargetServerOptions options = targetOptions();
    options.adminFailStatements = {"^update MessageStore set EnableIndexWriteCache='1'",
                                   "^update Cluster set BackendModeEnabled='0'"};
    start(options);
    EXPECT_FALSE(migrator_->prepareMigration());
    const std::vector<std::string> lines = report();
    EXPECT_TRUE(hasLine(lines, "Error enabling caches on LVX."));
    EXPECT_TRUE(hasLine(lines, "Could not restore master password on LVX."));
    EXPECT_TRUE(hasLine(
        lines,
        "Target NOT restored: back-end mode still on with an access list open to every address"));
    EXPECT_FALSE(hasLine(lines, "Could not restore LVX cache status on LVX."));
    EXPECT_EQ(migrator_->runProblems(), static_cast<std::uint32_t>(RunMasterPasswordNotRestored));
    const nlohmann::json now = tables();
    EXPECT_TRUE(holdsOwnAccessList(now));
    EXPECT_EQ(now["MessageStore"], before_["MessageStore"]);
    EXPECT_EQ(now["Security"], before_["Security"]);
    expectNoSecrets();
}

TEST_F(PreparationTest, ASessionLostAtAnyStatementOfThePreparationLeavesNoTrace) {
    start();
    ASSERT_TRUE(migrator_->prepareMigration());
    const std::vector<std::string> preparation = statements();
    ASSERT_GT(preparation.size(), 10u);
    for (std::size_t k = 0; k < preparation.size(); ++k) {
        SCOPED_TRACE("lost at statement " + std::to_string(k + 1) + ": " + preparation[k]);
        start(targetOptions(static_cast<long>(k)));
        // A lost probe is only a reconnect; any other statement lost fails
        // its step.
        const bool probe = preparation[k] == kProbe;
        EXPECT_EQ(migrator_->prepareMigration(), probe);
        if (probe) {
            migrator_->postMigration();
            EXPECT_EQ(withoutStatus(tables()), withoutStatus(before_));
        } else {
            EXPECT_EQ(tables(), before_);
            EXPECT_FALSE(hasLineStartingWith(report(), "Could not restore"));
        }
        EXPECT_FALSE(holdsOwnAccessList(tables()));
        EXPECT_EQ(migrator_->runProblems(), 0u);
    }
}

TEST_F(PreparationTest, ARunChangesTheThreeGroupsAndPutsThemBackStoringItsStatus) {
    start();
    const std::wstring master = migrator_->getMasterPassword();
    ASSERT_TRUE(boost::regex_match(unicodeToUtf8(master), boost::regex("[0-9a-f]{12}")));
    LvxVersion version = migrator_->getLVXVersion();
    EXPECT_EQ(version.major + version.minor + version.build, 0u);

    // Counters the status string carries: done accounts, and the folders
    // and messages of every account that was worked on.
    UsersInformation& accounts = migrator_->getUsersInformation();
    const struct {
        UserInfo::UserState state;
        std::uint32_t folders, messages;
    } counters[] = {{UserInfo::StateDone, 3, 100},
                    {UserInfo::StateDone, 2, 20},
                    {UserInfo::StateFailed, 1, 5},
                    {UserInfo::StateWaiting, 0, 0}};
    for (const auto& c : counters) {
        boost::shared_ptr<UserInfo> account(new UserInfo(L"u", L"x.test", L"", L"pw", true));
        accounts.addUser(account);
        if (c.state == UserInfo::StateWaiting) continue;
        ASSERT_TRUE(account->setState(UserInfo::StateRunning));
        account->incrementFoldersDone(c.folders);
        account->incrementMessagesDone(c.messages);
        ASSERT_TRUE(account->setState(c.state));
    }
    const std::time_t startTime = 1104919200;  // a Wednesday, 5 January
    accounts.setStartTime(startTime);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(migrator_->prepareMigration());
        ASSERT_TRUE(migrator_->getZuvoDuClient());
        version = migrator_->getLVXVersion();
        EXPECT_EQ(version.major, 7u);
        EXPECT_EQ(version.minor, 1u);
        EXPECT_EQ(version.build, 0u);
        const nlohmann::json during = tables();
        const nlohmann::json& cluster = during["Cluster"][0];
        EXPECT_EQ(cluster["BackendModeEnabled"].dump(), "1") << cluster;
        // The same master password serves every run of the process.
        EXPECT_EQ(cluster["BackendMasterPassword"], unicodeToUtf8(master));
        const std::string list = cluster["BackendAcl"];
        EXPECT_TRUE(boost::regex_match(list, boost::regex("NeshList[0-9a-f]{6}"))) << list;
        EXPECT_NE(during["IpAccessList"].dump().find("0.0.0.0/0.0.0.0"), std::string::npos);
        EXPECT_EQ(during["MessageStore"][0]["EnableFolderCache"].dump(), "1");
        EXPECT_EQ(during["MessageStore"][0]["EnableIndexWriteCache"].dump(), "1");
        EXPECT_EQ(during["Security"][0]["Mode"].dump(), "0");

        const std::time_t before = std::time(nullptr);
        migrator_->postMigration();
        const std::time_t after = std::time(nullptr);
        EXPECT_FALSE(migrator_->getZuvoDuClient());
        const nlohmann::json now = tables();
        EXPECT_EQ(withoutStatus(now), withoutStatus(before_));
        EXPECT_EQ(migrator_->runProblems(), 0u);

        const std::string status = now["Misc"][0]["MigrationStatus"];
        const std::string ctimeForm =
            "([A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9:]{8} [0-9]{4})";
        boost::smatch fields;
        ASSERT_TRUE(
            boost::regex_match(status, fields,
                               boost::regex("IMAP;;6\\.7\\.3\\.7892;" + ctimeForm + ";([0-9]+);" +
                                            ctimeForm + ";([0-9]+);2;6;125;")))
            << status;
        EXPECT_EQ(fields[1], detail::getTimeString(startTime));
        EXPECT_EQ(fields[2], std::to_string(startTime));
        const std::time_t end = std::stoll(fields[4]);
        EXPECT_GE(end, before);
        EXPECT_LE(end, after);
        EXPECT_EQ(fields[3], detail::getTimeString(end));

        const std::vector<std::string> lines = report();
        EXPECT_TRUE(hasLineStartingWith(lines, "LVX version: "));
        EXPECT_TRUE(hasLine(lines, "Migration finished"));
        EXPECT_FALSE(hasLineStartingWith(lines, "Could not"));
        EXPECT_FALSE(hasLineStartingWith(lines, "LVX still holds"));
    }
    expectNoSecrets();
}

TEST_F(PreparationTest, ARunThatCopiedNothingStoresZeroCounters) {
    start();
    UsersInformation& accounts = migrator_->getUsersInformation();
    boost::shared_ptr<UserInfo> failed(new UserInfo(L"f", L"x.test", L"", L"pw", true));
    accounts.addUser(failed);
    ASSERT_TRUE(failed->setState(UserInfo::StateRunning));
    ASSERT_TRUE(failed->setState(UserInfo::StateFailed));
    accounts.addUser(boost::shared_ptr<UserInfo>(new UserInfo(L"w", L"x.test", L"", L"pw", true)));
    accounts.setStartTime(std::time(nullptr));
    ASSERT_TRUE(migrator_->prepareMigration());
    migrator_->postMigration();
    const std::string status = tables()["Misc"][0]["MigrationStatus"];
    const std::string ctimeForm = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9:]{8} [0-9]{4}";
    EXPECT_TRUE(boost::regex_match(status, boost::regex("IMAP;;6\\.7\\.3\\.7892;" + ctimeForm +
                                                        ";[0-9]+;" + ctimeForm + ";[0-9]+;0;0;0;")))
        << status;
}

TEST_F(PreparationTest, ATargetLeftPreparedByAnEarlierRunIsReportedAndKeptAsItWas) {
    TargetServerOptions options = targetOptions();
    options.adminExec = {
        "update Cluster set BackendModeEnabled='1', BackendMasterPassword='0badc0ffee00', "
        "BackendAcl='NeshList1a2b3c'",
        "insert IpAccessList set Name='NeshList1a2b3c', Value='0.0.0.0/0.0.0.0', Enabled='1'",
    };
    start(options);
    ASSERT_TRUE(migrator_->prepareMigration());
    migrator_->postMigration();
    EXPECT_EQ(withoutStatus(tables()), withoutStatus(before_));
    const std::vector<std::string> lines = report();
    EXPECT_TRUE(hasLine(lines,
                        "LVX still holds settings of an earlier migration that could not be "
                        "restored (back-end mode on, access list \"NeshList1a2b3c\" open to every "
                        "address); please check the back-end settings of LVX."));
    EXPECT_TRUE(hasLine(lines, "Migration finished"));
    EXPECT_EQ(readFile(reportPath()).find("0badc0ffee00"), std::string::npos);
    EXPECT_EQ(debug().find("0badc0ffee00"), std::string::npos);
}

TEST_F(PreparationTest, ARestoreWhoseSessionIsLostOnceIsRetried) {
    start();
    ASSERT_TRUE(migrator_->prepareMigration());
    const std::size_t preparation = statements().size();
    migrator_->postMigration();
    const std::vector<std::string> all = statements();
    ASSERT_GT(all.size(), preparation + 5);
    for (std::size_t k = preparation; k < all.size(); ++k) {
        SCOPED_TRACE("lost at statement " + std::to_string(k + 1) + ": " + all[k]);
        start(targetOptions(static_cast<long>(k)));
        ASSERT_TRUE(migrator_->prepareMigration());
        migrator_->postMigration();
        EXPECT_EQ(withoutStatus(tables()), withoutStatus(before_));
        EXPECT_FALSE(holdsOwnAccessList(tables()));
        const std::vector<std::string> lines = report();
        EXPECT_FALSE(hasLineStartingWith(lines, "Could not restore"));
        // Storing the status is not retried: its loss is said, not hidden.
        const bool store = all[k].rfind("update Misc", 0) == 0;
        EXPECT_EQ(migrator_->runProblems(), store ? RunStatusNotStored : 0u);
        EXPECT_EQ(hasLine(lines, "Could not store the migration status on LVX."), store);
        EXPECT_EQ(tables()["Misc"][0]["MigrationStatus"].get<std::string>().empty(), store);
    }
}

TEST_F(PreparationTest, ARestoreThatNeverGetsThroughNamesWhatStaysChanged) {
    const struct {
        const char* firstWrite;  // the group's first restore statement
        std::uint32_t problems;  // this group and those after it
    } cases[] = {
        {"^update Cluster set BackendModeEnabled='0'", RunNotRestored},
        {"^update MessageStore set EnableFolderCache=0",
         RunCachesNotRestored | RunSecurityNotRestored},
        {"^update Security set Mode='2'", RunSecurityNotRestored},
    };
    const struct {
        std::uint32_t problem;
        const char* restoreLine;
        const char* changedLine;
    } groups[] = {
        {RunMasterPasswordNotRestored, "Could not restore master password on LVX.",
         "Target NOT restored: back-end mode still on with an access list open to every address"},
        {RunCachesNotRestored, "Could not restore LVX cache status on LVX.",
         "Target NOT restored: folder cache and index write cache still switched on"},
        {RunSecurityNotRestored, "Could not restore LVX security settings on LVX.",
         "Target NOT restored: security mode still set to 0"},
    };
    start();
    ASSERT_TRUE(migrator_->prepareMigration());
    const std::size_t preparation = statements().size();
    migrator_->postMigration();
    const std::vector<std::string> all = statements();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstWrite);
        std::size_t k = preparation;
        while (k < all.size() && !boost::regex_search(all[k], boost::regex(c.firstWrite))) ++k;
        ASSERT_LT(k, all.size());
        start(targetOptions(static_cast<long>(k), 1000));
        ASSERT_TRUE(migrator_->prepareMigration());
        migrator_->postMigration();
        EXPECT_EQ(migrator_->runProblems(), c.problems | RunStatusNotStored);
        MigrationStatus status;
        migrator_->getStatus(status);
        EXPECT_EQ(status.spareCounter, c.problems | RunStatusNotStored);
        const std::vector<std::string> lines = report();
        for (const auto& g : groups) {
            const bool failed = (c.problems & g.problem) != 0;
            EXPECT_EQ(hasLine(lines, g.restoreLine), failed) << g.restoreLine;
            EXPECT_EQ(hasLine(lines, g.changedLine), failed) << g.changedLine;
        }
        EXPECT_TRUE(hasLine(lines, "LVX was NOT fully restored: check the settings named above."));
        EXPECT_TRUE(hasLine(lines, "Could not store the migration status on LVX."));
        // The groups before the failing one are back, the failing one is not.
        const nlohmann::json now = tables();
        EXPECT_EQ(holdsOwnAccessList(now), (c.problems & RunMasterPasswordNotRestored) != 0);
        EXPECT_EQ(now["MessageStore"] == before_["MessageStore"],
                  (c.problems & RunCachesNotRestored) == 0);
        EXPECT_EQ(now["Security"][0]["Mode"].dump(), "0");
        expectNoSecrets();
    }
}

TEST_F(PreparationTest, ALoginThatMayNotPrepareChangesNothing) {
    const struct {
        const char* name;
        bool refuseLogin;
        unsigned accessLevel;
        const wchar_t* password;
    } cases[] = {
        {"login refused", true, 3, L"secret"},
        {"wrong password", false, 3, L"not-the-password"},
        {"read-only administrator", false, 1, nullptr},
        {"unknown access level", false, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TargetServerOptions options = targetOptions();
        options.adminRefuseLogin = c.refuseLogin;
        options.adminAccessLevel = c.accessLevel;
        start(options, c.password ? std::wstring(c.password) : widen(kAdminPassword));
        EXPECT_FALSE(migrator_->prepareMigration());
        EXPECT_TRUE(hasLine(report(), "Could not connect to LVX."));
        EXPECT_TRUE(statements().empty());
        EXPECT_EQ(tables(), before_);
        // No session stays open for a login that may not prepare.
        bool anyOpen = true;
        for (int wait = 0; wait < 100 && anyOpen; ++wait) {
            anyOpen = false;
            const nlohmann::json state = server_->state();
            for (const auto& session : state["sessions"])
                anyOpen = anyOpen || (session["face"] == "admin" && session["open"] == true);
            if (anyOpen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(anyOpen) << server_->state()["sessions"];
    }
}

// A second init replaces the whole configuration and the logger; the old
// logger's pending lines reach the report when it goes.
TEST(MigratorTest, ASecondInitReplacesConfigurationAndLogger) {
    ASSERT_TRUE(lumvo::testing::loadIconvLibrary());
    TempDir dir("lumvo-migrator");
    logManager.reset(new LogManager);
    ASSERT_TRUE(
        logManager->init(widen(dir.file("report.txt")), widen(dir.file("debug.log")), true));
    {
        Migrator migrator;
        Configuration first{L"src:1", L"r1", L"t1", L"u1", L"p1", L"rp1", L"dp1", L"lf1"};
        Configuration second{L"src:2", L"r2", L"t2", L"u2", L"p2", L"rp2", L"dp2", L"lf2"};
        migrator.init(first);
        boost::shared_ptr<Logger> old = migrator.getLogger();
        ASSERT_TRUE(old);
        old->logReport(L"pending before the second init");
        old->flush();
        old->logReport(L"still pending");
        const Logger* oldAddress = old.get();
        migrator.init(second);
        EXPECT_NE(migrator.getLogger().get(), oldAddress);
        const Configuration& now = migrator.getConfiguration();
        const std::wstring expected[] = {L"src:2", L"r2",  L"t2",  L"u2",
                                         L"p2",    L"rp2", L"dp2", L"lf2"};
        const std::wstring got[] = {now.sourceServer, now.reservedSetting, now.targetHost,
                                    now.adminUser,    now.adminPassword,   now.reportPath,
                                    now.debugPath,    now.logFolder};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i;
        const std::string report = dir.file("report.txt");
        EXPECT_TRUE(
            hasLine(lumvo::testing::logLines(readFile(report)), "pending before the second init"));
        EXPECT_FALSE(hasLine(lumvo::testing::logLines(readFile(report)), "still pending"));
        old.reset();
        EXPECT_TRUE(hasLine(lumvo::testing::logLines(readFile(report)), "still pending"));
    }
    logManager.reset(new LogManager);
}

}  // namespace
}  // namespace lumvo::migration

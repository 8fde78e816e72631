// The Migrator's preparation of the target and its restore, against the
// target test server: every statement of the preparation refused or its
// session lost in turn, a good run with two cycles, a target an earlier run
// left prepared, sessions lost during the restore once, on every attempt and
// four times at every statement, single restores refused, a target that
// stops answering, logs and a known-hosts file that cannot be written, a
// changed certificate, logins that may not prepare anything, and the secrets
// kept out of the logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "charset/TextConversions.h"
#include "engine/Migrator.h"
#include "support/Loopback.h"
#include "support/TargetServer.h"

namespace lumvo::migration {
namespace {

using lumvo::testsupport::readFile;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TargetServerOptions;
using lumvo::testsupport::TempDir;
using lumvo::testsupport::widen;

// The quote and the backslash make escaping part of each test that logs in with it.
constexpr char kAdminPassword[] = "Adm1n-pw'7\\q";
// The statement that checks whether a session is still alive. Losing it costs a reconnect and
// nothing else, unlike the loss of any other statement of the preparation.
const std::string kProbe = "select ProductName from Info";

// The settings a target holds before a run; the old master password is a
// secret of the target's own.
constexpr char kOldMasterPassword[] = "old'master\\pw";
// Each setting differs from what a run makes of it: back-end mode and both caches are 0 against 1,
// the security mode is 2 against 0, and the list has another name. With equal values a restore
// left out would go unnoticed.
const std::vector<std::string> kBeforeRun = {
    "update Cluster set BackendModeEnabled='0', BackendMasterPassword='old\\'master\\\\pw', "
    "BackendAcl='Corp'",
    "insert IpAccessList set Name='Corp', Value='10.0.0.0/255.0.0.0', Enabled='1'",
    "update MessageStore set EnableFolderCache='0'",
    "update MessageStore set EnableIndexWriteCache='0'",
    "update Security set Mode='2'",
};

using lumvo::testsupport::TemporaryHome;

// dropAfter is the number of statements that pass before the session is cut, so 0 loses the first
// one and -1 none; dropTimes is how many statements in a row are lost from there.
TargetServerOptions targetOptions(long dropAfter = -1, long dropTimes = 1) {
    TargetServerOptions options;
    options.adminPassword = kAdminPassword;
    options.adminExec = kBeforeRun;
    options.adminDropAfter = dropAfter;
    options.adminDropTimes = dropTimes;
    return options;
}

// Looks for the name prefix of the lists a run creates, since the six hex digits behind it are not
// known here. The list "Corp" of kBeforeRun does not match.
bool holdsOwnAccessList(const nlohmann::json& tables) {
    return tables["IpAccessList"].dump().find("NeshList") != std::string::npos;
}

// Works on a copy, so the caller's tables keep the status. A run that ends stores one, and a
// comparison of before and after has to leave it out; a failed preparation stores none, so those
// tests compare the whole tables.
nlohmann::json withoutStatus(nlohmann::json tables) {
    tables["Misc"][0].erase("MigrationStatus");
    return tables;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with position 0 can match only at the start of the line, which makes it a prefix test.
bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// Each test, or each round of one, calls start() for a server, a pair of logs and a Migrator of
// its own. It then drives prepareMigration and postMigration and compares tables() with before_,
// the state from before the round.
class PreparationTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lumvo::testsupport::loadIconvLibrary()); }
    // The order matters: a logger writes its pending lines when it goes, so the Migrator is
    // released before the log manager is replaced.
    void TearDown() override {
        migrator_.reset();
        logManager.reset(new LogManager);
    }

    // A fresh target holding kBeforeRun, fresh log files, and a Migrator
    // configured for that target.
    void start(TargetServerOptions options = targetOptions(),
               const std::wstring& adminPassword = widen(kAdminPassword)) {
        // The client goes before the server, so that the old Migrator never outlives the target it
        // may still have a session with.
        migrator_.reset();
        server_.reset();
        // A new number means new file names, so report() and debug() show the lines of this round
        // only.
        ++logs_;
        logManager.reset(new LogManager);
        // A name set by the test takes the place of this round's file. report() and debug() keep
        // reading the numbered paths and do not follow such a change.
        ASSERT_TRUE(logManager->init(widen(reportFile_.empty() ? reportPath() : reportFile_),
                                     widen(debugFile_.empty() ? debugPath() : debugFile_), true));
        server_ = std::make_unique<TargetServer>(options);
        ASSERT_TRUE(server_->running());
        migrator_ = std::make_unique<Migrator>();
        Configuration configuration;
        configuration.targetHost = widen(server_->address());
        configuration.adminUser = L"admin";
        configuration.adminPassword = adminPassword;
        migrator_->init(configuration);
        // Taken when the server has applied adminExec and nothing is prepared yet. For a target
        // that an earlier run left prepared, this is the leftover state, and a restore has to
        // bring back just that.
        before_ = tables();
    }

    nlohmann::json tables() { return server_->state()["admin"]["tables"]; }
    // In the order received, and including statements whose reply was cut. The tests that cut at
    // index k rely on both.
    std::vector<std::string> statements() {
        return TargetServer::adminStatements(server_->state());
    }
    std::string reportPath() const { return dir_.file("report" + std::to_string(logs_) + ".txt"); }
    std::string debugPath() const { return dir_.file("debug" + std::to_string(logs_) + ".log"); }
    std::vector<std::string> report() const {
        return lumvo::testsupport::logLines(readFile(reportPath()));
    }
    std::string debug() const { return readFile(debugPath()); }

    // Neither log holds a password of the run or of the target.
    void expectNoSecrets() {
        const std::string master = unicodeToUtf8(migrator_->getMasterPassword());
        // The length is checked first, because an empty password would be found in any text and
        // make the searches below meaningless.
        ASSERT_EQ(master.size(), 12u);
        for (const std::string& text : {readFile(reportPath()), debug()}) {
            EXPECT_EQ(text.find(master), std::string::npos);
            EXPECT_EQ(text.find(kAdminPassword), std::string::npos);
            EXPECT_EQ(text.find(kOldMasterPassword), std::string::npos);
            // The old master password as it stands inside a statement, with its quote escaped; a
            // logged statement would show it in this form.
            EXPECT_EQ(text.find("old\\'master"), std::string::npos);
        }
    }

    // The groups' settings as the report names them when they stay changed.
    struct Left {
        // All five are bool and get filled by position, in leftChanged and in the tables of
        // expected values, so a changed order would still compile and mix up the settings.
        bool backend, list, folderCache, indexCache, security;
    };
    // Four fields compare with before_; list only looks for a NeshList entry. It therefore fits
    // targets that held no such list before the round, as with kBeforeRun.
    Left leftChanged(const nlohmann::json& now) {
        return {now["Cluster"] != before_["Cluster"], holdsOwnAccessList(now),
                now["MessageStore"][0]["EnableFolderCache"] !=
                    before_["MessageStore"][0]["EnableFolderCache"],
                now["MessageStore"][0]["EnableIndexWriteCache"] !=
                    before_["MessageStore"][0]["EnableIndexWriteCache"],
                now["Security"] != before_["Security"]};
    }

    // The known-hosts file lives in this home, so each test starts with none and does not see
    // those of others. Declared ahead of the server and the Migrator, it is destroyed after them.
    TemporaryHome home_;
    TempDir dir_{"lumvo-prep"};
    // Log files to open instead of the fixture's own (a device that takes
    // no byte, say).
    std::string reportFile_, debugFile_;
    int logs_ = 0;
    std::unique_ptr<TargetServer> server_;
    std::unique_ptr<Migrator> migrator_;
    nlohmann::json before_;
};

// Each row refuses one statement of the preparation. The failing group differs, the aftermath does
// not: the tables are as before, the report gives one reason and no complaint about the restore.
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
        // The pattern stays refused for the whole round, so the undoing of the earlier groups has
        // to manage without that statement.
        options.adminFailStatements = {c.statement};
        start(options);
        EXPECT_FALSE(migrator_->prepareMigration());
        // The report has the reason at once, while the Migrator lives.
        const std::vector<std::string> lines = report();
        EXPECT_TRUE(hasLine(lines, c.line));
        EXPECT_FALSE(hasLineStartingWith(lines, "Could not restore"));
        EXPECT_FALSE(hasLineStartingWith(lines, "Target NOT restored"));
        // Compared with the status included: a preparation that failed must not store one.
        EXPECT_EQ(tables(), before_);
        EXPECT_FALSE(holdsOwnAccessList(tables()));
        const boost::regex later(c.notSent);
        bool failedYet = false;
        for (const std::string& s : statements()) {
            // Only statements after the refused one are judged, and failedYet is raised below the
            // check so that the refused one is exempt. Restore statements of earlier groups may
            // follow, hence notSent names later groups only; for the last group "^$" matches no
            // statement.
            if (failedYet) {
                EXPECT_FALSE(boost::regex_search(s, later)) << s;
            }
            failedYet = failedYet || boost::regex_search(s, boost::regex(c.statement));
        }
        // The administration client's reason reaches the debug log.
        EXPECT_NE(debug().find("ERROR: "), std::string::npos);
        // A preparation that failed but was undone completely is no run problem; the bits are for
        // what stays wrong on the target or in the records.
        EXPECT_EQ(migrator_->runProblems(), 0u);
        expectNoSecrets();
    }
}

// The restore after a failed preparation reports like the run's own: the
// back-end settings stay changed when their restore is refused.
TEST_F(PreparationTest, AFailedPreparationWhoseRestoreIsRefusedSaysWhatStaysChanged) {
    TargetServerOptions options = targetOptions();
    // The first pattern makes the preparation fail in the cache group, the second refuses the
    // statement that would then give the back-end settings back.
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
    // The caches were put back although the back-end settings were not: a refused restore of one
    // group does not keep the others from theirs.
    EXPECT_FALSE(hasLine(lines, "Could not restore LVX cache status on LVX."));
    EXPECT_EQ(migrator_->runProblems(), static_cast<std::uint32_t>(RunMasterPasswordNotRestored));
    const nlohmann::json now = tables();
    // The access list stays together with the back-end settings that name it, which is why one
    // report line speaks of both.
    EXPECT_TRUE(holdsOwnAccessList(now));
    EXPECT_EQ(now["MessageStore"], before_["MessageStore"]);
    EXPECT_EQ(now["Security"], before_["Security"]);
    expectNoSecrets();
}

TEST_F(PreparationTest, ASessionLostAtAnyStatementOfThePreparationLeavesNoTrace) {
    // An undisturbed preparation first, to learn the statements and their order; the loop then
    // loses each of them in a round of its own.
    start();
    ASSERT_TRUE(migrator_->prepareMigration());
    const std::vector<std::string> preparation = statements();
    // With a short or empty list the loop would pass while testing next to nothing.
    ASSERT_GT(preparation.size(), 10u);
    for (std::size_t k = 0; k < preparation.size(); ++k) {
        SCOPED_TRACE("lost at statement " + std::to_string(k + 1) + ": " + preparation[k]);
        // k statements pass and the one at index k is lost: k = 0 loses the very first, k = 3 the
        // fourth.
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
    // Read before any preparation: the password belongs to the Migrator, not to a run, and both
    // rounds below must use this same one.
    const std::wstring master = migrator_->getMasterPassword();
    ASSERT_TRUE(boost::regex_match(unicodeToUtf8(master), boost::regex("[0-9a-f]{12}")));
    LvxVersion version = migrator_->getLVXVersion();
    // No version is known before the first preparation has asked the target, so all three parts
    // are still 0.
    EXPECT_EQ(version.major + version.minor + version.build, 0u);

    // Counters the status string carries: done accounts, and the folders
    // and messages of every account that was worked on.
    UsersInformation& accounts = migrator_->getUsersInformation();
    // The sums expected in the status: 2 accounts done, 3 + 2 + 1 = 6 folders and 100 + 20 + 5 =
    // 125 messages. The failed account adds its folders and messages but is not counted as done.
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
        // The account goes through StateRunning to its end state as in a run; the result of
        // setState says whether the change was accepted.
        ASSERT_TRUE(account->setState(UserInfo::StateRunning));
        account->incrementFoldersDone(c.folders);
        account->incrementMessagesDone(c.messages);
        ASSERT_TRUE(account->setState(c.state));
    }
    const std::time_t startTime = 1104919200;  // a Wednesday, 5 January
    accounts.setStartTime(startTime);

    // The second round uses the same Migrator on the target the first one restored, so anything
    // wrongly kept from the first round shows in its comparison.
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
        // dump() gives a bare 1 for a number only; the text "1" would come out with quotes around
        // it and fail.
        EXPECT_EQ(cluster["BackendModeEnabled"].dump(), "1") << cluster;
        // The same master password serves every run of the process.
        EXPECT_EQ(cluster["BackendMasterPassword"], unicodeToUtf8(master));
        const std::string list = cluster["BackendAcl"];
        EXPECT_TRUE(boost::regex_match(list, boost::regex("NeshList[0-9a-f]{6}"))) << list;
        EXPECT_NE(during["IpAccessList"].dump().find("0.0.0.0/0.0.0.0"), std::string::npos);
        EXPECT_EQ(during["MessageStore"][0]["EnableFolderCache"].dump(), "1");
        EXPECT_EQ(during["MessageStore"][0]["EnableIndexWriteCache"].dump(), "1");
        EXPECT_EQ(during["Security"][0]["Mode"].dump(), "0");

        // The end time is taken somewhere inside postMigration, so the readings before and after
        // it are the limits that the stored second must lie between.
        const std::time_t before = std::time(nullptr);
        migrator_->postMigration();
        const std::time_t after = std::time(nullptr);
        // postMigration also ends the administration session; a later run gets a new client from
        // prepareMigration.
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
        // The readable and the numeric time must name the same moment, so the text is derived
        // again from the number and compared.
        EXPECT_EQ(fields[3], detail::getTimeString(end));

        const std::vector<std::string> lines = report();
        EXPECT_TRUE(hasLineStartingWith(lines, "LVX version: "));
        EXPECT_TRUE(hasLine(lines, "Migration finished"));
        EXPECT_FALSE(hasLineStartingWith(lines, "Could not"));
        // In the second round this also shows that the first one left nothing behind that looks
        // like the settings of an earlier migration.
        EXPECT_FALSE(hasLineStartingWith(lines, "LVX still holds"));
    }
    expectNoSecrets();
}

TEST_F(PreparationTest, ARunThatCopiedNothingStoresZeroCounters) {
    start();
    UsersInformation& accounts = migrator_->getUsersInformation();
    boost::shared_ptr<UserInfo> failed(new UserInfo(L"f", L"x.test", L"", L"pw", true));
    accounts.addUser(failed);
    // This account was worked on and failed without copying anything, the other one never leaves
    // the waiting state. Neither adds to a counter, which gives the 0;0;0 at the end of the
    // pattern.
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
    const std::vector<std::string> backend = {
        "update Cluster set BackendModeEnabled='1', BackendMasterPassword='0badc0ffee00', "
        "BackendAcl='NeshList1a2b3c'",
        "insert IpAccessList set Name='NeshList1a2b3c', Value='0.0.0.0/0.0.0.0', Enabled='1'",
    };
    // Starts from the back-end leftovers and adds the other two groups in their prepared state, so
    // that the report line must name each of them.
    std::vector<std::string> everything = backend;
    everything.insert(everything.end(), {"update MessageStore set EnableFolderCache='1'",
                                         "update MessageStore set EnableIndexWriteCache='1'",
                                         "update Security set Mode='0'"});
    // The expected line is put together from parts: the back-end settings come in both cases, the
    // other groups follow after commas only where they were left switched.
    const std::string start =
        "LVX still holds settings of an earlier migration that could not be "
        "restored (back-end mode on, access list \"NeshList1a2b3c\" open "
        "to every address";
    const std::string end = "); please check the back-end settings of LVX.";
    const struct {
        const char* name;
        std::vector<std::string> left;  // what the earlier run left
        std::string line;
    } cases[] = {
        {"back-end settings only", backend, start + end},
        {"every group", everything,
         start + ", folder cache on, index write cache on, security mode 0" + end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TargetServerOptions options = targetOptions();
        options.adminExec = c.left;
        // The local string named start hides the fixture's method, so the call needs this->.
        this->start(options);
        ASSERT_TRUE(migrator_->prepareMigration());
        migrator_->postMigration();
        // before_ holds the leftovers here. The run gives back what it found and does not try to
        // guess the settings from before the earlier run.
        EXPECT_EQ(withoutStatus(tables()), withoutStatus(before_));
        // The run itself went well and finished, but the state it met is still recorded as a
        // problem, so that it does not pass unseen.
        EXPECT_EQ(migrator_->runProblems(), static_cast<std::uint32_t>(RunTargetLeftPrepared));
        const std::vector<std::string> lines = report();
        EXPECT_TRUE(hasLine(lines, c.line));
        EXPECT_TRUE(hasLine(lines, "Migration finished"));
        // The master password found on the target is a secret as well, even though this run did
        // not make it.
        EXPECT_EQ(readFile(reportPath()).find("0badc0ffee00"), std::string::npos);
        EXPECT_EQ(debug().find("0badc0ffee00"), std::string::npos);
    }
}

TEST_F(PreparationTest, ARestoreWhoseSessionIsLostOnceIsRetried) {
    start();
    ASSERT_TRUE(migrator_->prepareMigration());
    // The dividing index: statements before it belong to the preparation, those from it on to the
    // restore and the storing of the status.
    const std::size_t preparation = statements().size();
    migrator_->postMigration();
    const std::vector<std::string> all = statements();
    ASSERT_GT(all.size(), preparation + 5);
    for (std::size_t k = preparation; k < all.size(); ++k) {
        SCOPED_TRACE("lost at statement " + std::to_string(k + 1) + ": " + all[k]);
        // One cut only, so the session comes back at the next attempt. The cut lies behind the
        // preparation, which therefore has to succeed.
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
        // The cut update took no effect, so the field is empty in just the round whose lost
        // statement was the one storing the status.
        EXPECT_EQ(tables()["Misc"][0]["MigrationStatus"].get<std::string>().empty(), store);
    }
}

TEST_F(PreparationTest, ARestoreThatNeverGetsThroughNamesWhatStaysChanged) {
    const struct {
        const char* firstWrite;  // the group's first restore statement
        // A session that never returns also takes the later groups with it: lost in the cache
        // group, the security mode stays changed too. RunNotRestored is the value for all three
        // groups.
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
        // The search starts behind the preparation, so that a statement of the same shape sent
        // there cannot be taken for the restore's; the ASSERT reports a pattern that matched
        // nothing.
        std::size_t k = preparation;
        while (k < all.size() && !boost::regex_search(all[k], boost::regex(c.firstWrite))) ++k;
        ASSERT_LT(k, all.size());
        // 1000 cuts are more than the client makes attempts, so from statement k on nothing gets
        // through.
        start(targetOptions(static_cast<long>(k), 1000));
        ASSERT_TRUE(migrator_->prepareMigration());
        migrator_->postMigration();
        // The status is stored after the restore and over the same lost session, so its bit joins
        // in every case. For the last one that makes RunSecurityNotRestored | RunStatusNotStored.
        EXPECT_EQ(migrator_->runProblems(), c.problems | RunStatusNotStored);
        MigrationStatus status;
        migrator_->getStatus(status);
        // getStatus hands the same bits on in spareCounter, which is how a caller outside the
        // Migrator learns of them.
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
        // Security is the last group to be restored, so in all three cases it still has the value
        // of the run.
        EXPECT_EQ(now["Security"][0]["Mode"].dump(), "0");
        expectNoSecrets();
    }
}

// A restore the target refuses names just the settings that stay changed.
TEST_F(PreparationTest, ARefusedRestoreNamesOnlyWhatStaysChanged) {
    // The restore writes the cache values without quotes, while the preparation writes '1' in
    // quotes, so these patterns cannot touch a statement of the preparation.
    const char* const folderRestore = "^update MessageStore set EnableFolderCache=0";
    const char* const indexRestore = "^update MessageStore set EnableIndexWriteCache=0";
    const struct {
        const char* name;
        std::vector<std::string> refused;
        const char* restoreLine;
        const char* leftLine;  // a regex
        std::uint32_t problems;
        Left left;
    } cases[] = {
        {"folder cache",
         {folderRestore},
         "Could not restore LVX cache status on LVX.",
         "Target NOT restored: folder cache still switched on",
         RunCachesNotRestored,
         {false, false, true, false, false}},
        {"index write cache",
         {indexRestore},
         "Could not restore LVX cache status on LVX.",
         "Target NOT restored: index write cache still switched on",
         RunCachesNotRestored,
         {false, false, false, true, false}},
        {"both caches",
         {folderRestore, indexRestore},
         "Could not restore LVX cache status on LVX.",
         "Target NOT restored: folder cache and index write cache still switched on",
         RunCachesNotRestored,
         {false, false, true, true, false}},
        {"access list",
         {"^delete from IpAccessList"},
         "Could not restore master password on LVX.",
         "Target NOT restored: access list \"NeshList[0-9a-f]{6}\" open to every address still "
         "there",
         RunMasterPasswordNotRestored,
         {false, true, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TargetServerOptions options = targetOptions();
        // A refusal differs from a lost session: the statements after it are still sent and
        // answered. With only the folder cache refused, the index write cache and the security
        // mode therefore go back.
        options.adminFailStatements = c.refused;
        start(options);
        ASSERT_TRUE(migrator_->prepareMigration());
        migrator_->postMigration();
        EXPECT_EQ(migrator_->runProblems(), c.problems);
        // All lines of both kinds are collected, so an extra complaint about a setting that did go
        // back fails the test as well.
        std::vector<std::string> restoreLines, leftLines;
        for (const std::string& line : report()) {
            if (line.rfind("Could not restore", 0) == 0) restoreLines.push_back(line);
            if (line.rfind("Target NOT restored", 0) == 0) leftLines.push_back(line);
        }
        EXPECT_EQ(restoreLines, std::vector<std::string>{c.restoreLine});
        ASSERT_EQ(leftLines.size(), 1u) << testing::PrintToString(leftLines);
        // Matched as a whole line and as a regex, since the access list's name ends in six hex
        // digits that differ from run to run.
        EXPECT_TRUE(boost::regex_match(leftLines[0], boost::regex(c.leftLine))) << leftLines[0];
        const Left now = leftChanged(tables());
        EXPECT_EQ(now.backend, c.left.backend);
        EXPECT_EQ(now.list, c.left.list);
        EXPECT_EQ(now.folderCache, c.left.folderCache);
        EXPECT_EQ(now.indexCache, c.left.indexCache);
        EXPECT_EQ(now.security, c.left.security);
    }
}

// The session cut four times in a row, starting at every statement of a
// run's preparation and restore: each setting is named as left changed
// exactly when it is, except that one may also be named when the last
// statement that would have changed or restored it got no reply, so that
// the client could not know.
TEST_F(PreparationTest, ASessionCutSeveralTimesNamesWhatStaysChangedAndNothingElse) {
    // With k = 5 the statements at the indexes 5, 6, 7 and 8 get no reply. The list below supplies
    // the starting points only; a disturbed round sends other statements, because lost ones are
    // tried again.
    constexpr long kCuts = 4;
    start();
    ASSERT_TRUE(migrator_->prepareMigration());
    migrator_->postMigration();
    const std::vector<std::string> all = statements();
    for (std::size_t k = 0; k < all.size(); ++k) {
        SCOPED_TRACE("cut from statement " + std::to_string(k + 1) + ": " + all[k]);
        start(targetOptions(static_cast<long>(k), kCuts));
        // A failed preparation has already undone its own changes, so postMigration is called only
        // after one that succeeded.
        if (migrator_->prepareMigration()) migrator_->postMigration();
        const Left now = leftChanged(tables());
        const std::vector<std::string> lines = report();
        // Taken from this round and not from the undisturbed run, because lastWriteCut needs the
        // positions that the statements really had among the retries.
        const std::vector<std::string> sent = statements();
        // The regex has to match right behind the fixed opening of the line. "folder cache" is
        // therefore found only as the first setting named, while ".*index write cache" also finds
        // it in "folder cache and index write cache".
        auto named = [&](const char* regex) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return boost::regex_search(
                    line, boost::regex("^Target NOT restored: " + std::string(regex)));
            });
        };
        // Whether the last statement that writes the setting was cut.
        auto lastWriteCut = [&](const char* regex) {
            // Counts down to the last write of the setting. The comparison comes before the
            // decrement, so the unsigned index stops after 0 and an empty list skips the loop.
            for (std::size_t i = sent.size(); i-- > 0;)
                if (boost::regex_search(sent[i], boost::regex(regex)))
                    return i >= k && i < k + kCuts;
            // The setting was never written in this round, so no doubt about it is allowed.
            return false;
        };
        // The line about the back-end mode mentions the open access list too, so it counts as
        // naming both settings; a line that names only the list counts for the list alone.
        const bool backend = named("back-end");
        const struct {
            const char* setting;
            bool changed, named, unknown;
            std::uint32_t problem;
        } settings[] = {
            {"back-end mode", now.backend, backend, lastWriteCut("^update Cluster"),
             RunMasterPasswordNotRestored},
            {"access list", now.list, backend || named("access list"),
             lastWriteCut("^(insert|delete from) IpAccessList"), RunMasterPasswordNotRestored},
            {"folder cache", now.folderCache, named("folder cache"),
             lastWriteCut("^update MessageStore set EnableFolderCache"), RunCachesNotRestored},
            {"index write cache", now.indexCache, named(".*index write cache"),
             lastWriteCut("^update MessageStore set EnableIndexWriteCache"), RunCachesNotRestored},
            {"security mode", now.security, named("security mode"),
             lastWriteCut("^update Security"), RunSecurityNotRestored},
        };
        for (const auto& g : settings) {
            // Two rules in one pair: a changed setting must be named, and a named one must be
            // changed unless its last write got no reply. A setting that is changed but not named
            // has no such excuse.
            EXPECT_TRUE(!g.changed || g.named) << g.setting << " left changed, not named";
            EXPECT_TRUE(g.changed || !g.named || g.unknown) << g.setting << " named, not changed";
            // Report and status have to agree: whatever the report names must also have the bit of
            // its group set.
            if (g.named) {
                EXPECT_NE(migrator_->runProblems() & g.problem, 0u) << g.setting;
            }
        }
    }
}

// A target that stops answering during the restore holds the run's end
// only until the restore's deadline; what it did not get back is named.
TEST_F(PreparationTest, ATargetThatStopsAnsweringHoldsTheRestoreOnlyUntilItsDeadline) {
    start();
    ASSERT_TRUE(migrator_->prepareMigration());
    const std::size_t preparation = statements().size();
    migrator_->postMigration();
    const std::vector<std::string> all = statements();
    // Finds the first cache statement of the restore in the undisturbed run. A stall there comes
    // after the back-end settings went back, which separates the second case from the first.
    std::size_t caches = preparation;
    while (caches < all.size() &&
           all[caches].rfind("update MessageStore set EnableFolderCache=0", 0) != 0)
        ++caches;
    ASSERT_LT(caches, all.size());
    const struct {
        const char* name;
        // The number of statements that are still answered, which is also the index of the first
        // one that is not.
        std::size_t stallAt;
        std::uint32_t problems;
    } cases[] = {
        {"from the first restore statement", preparation, RunNotRestored},
        {"after the back-end settings", caches, RunCachesNotRestored | RunSecurityNotRestored},
    };
    const struct {
        std::uint32_t problem;
        const char* restoreLine;
    } groups[] = {
        {RunMasterPasswordNotRestored, "Could not restore master password on LVX."},
        {RunCachesNotRestored, "Could not restore LVX cache status on LVX."},
        {RunSecurityNotRestored, "Could not restore LVX security settings on LVX."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TargetServerOptions options = targetOptions();
        options.adminStallAfter = static_cast<long>(c.stallAt);
        start(options);
        // A short deadline of 2 seconds in place of the usual one keeps the test brief; it limits
        // the restore, not the preparation that follows here.
        migrator_->setRestoreDeadlineMs(2000);
        ASSERT_TRUE(migrator_->prepareMigration());
        const auto began = std::chrono::steady_clock::now();
        migrator_->postMigration();
        // Each wait of a silent target alone is a minute without the deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
        EXPECT_EQ(migrator_->runProblems(), c.problems | RunStatusNotStored);
        const std::vector<std::string> lines = report();
        for (const auto& g : groups)
            EXPECT_EQ(hasLine(lines, g.restoreLine), (c.problems & g.problem) != 0)
                << g.restoreLine;
        EXPECT_TRUE(hasLine(lines, "Could not store the migration status on LVX."));
        // The verdict speaks of the copying, so it stays the same when the restore fails; the
        // problems are told by the other lines and by the bits.
        EXPECT_TRUE(hasLine(lines, "Migration finished"));
        const Left now = leftChanged(tables());
        EXPECT_EQ(now.backend && now.list, (c.problems & RunMasterPasswordNotRestored) != 0);
        EXPECT_EQ(now.folderCache && now.indexCache, (c.problems & RunCachesNotRestored) != 0);
        // The security mode is restored after the caches, so in neither case does the restore get
        // to it before the target falls silent.
        EXPECT_TRUE(now.security);
    }
}

TEST_F(PreparationTest, LogsThatCannotBeWrittenAreARunProblem) {
    // /dev/full opens for writing and takes no byte, as a full disk.
    const struct {
        const char* name;
        const char* report;
        const char* debug;
    } cases[] = {
        {"report", "/dev/full", ""},
        {"debug log", "", "/dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // start() opens these in place of its own files. One log of the two is broken in each
        // case, so either alone must be enough to raise the problem.
        reportFile_ = c.report;
        debugFile_ = c.debug;
        start();
        ASSERT_TRUE(migrator_->prepareMigration());
        migrator_->postMigration();
        EXPECT_EQ(withoutStatus(tables()), withoutStatus(before_));
        // The full comparison of the bits shows that a log which takes nothing disturbs neither
        // the preparation nor the restore.
        EXPECT_EQ(migrator_->runProblems(), static_cast<std::uint32_t>(RunLogsIncomplete));
    }
}

TEST_F(PreparationTest, TheKnownHostsFileDecidesAndItsFailureIsSaid) {
    const std::string file = home_.knownHosts();
    {
        SCOPED_TRACE("a home that cannot hold the file");
        // A plain file where the directory would have to be; nothing can be written beneath it,
        // yet the run goes on and only records the problem.
        ASSERT_TRUE(lumvo::testsupport::writeFile(home_.path() + "/.lumvo", ""));
        start();
        ASSERT_TRUE(migrator_->prepareMigration());
        migrator_->postMigration();
        EXPECT_EQ(migrator_->runProblems(), static_cast<std::uint32_t>(RunFingerprintNotKept));
        EXPECT_TRUE(hasLine(report(), "The fingerprint of LVX could not be kept in " + file +
                                          ": a changed certificate of this server will not be "
                                          "noticed."));
        EXPECT_EQ(withoutStatus(tables()), withoutStatus(before_));
        // The blocking file has to go, or the directories of the next part could not be made in
        // its place.
        ASSERT_EQ(std::remove((home_.path() + "/.lumvo").c_str()), 0);
    }
    {
        SCOPED_TRACE("a certificate that is not the one kept");
        TargetServerOptions options = targetOptions();
        // Reserved in advance, because the known-hosts line has to name the address before the
        // server starts.
        options.address = lumvo::testsupport::reserveLoopbackAddress();
        ASSERT_EQ(::system(("mkdir -p '" + home_.path() + "/.lumvo/admin'").c_str()), 0);
        // An entry is the host with its port, then the fingerprint. This one is of the swapped
        // certificate, which the server below does not show, so the kept and the offered one
        // differ.
        ASSERT_TRUE(lumvo::testsupport::writeFile(
            file, options.address + ":44337: " + TargetServer::adminFingerprint(true) + "\n"));
        start(options);
        EXPECT_FALSE(migrator_->prepareMigration());
        const std::vector<std::string> lines = report();
        EXPECT_TRUE(hasLine(lines,
                            "The certificate of LVX differs from the one kept for this "
                            "host in " +
                                file + "."));
        EXPECT_TRUE(hasLine(lines, "Could not connect to LVX."));
        EXPECT_EQ(tables(), before_);
        // The connection must be given up at the certificate, before any credentials are sent.
        EXPECT_EQ(server_->state()["admin"]["logins"].size(), 0u);
    }
}

TEST_F(PreparationTest, ALoginThatMayNotPrepareChangesNothing) {
    const struct {
        const char* name;
        bool refuseLogin;
        unsigned accessLevel;
        // nullptr means the right password. Those two rows get past the password and are turned
        // away for their access level alone.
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
        // Not even a reading statement may be sent, so there is nothing that would need a restore.
        EXPECT_TRUE(statements().empty());
        EXPECT_EQ(tables(), before_);
        // No session stays open for a login that may not prepare.
        bool anyOpen = true;
        // The server may notice a closed session a little after the client closed it. It is asked
        // up to 100 times, 20 ms apart, so about 2 seconds pass before a session counts as left
        // open.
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
    ASSERT_TRUE(lumvo::testsupport::loadIconvLibrary());
    TempDir dir("lumvo-migrator");
    logManager.reset(new LogManager);
    ASSERT_TRUE(
        logManager->init(widen(dir.file("report.txt")), widen(dir.file("debug.log")), true));
    {
        Migrator migrator;
        // All eight values differ within and between the two configurations, so a field that was
        // not replaced, or went to the wrong place, shows up in the comparison.
        Configuration first{L"src:1", L"r1", L"t1", L"u1", L"p1", L"rp1", L"dp1", L"lf1"};
        Configuration second{L"src:2", L"r2", L"t2", L"u2", L"p2", L"rp2", L"dp2", L"lf2"};
        migrator.init(first);
        // This reference keeps the old logger alive through the second init, so the test itself
        // decides when it goes.
        boost::shared_ptr<Logger> old = migrator.getLogger();
        ASSERT_TRUE(old);
        old->logReport(L"pending before the second init");
        // Puts the first line into the file now, while the second one, logged after it, stays
        // pending. The two checks of the report below tell them apart.
        old->flush();
        old->logReport(L"still pending");
        // Serves for comparison only. As old still holds its object, the new logger cannot happen
        // to be created at the same address.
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
        EXPECT_TRUE(hasLine(lumvo::testsupport::logLines(readFile(report)),
                            "pending before the second init"));
        EXPECT_FALSE(hasLine(lumvo::testsupport::logLines(readFile(report)), "still pending"));
        // Drops the last reference, provided that the Migrator gave up its own in the second init;
        // only then is the logger destroyed and its pending line written.
        old.reset();
        EXPECT_TRUE(hasLine(lumvo::testsupport::logLines(readFile(report)), "still pending"));
    }
    // Replaced after the scope above has ended, when no Migrator or logger is left that could
    // still write to these files.
    logManager.reset(new LogManager);
}

}  // namespace
}  // namespace lumvo::migration

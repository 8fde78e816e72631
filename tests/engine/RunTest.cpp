// Whole migrations driven only through init, createMigrator and IMigrator:
// six Dovecot accounts into the target test server, runs stopped at each of
// the workers' stop points and started again, and the engine object deleted
// at awkward moments (for AddressSanitizer).
#include <gtest/gtest.h>

#include <thread>

#include "RunSupport.h"
#include "support/Loopback.h"
#include "support/ScriptedPeer.h"

namespace {

using lumvo::migration::IMigrator;
using lumvo::migration::MigrationStatus;
using lumvo::migration::UserInfoData;
using lumvo::testsupport::linesWith;
using lumvo::testsupport::RecordingCallbacks;
using lumvo::testsupport::RunAccount;
using lumvo::testsupport::RunRig;
using lumvo::testsupport::TargetServer;

class Run : public RunRig {
protected:
    // The summary's numbers, in the order written.
    struct Summary {
        std::string verdict;
        std::vector<unsigned> numbers;  // count, done, errors; folders done, errors; messages
    };
    // Reads by position from the first line that is exactly SUMMARY: the verdict is the next line
    // and the counts sit at offsets 3, 4, 5, 7, 8, 10 and 11. Without that line, or with fewer
    // than 12 lines from it to the end, the result is an empty verdict and no numbers, so the
    // caller's comparison fails instead of reading past the end.
    Summary summary(const std::vector<std::string>& report) {
        Summary s;
        const auto at = std::find(report.begin(), report.end(), "SUMMARY");
        if (at == report.end() || report.end() - at < 12) return s;
        s.verdict = at[1];
        for (int i : {3, 4, 5, 7, 8, 10, 11}) {
            const std::string& line = at[i];
            // The number is what follows the last space. In a line without a space rfind gives
            // npos, npos + 1 wraps to 0 and the whole line is parsed; a tail that is not a number
            // makes stoul throw, which fails the test.
            s.numbers.push_back(
                static_cast<unsigned>(std::stoul(line.substr(line.rfind(' ') + 1))));
        }
        return s;
    }

    // Selected accounts less those done, those failed and those that have a row, a row being an
    // account under way. One account given back after a stop gives 1 - 0 - 0 - 0 = 1.
    unsigned waitingAccounts(IMigrator& migrator) {
        MigrationStatus status;
        migrator.getStatus(status);
        return status.accountsSelected - status.accountsDone - status.accountsFailed -
               static_cast<unsigned>(status.rows.size());
    }
};

TEST_F(Run, SixAccountsFromStartToStopped) {
    const std::vector<RunAccount> accounts = accountsIn("run.test", 6);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    const nlohmann::json before = settings();
    auto migrator = newMigrator(accounts);

    // Started as the progress page does: from a job thread of its own,
    // which gets started() itself.
    RecordingCallbacks callbacks;
    MigrationStatus status;
    bool began = false;
    std::thread::id job;
    // Joined at once, so job, began and status, which the lambda writes through references, are
    // complete before the checks below read them.
    std::thread([&] {
        job = std::this_thread::get_id();
        began = runToEnd(*migrator, callbacks, status);
    }).join();
    ASSERT_TRUE(began);
    EXPECT_EQ(job, callbacks.startedOn);
    callbacks.expectWellOrdered();
    EXPECT_EQ("stopped(0)", callbacks.events().back());

    unsigned stored = 0;
    // expectCopied checks one account's mailbox and returns its number of messages, so the sum can
    // be held against both the expected total and the engine's own counter.
    for (const auto& a : accounts) stored += expectCopied(a);
    const unsigned expected = 6 * 4 * lumvo::testsupport::kMessagesPerFolder;
    EXPECT_EQ(expected, stored);
    EXPECT_EQ(6u, status.accountsTotal);
    EXPECT_EQ(6u, status.accountsDone);
    EXPECT_EQ(0u, status.accountsFailed);
    EXPECT_EQ(stored, status.messagesDone);
    EXPECT_EQ(0u, status.messagesFailed);
    EXPECT_EQ(0u, status.foldersFailed);
    // A finished run must have taken every account's row away again; a row left here would be an
    // account that still counts as running.
    EXPECT_TRUE(status.rows.empty());
    EXPECT_EQ(0u, status.spareCounter);
    EXPECT_NE(0, status.startTime);

    const std::vector<std::string> report = newReportLines();
    const Summary s = summary(report);
    EXPECT_EQ("Migration finished", s.verdict);
    // In the order of Summary::numbers, so that one comparison covers all seven counters and a
    // failure prints both lists.
    const std::vector<unsigned> fromStatus = {
        status.accountsSelected, status.accountsDone, status.accountsFailed, status.foldersDone,
        status.foldersFailed,    status.messagesDone, status.messagesFailed};
    EXPECT_EQ(fromStatus, s.numbers);

    // "IMAP;;6.7.3.7892;<start text>;<start>;<end text>;<end>;accounts;folders;messages;"
    const std::string text = storedStatus();
    std::vector<std::string> fields;
    // Each field is closed by a semicolon and empty fields are kept, so "IMAP;;6.7" begins with
    // "IMAP" and "". Text after the last semicolon would not become a field, which is why
    // text.back() is checked as well.
    for (std::size_t from = 0, semicolon; (semicolon = text.find(';', from)) != std::string::npos;
         from = semicolon + 1)
        fields.push_back(text.substr(from, semicolon - from));
    // An ASSERT, because the checks below index the fields up to 6 and build a range from begin()
    // + 7.
    ASSERT_EQ(10u, fields.size()) << text;
    EXPECT_EQ(';', text.back()) << text;
    EXPECT_EQ("IMAP", fields[0]);
    EXPECT_EQ("", fields[1]);
    EXPECT_EQ("6.7.3.7892", fields[2]);
    // The ctime form without its line end is 24 characters: 3 + 1 + 3 + 1 + 2 + 1 + 8 + 1 + 4.
    EXPECT_EQ(24u, fields[3].size()) << fields[3];  // "Sat Dec 19 08:49:37 2026"
    EXPECT_EQ(std::to_string(status.startTime), fields[4]);
    EXPECT_EQ(24u, fields[5].size()) << fields[5];
    // The times are whole seconds, so a short run may end in the second it started in; equality
    // has to pass.
    EXPECT_LE(status.startTime, std::stoll(fields[6]));
    EXPECT_EQ(
        (std::vector<std::string>{"6", std::to_string(status.foldersDone), std::to_string(stored)}),
        std::vector<std::string>(fields.begin() + 7, fields.end()));

    // The report: its mark, the header, one block per account, the summary last.
    EXPECT_EQ(0u, lumvo::testsupport::readFile(reportFile()).rfind("\xEF\xBB\xBF", 0));
    EXPECT_EQ(1u, linesWith(report, "Lumvo IMAP Migration Tool 6.7.3.7892 T0").size());
    const auto summaryAt = std::find(report.begin(), report.end(), "SUMMARY");
    for (const auto& a : accounts) {
        const std::string opening = "Account " + a.fullName + " migration finished:";
        EXPECT_EQ(1u, std::count(report.begin(), report.end(), opening)) << opening;
        // A missing block fails here too: find then gives end(), which does not come before
        // summaryAt.
        EXPECT_LT(std::find(report.begin(), report.end(), opening), summaryAt);
    }
    EXPECT_EQ(1u, std::count(report.begin(), report.end(), "SUMMARY"));

    expectNoSecrets(accounts, *migrator);
    // Taken before the engine existed and compared after the run: whatever the run switched on the
    // target for its own use has to be back.
    EXPECT_EQ(before, settings());
    EXPECT_FALSE(anyOwnAccessList());
}

TEST_F(Run, NothingSelectedStillStartsBeforeItStops) {
    const std::vector<RunAccount> accounts = accountsIn("none.test", 2);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    const nlohmann::json before = settings();
    auto migrator = newMigrator(accounts);
    // Deselecting every account leaves the workers nothing to take, while the accounts themselves
    // stay in the engine's list.
    for (unsigned i = 0; i < accounts.size(); ++i) migrator->setMigrate(i, false);
    RecordingCallbacks callbacks;
    MigrationStatus status;
    ASSERT_TRUE(runToEnd(*migrator, callbacks, status));
    callbacks.expectWellOrdered();
    // The whole list is compared, so a statusChanged, or any other callback between the two, fails
    // the test as well.
    EXPECT_EQ((std::vector<std::string>{"started", "stopped(0)"}), callbacks.events());
    EXPECT_EQ(0u, storedMessages(accounts[0].address));
    EXPECT_EQ(before, settings());
}

// Where a single account's run is stopped from inside a callback. The
// account is then either given back whole (it waits for the next start) or
// cut short (failed).
struct StopPoint {
    // Ends up in the name of the gtest case, so it must be unique in the list and made of letters,
    // digits or underscores.
    const char* name;
    bool atStarted;          // stop inside started()
    unsigned afterMessages;  // else: stop at the first statusChanged with this many copied
    // The expected outcome, not an input: it selects which set of checks the test applies after
    // each of its two runs.
    bool givenBack;
};

// gtest finds this function by argument-dependent lookup, so it has to stay in the namespace of
// StopPoint. Without it a failing case would print the struct as raw bytes.
void PrintTo(const StopPoint& point, std::ostream* out) {
    *out << point.name;
}

// WithParamInterface adds only GetParam. Run already brings the gtest fixture base, so deriving
// from TestWithParam as well would give the class that base twice.
class RunStops : public Run, public testing::WithParamInterface<StopPoint> {};

// Two runs of one engine: the first is stopped from inside a callback at the parameter's point,
// the second starts on the same object and may pick up only what the first gave back.
TEST_P(RunStops, StoppedRunsEndAbortedAndStartAgain) {
    const StopPoint& point = GetParam();
    const std::vector<RunAccount> accounts = accountsIn("stop.test", 1);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    const nlohmann::json before = settings();
    auto migrator = newMigrator(accounts);
    IMigrator* engine = migrator.get();

    RecordingCallbacks callbacks;
    bool stopped = false;
    callbacks.hook = [&](const std::string& event, unsigned) {
        // A run that is winding down can still send statusChanged; those events must not call
        // stop() a second time.
        if (stopped) return;
        if (point.atStarted ? event == "started" : event == "statusChanged") {
            if (!point.atStarted) {
                MigrationStatus now;
                engine->getStatus(now);
                // Waits for exactly this count. For BeforeAMessage that is the first event at
                // which one message is copied; if no event ever showed the count, the ASSERT on
                // stopped below would say so.
                if (now.messagesDone != point.afterMessages) return;
                // The first statusChanged comes after the user was created.
                if (point.afterMessages == 0 && now.rows.empty()) return;
            }
            // Set before stop(), so that a callback which arrives while stop() is at work already
            // finds it true.
            stopped = true;
            engine->stop();
        }
    };
    MigrationStatus status;
    ASSERT_TRUE(runToEnd(*migrator, callbacks, status));
    callbacks.expectWellOrdered();
    ASSERT_TRUE(stopped);
    // The argument tells the two ends apart: 1 for a run cut short by a stop or a delete, 0 for
    // one that came to its own end.
    EXPECT_EQ("stopped(1)", callbacks.events().back());
    EXPECT_TRUE(status.rows.empty()) << "an account left running";
    const std::vector<std::string> report = newReportLines();
    EXPECT_EQ("Migration aborted by user", summary(report).verdict);
    EXPECT_EQ(before, settings());
    EXPECT_FALSE(anyOwnAccessList());

    const std::string cutShort =
        "Migration of account " + accounts[0].address + " stopped before it was complete";
    if (point.givenBack) {
        EXPECT_EQ(1u, waitingAccounts(*migrator));
        EXPECT_EQ(0u, status.accountsFailed);
        EXPECT_EQ(0u, storedMessages(accounts[0].address));
        EXPECT_TRUE(linesWith(report, cutShort).empty());
    } else {
        EXPECT_EQ(1u, status.accountsFailed);
        EXPECT_EQ(0u, status.accountsDone);
        // What was copied before the stop stays on the target: one full folder for BeforeAFolder,
        // a single message for BeforeAMessage.
        EXPECT_EQ(point.afterMessages, storedMessages(accounts[0].address));
        EXPECT_EQ(1u, linesWith(report, cutShort).size());
    }

    // A second start copies what was given back; a failed account stays so.
    SetUp();
    // A recorder of its own and without a hook: nothing stops the second run, and its events are
    // judged apart from those of the first.
    RecordingCallbacks again;
    MigrationStatus second;
    ASSERT_TRUE(runToEnd(*migrator, again, second));
    again.expectWellOrdered();
    EXPECT_EQ("stopped(0)", again.events().back());
    if (point.givenBack) {
        EXPECT_EQ(1u, second.accountsDone);
        EXPECT_EQ(4 * lumvo::testsupport::kMessagesPerFolder, expectCopied(accounts[0]));
    } else {
        // The counters belong to the engine, not to one run: the account that failed in the first
        // run still counts as failed, although the second run ends with stopped(0).
        EXPECT_EQ(1u, second.accountsFailed);
        EXPECT_EQ(point.afterMessages, storedMessages(accounts[0].address));
    }
    EXPECT_EQ(before, settings());
}

// The first two points come before any message is copied, so the account can go back whole; the
// other two come with messages already on the target, so it counts as failed. With atStarted set,
// afterMessages is not looked at by the hook.
INSTANTIATE_TEST_SUITE_P(AtEachStopPoint, RunStops,
                         testing::Values(StopPoint{"AfterTakingTheAccount", true, 0, true},
                                         StopPoint{"AfterCreatingTheUser", false, 0, true},
                                         StopPoint{"BeforeAFolder", false,
                                                   lumvo::testsupport::kMessagesPerFolder, false},
                                         StopPoint{"BeforeAMessage", false, 1, false}),
                         [](const testing::TestParamInfo<StopPoint>& info) {
                             return std::string(info.param.name);
                         });

// The engine object deleted while its threads are about.
class Lifecycle : public Run {};

// The delete runs on the very thread that delivers stopped(). The destructor therefore cannot wait
// for that thread to end, and what runs after the callback returns may no longer touch the engine.
TEST_F(Lifecycle, DeletedFromInsideStopped) {
    const std::vector<RunAccount> accounts = accountsIn("inside.test", 2);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    // release() leaves the hook as the only owner; a unique_ptr still holding the engine would
    // delete it a second time at the end of the test.
    IMigrator* engine = newMigrator(accounts).release();
    RecordingCallbacks callbacks;
    callbacks.hook = [&](const std::string& event, unsigned) {
        // Compared by prefix, because the recorded event carries its argument, as in "stopped(0)".
        if (event.rfind("stopped", 0) == 0) delete engine;
    };
    ASSERT_TRUE(engine->start(&callbacks));
    // After this wait the pointer may already dangle, so the checks below ask only the recorder
    // and the target server.
    ASSERT_TRUE(callbacks.waitStopped(std::chrono::seconds(120)));
    callbacks.expectWellOrdered();
    EXPECT_EQ(4 * lumvo::testsupport::kMessagesPerFolder, storedMessages(accounts[1].address));
}

TEST_F(Lifecycle, DeletedRightAfterStopped) {
    const std::vector<RunAccount> accounts = accountsIn("after.test", 2);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    auto migrator = newMigrator(accounts);
    RecordingCallbacks callbacks;
    ASSERT_TRUE(migrator->start(&callbacks));
    // The wait ends with the callback, while the engine's thread may still be on its way out; the
    // delete on the next line is meant to meet that last stretch.
    ASSERT_TRUE(callbacks.waitStopped(std::chrono::seconds(120)));
    migrator.reset();
    callbacks.expectWellOrdered();
}

TEST_F(Lifecycle, DeletedDuringARunStillRestoresTheTarget) {
    const std::vector<RunAccount> accounts = accountsIn("during.test", 6);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    const nlohmann::json before = settings();
    auto migrator = newMigrator(accounts);
    RecordingCallbacks callbacks;
    std::mutex mutex;
    std::condition_variable copying;
    // Shared between the callback thread and the test, so it is read and written only under mutex.
    bool first = false;
    callbacks.hook = [&](const std::string& event, unsigned) {
        if (event != "statusChanged") return;
        std::lock_guard<std::mutex> guard(mutex);
        first = true;
        copying.notify_all();
    };
    ASSERT_TRUE(migrator->start(&callbacks));
    {
        std::unique_lock<std::mutex> guard(mutex);
        // The predicate also catches a statusChanged that came before this wait began; a bare wait
        // would have missed that notification.
        ASSERT_TRUE(copying.wait_for(guard, std::chrono::seconds(60), [&] { return first; }));
    }
    migrator.reset();
    // The delete stopped the run and waited for its end.
    EXPECT_EQ(1u, callbacks.stoppedCount());
    callbacks.expectWellOrdered();
    EXPECT_EQ("stopped(1)", callbacks.events().back());
    EXPECT_EQ(before, settings());
    EXPECT_FALSE(anyOwnAccessList());
    EXPECT_EQ(1u, linesWith(newReportLines(), "Migration aborted by user").size());
}

TEST_F(Lifecycle, AccountTestsReplacedAndDeleted) {
    const std::vector<RunAccount> accounts = accountsIn("tests.test", 6);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    auto migrator = newMigrator(accounts);
    // One slot per account. The engine fills the slots while the test runs, so the vector must
    // keep its size and outlive the test; they are read through loadTestStatus.
    std::vector<lumvo::migration::TestStatus> statuses(accounts.size(),
                                                       lumvo::migration::TestNotTested);

    // A second test while the first runs: the first is stopped and joined.
    RecordingCallbacks first, second;
    ASSERT_TRUE(migrator->startUserTest(&first, statuses));
    ASSERT_TRUE(migrator->startUserTest(&second, statuses));
    EXPECT_EQ(1u, first.stoppedCount()) << "the first test was not over before the second began";
    ASSERT_TRUE(second.waitStopped(std::chrono::seconds(60)));
    first.expectWellOrdered();
    second.expectWellOrdered();
    // Only the second test has a fixed outcome. How far the first one got depends on timing, so of
    // that one just the order and the number of stopped() calls are checked.
    EXPECT_EQ("stopped(0)", second.events().back());
    for (const auto& s : statuses)
        EXPECT_EQ(lumvo::migration::TestPassed, lumvo::migration::loadTestStatus(s));
}

// A source whose logins take a while keeps an account test running.
TEST_F(Lifecycle, NoRunDuringATestAndADeleteStopsTheTest) {
    const std::vector<RunAccount> accounts = accountsIn("slow.test", 6);
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    // A minimal IMAP server: LOGIN is refused after a pause, LOGOUT is answered and ends the
    // script, and everything else gets a capability line and OK. Each answer repeats the client's
    // tag, the text before the first space, by which a client matches it to its command.
    lumvo::testsupport::ScriptedPeer slow(
        [](lumvo::testsupport::PeerConnection& c) {
            c.send("* OK slow source ready\r\n");
            for (;;) {
                const std::string line = c.readLine(10000);
                if (line.empty()) return;
                const std::string tag = line.substr(0, line.find(' '));
                if (line.find(" LOGIN ") != std::string::npos) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    c.send(tag + " NO not today\r\n");
                } else if (line.find(" LOGOUT") != std::string::npos) {
                    c.send("* BYE\r\n" + tag + " OK\r\n");
                    return;
                } else {
                    c.send("* CAPABILITY IMAP4rev1 LITERAL+\r\n" + tag + " OK\r\n");
                }
            }
        },
        lumvo::testsupport::reserveLoopbackAddress());
    auto migrator = newMigrator(accounts, slow.address() + ":" + std::to_string(slow.port()));
    std::vector<lumvo::migration::TestStatus> statuses(accounts.size(),
                                                       lumvo::migration::TestNotTested);
    RecordingCallbacks test, run;
    ASSERT_TRUE(migrator->startUserTest(&test, statuses));
    // A test under way keeps a run from starting: start() must return false, send no callback and
    // leave the target without a single statement.
    EXPECT_FALSE(migrator->start(&run));
    EXPECT_TRUE(run.events().empty());
    EXPECT_TRUE(TargetServer::adminStatements(target_->state()).empty());

    const auto start = std::chrono::steady_clock::now();
    migrator.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
        << "the delete waited for more than the login under way";
    EXPECT_EQ(1u, test.stoppedCount());
    test.expectWellOrdered();
    EXPECT_EQ("stopped(1)", test.events().back());
    // The last slot is untouched, so the delete ended the test before it had gone through all
    // accounts.
    EXPECT_EQ(lumvo::migration::TestNotTested, lumvo::migration::loadTestStatus(statuses.back()));
}

}  // namespace

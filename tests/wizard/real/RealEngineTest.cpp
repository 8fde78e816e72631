// The program's wizard over the real engine, from the welcome page to the
// result, against a Dovecot source with the demo accounts and the target
// test server: whole runs (the demo's tour among them, with its wrong
// password), a target too old for the migration, a restore the target
// refuses, a stop while the copy is slowed down, and termination signals
// during such a run. Each checks what the target holds afterwards and
// whether its settings came back.
#include <QAbstractButton>
#include <QLabel>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <csignal>
#include <numeric>
#include <optional>

#include "RealRig.h"
#include "SlowRelay.h"
#include "wizard/MigProgressPage.h"
#include "wizard/MigThread.h"
#include "wizard/TerminationSignals.h"

namespace {

namespace testsupport = lumvo::testsupport;
using namespace lumvo::testsupport;

// Three minutes as an upper limit for the end of a run; waitFor returns as soon as its condition
// holds, so a quick run does not pay for it.
constexpr int kRunMs = 180000;
// Each piece the source sends waits this long, so that the copy of one
// account takes seconds.
constexpr int kSlowPieceMs = 150;
// Compared with the beginning of the stored status; what follows the last semicolon is left
// unchecked.
constexpr char kStatusPrefix[] = "IMAP;;6.7.3.7892;";

// Picks accounts by position and keeps the given order, which is also the order the tour's row
// check counts in. at() throws for a position past the end.
std::vector<testsupport::DemoAccount> demo(const std::vector<std::size_t>& picked) {
    const auto all = testsupport::demoAccounts();
    std::vector<testsupport::DemoAccount> out;
    for (std::size_t i : picked) out.push_back(all.at(i));
    return out;
}

// Puts a line break and an indent before each line, so the list starts below the failure text it
// is streamed into; an empty list adds nothing.
std::string joined(const std::vector<std::string>& lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string(),
                           [](std::string a, const std::string& b) { return a + "\n  " + b; });
}

// Reads the first row of the Misc table. A missing or empty table, or a row without the column,
// gives an empty string, which then fails the prefix comparison. "admin" and "tables" must exist,
// since operator[] on a const json cannot add them.
std::string migrationStatus(const nlohmann::json& state) {
    const auto misc = state["admin"]["tables"].value("Misc", nlohmann::json::array());
    return misc.empty() ? std::string() : misc[0].value("MigrationStatus", "");
}

class RealEngineTest : public testing::Test {
protected:
    void SetUp() override {
        // The engine opens its logs once a process; CTest runs each test in
        // a process of its own.
        static int wizards = 0;
        // The suites derived from this fixture share the counter: the first SetUp in the process
        // reads 0 and goes on, a second reads 1 and skips, and a skip in SetUp keeps the test body
        // from running.
        if (wizards++ > 0) GTEST_SKIP() << "one wizard over the real engine a process";
    }
    // As a fixture member it sets the environment before the test body creates servers and wizard,
    // and puts it back after those locals are gone.
    TestHome home;
};

struct RunCase {
    const char* name;
    std::vector<std::size_t> accounts;  // of demoAccounts()
    std::vector<std::string> targetArgs;
    bool settingsWarning;
    std::vector<std::string> notRestored;  // targetSettings keys the run leaves changed
};

// googletest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

class RealRunTest : public RealEngineTest, public testing::WithParamInterface<RunCase> {};

TEST_P(RealRunTest, MigratesWhatPassedAndRestoresTheTarget) {
    const RunCase& c = GetParam();
    DemoServers servers(demo(c.accounts), c.targetArgs);
    ASSERT_TRUE(servers.running());
    // fullCopy leaves out accounts that cannot migrate, so the wrong password case needs no
    // numbers of its own.
    TourResult expected = fullCopy(servers.accounts());
    expected.settingsWarning = c.settingsWarning;
    {
        // The block destroys the wizard before the target is read, so the check sees what the
        // program leaves behind, its teardown included.
        TestWizard wizard;
        ASSERT_NO_FATAL_FAILURE(runTour(wizard, servers.tourServers(home.path("")),
                                        servers.accounts(), expected, QString("real-") + c.name));
    }
    const testsupport::TargetCheck check = servers.check();
    EXPECT_TRUE(check.accountsMatch) << joined(check.lines);
    // Compares whole lists: a setting expected to stay changed that did come back fails the test
    // too.
    EXPECT_EQ(check.notRestored, c.notRestored) << joined(check.lines);
    // rfind from position 0 tries that position alone, so a result of 0 means "starts with"; an
    // empty status gives npos and fails.
    EXPECT_EQ(migrationStatus(servers.target().state()).rfind(kStatusPrefix, 0), 0u)
        << "the run's status is not stored on the target";
}

const RunCase kRuns[] = {
    {"TwoAccounts", {0, 1}, {}, false, {}},
    // The demo as scripts/run shows it: Carl's password in the file is wrong.
    {"DemoWithAWrongPassword", {0, 1, 2, 3}, {}, false, {}},
    // The caches' restore writes the saved number, the change writes '1'.
    {"CacheRestoreRefused",
     {0},
     {"--admin-fail-statement=EnableFolderCache=0"},
     true,
     {"MessageStore"}},
};

// googletest accepts only letters, digits and underscores in these names and needs them unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Runs, RealRunTest, testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealEngineTest, TargetOlderThan652StopsTheWizardOnItsPage) {
    DemoServers servers(demo({0}), {"--version=6.5.1"});
    ASSERT_TRUE(servers.running());
    TestWizard wizard;
    const TourServers typed = servers.tourServers(home.path(""));
    ASSERT_NO_FATAL_FAILURE(tourToTargetPage(wizard, typed, "real-old-target"));
    ASSERT_NO_FATAL_FAILURE(typeTargetPage(wizard, typed, "real-old-target"));
    QLabel* warning = label(wizard.currentPage(), "warningText");
    // toPage does not fit here, as it counts a refusal as a failure. The wait covers both signs
    // that the page's check has ended: the warning is shown and Next is enabled again.
    ASSERT_TRUE(waitFor([&] { return shown(warning) && nextButton(wizard)->isEnabled(); }, 60000));
    saveScreenshot(&wizard, "real-old-target-3-refused");
    EXPECT_EQ(wizard.currentId(), LvxPageId);
    EXPECT_EQ(str(warning->text()),
              "Incompatible version of Lumvo MailServer has been detected. This version of Lumvo "
              "IMAP Migration Tool can migrate only to Lumvo MailServer 6.5.2 and later.");
    const testsupport::TargetCheck check = servers.check();
    EXPECT_TRUE(check.notRestored.empty()) << joined(check.lines);
    // A refused target must also be left without the account, not just with its settings
    // unchanged.
    EXPECT_EQ(testsupport::TargetServer::findUser(servers.target().state(), "anna@demo.test"),
              nullptr);
}

TEST_F(RealEngineTest, StopDuringASlowCopyEndsTheRunAndRestoresTheTarget) {
    DemoServers servers(demo({0}));
    ASSERT_TRUE(servers.running());
    // Stands between the wizard and the source; just the address typed on the source page changes,
    // the target is still reached directly.
    SlowRelay relay(servers.source().address(), servers.source().port(), kSlowPieceMs);
    TourServers typed = servers.tourServers(home.path(""));
    typed.source = relay.hostText();
    TestWizard wizard;
    ASSERT_NO_FATAL_FAILURE(tourToRun(wizard, typed, servers.accounts(), "real-stop"));
    auto* progress = qobject_cast<MigProgressPage*>(wizard.currentPage());
    ASSERT_NE(progress, nullptr);
    QAbstractButton* stop = wizard.button(QWizard::CustomButton1);
    auto* rows = progress->findChild<QTreeWidget*>("runningAccounts");
    // Stopped once the account's folders are being copied.
    ASSERT_TRUE(waitFor(
        [&] {
            return stop->isVisible() && rows->topLevelItemCount() == 1 &&
                   !rows->topLevelItem(0)->text(1).isEmpty();
        },
        60000));
    saveScreenshot(&wizard, "real-stop-5-copying");
    // Has to exist before the click: a modal question runs its own event loop inside click(),
    // which would not return without somebody to answer it.
    BoxAnswer yes(QMessageBox::YesRole, "real-stop-5-question");
    stop->click();
    ASSERT_TRUE(yes.waitSeen());
    // Accepting the stop is not the end of the run, so this waits for the final state, with the
    // run's limit instead of the five second default.
    ASSERT_TRUE(
        waitFor([&] { return progress->runState() == MigProgressPage::RunAborted; }, kRunMs));
    ASSERT_TRUE(waitFor([&] { return nextButton(wizard)->isEnabled(); }));
    saveScreenshot(&wizard, "real-stop-5-stopped");
    EXPECT_EQ(str(label(progress, "warningText")->text()), "The migration has been aborted.");
    ASSERT_NO_FATAL_FAILURE(clickNext(wizard));
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ResultPageId; }));
    saveScreenshot(&wizard, "real-stop-6-result");

    const nlohmann::json state = servers.target().state();
    const testsupport::TargetCheck check = servers.check();
    EXPECT_TRUE(check.notRestored.empty()) << joined(check.lines);
    EXPECT_FALSE(check.accountsMatch) << "the check finds the copy whole";
    // Counts what reached the target over the account's folders. An account not created yet leaves
    // 0, which also passes as less than the full copy.
    unsigned copied = 0;
    if (const auto* user = testsupport::TargetServer::findUser(state, "anna@demo.test"))
        for (const auto& folder : (*user)["folders"])
            copied += static_cast<unsigned>(folder["messages"].size());
    EXPECT_LT(copied, fullCopy(servers.accounts()).messagesMigrated)
        << "the stop came after the whole copy";
}

// Termination signals during a slow run: none ends the program before the
// target is restored; the window closes by itself once the run has ended,
// with the report's summary written and every setting back.
struct SignalCase {
    const char* name;
    // The paths differ in when the signal comes and who answers the question: Yes as the progress
    // page opens; No, then a second signal; a second signal while the question is open, which the
    // test leaves unanswered; or a signal after Stop was answered Yes.
    enum Path { SignalAtTheStart, SignalNoSignal, TwoSignalsInARow, SignalWhileStopping } path;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class RealSignalTest : public RealEngineTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(RealSignalTest, TheProgramLeavesOnlyOnceTheTargetIsRestored) {
    const SignalCase& c = GetParam();
    DemoServers servers(demo({0}));
    ASSERT_TRUE(servers.running());
    SlowRelay relay(servers.source().address(), servers.source().port(), kSlowPieceMs);
    TourServers typed = servers.tourServers(home.path(""));
    typed.source = relay.hostText();
    std::string report;
    {
        TestWizard wizard;
        const QString shots = QString("real-signal-") + c.name;
        // Must be in place before the first raise, because the default action of SIGTERM, SIGINT
        // and SIGHUP ends the process. Declared after the wizard, it is destroyed before it.
        TerminationSignals termination(&wizard);
        // While the target is being prepared, most likely.
        std::optional<BoxAnswer> atTheStart;
        // Connected before tourToRun, which itself brings the wizard to the progress page.
        if (c.path == SignalCase::SignalAtTheStart)
            QObject::connect(&wizard, &QWizard::currentIdChanged, [&](int id) {
                if (id != ProgressPageId) return;
                // The answer is set up before the signal, and lives outside the lambda because it
                // is still needed at waitSeen below.
                atTheStart.emplace(QMessageBox::YesRole);
                ::raise(SIGTERM);
            });
        ASSERT_NO_FATAL_FAILURE(tourToRun(wizard, typed, servers.accounts(), shots));
        auto* progress = qobject_cast<MigProgressPage*>(wizard.currentPage());
        ASSERT_NE(progress, nullptr);
        QAbstractButton* stop = wizard.button(QWizard::CustomButton1);
        // After a signal at the start the stop may already be under way, so the button is not
        // waited for in that case.
        if (c.path != SignalCase::SignalAtTheStart) {
            ASSERT_TRUE(waitFor([&] { return stop->isVisible(); }, 60000));
        }
        switch (c.path) {
            case SignalCase::SignalAtTheStart:
                ASSERT_TRUE(atTheStart && atTheStart->waitSeen());
                break;
            case SignalCase::SignalNoSignal: {
                BoxAnswer no(QMessageBox::NoRole, shots + "-question");
                ::raise(SIGINT);
                ASSERT_TRUE(no.waitSeen());
                ::raise(SIGINT);
                break;
            }
            case SignalCase::TwoSignalsInARow: {
                // Raises the second signal from inside the question's event loop and presses no
                // button, so the stop has to be accepted without an answer.
                ModalWatch question([](QWidget*) { ::raise(SIGTERM); });
                ::raise(SIGTERM);
                ASSERT_TRUE(question.waitSeen());
                break;
            }
            case SignalCase::SignalWhileStopping: {
                BoxAnswer yes(QMessageBox::YesRole);
                stop->click();
                ASSERT_TRUE(yes.waitSeen());
                ::raise(SIGHUP);
                break;
            }
        }
        // The four paths meet here: whichever way the signals came, the stop must be accepted
        // within the default wait.
        ASSERT_TRUE(waitFor([&] { return progress->stopAccepted(); }));
        saveScreenshot(&wizard, shots + "-stopping");
        // Nobody presses Next or Finish here; the window has to close on its own.
        ASSERT_TRUE(waitFor([&] { return !wizard.isVisible(); }, kRunMs))
            << "the program did not leave after the run";
        EXPECT_EQ(progress->runState(), MigProgressPage::RunAborted);
        // Read once the window has closed but before the wizard is destroyed, so the summary must
        // be written by then.
        report = testsupport::readFile(str(MigThread::reportPath()));
    }
    const testsupport::TargetCheck check = servers.check();
    EXPECT_TRUE(check.notRestored.empty()) << joined(check.lines);
    EXPECT_NE(report.find("Lumvo IMAP Migration Tool 6.7.3.7892 T0"), std::string::npos) << report;
    EXPECT_NE(report.find("Migration end:"), std::string::npos) << "no summary:\n" << report;
    EXPECT_EQ(migrationStatus(servers.target().state()).rfind(kStatusPrefix, 0), 0u);
}

const SignalCase kSignalCases[] = {
    {"SignalAtTheStart", SignalCase::SignalAtTheStart},
    {"SignalNoSignal", SignalCase::SignalNoSignal},
    {"TwoSignalsInARow", SignalCase::TwoSignalsInARow},
    {"SignalWhileStopping", SignalCase::SignalWhileStopping},
};

INSTANTIATE_TEST_SUITE_P(Signals, RealSignalTest, testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Drives the wizard page by page with typed keys, clicks and emitted link signals, and compares
 * what the pages show with the demo accounts. The steps build on each other: tourToTargetPage,
 * typeTargetPage and tourToRun go in that order, and runTour and runStoppedTour continue from the
 * started run to the result page. A step that fails makes its caller return through
 * ASSERT_NO_FATAL_FAILURE, since a fatal assertion leaves just the function it stands in.
 * DemoServers supplies the servers, the account file and the snapshot of the target's settings
 * that the final check compares with.
 */
#include "RealRig.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <cstdio>
#include <set>

#include "wizard/LinuxPlatform.h"
#include "wizard/MigOptionPage.h"
#include "wizard/MigProgressPage.h"
#include "wizard/MigThread.h"

namespace lumvo::testsupport {

namespace {

// Real servers answer within seconds; a loaded machine gets some slack.
constexpr int kCheckMs = 60000;
// Also bounds the wait for a first failed message and for a stopped run to end, not just a full
// copy.
constexpr int kRunMs = 180000;
// Past the viewer's own deadline, for the page to answer.
constexpr int kViewerSlackMs = 2000;

// Builds the screenshot's name: "real-stop" and "6-result" give "real-stop-6-result".
QString shot(const QString& prefix, const char* step) {
    return prefix + "-" + step;
}

// One switch for the whole process, off by default, so the tests stay quiet unless narrateTour
// turns it on.
bool narrating = false;

// Flushed line by line, because stdout is buffered when it goes to a pipe and the lines would
// otherwise come late.
void say(const std::string& line) {
    if (!narrating) return;
    std::printf("tour: %s\n", line.c_str());
    std::fflush(stdout);
}

std::string text(QWidget* page, const char* name) {
    return str(label(page, name)->text());
}

// Waits for page `id` after Next, or for the page's check to fail: a warning
// shown with Next enabled again.
void toPage(TestWizard& wizard, int id, const QString& prefix, const char* step) {
    // Looks up the current page on each call, as the page can change while waiting.
    const auto refused = [&] {
        return shown(label(wizard.currentPage(), "warningText")) && nextButton(wizard)->isEnabled();
    };
    // The result is not used: arrival, refusal and timeout all end here, and the assertion below
    // tells them apart and quotes the page's own text. Once the page is reached, refused() is not
    // evaluated, so the new page's label is not mistaken for a refusal.
    waitFor([&] { return wizard.currentId() == id || refused(); }, kCheckMs);
    ASSERT_EQ(wizard.currentId(), id) << "the page's check failed or did not end; the page says: "
                                      << str(label(wizard.currentPage(), "warningText")->text());
    saveScreenshot(&wizard, shot(prefix, step));
}

}  // namespace

// Adds up the accounts that can migrate; settingsWarning stays false, and a caller that expects
// the warning sets it afterwards.
TourResult fullCopy(const std::vector<DemoAccount>& accounts) {
    TourResult result;
    for (const auto& a : accounts) {
        if (!a.migrated()) continue;
        ++result.accountsMigrated;
        // A set for each account, so a parent shared by several folders counts once there, while
        // the same name in another account counts again.
        std::set<std::string> folders;
        for (const auto& f : a.folders) {
            if (!f.copied) continue;
            result.messagesMigrated += static_cast<unsigned>(f.messages.size());
            // Adds the parents of a nested folder: "Work/2024/Q1" has slashes at 4 and 9, which
            // give "Work" and "Work/2024", and the full name makes three. A sibling "Work/2024/Q2"
            // then adds just one more. A folder that is not copied adds neither itself nor its
            // parents.
            for (std::size_t slash = f.name.find('/'); slash != std::string::npos;
                 slash = f.name.find('/', slash + 1))
                folders.insert(f.name.substr(0, slash));
            folders.insert(f.name);
        }
        result.foldersMigrated += static_cast<unsigned>(folders.size());
    }
    return result;
}

void narrateTour(bool on) {
    narrating = on;
}

void tourToTargetPage(TestWizard& wizard, const TourServers& servers, const QString& prefix) {
    wizard.show();
    // Waits for the window to be on screen before the first screenshot and key press.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    saveScreenshot(&wizard, shot(prefix, "1-welcome"));
    ASSERT_NO_FATAL_FAILURE(clickNext(wizard));
    // Leaving the welcome page includes starting the engine, hence the long limit in place of the
    // default one.
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ImapPageId; }, kCheckMs));
    say("1 Welcome: the engine started");
    // Relies on the source field being the first line edit made on the page. keyClicks types into
    // the field as it stands and does not clear it first.
    QTest::keyClicks(edits(wizard.currentPage()).at(0), QString::fromStdString(servers.source));
    saveScreenshot(&wizard, shot(prefix, "2-source"));
    ASSERT_NO_FATAL_FAILURE(clickNext(wizard));
    ASSERT_NO_FATAL_FAILURE(toPage(wizard, LvxPageId, prefix, "3-target"));
    say("2 Source server: " + servers.source + " answered");
}

void typeTargetPage(TestWizard& wizard, const TourServers& servers, const QString& prefix) {
    // The order in which the page makes its edits matters: server, administrator, password. at()
    // throws if one is missing.
    const std::vector<QLineEdit*> target = edits(wizard.currentPage());
    QTest::keyClicks(target.at(0), QString::fromStdString(servers.target));
    QTest::keyClicks(target.at(1), QString::fromStdString(servers.adminUser));
    QTest::keyClicks(target.at(2), QString::fromStdString(servers.adminPassword));
    saveScreenshot(&wizard, shot(prefix, "3-target-typed"));
    // Returns without waiting for the page's check, so that the caller can expect either the next
    // page or a refusal.
    ASSERT_NO_FATAL_FAILURE(clickNext(wizard));
}

void tourToRun(TestWizard& wizard, const TourServers& servers,
               const std::vector<DemoAccount>& accounts, const QString& prefix) {
    ASSERT_NO_FATAL_FAILURE(tourToTargetPage(wizard, servers, prefix));
    ASSERT_NO_FATAL_FAILURE(typeTargetPage(wizard, servers, prefix));
    ASSERT_NO_FATAL_FAILURE(toPage(wizard, OptionPageId, prefix, "4-accounts-empty"));
    say("3 Target server: " + servers.target + " accepted " + servers.adminUser);

    // Set up before the link is activated, because the dialog runs its own event loop and the emit
    // below returns only once the handler has closed it. That is why seen() can be checked right
    // after without waiting.
    ModalWatch example([&](QWidget* modal) {
        saveScreenshot(modal, shot(prefix, "4-example"));
        static_cast<QDialog*>(modal)->reject();
    });
    emit label(wizard.currentPage(), "formatLabel")->linkActivated("url");
    ASSERT_TRUE(example.seen()) << "the account file's example did not open";

    const QString file = QString::fromStdString(servers.accountFile);
    ModalWatch choose([&](QWidget* modal) {
        saveScreenshot(modal, shot(prefix, "4-file-dialog"));
        chooseFile(modal, file);
    });
    // The button is found by its caption, so a changed text would show up as a file dialog that
    // never comes.
    for (QAbstractButton* button : wizard.currentPage()->findChildren<QAbstractButton*>())
        if (button->text() == "Load...") button->click();
    ASSERT_TRUE(choose.waitSeen());
    // Next becomes enabled when the account test is over; the rows are read after that, as their
    // flags are its result.
    ASSERT_TRUE(waitFor([&] { return nextButton(wizard)->isEnabled(); }, kCheckMs))
        << "the account test did not complete";
    auto* rows = wizard.currentPage()->findChild<QTreeWidget*>("accountList");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->topLevelItemCount(), static_cast<int>(accounts.size()));
    for (int i = 0; i < rows->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = rows->topLevelItem(i);
        // Rows are matched by the engine's index and not by their place in the list, so the order
        // of display does not matter. The index is checked against the list's size before it is
        // used.
        const unsigned index =
            row->data(MigOptionPage::AccountColumn, MigOptionPage::EngineIndexRole).toUInt();
        ASSERT_LT(index, accounts.size());
        EXPECT_EQ(str(row->text(MigOptionPage::AccountColumn)), accounts[index].fullName);
        // An enabled row stands for a passed test, and the comparison works both ways: a wrong
        // password that passed fails here as well.
        EXPECT_EQ(bool(row->flags() & Qt::ItemIsEnabled), accounts[index].migrated())
            << accounts[index].address << " passed its test or failed it unexpectedly";
    }
    saveScreenshot(&wizard, shot(prefix, "4-accounts-tested"));
    int passed = 0;
    // bool turns the flag into 0 or 1; the bare flag would add its bit value for each row. Four
    // rows with one refused give 3.
    for (int i = 0; i < rows->topLevelItemCount(); ++i)
        passed += bool(rows->topLevelItem(i)->flags() & Qt::ItemIsEnabled);
    say("4 Accounts: " + std::to_string(rows->topLevelItemCount()) + " read, " +
        std::to_string(passed) + " passed their test");
    ASSERT_NO_FATAL_FAILURE(clickNext(wizard));
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ProgressPageId; }, kCheckMs));
    auto* progress = qobject_cast<MigProgressPage*>(wizard.currentPage());
    auto* copying = progress->findChild<QTreeWidget*>("runningAccounts");
    // The first status with accounts being copied and the counts; a short
    // run may be over before a poll sees one.
    ASSERT_TRUE(waitFor(
        [&] {
            // Three ways out: a status with accounts and counts, a short run already on the result
            // page, or a run aborted early, as when a signal arrives while the progress page
            // opens.
            return (copying->topLevelItemCount() > 0 && !text(progress, "accountsCount").empty()) ||
                   wizard.currentId() == ResultPageId ||
                   progress->runState() == MigProgressPage::RunAborted;
        },
        kCheckMs))
        << "the run did not start; the page says: " << text(progress, "warningText");
    // A run that is already over is no failure here; a caller that needs the progress page checks
    // for it itself.
    if (wizard.currentId() == ProgressPageId) {
        saveScreenshot(&wizard, shot(prefix, "5-progress"));
        say("5 Progress: " + std::to_string(copying->topLevelItemCount()) +
            " account(s) being copied, accounts done " + text(progress, "accountsCount"));
    }
}

void runStoppedTour(TestWizard& wizard, const TourServers& servers,
                    const std::vector<DemoAccount>& accounts, const QString& prefix) {
    ASSERT_NO_FATAL_FAILURE(tourToRun(wizard, servers, accounts, prefix));
    ASSERT_EQ(wizard.currentId(), ProgressPageId) << "the run ended before it could be stopped";
    auto* progress = qobject_cast<MigProgressPage*>(wizard.currentPage());
    QAbstractButton* stop = wizard.button(QWizard::CustomButton1);
    // The label stays empty until a message fails, which can happen late in the copy, hence the
    // run's limit.
    ASSERT_TRUE(waitFor([&] { return !text(progress, "messagesErrors").empty(); }, kRunMs))
        << "no message failed";
    // Checked again because the run may have gone on to the result page during the wait, while the
    // progress page's label still holds its text.
    ASSERT_EQ(wizard.currentId(), ProgressPageId) << "the run ended before it could be stopped";
    saveScreenshot(&wizard, shot(prefix, "5-progress-error"));
    say("5 Progress: a message failed: " + text(progress, "messagesErrors"));
    ASSERT_TRUE(stop->isVisible() && stop->isEnabled());
    // Created before the click, so that the question finds its answer while click() is still
    // running.
    BoxAnswer yes(QMessageBox::YesRole, shot(prefix, "5-stop-question"));
    stop->click();
    ASSERT_TRUE(yes.waitSeen());
    ASSERT_TRUE(
        waitFor([&] { return progress->runState() == MigProgressPage::RunAborted; }, kRunMs));
    ASSERT_TRUE(waitFor([&] { return nextButton(wizard)->isEnabled(); }));
    saveScreenshot(&wizard, shot(prefix, "5-aborted"));
    EXPECT_EQ(text(progress, "warningText"), "The migration has been aborted.");
    say("5 Progress: Stop, Yes: " + text(progress, "warningText"));
    // An aborted run stays on the progress page until Next is pressed; a run that completes moves
    // on by itself, as runTour expects.
    ASSERT_NO_FATAL_FAILURE(clickNext(wizard));
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ResultPageId; }));
    QWidget* result = wizard.currentPage();
    saveScreenshot(&wizard, shot(prefix, "6-result"));
    EXPECT_TRUE(shown(label(result, "warningText")));
    EXPECT_EQ(text(result, "warningText"), "The migration has been aborted.");
    // Expects exactly one error, so a second refused message before the stop takes effect would
    // fail the test.
    EXPECT_EQ(text(result, "messagesError"), "1 error(s) found.");
    say("6 Result: " + text(result, "accountsText") + " " + text(result, "messagesText") + " " +
        text(result, "messagesError") + " " + text(result, "warningText"));
    wizard.button(QWizard::FinishButton)->click();
}

void runTour(TestWizard& wizard, const TourServers& servers,
             const std::vector<DemoAccount>& accounts, const TourResult& result,
             const QString& prefix) {
    ASSERT_NO_FATAL_FAILURE(tourToRun(wizard, servers, accounts, prefix));
    // No click on Next: the wizard changes the page when the run ends. If tourToRun already
    // returned on the result page, this holds at once.
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ResultPageId; }, kRunMs))
        << "the run did not end";
    QWidget* page = wizard.currentPage();
    saveScreenshot(&wizard, shot(prefix, "6-result"));
    EXPECT_EQ(str(label(page, "accountsText")->text()),
              std::to_string(result.accountsMigrated) + " account(s) have been migrated.");
    EXPECT_EQ(str(label(page, "foldersText")->text()),
              std::to_string(result.foldersMigrated) + " folder(s) have been migrated.");
    EXPECT_EQ(str(label(page, "messagesText")->text()),
              std::to_string(result.messagesMigrated) + " message(s) have been migrated.");
    for (const char* error : {"accountsError", "foldersError", "messagesError"})
        EXPECT_EQ(str(label(page, error)->text()), "") << error;
    // Compared in both directions: a missing warning fails like an unexpected one.
    EXPECT_EQ(shown(label(page, "problemText")), result.settingsWarning)
        << str(label(page, "problemText")->text());
    EXPECT_TRUE(shown(label(page, "totalTime")));

    // The report link: without a viewer to show the file the page offers
    // its path.
    ModalWatch path([&](QWidget* modal) {
        saveScreenshot(modal, shot(prefix, "6-report-path"));
        static_cast<QDialog*>(modal)->reject();
    });
    emit label(page, "reportLink")->linkActivated("url");
    // The result is ignored on purpose: where a viewer does open the report no dialog appears, and
    // the tour goes on after the wait.
    waitFor([&] { return path.seen(); }, platform::kViewerSettleMs + kViewerSlackMs);
    const std::string report = readFile(str(MigThread::reportPath()));
    for (const auto& a : accounts) {
        const std::string block = "Account " + a.fullName + " migration finished:";
        // The report must have a finished block for each migrated account and none for an account
        // that failed its test.
        EXPECT_EQ(report.find(block) != std::string::npos, a.migrated()) << block << "\n" << report;
    }
    say("6 Result: " + text(page, "accountsText") + " " + text(page, "foldersText") + " " +
        text(page, "messagesText") +
        (shown(label(page, "problemText")) ? " " + text(page, "problemText") : std::string()));
    wizard.button(QWizard::FinishButton)->click();
    EXPECT_FALSE(wizard.isVisible());
}

DemoServers::DemoServers(std::vector<DemoAccount> accounts, std::vector<std::string> targetArgs)
    : accounts_(std::move(accounts)) {
    // From here on the member accounts_ is used, as the parameter has been moved from.
    DovecotOptions sourceOptions;
    sourceOptions.users = sourceUsers(accounts_);
    source_ = std::make_unique<Dovecot>(sourceOptions);
    TargetServerOptions targetOptions;
    targetOptions.extraArgs = std::move(targetArgs);
    target_ = std::make_unique<TargetServer>(targetOptions);
    // An early return leaves filled_ false, so running() reports the failure and a test stops at
    // its first assertion.
    if (!source_->running() || !target_->running()) return;
    filled_ = fillSource(*source_, accounts_);
    // Taken after the source is filled and before a wizard can touch the target; check() measures
    // restored settings against this snapshot.
    before_ = targetSettings(target_->state());
}

// Asks both servers anew on each call, so one that has ended since construction counts as not
// running.
bool DemoServers::running() {
    return filled_ && source_->running() && target_->running();
}

TourServers DemoServers::tourServers(const std::string& folder) const {
    TourServers servers;
    servers.source = source_->address() + ":" + std::to_string(source_->port());
    servers.target = target_->address();
    // The constructor keeps the default administrator, so default options give the same name and
    // password; other credentials set there would have to be passed on here too.
    const TargetServerOptions defaults;
    servers.adminUser = defaults.adminUser;
    servers.adminPassword = defaults.adminPassword;
    servers.accountFile = folder + "/accounts.csv";
    // Writes the file anew on each call, in the order of accounts_, which the tour relies on when
    // it matches rows by index.
    writeFile(servers.accountFile, accountFile(accounts_));
    return servers;
}

// Reads the target's state at the time of the call, so it belongs after the run; before_ is filled
// only if both servers started.
TargetCheck DemoServers::check() {
    return checkTarget(target_->state(), accounts_, before_);
}

}  // namespace lumvo::testsupport

// The result page: the run's texts and icons, and the links to the report
// and the debug log with the viewer answering in each way.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <cstdlib>

#include "WizardRig.h"
#include "wizard/MigResultPage.h"
#include "wizard/MigThread.h"

namespace {

namespace migration = lumvo::migration;
using namespace lumvo::testsupport;

// Fixed clock passed to showRunStatus, so elapsed times in these tests are plain arithmetic: a run
// started at kNow - 59 shows 00:00:59 whenever the test is run.
constexpr std::time_t kNow = 1700000000;

class ResultPageTest : public WizardTest {
protected:
    // Looks the page up by id, so it works even while another page is current. The cast gives null
    // if the page under this id has another class.
    MigResultPage* page() { return qobject_cast<MigResultPage*>(wizard.page(ResultPageId)); }
    std::string text(const char* name) { return str(label(page(), name)->text()); }
    bool visible(const char* name) { return shown(label(page(), name)); }

    TestWizard wizard;
};

TEST_F(ResultPageTest, BeforeARunNothingHasBeenMigrated) {
    // Reached through a run, the page shows that run's totals.
    wizard.setStartId(ResultPageId);
    // The start id has to be set before show(), which makes this the first page without any run
    // behind it.
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_EQ(text("accountsText"), "No account has been migrated");
    EXPECT_EQ(text("foldersText"), "No folder has been migrated");
    EXPECT_EQ(text("messagesText"), "No message has been migrated");
    // With no run there are no totals to time and nothing to warn about, yet both links stay
    // visible.
    for (const char* hidden : {"totalTime", "accountsIcon", "foldersIcon", "messagesIcon",
                               "warningIcon", "warningText", "problemIcon"})
        EXPECT_FALSE(visible(hidden)) << hidden;
    EXPECT_TRUE(visible("reportLink"));
    EXPECT_TRUE(visible("debugLink"));
    saveScreenshot(&wizard, "result-empty");
}

// Feeds a table of statuses straight into the page without running a migration. One page serves
// the whole table, so a row also proves that texts and icons of the row before are cleared:
// "hundred hours" expects no error right after "errors" showed two.
TEST_F(ResultPageTest, ShowsTheRunsTotalsErrorsTimeAndProblems) {
    struct Case {
        const char* name;
        migration::MigrationStatus status;
        const char* time;           // nullptr: no time row
        const char* accountsError;  // nullptr: no error row
        const char* foldersError;
        const char* messagesError;
        const char* problems;  // nullptr: no problem row
        bool screenshot = false;
    };
    // Scales one pair of numbers into distinct counts, so a mixed-up row would show. For example,
    // 3 done and 1 failed gives 3 accounts, 30 folders and 300 messages, with 1 account error and
    // 2 folder errors. Failed messages are not set, which is why messagesError is null throughout
    // the table.
    auto status = [](std::time_t start, unsigned done, unsigned failed, std::uint32_t problems) {
        migration::MigrationStatus s;
        s.startTime = start;
        s.accountsDone = done;
        s.accountsFailed = failed;
        s.foldersDone = done * 10;
        s.foldersFailed = failed * 2;
        s.messagesDone = done * 100;
        // The page reads the run's problems from spareCounter as flags, so several can be OR-ed
        // into one value.
        s.spareCounter = problems;
        return s;
    };
    // The Case rows keep bare pointers from c_str() into these strings, so the strings must be
    // declared before the table, outlive it and stay unchanged.
    const std::string settings =
        "The settings of Lumvo MailServer could not be restored completely. See the report.";
    // Several problems come as one text, a line for each. The order belongs to the page: the
    // settings line comes first although the table row names RunNoWorkerStarted first.
    const std::string both = settings + "\nThe migration failed to start.";
    const std::string leftPrepared =
        "Lumvo MailServer still holds the settings of an earlier migration that could not be "
        "restored: its back-end mode is on with an access list open to every address. Please "
        "check the back-end settings of Lumvo MailServer.";
    const std::string statusNotStored =
        "The migration status could not be stored on Lumvo MailServer. See the report.";
    const std::string notKept =
        "The fingerprint of Lumvo MailServer's certificate could not be "
        "kept in /home/admin/.lumvo/admin/known_hosts.cfg: a changed "
        "certificate of this server will not be noticed.";
    const std::string logs =
        "The report and the debug log could not be written completely: the report is incomplete.";
    // Three flags give three lines in this fixed order: settings, status, logs.
    const std::string several = settings + "\n" + statusNotStored + "\n" + logs;
    // The time rows cover the edges of the format. 3725 s is 1 h, 2 min and 5 s. 360000 s is 100
    // h, so hours neither wrap at 24 nor stop at two digits. A start of 0 means unknown and hides
    // the time row, while a start 30 s after kNow counts as zero instead of going negative.
    // RunCachesNotRestored and RunNotRestored lead to the same settings sentence.
    const Case cases[] = {
        {"clean", status(kNow - 3725, 3, 0, 0), "Total time: 01:02:05", nullptr, nullptr, nullptr,
         nullptr, true},
        {"errors", status(kNow - 59, 3, 1, 0), "Total time: 00:00:59", "1 error(s) found.",
         "2 error(s) found.", nullptr, nullptr, true},
        {"hundred hours", status(kNow - 360000, 1, 0, 0), "Total time: 100:00:00", nullptr, nullptr,
         nullptr, nullptr},
        {"start unknown", status(0, 0, 0, 0), nullptr, nullptr, nullptr, nullptr, nullptr},
        {"clock went back", status(kNow + 30, 1, 0, 0), "Total time: 00:00:00", nullptr, nullptr,
         nullptr, nullptr},
        {"caches not restored", status(kNow - 5, 1, 0, migration::RunCachesNotRestored),
         "Total time: 00:00:05", nullptr, nullptr, nullptr, settings.c_str()},
        {"status not stored", status(kNow - 5, 1, 0, migration::RunStatusNotStored),
         "Total time: 00:00:05", nullptr, nullptr, nullptr, statusNotStored.c_str()},
        {"target left prepared", status(kNow - 5, 1, 0, migration::RunTargetLeftPrepared),
         "Total time: 00:00:05", nullptr, nullptr, nullptr, leftPrepared.c_str(), true},
        {"fingerprint not kept", status(kNow - 5, 1, 0, migration::RunFingerprintNotKept),
         "Total time: 00:00:05", nullptr, nullptr, nullptr, notKept.c_str()},
        {"logs incomplete", status(kNow - 5, 1, 0, migration::RunLogsIncomplete),
         "Total time: 00:00:05", nullptr, nullptr, nullptr, logs.c_str()},
        {"nothing restored on a full disk",
         status(kNow - 5, 1, 0,
                migration::RunNotRestored | migration::RunStatusNotStored |
                    migration::RunLogsIncomplete),
         "Total time: 00:00:05", nullptr, nullptr, nullptr, several.c_str(), true},
        {"no worker and nothing restored",
         status(kNow - 5, 0, 0, migration::RunNoWorkerStarted | migration::RunNotRestored),
         "Total time: 00:00:05", nullptr, nullptr, nullptr, both.c_str(), true},
    };
    showAt(wizard, ResultPageId);
    EXPECT_FALSE(backButton(wizard)->isVisible());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page()->showRunStatus(c.status, kNow);
        EXPECT_EQ(visible("totalTime"), c.time != nullptr);
        // A hidden row must also have lost its text, so nothing of an earlier status waits behind
        // it.
        EXPECT_EQ(text("totalTime"), c.time ? c.time : "");
        EXPECT_EQ(text("accountsText"),
                  std::to_string(c.status.accountsDone) + " account(s) have been migrated.");
        EXPECT_EQ(text("foldersText"),
                  std::to_string(c.status.foldersDone) + " folder(s) have been migrated.");
        EXPECT_EQ(text("messagesText"),
                  std::to_string(c.status.messagesDone) + " message(s) have been migrated.");
        // An error's expected text also decides its icon: null means a hidden icon and an empty
        // label, anything else a visible icon and exactly that text.
        const struct {
            const char* icon;
            const char* error;
            const char* expected;
        } rows[] = {{"accountsIcon", "accountsError", c.accountsError},
                    {"foldersIcon", "foldersError", c.foldersError},
                    {"messagesIcon", "messagesError", c.messagesError}};
        for (const auto& row : rows) {
            EXPECT_EQ(visible(row.icon), row.expected != nullptr) << row.icon;
            EXPECT_EQ(text(row.error), row.expected ? row.expected : "");
        }
        EXPECT_EQ(visible("problemIcon"), c.problems != nullptr);
        EXPECT_EQ(visible("problemText"), c.problems != nullptr);
        EXPECT_EQ(text("problemText"), c.problems ? c.problems : "");
        // The case name becomes the picture's name with dashes for blanks, so "target left
        // prepared" is saved as result-target-left-prepared.
        if (c.screenshot)
            saveScreenshot(&wizard, QString("result-") + QString(c.name).replace(' ', '-'));
    }
}

// Empty texts mean different things here. setUsersErrorText ignores one and keeps the row, while
// setTotalTimeText and setResultErrorText hide their row on one.
TEST_F(ResultPageTest, SettersKeepRowsForEmptyTextsAndOtherPagesSetTheError) {
    showAt(wizard, ResultPageId);
    page()->setUsersErrorText("1 error(s) found.");
    page()->setUsersErrorText("");
    EXPECT_TRUE(visible("accountsIcon")) << "an empty text changes nothing";
    EXPECT_EQ(text("accountsError"), "1 error(s) found.");
    // 61 s carries over into one minute and one second.
    page()->setTotalTimeText(totalTimeText(61));
    EXPECT_EQ(text("totalTime"), "Total time: 00:01:01");
    page()->setTotalTimeText("");
    EXPECT_FALSE(visible("totalTime"));

    migration::MigrationStatus status;
    status.startTime = kNow - 600;
    status.accountsDone = 2;
    status.foldersDone = 14;
    status.messagesDone = 1234;
    page()->showRunStatus(status, kNow);
    // The call goes to the source-server page, which is not the current one, and its text still
    // has to arrive in the result page's warning row.
    auto* source = qobject_cast<MigPage*>(wizard.page(ImapPageId));
    source->setResultErrorText("The migration has been aborted.");
    EXPECT_TRUE(visible("warningIcon"));
    EXPECT_EQ(text("warningText"), "The migration has been aborted.");
    saveScreenshot(&wizard, "result-aborted");
    // Clearing through the same page takes away both the icon and the text.
    source->setResultErrorText("");
    EXPECT_FALSE(visible("warningIcon"));
    EXPECT_FALSE(visible("warningText"));
}

// What the copyable-path dialog showed.
struct PathDialog {
    bool seen = false;
    std::string title;
    std::string path;
    std::string selected;
    bool readOnly = false;
};

// Answers the next dialog by reading it and pressing Close.
struct PathDialogWatch {
    // Declared before the watch, so it is constructed first and destroyed last; the callback
    // writes into it.
    PathDialog dialog;
    // The callback keeps this pointer, so the struct has to stay where it was constructed: a
    // copy's callback would still fill the original's dialog.
    ModalWatch watch{[this](QWidget* modal) {
        dialog.seen = true;
        dialog.title = str(modal->windowTitle());
        // A modal without a pathEdit leaves the path fields empty, so a test comparing the path
        // fails instead of crashing on null.
        if (auto* field = modal->findChild<QLineEdit*>("pathEdit")) {
            dialog.path = str(field->text());
            dialog.selected = str(field->selectedText());
            dialog.readOnly = field->isReadOnly();
        }
        // Comes last because Close ends the dialog that was just read. The label is compared
        // exactly, so a button text with a mnemonic, such as "&Close", would not match.
        for (QPushButton* button : modal->findChildren<QPushButton*>())
            if (button->text() == "Close") button->click();
    }};
};

// Exit code 0 from the viewer means the file was shown and no dialog follows; exit code 3 must
// bring up the dialog with the path, already selected for copying.
TEST_F(ResultPageTest, LinksShowTheFileOrOfferItsPath) {
    struct Case {
        const char* link;
        int viewerExit;
        bool dialog;
        const char* title;
    };
    const Case cases[] = {
        {"reportLink", 0, false, "Report"},
        {"reportLink", 3, true, "Report"},
        {"debugLink", 0, false, "Debug log"},
        {"debugLink", 3, true, "Debug log"},
    };
    showAt(wizard, ResultPageId);
    // Both files must exist, because a missing one leads to the dialog without the viewer being
    // started.
    for (const std::string& file : {str(MigThread::reportPath()), str(MigThread::debugPath())})
        lumvo::testsupport::writeFile(file, "log");
    // The recorded viewer calls add up over the cases, so each round expects exactly one more than
    // this count.
    std::size_t viewerRuns = 0;
    for (const Case& c : cases) {
        installFakeViewer(c.viewerExit);
        const std::string file = str(std::string(c.link) == "reportLink" ? MigThread::reportPath()
                                                                         : MigThread::debugPath());
        // Set up before the signal is emitted, so that a dialog opened by the click is caught.
        PathDialogWatch watch;
        // Emits the signal a click would cause. The argument "url" names no file: the expected
        // path depends on which label sent the signal.
        emit label(page(), c.link)->linkActivated("url");
        ASSERT_TRUE(waitFor([&] { return viewerCalls().size() == viewerRuns + 1; })) << c.link;
        ++viewerRuns;
        EXPECT_EQ(viewerCalls().back(), file);
        if (c.dialog) {
            ASSERT_TRUE(watch.watch.waitSeen()) << c.link;
            EXPECT_EQ(watch.dialog.title, c.title);
            EXPECT_EQ(watch.dialog.path, file);
            EXPECT_EQ(watch.dialog.selected, file);
            EXPECT_TRUE(watch.dialog.readOnly);
        } else {
            // That no dialog comes can't be waited for as an event, so a wrong one gets 300 ms to
            // appear.
            QTest::qWait(300);
            EXPECT_FALSE(watch.watch.seen()) << c.link << " exit " << c.viewerExit;
        }
        EXPECT_TRUE(wizard.isVisible());
        EXPECT_EQ(wizard.currentId(), ResultPageId);
    }
}

// Tab reaches both links and Enter opens them, as a click does.
TEST_F(ResultPageTest, LinksOpenFromTheKeyboard) {
    showAt(wizard, ResultPageId);
    installFakeViewer(0);
    for (const std::string& file : {str(MigThread::reportPath()), str(MigThread::debugPath())})
        lumvo::testsupport::writeFile(file, "log");
    // A known starting point for the Tab walk below.
    wizard.button(QWizard::FinishButton)->setFocus(Qt::OtherFocusReason);
    std::size_t viewerRuns = 0;
    for (const char* link : {"reportLink", "debugLink"}) {
        QLabel* target = label(page(), link);
        // Ten steps bound the walk, so a link outside the tab order fails the assertion below
        // instead of looping forever. The second link is searched from the first one, where the
        // focus was left.
        for (int tabs = 0; tabs < 10 && QApplication::focusWidget() != target; ++tabs)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), target) << link << " is not reached by Tab";
        // QDialog hands an unhandled Return to its default button, so the link has to consume the
        // key itself or the wizard could finish.
        QTest::keyClick(target, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return viewerCalls().size() == viewerRuns + 1; })) << link;
        ++viewerRuns;
        EXPECT_EQ(wizard.currentId(), ResultPageId) << "Enter did not press Finish";
        EXPECT_TRUE(wizard.isVisible());
    }
}

// The file is not written here, and the fake viewer would succeed if it were started. The dialog
// together with an empty call list therefore shows that the file is checked before the viewer is
// launched.
TEST_F(ResultPageTest, MissingFileOffersThePathAtOnce) {
    showAt(wizard, ResultPageId);
    installFakeViewer(0);
    PathDialogWatch watch;
    emit label(page(), "reportLink")->linkActivated("url");
    ASSERT_TRUE(watch.watch.waitSeen());
    EXPECT_EQ(watch.dialog.path, str(MigThread::reportPath()));
    EXPECT_TRUE(viewerCalls().empty());
}

TEST_F(ResultPageTest, RealViewerWithoutADisplayOffersThePath) {
    const std::string viewer = "/usr/bin/xdg-open";
    if (::access(viewer.c_str(), X_OK) != 0) GTEST_SKIP() << "xdg-utils is not installed";
    // With neither display nor browser named, xdg-open has nothing to show the file with and must
    // report failure, which the page answers with the dialog.
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv browser("BROWSER", std::nullopt);
    // Limited to the system directories, so the program found is the one just tested for.
    ScopedEnv path("PATH", "/usr/bin:/bin");
    showAt(wizard, ResultPageId);
    // Without this file the dialog would open before the viewer was tried, and the test would pass
    // for the wrong reason.
    lumvo::testsupport::writeFile(str(MigThread::debugPath()), "log");
    PathDialogWatch watch;
    emit label(page(), "debugLink")->linkActivated("url");
    ASSERT_TRUE(watch.watch.waitSeen());
    EXPECT_EQ(watch.dialog.title, "Debug log");
    EXPECT_EQ(watch.dialog.path, str(MigThread::debugPath()));
}

TEST_F(ResultPageTest, PathDialogLooksLikeALabelButCanBeSelected) {
    showAt(wizard, ResultPageId);
    const QString path = "/home/admin/.local/state/DorvyLogs/01022024_030405/report.txt";
    // Runs while the dialog is open. ASSERT_NE inside it returns from this callback only, not from
    // the test.
    ModalWatch watch([&](QWidget* modal) {
        auto* field = modal->findChild<QLineEdit*>("pathEdit");
        ASSERT_NE(field, nullptr);
        EXPECT_FALSE(field->hasFrame());
        // Gives the field its label look: the background it has without focus equals the window
        // colour around it.
        EXPECT_EQ(field->palette().color(QPalette::Inactive, QPalette::Base),
                  field->palette().color(QPalette::Window));
        // The whole path has to fit without scrolling, with at least 20 pixels to spare.
        EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(path) + 20);
        saveScreenshot(modal, "result-path-dialog");
        QTest::keyClicks(field, "typed");
        EXPECT_EQ(field->text(), path) << "read-only";
        // Ends the dialog, which lets the displayDialogWithCopyablePath call below return.
        qobject_cast<QDialog*>(modal)->accept();
    });
    // Calls the dialog directly, so neither a file nor a viewer is involved. It returns after the
    // callback has accepted the dialog, which is why seen() is checked without waiting.
    page()->displayDialogWithCopyablePath("Report", "Path to the report file:", path);
    EXPECT_TRUE(watch.seen());
    EXPECT_TRUE(wizard.isVisible()) << "Close closes only the dialog";
}

}  // namespace

// The welcome, source-server and target-server pages driven as a user
// would, over the fake engine.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

#include <chrono>
#include <thread>

#include "WizardRig.h"
#include "engine/Engine.h"
#include "wizard/MigPage.h"

namespace {

namespace migration = lumvo::migration;
namespace fake = lumvo::testsupport::fakeEngine;
using namespace lumvo::testsupport;

// overrideCursor() is null when no override is set, and that counts as not busy.
bool busyCursor() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BusyCursor;
}

// Reads the current script, replaces one result and stores it again, so the code set for the other
// server survives. A code of 0 lets the check pass.
void setCode(int code, bool target) {
    auto script = fake::script();
    (target ? script.testLvxResult : script.testImapResult) = code;
    fake::setScript(script);
}

// Waits for the check of the current page to end.
bool checkEnded(TestWizard& wizard, const char* function, std::size_t calls) {
    // Two waits in this order: first until the engine was entered, then until the page is idle.
    // Without the first, a page whose check had not started yet would look finished. The count is
    // a running total, so callers pass the number before their click plus one. A current page that
    // is not a MigPage counts as ended.
    return fake::waitForCall(function, calls) && waitFor([&] {
               auto* page = qobject_cast<MigPage*>(wizard.currentPage());
               return !page || !page->actionIsRunning();
           });
}

// Holds no wizard of its own: the tests differ in when they build one, some build one per case,
// and one deletes it halfway.
class ServerPagesTest : public WizardTest {};

TEST_F(ServerPagesTest, WelcomeMovesOnOnceTheEngineStarted) {
    TestWizard wizard;
    wizard.show();
    ASSERT_TRUE(nextButton(wizard)->isEnabled()) << "complete right after it is shown";
    saveScreenshot(&wizard, "welcome");
    // An empty callback is enough, since the watch only has to remember whether any modal window
    // came up.
    ModalWatch noBox([](QWidget*) {});
    clickNext(wizard);
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ImapPageId; }));
    EXPECT_FALSE(noBox.seen());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Two roads to the same end: the engine's init reports failure, or the log folder cannot be
// created. Either way one box explains it, and the wizard then closes without leaving the welcome
// page.
TEST_F(ServerPagesTest, WelcomeSaysSoAndClosesWhenTheEngineRunsWithoutLogs) {
    struct Case {
        const char* name;
        bool unwritableHome;
        std::optional<bool> initResult;
    };
    const Case cases[] = {
        {"init failed", false, false},
        {"home cannot hold the log folder", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lumvo::testsupport::EngineScript script;
        // nullopt scripts no init result, so in the second case the failure has to come from the
        // unusable home.
        script.initResult = c.initResult;
        fake::reset(script);
        // A regular file in the place of a directory. Nothing can be created below it whatever
        // rights the user has, so the case also works when the tests run as root.
        lumvo::testsupport::writeFile(path("plain-file"), "");
        // Filled only for the case that needs them, and gone at the end of the round. They are
        // declared before the wizard, so they outlive it.
        std::optional<ScopedEnv> home, state;
        if (c.unwritableHome) {
            home.emplace("HOME", path("plain-file/home"));
            // By the XDG rules a set XDG_STATE_HOME would win over HOME; unset, the state folder
            // falls back to a path below HOME, and so below the plain file.
            state.emplace("XDG_STATE_HOME", std::nullopt);
        }
        TestWizard wizard;
        wizard.show();
        ASSERT_TRUE(waitFor([&] { return wizard.isVisible(); }));
        // Must be ready before the click, as the box appears in response to it.
        BoxAnswer ok(QMessageBox::AcceptRole, c.unwritableHome ? "" : "welcome-no-report");
        clickNext(wizard);
        ASSERT_TRUE(ok.waitSeen());
        EXPECT_EQ(str(ok.box().title), kTitle);
        EXPECT_EQ(ok.box().icon, QMessageBox::Warning);
        EXPECT_EQ(str(ok.box().text),
                  "It is impossible to create a report file. You probably don't have sufficient "
                  "rights to create it. The application will be closed.");
        EXPECT_TRUE(waitFor([&] { return !wizard.isVisible(); })) << "closes by itself";
        EXPECT_EQ(wizard.currentId(), IntroPageId);
        // The failure is told in the box alone; the page's own warning row stays hidden.
        EXPECT_FALSE(shown(label(wizard.currentPage(), "warningIcon")));
        EXPECT_EQ(wizard.canBeClosed(), MigWizard::CloseNow);
    }
}

// Next follows the mandatory fields as they change: the host on the source page, host and user on
// the target page. The password may stay empty, because the check against the server decides
// whether it is right.
TEST_F(ServerPagesTest, NextNeedsTheMandatoryFields) {
    TestWizard wizard;
    showAt(wizard, ImapPageId);
    QLineEdit* host = edits(wizard.currentPage()).at(0);
    EXPECT_FALSE(nextButton(wizard)->isEnabled()) << "empty source host";
    // One character is enough: the host name is not judged until the check runs.
    QTest::keyClicks(host, "a");
    EXPECT_TRUE(nextButton(wizard)->isEnabled()) << "one character typed";
    QTest::keyClick(host, Qt::Key_Backspace);
    EXPECT_FALSE(nextButton(wizard)->isEnabled()) << "cleared again";
    saveScreenshot(&wizard, "source-empty");

    showAt(wizard, LvxPageId);
    const std::vector<QLineEdit*> target = edits(wizard.currentPage());
    // Guards the fixed indexes used below: 0 is the host, 1 the user, 2 the password.
    ASSERT_EQ(target.size(), 3u);
    EXPECT_EQ(target[2]->echoMode(), QLineEdit::Password);
    const struct {
        const char* host;
        const char* user;
        const char* password;
        bool next;
    } cases[] = {
        {"", "", "", false},        {"lvx", "", "secret", false}, {"", "admin", "secret", false},
        {"lvx", "admin", "", true}, {"lvx", "admin", "s", true},
    };
    for (const auto& c : cases) {
        target[0]->setText(c.host);
        target[1]->setText(c.user);
        target[2]->setText(c.password);
        EXPECT_EQ(nextButton(wizard)->isEnabled(), c.next)
            << c.host << "/" << c.user << "/" << c.password;
    }
    saveScreenshot(&wizard, "target-filled");
}

// A check in flight: busy cursor, progress text, edits, Next and Back
// disabled; all back when it ends, and the engine saw the texts as typed.
TEST_F(ServerPagesTest, PageIsBusyWhileItsCheckRuns) {
    struct Case {
        const char* name;
        int page;
        const char* function;
        std::vector<const char*> typed;
        // What the engine must receive, unchanged: the port stays part of the host text, and the
        // blank inside "pa ss" is kept.
        std::vector<std::wstring> engineArgs;
        const char* progress;
    };
    const Case cases[] = {
        {"source",
         ImapPageId,
         "testImap",
         {"imap.example.org:1143"},
         {L"imap.example.org:1143"},
         "Connecting to IMAP Server..."},
        {"target",
         LvxPageId,
         "testLvx",
         {"lvx.example.org", "admin", "pa ss"},
         {L"lvx.example.org", L"admin", L"pa ss"},
         "Connecting to Lumvo MailServer..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        TestWizard wizard;
        showAt(wizard, c.page);
        QWidget* page = wizard.currentPage();
        const std::vector<QLineEdit*> fields = edits(page);
        for (std::size_t i = 0; i < c.typed.size(); ++i) QTest::keyClicks(fields[i], c.typed[i]);
        // Blocks the check inside the engine until release(), so the busy state can be examined at
        // leisure. It has to be set before Next starts the check.
        fake::hold(c.function);
        const std::size_t before = fake::calls(c.function).size();
        clickNext(wizard);
        ASSERT_TRUE(fake::waitForCall(c.function, before + 1));
        // Handles the events still pending in the window, so the states below are read after the
        // page has reacted.
        QApplication::processEvents();
        EXPECT_TRUE(busyCursor());
        EXPECT_FALSE(nextButton(wizard)->isEnabled());
        EXPECT_FALSE(backButton(wizard)->isEnabled());
        for (QLineEdit* field : fields) EXPECT_FALSE(field->isEnabled());
        EXPECT_TRUE(shown(label(page, "progressText")));
        EXPECT_EQ(str(label(page, "progressText")->text()), c.progress);
        saveScreenshot(&wizard, QString(c.name) + "-checking");

        fake::release(c.function);
        // A passed check moves the wizard on by itself. The ids follow one another: source leads
        // to target, and target to the options page.
        ASSERT_TRUE(waitFor([&] { return wizard.currentId() == c.page + 1; }));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // The page is no longer current but still belongs to the wizard, so its labels and fields
        // can be read, and they must be usable again for a return.
        EXPECT_FALSE(shown(label(page, "progressText")));
        for (QLineEdit* field : fields) EXPECT_TRUE(field->isEnabled());
        EXPECT_EQ(fake::calls(c.function).back().args, c.engineArgs);
        // Goes back to the page that had disabled the button, since that is where it has to work
        // again.
        wizard.back();
        EXPECT_TRUE(backButton(wizard)->isEnabled()) << "Back usable again";
    }
}

// Each failure code: its warning, the focus back on the field at fault with
// its text selected, and typing hides the warning.
TEST_F(ServerPagesTest, EachFailureCodeHasItsWarningAndTypingHidesIt) {
    const std::string title = kTitle;
    struct Case {
        const char* name;
        bool target;
        int code;
        std::string warning;
        int atFault;  // the edit that gets the focus back, text selected
    };
    // Source rows must come before target rows: the loop moves to the target page once and does
    // not return. The last row has to put the fault on the host, because the check after the loop
    // expects its text to have been replaced.
    const Case cases[] = {
        {"source-1", false, migration::TestServerCannotConnect,
         "Connection to IMAP Server failed. Please check the typed hostname.", 0},
        {"source-4", false, migration::TestServerUnsupported,
         "Migration from Lumvo MailServer is not supported.", 0},
        {"target-1", true, migration::TestServerCannotConnect,
         "Connection to Lumvo MailServer failed. Please check the typed hostname and try to "
         "connect again.",
         0},
        {"target-2", true, migration::TestServerAuthenticationFailed,
         "Authentication to Lumvo MailServer failed. Please check the typed username and password "
         "and try to connect again.",
         2},
        {"target-3", true, migration::TestServerReadOnly,
         "This administrator has not sufficient rights to perform the migration. Please insert a "
         "user with full administration rights.",
         1},
        {"target-4", true, migration::TestServerUnsupported,
         "Incompatible version of Lumvo MailServer has been detected. This version of " + title +
             " can migrate only to Lumvo MailServer 6.5.2 and later.",
         0},
        {"target-5", true, migration::TestServerCertificateChanged,
         "Connection to Lumvo MailServer failed. Please check the typed hostname and try to "
         "connect again.\nThe server's certificate differs from the one kept for this host; the "
         "kept fingerprint is in /home/admin/.lumvo/admin/known_hosts.cfg.",
         0},
    };
    TestWizard wizard;
    showAt(wizard, ImapPageId);
    wizard.setField("server.host", "imap.example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // True once, at the first target row. The code left by the last source row is reset first,
        // so the source server can't hold the wizard up on its way to the target page.
        if (c.target && wizard.currentId() == ImapPageId) {
            setCode(0, false);
            showAt(wizard, LvxPageId);
            // The fields need some text, since an empty one could not show a selection when the
            // focus returns to it.
            wizard.setField("lvx.host", "lvx.example.org");
            wizard.setField("lvx.user", "admin");
            wizard.setField("lvx.password", "secret");
        }
        QWidget* page = wizard.currentPage();
        const char* function = c.target ? "testLvx" : "testImap";
        const std::size_t before = fake::calls(function).size();
        setCode(c.code, c.target);
        clickNext(wizard);
        ASSERT_TRUE(checkEnded(wizard, function, before + 1));
        EXPECT_EQ(wizard.currentId(), c.target ? LvxPageId : ImapPageId) << "stays";
        EXPECT_TRUE(shown(label(page, "warningIcon")));
        EXPECT_TRUE(shown(label(page, "warningText")));
        EXPECT_EQ(str(label(page, "warningText")->text()), c.warning);
        EXPECT_TRUE(nextButton(wizard)->isEnabled()) << "a new check may start";
        for (QLineEdit* field : edits(page)) EXPECT_TRUE(field->isEnabled());
        // The index follows the cause: an unreachable or unsupported server points to the host
        // (0), missing rights to the user (1), a failed login to the password (2).
        QLineEdit* atFault = edits(page).at(c.atFault);
        EXPECT_EQ(QApplication::focusWidget(), atFault);
        EXPECT_TRUE(atFault->hasSelectedText());
        // With the whole text selected, the user's next keystroke replaces the rejected value.
        EXPECT_EQ(atFault->selectedText(), atFault->text());
        saveScreenshot(&wizard, QString("warning-") + c.name);

        // Goes to the host whichever field was at fault, so an edit elsewhere on the page also
        // clears the warning. Where the host itself was selected, "x" becomes its whole text.
        QTest::keyClicks(edits(page).at(0), "x");
        EXPECT_FALSE(shown(label(page, "warningIcon"))) << "typing hides it";
        EXPECT_FALSE(shown(label(page, "warningText")));
    }
    // The next check runs with the edited values and moves on.
    setCode(0, true);
    clickNext(wizard);
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == OptionPageId; }));
    // The last failure (the certificate) selected the host, so the typing
    // replaced it.
    EXPECT_EQ(fake::calls("testLvx").back().args.at(0), L"x");
}

// A target that passes but whose fingerprint could not be kept: the page
// says so and moves on.
TEST_F(ServerPagesTest, AFingerprintThatCannotBeKeptIsSaidAndTheWizardMovesOn) {
    TestWizard wizard;
    showAt(wizard, LvxPageId);
    wizard.setField("lvx.host", "lvx.example.org");
    wizard.setField("lvx.user", "admin");
    // This code counts as passed with a remark: the box is shown first, and once it is answered
    // the wizard moves on as after a plain success. The password is left empty, which Next allows.
    setCode(migration::TestServerPassedFingerprintNotKept, true);
    BoxAnswer ok(QMessageBox::AcceptRole, "target-fingerprint-not-kept");
    clickNext(wizard);
    ASSERT_TRUE(ok.waitSeen());
    EXPECT_EQ(str(ok.box().text),
              "The fingerprint of Lumvo MailServer's certificate could not be kept in "
              "/home/admin/.lumvo/admin/known_hosts.cfg: a changed certificate of this server "
              "will not be noticed.");
    EXPECT_EQ(str(ok.box().title), kTitle);
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == OptionPageId; }));
}

// A check's end that arrives after the page was left moves nothing; the
// page's next check starts afresh.
TEST_F(ServerPagesTest, LateCheckEndLeavesTheWizardWhereItIs) {
    TestWizard wizard;
    showAt(wizard, ImapPageId);
    // Kept because currentPage() changes when the wizard goes back, while this page's check is
    // still running.
    QWidget* source = wizard.currentPage();
    wizard.setField("server.host", "imap.example.org");
    fake::hold("testImap");
    clickNext(wizard);
    // Waits until the check is inside the engine, so that the page is really left in the middle of
    // it.
    ASSERT_TRUE(fake::waitForCall("testImap"));
    // Called on the wizard directly, as the Back button is disabled while a check runs.
    wizard.back();
    ASSERT_EQ(wizard.currentId(), IntroPageId);
    fake::release("testImap");
    ASSERT_TRUE(waitFor([&] { return !qobject_cast<MigPage*>(source)->actionIsRunning(); }));
    // Leaves 50 ms for a late step forward to happen before the wizard's place is checked.
    QTest::qWait(50);
    EXPECT_EQ(wizard.currentId(), IntroPageId);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Coming back to the source page must not start a check or replay the old result; that takes
    // the second click below.
    clickNext(wizard);
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ImapPageId; }));
    EXPECT_FALSE(qobject_cast<MigPage*>(source)->actionIsRunning());
    clickNext(wizard);
    EXPECT_TRUE(fake::waitForCall("testImap", 2)) << "a fresh check, not the old result";
    EXPECT_TRUE(waitFor([&] { return wizard.currentId() == LvxPageId; }));
}

// The wizard's destructor must not end the engine while a check is still inside it. The fake
// engine's recorded entry and exit times show the order.
TEST_F(ServerPagesTest, DeletingTheWizardWaitsForARunningCheck) {
    auto wizard = std::make_unique<TestWizard>();
    showAt(*wizard, ImapPageId);
    wizard->setField("server.host", "imap.example.org");
    fake::hold("testImap");
    clickNext(*wizard);
    ASSERT_TRUE(fake::waitForCall("testImap"));
    // reset() below blocks this thread until the check ends, so another thread has to release it.
    // The 200 ms let the destructor begin first; released at once, the check could end before the
    // deletion had anything to wait for.
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fake::release("testImap");
    });
    wizard.reset();
    // A std::thread destroyed while still joinable terminates the program, so the join comes
    // before the assertions, which may leave the test early.
    releaser.join();
    const auto check = fake::calls("testImap");
    const auto done = fake::calls("done");
    ASSERT_EQ(check.size(), 1u);
    ASSERT_EQ(done.size(), 1u);
    // An exit time exists only if the check returned, and it has to be there before the comparison
    // below reads it.
    ASSERT_TRUE(check[0].left.has_value());
    EXPECT_GE(done[0].entered, *check[0].left) << "the engine ended while its check still ran";
}

}  // namespace

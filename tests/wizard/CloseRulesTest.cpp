// Closing the window on the account and progress pages, by the user or by
// a termination signal, and the tear-down while an engine thread is still
// returning.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include <csignal>
#include <thread>

#include "WizardRig.h"
#include "wizard/MigProgressPage.h"
#include "wizard/OptionPage.h"
#include "wizard/TerminationSignals.h"

namespace {

namespace fake = lumvo::testsupport::fakeEngine;
using namespace lumvo::testsupport;

// The quit tests compare the whole box text with this string; the Enter test matches only its
// beginning.
const std::string kQuitQuestion =
    "Do you really want to quit this application before the migration is finished?";
// Both stop questions are matched as the beginning of the box text, so words that follow them in
// the box do not matter to these tests.
const char kTestStopQuestion[] = "Do you really want to stop the testing of accounts?";
const char kRunStopQuestion[] = "Do you really want to stop the migration?";

// With position 0, rfind() can match only at the very start, so a question found later in the text
// does not count.
bool startsWith(const QString& text, const std::string& start) {
    return str(text).rfind(start, 0) == 0;
}

// A close that the wizard refuses without asking anything.
void expectSilentRefusal(TestWizard& wizard, const char* when) {
    // If a box does open against the rule, the callback closes it so the test can go on, and
    // seen() then reports the failure.
    ModalWatch noBox([](QWidget* modal) { modal->close(); });
    // userClose() is expected to be true both when the window goes and when it stays, so its
    // result says nothing about a refusal; isVisible() decides that.
    EXPECT_TRUE(userClose(&wizard)) << when;
    // A box opened from a queued event would come after userClose() has returned. The wait gives
    // it time to show before seen() is read.
    QTest::qWait(50);
    EXPECT_FALSE(noBox.seen()) << when;
    EXPECT_TRUE(wizard.isVisible()) << when;
}

// qobject_cast gives null for a page of another class, and the callers use the result unchecked,
// so OptionPageId has to belong to an OptionPage.
OptionPage* accountPage(TestWizard& wizard) {
    return qobject_cast<OptionPage*>(wizard.page(OptionPageId));
}

MigProgressPage* progressPage(TestWizard& wizard) {
    return qobject_cast<MigProgressPage*>(wizard.page(ProgressPageId));
}

// ASSERT_TRUE needs a void function and, when it fails, leaves this helper but not the calling
// test, which then goes on without a run.
void reachRun(TestWizard& wizard) {
    showAt(wizard, ProgressPageId);
    // Both conditions are needed: the state decides which close rule applies, and the signal test
    // later clicks this very button.
    ASSERT_TRUE(waitFor([&] {
        return progressPage(wizard)->runState() == MigProgressPage::RunRunning &&
               wizard.button(QWizard::CustomButton1)->isVisible();
    }));
}

class CloseRulesTest : public WizardTest {};

// Goes through two phases of one page: while the engine reads the file a close is refused without
// a box, and once the page is idle again the normal quit question returns.
TEST_F(CloseRulesTest, ReadingTheAccountFileRefusesSilently) {
    TestWizard wizard;
    showAt(wizard, OptionPageId);
    // The hold has to be set before the load starts, or the engine call could be over before the
    // test tries to close.
    fake::hold("Migrator::loadUsers");
    accountPage(wizard)->loadAccountFile("/srv/accounts.csv");
    ASSERT_TRUE(waitForEngineCall("Migrator::loadUsers"));
    expectSilentRefusal(wizard, "while the file is read");
    fake::release("Migrator::loadUsers");
    // The completed test state alone is not enough: while an action still runs the page may count
    // as busy, and the close below would not bring the quit question.
    ASSERT_TRUE(waitFor([&] {
        return accountPage(wizard)->testState() == MigOptionPage::TestCompleted &&
               !accountPage(wizard)->actionIsRunning();
    })) << "the page does not stay busy";
    BoxAnswer no(QMessageBox::NoRole);
    EXPECT_TRUE(userClose(&wizard));
    EXPECT_EQ(str(no.box().text), kQuitQuestion);
    EXPECT_TRUE(wizard.isVisible());
}

// Follows one account test through the close rules: No leaves it running, so the next close asks
// again; Yes requests the stop; until the engine's thread is back a close is refused silently;
// after that the quit question applies.
TEST_F(CloseRulesTest, AccountTestOffersItsStopQuestionOnce) {
    TestWizard wizard;
    showAt(wizard, OptionPageId);
    // Loading the file leads on to the account test by itself. Holding the engine's part of it
    // keeps the page in TestRunning for as long as the test needs.
    fake::hold("userTest");
    accountPage(wizard)->loadAccountFile("/srv/accounts.csv");
    ASSERT_TRUE(
        waitFor([&] { return accountPage(wizard)->testState() == MigOptionPage::TestRunning; }));
    {
        // The braces end this answer before the next one is set up, so the No and the Yes cannot
        // compete for the same box.
        BoxAnswer no(QMessageBox::NoRole);
        EXPECT_TRUE(userClose(&wizard));
        EXPECT_TRUE(startsWith(no.box().text, kTestStopQuestion)) << str(no.box().text);
        EXPECT_TRUE(wizard.isVisible());
    }
    {
        BoxAnswer yes(QMessageBox::YesRole);
        EXPECT_TRUE(userClose(&wizard));
        EXPECT_TRUE(startsWith(yes.box().text, kTestStopQuestion));
        EXPECT_TRUE(wizard.isVisible()) << "stopping the test does not close the window";
    }
    // The engine is still held here, so the stop is requested but not carried out. This is the
    // state in which the next close must be silent.
    EXPECT_EQ(accountPage(wizard)->testState(), MigOptionPage::TestStopRequested);
    expectSilentRefusal(wizard, "while the test is being aborted");
    fake::release("userTest");
    // The release only lets the engine's thread go on; the page learns of the end later, so the
    // test waits for it before closing.
    ASSERT_TRUE(waitFor([&] { return !accountPage(wizard)->actionIsRunning(); }));
    BoxAnswer yes(QMessageBox::YesRole);
    EXPECT_TRUE(userClose(&wizard));
    EXPECT_EQ(str(yes.box().text), kQuitQuestion);
    EXPECT_FALSE(wizard.isVisible());
}

// The same steps as for the account test, but the end differs: after a stopped run the window
// closes without the quit question.
TEST_F(CloseRulesTest, RunOffersItsStopQuestionAndAStoppedRunClosesAtOnce) {
    TestWizard wizard;
    reachRun(wizard);
    {
        BoxAnswer no(QMessageBox::NoRole);
        EXPECT_TRUE(userClose(&wizard));
        EXPECT_TRUE(startsWith(no.box().text, kRunStopQuestion)) << str(no.box().text);
        EXPECT_TRUE(wizard.isVisible());
        EXPECT_TRUE(fake::calls("Migrator::stop").empty());
    }
    {
        BoxAnswer yes(QMessageBox::YesRole);
        EXPECT_TRUE(userClose(&wizard));
        EXPECT_TRUE(startsWith(yes.box().text, kRunStopQuestion));
        EXPECT_TRUE(wizard.isVisible());
        // Read without waiting, so the stop must have been sent by the time userClose() returns.
        // The count also shows that the earlier No sent nothing.
        EXPECT_EQ(fake::calls("Migrator::stop").size(), 1u);
    }
    expectSilentRefusal(wizard, "while the run is being stopped");
    // The argument true ends the run as a stopped one. With false, as in
    // AfterARunTheFirstSignalClosesAgain, the wizard moves on to the result page.
    ASSERT_TRUE(fake::finishRun(true));
    ASSERT_TRUE(waitFor([&] { return !progressPage(wizard)->actionIsRunning(); }));
    ModalWatch noBox([](QWidget* modal) { modal->close(); });
    EXPECT_TRUE(userClose(&wizard));
    EXPECT_FALSE(noBox.seen());
    EXPECT_FALSE(wizard.isVisible()) << "a stopped run closes at once";
}

// Enter in either stop question, and in the quit question, answers No.
TEST_F(CloseRulesTest, EnterInTheQuestionsAnswersNo) {
    const struct {
        const char* name;
        int page;  // where the window is closed
        const char* question;
    } cases[] = {
        {"the account test's", OptionPageId, kTestStopQuestion},
        {"the run's", ProgressPageId, kRunStopQuestion},
        {"the quit", ImapPageId, kQuitQuestion.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The checks for empty call lists below must see this pass alone, so the fake engine
        // starts fresh for each case.
        fake::reset();
        TestWizard wizard;
        if (c.page == ProgressPageId) {
            reachRun(wizard);
        } else {
            showAt(wizard, c.page);
        }
        // The account page asks its stop question only while a test is running, so the test is
        // started and held there first. The other two cases need no such step.
        if (c.page == OptionPageId) {
            fake::hold("userTest");
            accountPage(wizard)->loadAccountFile("/srv/accounts.csv");
            ASSERT_TRUE(waitFor(
                [&] { return accountPage(wizard)->testState() == MigOptionPage::TestRunning; }));
        }
        QString text;
        // The text is copied while the box is open, because the box may be gone once Enter has
        // answered it. A failed ASSERT_NE leaves this callback only, hence the check of seen()
        // after the close.
        ModalWatch enter([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_TRUE(userClose(&wizard));
        ASSERT_TRUE(enter.seen());
        EXPECT_TRUE(startsWith(text, c.question)) << str(text);
        EXPECT_TRUE(wizard.isVisible());
        EXPECT_TRUE(fake::calls("Migrator::stop").empty());
        EXPECT_TRUE(fake::calls("Migrator::stopUserTest").empty());
        // Lets the held account test end before the wizard is destroyed at the end of the pass. In
        // the other two cases nothing was held.
        fake::release("userTest");
    }
}

// The first SIGINT, SIGTERM or SIGHUP closes the window through the close
// rules; from then on the three end the process.
TEST_F(CloseRulesTest, FirstTerminationSignalClosesThroughTheCloseRules) {
    // Each signal needs a new window and new handlers, because the first signal uses them up: it
    // closes the one and resets the other.
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        TestWizard wizard;
        showAt(wizard, ImapPageId);
        TerminationSignals termination(&wizard);
        ASSERT_TRUE(termination.armed());
        // Passing no new action makes sigaction() a pure query, so the check does not disturb the
        // installed handler.
        struct sigaction action {};
        ::sigaction(number, nullptr, &action);
        EXPECT_NE(action.sa_handler, SIG_DFL) << number;

        // The answer must be waiting before the signal is raised. The box comes later from the
        // event loop, which is why waitSeen() follows.
        BoxAnswer yes(QMessageBox::YesRole);
        ::raise(number);
        ASSERT_TRUE(yes.waitSeen()) << number;
        EXPECT_EQ(str(yes.box().text), kQuitQuestion) << number;
        EXPECT_TRUE(waitFor([&] { return !wizard.isVisible(); })) << number;
        // One signal resets all three, not just itself: after SIGINT, a SIGTERM or SIGHUP must end
        // the process too.
        for (int other : {SIGINT, SIGTERM, SIGHUP}) {
            ::sigaction(other, nullptr, &action);
            EXPECT_EQ(action.sa_handler, SIG_DFL) << number << " then " << other;
        }
    }
}

// On the progress page the signal leads to the run's stop question instead of the quit question,
// and the Yes stops the run but leaves the window open.
TEST_F(CloseRulesTest, TerminationDuringARunAsksToStopTheRun) {
    TestWizard wizard;
    reachRun(wizard);
    TerminationSignals termination(&wizard);
    BoxAnswer yes(QMessageBox::YesRole, "progress-stop-on-signal");
    ::raise(SIGTERM);
    ASSERT_TRUE(yes.waitSeen());
    EXPECT_TRUE(startsWith(yes.box().text, kRunStopQuestion));
    EXPECT_EQ(fake::calls("Migrator::stop").size(), 1u);
    EXPECT_TRUE(wizard.isVisible()) << "the target is restored before the window may close";
    ASSERT_TRUE(fake::finishRun(true));
    ASSERT_TRUE(waitFor([&] { return !progressPage(wizard)->actionIsRunning(); }));
    EXPECT_TRUE(userClose(&wizard));
    EXPECT_FALSE(wizard.isVisible());
}

// True needs a handler for all three signals; one default action is enough for false. A false
// result therefore does not prove that all three were reset.
bool handlersInstalled() {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        ::sigaction(number, nullptr, &action);
        if (action.sa_handler == SIG_DFL) return false;
    }
    return true;
}

// During a run no termination signal ends the process: the first asks the
// stop question, a further one while it is open or after a No counts as Yes,
// the run is stopped once, and the window closes by itself only after the
// run's end (the engine's restore) has come.
TEST_F(CloseRulesTest, TerminationSignalsDuringARunLeaveOnlyAfterItsEnd) {
    // Each value is one way for signals to meet a run. They share the set-up and the checks after
    // the switch and differ only in how the stop comes about.
    enum Path { SignalNoSignal, TwoSignalsInARow, SignalYes, SignalWhileStopping, InPreparation };
    const struct {
        const char* name;
        Path path;
        // Compared before the run ends and again after the window has gone, so a surplus stop sent
        // during the leaving would also be caught.
        std::size_t stops;  // Migrator::stop calls
    } cases[] = {
        {"signal, No, signal", SignalNoSignal, 1},
        {"two signals in a row", TwoSignalsInARow, 1},
        {"signal, Yes", SignalYes, 1},
        {"a signal while stopping", SignalWhileStopping, 1},
        // The stop is sent again once the engine's start has returned.
        {"a signal during the preparation", InPreparation, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        TestWizard wizard;
        // reachRun() would not return in time here: it waits for RunRunning, which the page does
        // not reach while the engine's start is held.
        if (c.path == InPreparation) {
            fake::hold("Migrator::start::started");
            showAt(wizard, ProgressPageId);
            ASSERT_TRUE(waitForEngineCall("Migrator::start::started"));
        } else {
            reachRun(wizard);
        }
        TerminationSignals termination(&wizard);
        switch (c.path) {
            case SignalNoSignal: {
                BoxAnswer no(QMessageBox::NoRole);
                ::raise(SIGINT);
                ASSERT_TRUE(no.waitSeen());
                EXPECT_TRUE(startsWith(no.box().text, kRunStopQuestion));
                EXPECT_TRUE(fake::calls("Migrator::stop").empty());
                // The second signal must count as the Yes. This watch shows that it opens no
                // further question, while the wait below shows that the stop is sent.
                ModalWatch noBox([](QWidget* modal) { modal->close(); });
                ::raise(SIGINT);
                ASSERT_TRUE(waitForEngineCall("Migrator::stop"));
                EXPECT_FALSE(noBox.seen()) << "asked twice";
                break;
            }
            case TwoSignalsInARow: {
                // The second SIGTERM is raised while the question is open, and the test presses no
                // button. The stop can therefore only come from that signal.
                ModalWatch question([](QWidget*) { ::raise(SIGTERM); });
                ::raise(SIGTERM);
                ASSERT_TRUE(question.waitSeen());
                ASSERT_TRUE(waitForEngineCall("Migrator::stop"));
                break;
            }
            case SignalYes:
            case InPreparation: {
                BoxAnswer yes(QMessageBox::YesRole);
                ::raise(SIGHUP);
                ASSERT_TRUE(yes.waitSeen());
                ASSERT_TRUE(waitForEngineCall("Migrator::stop"));
                if (c.path == InPreparation) {
                    // The first stop goes out although the start has not returned. After the
                    // release a second one must follow, which makes the 2 in the table.
                    EXPECT_EQ(progressPage(wizard)->runState(), MigProgressPage::RunNotStarted);
                    fake::release("Migrator::start::started");
                    ASSERT_TRUE(waitForEngineCall("Migrator::stop", 2));
                }
                break;
            }
            case SignalWhileStopping: {
                BoxAnswer yes(QMessageBox::YesRole);
                // Here the user's button begins the stop, not a signal. The SIGTERM that follows
                // must neither ask nor send a second stop, yet the window must still leave after
                // the run.
                wizard.button(QWizard::CustomButton1)->click();
                ASSERT_TRUE(yes.waitSeen());
                ModalWatch noBox([](QWidget* modal) { modal->close(); });
                ::raise(SIGTERM);
                QTest::qWait(100);
                EXPECT_FALSE(noBox.seen());
                break;
            }
        }
        // Outside a run the first signal gives back the default actions. During one the handlers
        // must stay, however many signals have come.
        EXPECT_TRUE(handlersInstalled()) << "a signal could end the run before the restore";
        QTest::qWait(100);
        EXPECT_TRUE(wizard.isVisible()) << "closed before the target was restored";
        EXPECT_EQ(fake::calls("Migrator::stop").size(), c.stops);
        // Matters for the preparation case, whose run begins only after its release; finishRun()
        // needs a run to end.
        ASSERT_TRUE(waitFor(
            [&] { return progressPage(wizard)->runState() == MigProgressPage::RunRunning; }));
        ASSERT_TRUE(fake::finishRun(true));
        // Nothing calls userClose() in this test, so the window can only go because the earlier
        // signal is remembered until the run's end.
        EXPECT_TRUE(waitFor([&] { return !wizard.isVisible(); })) << "did not leave after the run";
        EXPECT_EQ(fake::calls("Migrator::stop").size(), c.stops);
    }
}

// A run that ends without a signal's stop leaves the window open, and the
// rule outside a run holds again.
TEST_F(CloseRulesTest, AfterARunTheFirstSignalClosesAgain) {
    TestWizard wizard;
    reachRun(wizard);
    TerminationSignals termination(&wizard);
    ASSERT_TRUE(fake::finishRun(false));
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ResultPageId; }));
    // Gives a window that wrongly closes itself after the run time to do so before the check.
    QTest::qWait(100);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_TRUE(handlersInstalled());
    ModalWatch noBox([](QWidget* modal) { modal->close(); });
    ::raise(SIGTERM);
    EXPECT_TRUE(waitFor([&] { return !wizard.isVisible(); })) << "the result page closes at once";
    EXPECT_FALSE(noBox.seen());
    EXPECT_FALSE(handlersInstalled()) << "a second signal ends the program";
}

// The inner block destroys the object without a signal having come, so the default actions can
// only be restored by its destructor.
TEST_F(CloseRulesTest, SignalsGetTheirDefaultActionBackWithoutASignal) {
    TestWizard wizard;
    {
        TerminationSignals termination(&wizard);
        ASSERT_TRUE(termination.armed());
    }
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        ::sigaction(number, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << number;
    }
}

// The window closes at once after the engine reported the stopped run, while
// the engine's thread is still returning from that report: the tear-down
// waits for it (under ASan: nothing used after it was freed).
TEST_F(CloseRulesTest, TearDownWaitsForTheEnginesLastReport) {
    // Held by pointer so that the test can choose the moment of destruction and read the engine's
    // calls afterwards.
    auto wizard = std::make_unique<TestWizard>();
    reachRun(*wizard);
    // Stops the engine's thread just after it has reported the end. The page is then idle and may
    // close, although that thread has not returned.
    fake::hold("waiter::afterStopped");
    ASSERT_TRUE(fake::finishRun(true));
    ASSERT_TRUE(waitForEngineCall("waiter::afterStopped"));
    ASSERT_TRUE(waitFor([&] { return !progressPage(*wizard)->actionIsRunning(); }));
    EXPECT_TRUE(userClose(wizard.get()));
    EXPECT_FALSE(wizard->isVisible());
    // The release needs a thread of its own, because wizard.reset() is expected to block this one
    // until the engine's thread is back. The 200 ms let the tear-down begin its wait first.
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fake::release("waiter::afterStopped");
    });
    wizard.reset();
    // Joining first makes sure the release is over before the calls are read; a std::thread
    // destroyed while still joinable would end the process.
    releaser.join();
    const auto waiter = fake::calls("waiter");
    const auto migrator = fake::calls("Migrator::~Migrator");
    const auto done = fake::calls("done");
    ASSERT_EQ(waiter.size(), 1u);
    ASSERT_EQ(migrator.size(), 1u);
    ASSERT_EQ(done.size(), 1u);
    // An unset left means the call has not returned, so both are checked before they are
    // dereferenced.
    ASSERT_TRUE(waiter[0].left && migrator[0].left);
    // The expected order is: the waiter returns, then the engine object's destructor, and only
    // then is done() entered. Equal stamps are accepted.
    EXPECT_LE(*waiter[0].left, *migrator[0].left) << "the engine joined its waiter";
    EXPECT_LE(*migrator[0].left, done[0].entered);
    EXPECT_EQ(fake::migratorsAlive(), 0);
}

}  // namespace

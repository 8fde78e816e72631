// The wizard's frame: its look and buttons, Escape, and whether the window
// closes when the user closes it.
#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QtTest/QTest>

#include "WizardRig.h"
#include "engine/Engine.h"
#include "wizard/MigPage.h"
#include "wizard/MigThread.h"

namespace {

namespace fake = lumvo::testsupport::fakeEngine;
using namespace lumvo::testsupport;

class WizardFrameTest : public WizardTest {};

// A look-up of the finished wizard's frame, before it is ever shown: options, flags and pixmaps
// are in place once the constructor returns.
TEST_F(WizardFrameTest, LookAndOptionsAreSetOnce) {
    TestWizard wizard;
    EXPECT_EQ(str(wizard.windowTitle()), kTitle);
    EXPECT_EQ(str(wizard.title()), kTitle);
    EXPECT_EQ(wizard.wizardStyle(), QWizard::ClassicStyle);
    for (auto option :
         {QWizard::NoCancelButton, QWizard::NoBackButtonOnLastPage,
          QWizard::NoBackButtonOnStartPage, QWizard::IndependentPages, QWizard::HaveCustomButton1})
        EXPECT_TRUE(wizard.testOption(option)) << option;
    EXPECT_FALSE(wizard.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(wizard.pixmap(QWizard::LogoPixmap).size(), QSize(64, 48));
    const QList<QSize> icons = wizard.windowIcon().availableSizes();
    for (QSize size : {QSize(16, 16), QSize(32, 32), QSize(48, 48)})
        EXPECT_TRUE(icons.contains(size)) << size.width();
    EXPECT_EQ(str(wizard.buttonText(QWizard::CustomButton1)), "Stop");
}

TEST_F(WizardFrameTest, EscapeAndStopOnEveryPage) {
    TestWizard wizard;
    // One wizard walks through all the pages, so showAt only has to go a page further in each
    // round. This relies on the page ids being consecutive.
    for (int id = IntroPageId; id <= ResultPageId; ++id) {
        showAt(wizard, id);
        ModalWatch noBox([](QWidget*) {});
        // Escape goes to the focused widget and then to the wizard itself, because a widget such
        // as a line edit may treat the key differently from the window. Without a focused widget
        // the wizard gets it twice.
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &wizard;
        QTest::keyClick(focus, Qt::Key_Escape);
        QTest::keyClick(&wizard, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_TRUE(wizard.isVisible()) << "page " << id;
        EXPECT_EQ(wizard.currentId(), id);
        EXPECT_EQ(wizard.result(), 0) << "page " << id;
        EXPECT_FALSE(noBox.seen()) << "page " << id;
        // Stop shows only while the migration runs.
        QAbstractButton* stop = wizard.button(QWizard::CustomButton1);
        if (id == ProgressPageId) {
            // The button may appear only some time after the page does, hence a wait here and a
            // plain check on the other pages.
            EXPECT_TRUE(waitFor([&] { return stop->isVisible(); }));
        } else {
            EXPECT_FALSE(stop->isVisible()) << "page " << id;
        }
    }
    // Options that only change the buttons' states leave Stop hidden.
    wizard.setOption(QWizard::NoBackButtonOnLastPage, false);
    wizard.setOption(QWizard::DisabledBackButtonOnLastPage, true);
    EXPECT_FALSE(wizard.button(QWizard::CustomButton1)->isVisible());
}

// The user closes the window on an idle welcome, source or target page:
// the quit question, No keeps the window (and a second close while the
// question is open does nothing), Yes closes it.
TEST_F(WizardFrameTest, IdlePagesAskBeforeQuitting) {
    // Each page gets a wizard of its own, as the Yes at the end of a round closes it.
    for (int id : {IntroPageId, ImapPageId, LvxPageId}) {
        TestWizard wizard;
        showAt(wizard, id);
        // Starts as true so that the check for false below fails if the handler never got to try
        // the second close.
        bool secondCloseDelivered = true;
        auto box = std::make_shared<BoxSeen>();
        // The watch has to be armed before the close: the question runs inside userClose, which
        // returns only once it is answered, so the handler is the one place that can act on the
        // open question.
        ModalWatch no([&](QWidget* modal) {
            auto* question = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(question, nullptr);
            box->seen = true;
            box->title = question->windowTitle();
            box->text = question->text();
            // The cast gives both sides the same pointer type, since defaultButton returns a
            // QPushButton and button a QAbstractButton.
            EXPECT_EQ(static_cast<QAbstractButton*>(question->defaultButton()),
                      question->button(QMessageBox::No));
            // One page is enough, as a later round would overwrite the file of the same name.
            if (id == IntroPageId) saveScreenshot(question, "quit-question");
            // Has to come before the click on No, while the question still blocks the wizard's
            // window.
            secondCloseDelivered = userClose(&wizard);
            question->button(QMessageBox::No)->click();
        });
        // True means that the close event reached the wizard, not that the window closed; the
        // wizard refuses it after the No.
        EXPECT_TRUE(userClose(&wizard)) << "page " << id;
        ASSERT_TRUE(box->seen) << "page " << id;
        EXPECT_EQ(str(box->title), kTitle);
        EXPECT_EQ(str(box->text),
                  "Do you really want to quit this application before the migration is finished?");
        EXPECT_FALSE(secondCloseDelivered) << "page " << id << ": blocked by the question";
        EXPECT_TRUE(wizard.isVisible()) << "page " << id;

        // The first watch stopped when it fired, so it can't compete with this one for the second
        // question.
        BoxAnswer yes(QMessageBox::YesRole);
        EXPECT_TRUE(userClose(&wizard)) << "page " << id;
        EXPECT_TRUE(yes.box().seen);
        EXPECT_FALSE(wizard.isVisible()) << "page " << id;
    }
}

// Holds a check open inside the fake engine, closes the window meanwhile, then lets the check end
// and closes again. The first close must be refused without a question, the second must ask as on
// an idle page.
TEST_F(WizardFrameTest, ServerCheckRefusesTheCloseSilentlyUntilItEnds) {
    struct Case {
        int page;
        const char* function;
    };
    for (const Case c : {Case{ImapPageId, "testImap"}, Case{LvxPageId, "testLvx"}}) {
        // Clears the failing codes of the round before; with them showAt could not get past the
        // source page to the target page.
        fake::reset();
        TestWizard wizard;
        showAt(wizard, c.page);
        wizard.setField("server.host", "imap.example.org");
        wizard.setField("lvx.host", "lvx.example.org");
        wizard.setField("lvx.user", "admin");
        auto script = fake::script();
        // The check has to fail, so that the wizard stays on the page and is idle there after the
        // release. The codes are set after showAt, which needs passing checks.
        script.testImapResult = script.testLvxResult = 1;
        fake::setScript(script);
        // Held before the click, or the check could be over before the close is tried.
        fake::hold(c.function);
        clickNext(wizard);
        ASSERT_TRUE(fake::waitForCall(c.function));
        {
            // The handler closes an unexpected box, so that the test fails instead of hanging in
            // it. The block ends this watch before the real question comes; still polling, it
            // could close that question before BoxAnswer clicks Yes.
            ModalWatch noBox([](QWidget* modal) { modal->close(); });
            EXPECT_TRUE(userClose(&wizard)) << c.function;
            // The watch polls every 10 ms, so 50 ms leave it several chances to find a box that
            // opens late.
            QTest::qWait(50);
            EXPECT_FALSE(noBox.seen()) << c.function;
            EXPECT_TRUE(wizard.isVisible()) << c.function;
        }
        fake::release(c.function);
        ASSERT_TRUE(waitFor(
            [&] { return !qobject_cast<MigPage*>(wizard.currentPage())->actionIsRunning(); }));
        BoxAnswer yes(QMessageBox::YesRole);
        EXPECT_TRUE(userClose(&wizard)) << c.function;
        EXPECT_TRUE(yes.box().seen) << c.function;
    }
}

TEST_F(WizardFrameTest, ResultPageClosesAtOnce) {
    TestWizard wizard;
    showAt(wizard, ResultPageId);
    // A question would show up within userClose, so seen can be checked right after it; closing
    // the box keeps a failure from blocking the test.
    ModalWatch noBox([](QWidget* modal) { modal->close(); });
    EXPECT_TRUE(userClose(&wizard));
    EXPECT_FALSE(noBox.seen());
    EXPECT_FALSE(wizard.isVisible());
}

TEST_F(WizardFrameTest, DeletingTheWizardEndsTheEngineBeforeThePagesGo) {
    auto wizard = std::make_unique<TestWizard>();
    showAt(*wizard, ImapPageId);
    std::vector<bool> engineEndedFirst;
    // Each page's destroyed signal records whether the engine's "done" had been called by then.
    // The slots write to a local vector, which is still alive when reset deletes the wizard.
    for (int id : wizard->pageIds())
        QObject::connect(wizard->page(id), &QObject::destroyed,
                         [&] { engineEndedFirst.push_back(!fake::calls("done").empty()); });
    wizard.reset();
    // Comparing whole vectors checks the count too: six pages must have gone, each after "done".
    EXPECT_EQ(engineEndedFirst, std::vector<bool>(6, true));
    const auto names = fake::callNames();
    ASSERT_GE(names.size(), 2u);
    // The order at the very end matters: the migrator is destroyed first, and "done" is the last
    // call the engine gets.
    EXPECT_EQ(names[names.size() - 2], "Migrator::~Migrator");
    EXPECT_EQ(names.back(), "done");
    EXPECT_EQ(MigThread::executer(), nullptr);
}

// Shrunk as far as the window lets it, every page still has the room its
// layout needs (word-wrapped texts included), also with its warning shown.
TEST_F(WizardFrameTest, EveryPageKeepsTheSizeItsLayoutNeeds) {
    struct Case {
        int id;
        bool failedCheck;  // the page's own check failed, its warning shown
        const char* screenshot;
    };
    const Case cases[] = {
        {IntroPageId, false, "smallest-1-welcome"},
        {ImapPageId, true, "smallest-2-source-warning"},
        {LvxPageId, true, "smallest-3-target-warning"},
        {OptionPageId, false, "smallest-4-accounts"},
        {ProgressPageId, false, "smallest-5-progress"},
        {ResultPageId, false, "smallest-6-result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenshot);
        // A failing script left by the case before would stop showAt on its way.
        fake::reset();
        TestWizard wizard;
        showAt(wizard, c.id);
        auto* page = qobject_cast<MigPage*>(wizard.currentPage());
        ASSERT_NE(page, nullptr);
        if (c.failedCheck) {
            // Only now may the checks fail, as showAt had to pass them to get here. Both codes are
            // set so that the same lines serve either page.
            auto script = fake::script();
            script.testImapResult = 1;
            script.testLvxResult = lumvo::migration::TestServerCannotConnect;
            fake::setScript(script);
            // clickNext fails on a disabled button, so the fields are filled first.
            for (QLineEdit* edit : edits(page)) QTest::keyClicks(edit, "x");
            clickNext(wizard);
            ASSERT_TRUE(waitFor([&] { return shown(label(page, "warningText")); }));
        }
        // What the first polls show changes what the page needs.
        if (c.id == ProgressPageId) {
            // The target is worked out when the wait starts: with 3 polls seen so far, it waits
            // for the fifth.
            ASSERT_TRUE(waitForEngineCall("Migrator::getStatus",
                                          fake::calls("Migrator::getStatus").size() + 2));
        }
        // Smaller than the wizard can get, so Qt stops at the minimum size; the events processed
        // next let the layouts settle before they are measured.
        wizard.resize(100, 100);
        QApplication::processEvents();
        QLayout* layout = page->layout();
        EXPECT_GE(page->width(), layout->totalMinimumSize().width());
        EXPECT_GE(page->height(), layout->totalMinimumSize().height());
        // Wrapped text grows taller as the page gets narrower, which the plain minimum size does
        // not show, so the height is checked again for the actual width.
        if (layout->hasHeightForWidth()) {
            EXPECT_GE(page->height(), layout->totalHeightForWidth(page->width()));
        }
        saveScreenshot(&wizard, c.screenshot);
    }
}

}  // namespace

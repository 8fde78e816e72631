// The progress page over the fake engine: the start off the GUI thread, the
// polls, stopping, the run's end in each order of the engine's callbacks,
// and the progress cells as the delegate paints them.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <ctime>

#include "WizardRig.h"
#include "wizard/MigProgressPage.h"
#include "wizard/ProgressDelegateItem.h"

namespace {

namespace migration = lumvo::migration;
namespace fake = lumvo::testsupport::fakeEngine;
using namespace lumvo::testsupport;

// Follows a migration on the progress page from its start to the result page, and checks the
// progress cells pixel by pixel. The run tests script the fake engine, hold or release single
// calls to fix the order of events, and end the run with finishRun. They then wait for the page to
// catch up, since starts, polls and ends reach it asynchronously. One fixture owns a wizard for
// tests with a single run; the other leaves it to the test to reset the engine and build a wizard
// for each case. The last tests need no wizard: they call the percentage function and the delegate
// directly.
std::string text(QWidget* page, const char* name) {
    return str(label(page, name)->text());
}

class ProgressPageTest : public WizardTest {
protected:
    // Replaces the status alone and keeps the rest of the script, such as a scripted stop result.
    // It also works during a run, where the next poll picks up the new numbers.
    void setStatus(const migration::MigrationStatus& status) {
        auto script = fake::script();
        script.status = status;
        fake::setScript(script);
    }
    // Looked up by id and not as the current page, so it can be used before the page is reached
    // and after the wizard has moved on.
    MigProgressPage* page() { return qobject_cast<MigProgressPage*>(wizard.page(ProgressPageId)); }
    // Stop is one of the wizard's own buttons, so it is not found among the children of the page.
    QAbstractButton* stop() { return wizard.button(QWizard::CustomButton1); }
    // On the progress page with the run going.
    void reachRun() {
        showAt(wizard, ProgressPageId);
        ASSERT_TRUE(waitFor([&] { return page()->runState() == MigProgressPage::RunRunning; }));
        ASSERT_TRUE(waitFor([&] { return stop()->isVisible(); }));
    }
    // Built before the test body runs. A script set in the body still counts, because the run
    // starts only when the progress page is shown.
    TestWizard wizard;
};

// Tests that build a wizard for each case.
class ProgressRunTest : public WizardTest {};

// The numbers are chosen for the checks: 3725 s is 1 h, 2 min and 5 s, the accounts selected (3)
// differ from the total (4), and 999/1000 is a wider count than 1/3.
migration::MigrationStatus runStatus() {
    migration::MigrationStatus status;
    status.startTime = std::time(nullptr) - 3725;
    status.accountsTotal = 4;
    status.accountsSelected = 3;
    status.accountsDone = 1;
    status.foldersDone = 12;
    status.messagesDone = 345;
    status.rows = {runningAccount(L"Anna Berg", L"INBOX", 999, 1000),
                   runningAccount(L"Bert Olsen", L"Projects/2026", 1, 3)};
    return status;
}

TEST_F(ProgressPageTest, StartRunsOffTheGuiThreadWithStopHiddenUntilItRuns) {
    // Held before the page is shown, since showing it starts the run. The engine then stays inside
    // start until the release below, which keeps the page in its preparing state for as long as
    // the checks need.
    fake::hold("Migrator::start");
    showAt(wizard, ProgressPageId);
    ASSERT_TRUE(waitForEngineCall("Migrator::start"));
    EXPECT_NE(fake::calls("Migrator::start")[0].thread, std::this_thread::get_id());
    QTest::qWait(50);  // the window goes on answering while the target is prepared
    EXPECT_TRUE(page()->actionIsRunning());
    EXPECT_FALSE(stop()->isVisible());
    EXPECT_FALSE(nextButton(wizard)->isEnabled());
    EXPECT_FALSE(backButton(wizard)->isEnabled());
    EXPECT_TRUE(shown(label(page(), "progressText")));
    EXPECT_EQ(text(page(), "progressText"), "Preparing Lumvo MailServer for the migration...");
    {
        // Closes whatever box appears, so that an unwanted question becomes a failed check instead
        // of a modal loop that never ends.
        ModalWatch noBox([](QWidget* modal) { modal->close(); });
        EXPECT_TRUE(userClose(&wizard));
        QTest::qWait(50);
        EXPECT_FALSE(noBox.seen()) << "a close while the target is prepared is refused silently";
        EXPECT_TRUE(wizard.isVisible());
    }
    saveScreenshot(&wizard, "progress-preparing");
    fake::release("Migrator::start");
    ASSERT_TRUE(waitFor([&] { return stop()->isVisible(); }));
    EXPECT_EQ(page()->runState(), MigProgressPage::RunRunning);
    EXPECT_TRUE(stop()->isEnabled());
    // The preparing text has to go once the run is under way.
    EXPECT_EQ(text(page(), "progressText"), "");
}

TEST_F(ProgressPageTest, PollsShowTheRunningAccountsAndTotals) {
    setStatus(runStatus());
    reachRun();
    ASSERT_TRUE(waitFor([&] { return text(page(), "progressRightText") != ""; }));
    // Only the beginning is compared, because the rest is the start time and differs from run to
    // run.
    EXPECT_TRUE(text(page(), "startedAt").rfind("Migration started: ", 0) == 0);
    // 3725 s: hours, minutes and seconds of two digits (a second may pass).
    EXPECT_TRUE(text(page(), "progressRightText") == "Total time: 01:02:05" ||
                text(page(), "progressRightText") == "Total time: 01:02:06")
        << text(page(), "progressRightText");
    auto* list = page()->findChild<QTreeWidget*>("runningAccounts");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(str(list->topLevelItem(1)->text(0)), "Bert Olsen");
    EXPECT_EQ(str(list->topLevelItem(1)->text(1)), "Projects/2026");
    // The third column keeps its two numbers apart: messages done under the display role and the
    // total under the tooltip role. The delegate builds both the bar and the count from them.
    EXPECT_EQ(list->topLevelItem(1)->data(2, Qt::DisplayRole).toUInt(), 1u);
    EXPECT_EQ(list->topLevelItem(1)->data(2, Qt::ToolTipRole).toUInt(), 3u);
    auto* delegate = dynamic_cast<ProgressDelegateItem*>(list->itemDelegateForColumn(2));
    ASSERT_NE(delegate, nullptr);
    // The reserved width is that of the widest count in the list, here the first row's and not
    // that of 1/3, so that all counts start at the same place.
    EXPECT_EQ(delegate->textWidth(),
              QFontMetrics(QApplication::font()).horizontalAdvance("999/1000"));
    // Counted against the 3 selected accounts and not against all 4; the overall bar below uses
    // the same maximum.
    EXPECT_EQ(text(page(), "accountsCount"), "1/3");
    EXPECT_EQ(text(page(), "foldersCount"), "12");
    EXPECT_EQ(text(page(), "messagesCount"), "345");
    auto* overall = page()->findChild<QProgressBar*>("overallBar");
    EXPECT_EQ(overall->maximum(), 3);
    EXPECT_EQ(overall->value(), 1);
    for (const char* errors : {"accountsErrors", "foldersErrors", "messagesErrors"})
        EXPECT_EQ(text(page(), errors), "") << errors;
    saveScreenshot(&wizard, "progress-running");

    // A longer count than the labels' minimum still shows whole.
    auto status = runStatus();
    status.messagesDone = 99999999;
    setStatus(status);
    // The new status arrives with a later poll, without any action on the page.
    ASSERT_TRUE(waitFor([&] { return text(page(), "messagesCount") == "99999999"; }));
    QLabel* count = label(page(), "messagesCount");
    // The text changes first and the layout follows when events are processed, so the width has to
    // be waited for.
    EXPECT_TRUE(waitFor([&] { return count->width() >= count->sizeHint().width(); }))
        << count->width() << " for " << count->sizeHint().width();
}

TEST_F(ProgressRunTest, ErrorLabelsCountOneAndMore) {
    const struct {
        std::uint32_t failed;
        const char* label;
        const char* resultError;  // nullptr: no error row on the result page
    } cases[] = {
        {0, "", nullptr},
        {1, "(1 error found)", "1 error(s) found."},
        {2, "(2 errors found)", "2 error(s) found."},
    };
    // Everything scripted for the last case must be gone before the next wizard is built, hence
    // the reset at the top and the new script after it.
    for (const auto& c : cases) {
        fake::reset();
        TestWizard wizard;
        auto status = runStatus();
        // The three counters get the same value so that one expected text serves all three labels.
        status.accountsFailed = status.foldersFailed = status.messagesFailed = c.failed;
        auto script = fake::script();
        script.status = status;
        fake::setScript(script);
        showAt(wizard, ProgressPageId);
        QWidget* progress = wizard.page(ProgressPageId);
        // This count shows that a poll has arrived. Without the wait, the case with no errors
        // would pass on labels that were still empty from the start.
        ASSERT_TRUE(waitFor([&] { return text(progress, "accountsCount") == "1/3"; }));
        for (const char* errors : {"accountsErrors", "foldersErrors", "messagesErrors"})
            EXPECT_EQ(text(progress, errors), c.label) << errors;
        if (c.failed == 2) saveScreenshot(&wizard, "progress-errors");
        ASSERT_TRUE(fake::finishRun(false));
        ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ResultPageId; }));
        QWidget* result = wizard.page(ResultPageId);
        for (const char* name : {"accounts", "folders", "messages"}) {
            const std::string icon = std::string(name) + "Icon";
            const std::string error = std::string(name) + "Error";
            EXPECT_EQ(shown(label(result, icon.c_str())), c.resultError != nullptr) << name;
            EXPECT_EQ(text(result, error.c_str()), c.resultError ? c.resultError : "") << name;
        }
    }
}

// The run's end, in each order the engine's callbacks can come, and a
// failed start: the result page follows by itself.
TEST_F(ProgressRunTest, RunsEndOnTheResultPage) {
    // The flags choose the path through the loop: a normal end, an end reported before the start
    // was, or a start that returns false. In the last case nothing has to be finished by hand.
    struct Case {
        const char* name;
        bool startResult;
        bool stoppedBeforeStarted;
        // Zero stands for a run that never began, and then no total time is expected on the result
        // page.
        std::time_t startTime;
        const char* resultWarning;  // nullptr: none
        bool timeShown;
    };
    const std::time_t now = std::time(nullptr);
    // The last case fails to start but still has a start time, so its result page shows the
    // warning and the total time together.
    const Case cases[] = {
        {"finished", true, false, now - 61, nullptr, true},
        {"stopped before started", true, true, now - 61, nullptr, true},
        {"failed start", false, false, 0, "The migration failed to start.", false},
        {"failed start of a second run", false, false, now - 61, "The migration failed to start.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        TestWizard wizard;
        auto script = fake::script();
        script.startResult = c.startResult;
        script.status.startTime = c.startTime;
        script.status.accountsDone = 2;
        fake::setScript(script);
        // Holds back the report that the run has started, not the start itself, so that the end
        // can overtake it.
        if (c.stoppedBeforeStarted) fake::hold("Migrator::start::started");
        showAt(wizard, ProgressPageId);
        if (c.stoppedBeforeStarted) {
            // The order is the point here: the start's report is held, the run ends, the engine
            // has passed on that end, and only then is the start reported. The page must still
            // reach the result and not go back to a running state.
            ASSERT_TRUE(waitForEngineCall("Migrator::start::started"));
            ASSERT_TRUE(fake::finishRun(false));
            ASSERT_TRUE(waitForEngineCall("waiter::afterStopped"));
            fake::release("Migrator::start::started");
        } else if (c.startResult) {
            // Finishing only after the page has seen the start gives the usual order, the opposite
            // of the branch above.
            ASSERT_TRUE(waitFor([&] {
                return qobject_cast<MigProgressPage*>(wizard.currentPage())->runState() ==
                       MigProgressPage::RunRunning;
            }));
            ASSERT_TRUE(fake::finishRun(false));
        }
        ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ResultPageId; }));
        QWidget* result = wizard.currentPage();
        EXPECT_EQ(text(result, "accountsText"), "2 account(s) have been migrated.");
        EXPECT_EQ(shown(label(result, "warningText")), c.resultWarning != nullptr);
        if (c.resultWarning) {
            EXPECT_EQ(text(result, "warningText"), c.resultWarning);
        }
        EXPECT_EQ(shown(label(result, "totalTime")), c.timeShown);
        if (c.timeShown) {
            // 61 s is 00:01:01. Leaving the last digit open lets the case take up to eight seconds
            // longer, to 00:01:09.
            EXPECT_EQ(text(result, "totalTime").rfind("Total time: 00:01:0", 0), 0u);
        }
        EXPECT_FALSE(wizard.button(QWizard::CustomButton1)->isVisible());
        EXPECT_FALSE(backButton(wizard)->isVisible());
        if (!c.startResult && c.startTime == 0) saveScreenshot(&wizard, "result-failed-start");
    }
}

// Stop: No changes nothing; Yes stops the run, is not asked again, and the
// aborted run waits for Next before the result page.
TEST_F(ProgressPageTest, StopAnsweredNoThenYes) {
    setStatus(runStatus());
    reachRun();
    // Set up before the click, because the question is modal and is answered while click() is
    // still running.
    BoxAnswer no(QMessageBox::NoRole, "progress-stop-question");
    stop()->click();
    ASSERT_TRUE(no.box().seen);
    EXPECT_EQ(str(no.box().title), kTitle);
    EXPECT_EQ(str(no.box().text),
              "Do you really want to stop the migration? After aborting the migration, data which "
              "would have as yet been migrated to the Lumvo MailServer won't be automatically "
              "removed from there.");
    EXPECT_TRUE(fake::calls("Migrator::stop").empty());
    EXPECT_TRUE(stop()->isEnabled());

    BoxAnswer yes(QMessageBox::YesRole);
    stop()->click();
    ASSERT_TRUE(yes.box().seen);
    EXPECT_EQ(fake::calls("Migrator::stop").size(), 1u);
    // The button is disabled as soon as the stop is accepted, so a second request cannot be made
    // from it.
    EXPECT_FALSE(stop()->isEnabled());
    EXPECT_TRUE(page()->stopAccepted());
    EXPECT_EQ(text(page(), "warningText"), "The migration is being aborted, please wait...");
    EXPECT_TRUE(shown(label(page(), "warningText")));
    saveScreenshot(&wizard, "progress-stopping");
    {
        ModalWatch noBox([](QWidget* modal) { modal->close(); });
        EXPECT_TRUE(userClose(&wizard));
        QTest::qWait(50);
        EXPECT_FALSE(noBox.seen()) << "the accepted stop is not asked again";
        EXPECT_TRUE(wizard.isVisible());
    }

    // With true the run ends as an aborted one. Unlike a normal end, this leaves the wizard on the
    // progress page until Next is clicked.
    ASSERT_TRUE(fake::finishRun(true));
    ASSERT_TRUE(waitFor([&] { return !page()->actionIsRunning(); }));
    EXPECT_EQ(wizard.currentId(), ProgressPageId) << "waits for Next";
    EXPECT_EQ(page()->runState(), MigProgressPage::RunAborted);
    EXPECT_FALSE(shown(page()->findChild<QProgressBar*>("overallBar")));
    // The scripted status still holds two rows, so an empty list means that the page cleared it
    // and no later poll filled it again.
    EXPECT_EQ(page()->findChild<QTreeWidget*>("runningAccounts")->topLevelItemCount(), 0);
    EXPECT_EQ(str(page()->subTitle()),
              "The migration has been stopped. Press the Next button to show result of the "
              "unfinished migration.");
    EXPECT_EQ(text(page(), "warningText"), "The migration has been aborted.");
    EXPECT_FALSE(stop()->isVisible());
    // No wait cursor may be left over once the run has ended.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    saveScreenshot(&wizard, "progress-aborted");
    clickNext(wizard);
    ASSERT_EQ(wizard.currentId(), ResultPageId);
    EXPECT_EQ(text(wizard.currentPage(), "warningText"), "The migration has been aborted.");
    // One account was done before the stop, and it still counts in the result.
    EXPECT_EQ(text(wizard.currentPage(), "accountsText"), "1 account(s) have been migrated.");
    saveScreenshot(&wizard, "result-after-stop");
}

TEST_F(ProgressPageTest, RefusedStopLetsTheRunGoOn) {
    auto script = fake::script();
    // The engine turns the stop down, so the page has to go back to an ordinary running state with
    // Stop available.
    script.stopResult = false;
    fake::setScript(script);
    reachRun();
    // The second box opens as a consequence of the Yes, so its answer is prepared inside the first
    // box's handler, before that button is clicked. Outside the handler it would come too late or
    // catch the question itself.
    std::optional<BoxAnswer> info;
    ModalWatch question([&](QWidget* modal) {
        info.emplace(QMessageBox::AcceptRole);
        qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
    });
    stop()->click();
    // The first half guards against a question that never appeared, in which case there is nothing
    // to wait on.
    ASSERT_TRUE(info && info->waitSeen());
    EXPECT_EQ(str(info->box().text), "The migration aborting failed.");
    EXPECT_TRUE(stop()->isEnabled());
    EXPECT_FALSE(page()->stopAccepted());
    EXPECT_EQ(page()->runState(), MigProgressPage::RunRunning);
}

TEST_F(ProgressPageTest, RunFinishingWhileTheQuestionIsOpen) {
    reachRun();
    std::optional<BoxAnswer> info;
    bool movedOnUnderTheQuestion = false;
    // The handler runs inside the question's modal loop. It ends the run there, waits until the
    // wizard has moved on beneath the box, and only then answers Yes, so the answer refers to a
    // run that no longer exists.
    ModalWatch question([&](QWidget* modal) {
        fake::finishRun(false);
        movedOnUnderTheQuestion = waitFor([&] { return wizard.currentId() == ResultPageId; });
        info.emplace(QMessageBox::AcceptRole);
        qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
    });
    stop()->click();
    EXPECT_TRUE(movedOnUnderTheQuestion);
    ASSERT_TRUE(info && info->waitSeen());
    EXPECT_EQ(str(info->box().text),
              "The migration cannot be aborted for it has already finished.");
    // The engine must not be asked to stop a run that has ended, even though the answer was Yes.
    EXPECT_TRUE(fake::calls("Migrator::stop").empty());
    EXPECT_EQ(wizard.currentId(), ResultPageId);
}

// The table covers the edges: a total of 0 gives 0 and no division by zero, 2 of 3 gives 66 and
// not 67, and 7 of 3 is capped at 100. With 4000000000 done, multiplying by 100 exceeds 32 bits,
// so the calculation needs a wider type to arrive at 99.
TEST(ProgressPercentTest, TruncatedWholePercent) {
    const struct {
        unsigned done, total;
        int percent;
    } cases[] = {
        {0, 0, 0},     {5, 0, 0},   {0, 3, 0},
        {1, 3, 33},    {2, 3, 66},  {3, 3, 100},
        {53, 100, 53}, {7, 3, 100}, {4000000000u, 4000000001u, 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

// One progress cell painted into an image.
QImage paintCell(const ProgressDelegateItem& delegate, QTreeWidgetItem& item, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Filled in by hand with what a view would pass for an enabled cell, since no view does the
    // painting here.
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.palette = QApplication::palette();
    option.fontMetrics = QFontMetrics(QApplication::font());
    option.font = QApplication::font();
    option.state = QStyle::State_Enabled;
    // The tree is never shown; it only supplies a model index for the item. Three columns are
    // needed for index (0, 2) to be valid.
    QTreeWidget tree;
    tree.setColumnCount(3);
    tree.addTopLevelItem(&item);
    QPainter painter(&image);
    delegate.paint(&painter, option, tree.model()->index(0, 2));
    painter.end();
    // The item belongs to the caller, while a tree deletes the items it still holds when it is
    // destroyed. Taking it out first prevents that.
    tree.takeTopLevelItem(0);
    return image;
}

// The bar alone, as the style draws it without any text.
QImage paintBar(QSize size, int barWidth, int percent) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionProgressBar bar;
    // The bar may be narrower than the image. The image keeps the cell's full size, so that the
    // two can be compared at the same coordinates.
    bar.rect = QRect(0, 0, barWidth, size.height());
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.palette = QApplication::palette();
    bar.fontMetrics = QFontMetrics(QApplication::font());
    bar.maximum = 100;
    bar.progress = percent;
    bar.textVisible = false;
    QPainter painter(&image);
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, &painter);
    return image;
}

// Columns of the image's middle row that differ from `empty`.
int filledColumns(const QImage& image, const QImage& empty) {
    // Each differing pixel adds one. Frame and background are the same in both images and cancel
    // out, which leaves the filled part. Both images must have the same size.
    int filled = 0;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x) filled += image.pixel(x, y) != empty.pixel(x, y);
    return filled;
}

TEST(ProgressDelegateTest, BarWithOneCountBesideIt) {
    // The blank a digit's glyph leaves at its left.
    constexpr int kGlyphBearing = 2;
    const QSize size(240, 20);
    ProgressDelegateItem delegate;
    const int textWidth = QFontMetrics(QApplication::font()).horizontalAdvance("999/1000");
    delegate.setTextWidth(textWidth);
    // The cell is divided from the right: margin, count, gap, and what is left of the 240 pixels
    // is the bar. The count's start depends on the reserved width, not on the cell's own text.
    const int countStart = size.width() - ProgressDelegateItem::kRightMargin - textWidth;
    const int barWidth = countStart - ProgressDelegateItem::kTextGap;
    const QImage emptyBar = paintBar(size, barWidth, 0);
    // The fillable width is measured, not taken as barWidth, because the style may keep some
    // columns for its frame.
    const int full = filledColumns(paintBar(size, barWidth, 100), emptyBar);
    // If an empty and a full bar hardly differed in this style, the shares checked below would
    // mean nothing.
    ASSERT_GT(full, barWidth / 2);

    struct Case {
        unsigned done, total;
        double share;
    };
    for (const Case c : {Case{1, 3, 1.0 / 3}, Case{0, 0, 0}, Case{3, 3, 1}, Case{1, 2, 0.5}}) {
        QTreeWidgetItem item;
        item.setData(2, Qt::DisplayRole, c.done);
        item.setData(2, Qt::ToolTipRole, c.total);
        const QImage cell = paintCell(delegate, item, size);
        const QImage bar = paintBar(size, barWidth, progressPercent(c.done, c.total));
        // The bar's area holds the bar alone: no count drawn into it.
        EXPECT_EQ(cell.copy(0, 0, barWidth, size.height()), bar.copy(0, 0, barWidth, size.height()))
            << c.done << "/" << c.total;
        const int filled = filledColumns(cell.copy(0, 0, barWidth, size.height()),
                                         emptyBar.copy(0, 0, barWidth, size.height()));
        // The bar gets whole percents, so 1 of 3 is drawn as 33 and not 33.3. In a bar of fewer
        // than 240 columns that is less than one column short; the tolerance of 2 also covers
        // rounding to pixels.
        EXPECT_NEAR(filled, full * c.share, 2) << c.done << "/" << c.total;
        // The count stands beside the bar, where every count starts.
        int first = -1;
        // Goes column by column from the bar's right edge and stops at the first dark pixel, which
        // is the left edge of the count's first digit.
        for (int x = barWidth; x < size.width() && first < 0; ++x)
            for (int y = 0; y < size.height(); ++y)
                if (qGray(cell.pixel(x, y)) < 128) {
                    first = x;
                    break;
                }
        // Cell texts of different lengths, such as 0/0 and 1/3, are held to the same start, give
        // or take the blank at the left of a glyph.
        EXPECT_GE(first, countStart) << c.done << "/" << c.total;
        EXPECT_LE(first, countStart + kGlyphBearing) << c.done << "/" << c.total;
        if (c.done == 1 && c.total == 3) saveImage(cell, "progress-cell");
    }
}

}  // namespace

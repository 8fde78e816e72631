/*
 * Starts the migration as a job on the page's thread, then polls the engine from a single-shot
 * timer until the run has ended. startAction launches the job, getActionResult takes its outcome
 * and arms the first poll, and slotTimer re-arms itself until runState_ holds an end state. The
 * engine's callbacks write nothing but that atomic state; the poll turns it into texts, bars and
 * page changes. Stop requests from the button, a window close or a termination signal all go
 * through stopRun, and once the engine has accepted one, no further one is sent from there.
 */
#include "wizard/MigProgressPage.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWizard>

#include <algorithm>

#include "wizard/MigResultPage.h"
#include "wizard/MigThread.h"
#include "wizard/Pictures.h"
#include "wizard/ProgressDelegateItem.h"
#include "wizard/TerminationSignals.h"

namespace migration = lumvo::migration;

namespace {

constexpr int kFirstPollMs = 10;
constexpr int kPollMs = 250;
constexpr int kColumnWidths[] = {150, 130, 100};
constexpr int kProgressColumn = 2;
constexpr int kCaptionWidth = 110;
// A minimum, not a fixed width: "999/1000" needs 57 pixels in DejaVu Sans 9.
constexpr int kCountMinimumWidth = 50;
constexpr int kBarGap = 10;

// A count of 0 gives an empty text, so the label beside the total shows nothing; 3 gives "(3
// errors found)".
QString errorsFound(std::uint32_t count) {
    if (count == 0) return QString();
    if (count == 1) return MigProgressPage::tr("(1 error found)");
    return MigProgressPage::tr("(%1 errors found)").arg(count);
}

}  // namespace

MigProgressPage::MigProgressPage(int nextId) : MigPage(nextId, true) {
    setTitle(tr("Migration Status"));
    setSubTitle(tr("The selected accounts are beeing migrated."));
    auto* layout = new QVBoxLayout(this);

    auto* nowRow = new QHBoxLayout;
    nowRow->addWidget(new QLabel(tr("Now migrating:")));
    nowRow->addStretch();
    // Must stay empty until a status brings a start time: setStatus takes the empty text as the
    // sign that the start is still unknown.
    startedAt_ = new QLabel;
    startedAt_->setObjectName("startedAt");
    nowRow->addWidget(startedAt_);
    layout->addLayout(nowRow);

    list_ = new QTreeWidget;
    list_->setObjectName("runningAccounts");
    list_->setColumnCount(3);
    for (int column = 0; column < 3; ++column) list_->setColumnWidth(column, kColumnWidths[column]);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    delegate_ = new ProgressDelegateItem(this);
    list_->setItemDelegateForColumn(kProgressColumn, delegate_);
    layout->addWidget(list_);

    // QT_TR_NOOP only marks the captions for translation; tr(r.caption) in the loop looks them up
    // at run time. The name yields the object names, for example "foldersCount" and
    // "foldersErrors".
    const struct {
        CountRow* row;
        const char* caption;
        const char* name;
    } rows[] = {
        {&folders_, QT_TR_NOOP("Folders done:"), "folders"},
        {&messages_, QT_TR_NOOP("Messages done:"), "messages"},
        {&accounts_, QT_TR_NOOP("Accounts done:"), "accounts"},
    };
    for (const auto& r : rows) {
        auto* row = new QHBoxLayout;
        auto* caption = new QLabel(tr(r.caption));
        caption->setFixedWidth(kCaptionWidth);
        r.row->count = new QLabel;
        r.row->count->setObjectName(QString(r.name) + "Count");
        r.row->count->setMinimumWidth(kCountMinimumWidth);
        r.row->errors = new QLabel;
        r.row->errors->setObjectName(QString(r.name) + "Errors");
        row->addWidget(caption);
        row->addWidget(r.row->count);
        row->addWidget(r.row->errors, 1);
        layout->addLayout(row);
    }
    layout->addSpacing(kBarGap);
    overall_ = new QProgressBar;
    overall_->setObjectName("overallBar");
    overall_->setValue(0);
    overall_->setTextVisible(false);
    layout->addWidget(overall_);
    layout->addLayout(statusRow());
}

// A page destroyed during a run must take back the flag it set, as no poll is left to do it. After
// endRunUnderWay there is nothing to take back.
MigProgressPage::~MigProgressPage() {
    if (runUnderWay_) TerminationSignals::setRunUnderWay(false);
}

void MigProgressPage::initializePage() {
    // Connected here and not in the constructor, because wizard() is null until the page has been
    // added to a wizard. The signal serves all custom buttons, hence the check of the number.
    connect(wizard(), &QWizard::customButtonClicked, this, [this](int which) {
        if (which == QWizard::CustomButton1) slotStop();
    });
    MigPage::initializePage();
}

bool MigProgressPage::isComplete() const {
    // Loaded once, so that both comparisons judge the same value even if an engine thread changes
    // the state in between.
    const int state = runState();
    return state == RunAborted || state == RunFinished;
}

// The exchange succeeds only from RunNotStarted. If stopped(true) came first, the state is 2, the
// expected 0 does not match, and the late call leaves the abort in place.
void MigProgressPage::started() {
    int expected = RunNotStarted;
    runState_.compare_exchange_strong(expected, RunRunning);
}

// Nothing to do, as slotTimer fetches the status at its own pace.
void MigProgressPage::statusChanged() {}

// Touches no widget, since it may run on an engine thread. The next poll sees the end state and
// does the page's work.
void MigProgressPage::stopped(bool aborted) {
    runState_.store(aborted ? RunAborted : RunFinished);
}

void MigProgressPage::showStopButton(bool visible) {
    if (QWizard* frame = wizard()) frame->button(QWizard::CustomButton1)->setVisible(visible);
}

// Step 0 only launches the job; later steps return the outcome that getActionResult stored for it,
// so they must come after it.
bool MigProgressPage::startAction(unsigned int step) {
    if (step == 0) {
        // Preparing the target can take long; say what the page waits for.
        setProgressText(tr("Preparing Lumvo MailServer for the migration..."));
        // Both flags are set before the job starts, so a signal that arrives while the target is
        // being prepared already finds a run under way.
        runUnderWay_ = true;
        TerminationSignals::setRunUnderWay(true);
        migrator()->startMigration(this);
        return true;
    }
    return startResult_;
}

// For step 0 this collects the start job's result; for later steps it tells whether the run is
// still going on.
bool MigProgressPage::getActionResult(unsigned int step) {
    if (step != 0) return runState() == RunRunning;
    setProgressText(QString());
    startResult_ = migrator()->getResult() != 0;
    if (!startResult_) {
        const QString failed = tr("The migration failed to start.");
        setWarningText(failed);
        setResultErrorText(failed);
        // The end state is stored here so that the poll armed below takes the finished branch and
        // moves on to the result page.
        runState_.store(RunFinished);
    } else if (runState() == RunRunning) {
        showStopButton(true);
    }
    if (startResult_ && stopAccepted_) {
        // Asked for while the target was prepared, which may have been
        // before the engine began the run: again, now that it runs.
        migrator()->stopMigration();
        if (QWizard* frame = wizard()) frame->button(QWizard::CustomButton1)->setEnabled(false);
    }
    // Armed after a failed start as well, because the poll is what leaves this page.
    QTimer::singleShot(kFirstPollMs, this, &MigProgressPage::slotTimer);
    return startResult_;
}

// Each timer shot fires once and only the default branch arms another, so polling ends by itself
// at an end state. An aborted run stays on this page with its warning, while a finished one goes
// on to the result page.
void MigProgressPage::slotTimer() {
    switch (runState()) {
        case RunAborted: {
            // One last fetch, as the counts may have changed since the previous poll.
            setStatus();
            overall_->hide();
            list_->clear();
            setSubTitle(
                tr("The migration has been stopped. Press the Next button to show result of the "
                   "unfinished migration."));
            const QString aborted = tr("The migration has been aborted.");
            setWarningText(aborted);
            setResultPage();
            setResultErrorText(aborted);
            setWarningVisible(true);
            showStopButton(false);
            endRunUnderWay();
            break;
        }
        case RunFinished:
            // Filled before next(), so the result page already has its totals when it appears.
            setResultPage();
            showStopButton(false);
            if (QWizard* frame = wizard()) frame->next();
            endRunUnderWay();
            break;
        default:
            setStatus();
            QTimer::singleShot(kPollMs, this, &MigProgressPage::slotTimer);
            break;
    }
    // After a failed start the step sequence has already ended; after a
    // normal end the move to the result page has ended it.
    if (actionIsRunning()) slotActionFinished();
}

// Needs startTime_ to be set; setStatus calls it only once the start text is shown.
QString MigProgressPage::totalTime() const {
    return totalTimeText(static_cast<long long>(std::time(nullptr) - startTime_));
}

// Fetches one snapshot and redraws everything from it. The account items are rebuilt at each call,
// so no item pointer may be kept from one poll to the next.
void MigProgressPage::setStatus() {
    migration::MigrationStatus status;
    migrator()->getStatus(status);
    // A bar whose maximum is 0 would run as a busy indicator.
    overall_->setMaximum(static_cast<int>(std::max(1u, status.accountsSelected)));
    // The first status with a start time fixes startTime_ and the text; the elapsed time appears
    // from the following poll on.
    if (startedAt_->text().isEmpty()) {
        if (status.startTime != 0) {
            startTime_ = status.startTime;
            startedAt_->setText(
                tr("Migration started: %1")
                    .arg(QLocale::system().toString(QDateTime::fromSecsSinceEpoch(startTime_),
                                                    QLocale::ShortFormat)));
        }
    } else {
        setProgressRightText(totalTime());
    }

    // Repainting is off while the list is emptied and refilled, so the empty state in between does
    // not flicker.
    list_->setUpdatesEnabled(false);
    list_->clear();
    int widest = 0;
    for (const migration::ActualUserStatus& row : status.rows) {
        auto* item = new QTreeWidgetItem(list_);
        item->setIcon(0, QIcon(QPixmap(pictures::kUser)));
        item->setText(0, QString::fromStdWString(row.fullName));
        item->setText(1, QString::fromStdWString(row.currentFolder));
        // The item carries the messages done under DisplayRole and the folder's total under
        // ToolTipRole for the column's delegate.
        item->setData(kProgressColumn, Qt::DisplayRole, row.folderMessagesDone);
        item->setData(kProgressColumn, Qt::ToolTipRole, row.folderMessages);
        // A full name cut at the column's width shows whole in a tooltip.
        if (list_->sizeHintForIndex(list_->indexFromItem(item, 0)).width() > list_->columnWidth(0))
            item->setToolTip(0, item->text(0));
        const QFontMetrics metrics(item->font(kProgressColumn));
        widest = std::max(widest, metrics.horizontalAdvance(
                                      progressCount(row.folderMessagesDone, row.folderMessages)));
    }
    // The widest count text of all rows, so the delegate works with one width for the whole
    // column; 0 when there are no rows.
    delegate_->setTextWidth(widest);
    list_->setUpdatesEnabled(true);

    accounts_.count->setText(
        QString("%1/%2").arg(status.accountsDone).arg(status.accountsSelected));
    folders_.count->setText(QString::number(status.foldersDone));
    messages_.count->setText(QString::number(status.messagesDone));
    // QProgressBar ignores a value above its maximum, so the value is capped. With 0 accounts
    // selected the maximum is 1 and the value 0, which shows an empty bar.
    overall_->setValue(static_cast<int>(std::min(status.accountsDone, status.accountsSelected)));
    accounts_.errors->setText(errorsFound(status.accountsFailed));
    folders_.errors->setText(errorsFound(status.foldersFailed));
    messages_.errors->setText(errorsFound(status.messagesFailed));
}

// Does nothing unless the page with the next id is a MigResultPage. It fetches a fresh status, so
// the totals do not depend on the last poll.
void MigProgressPage::setResultPage() {
    auto* result = wizard() ? qobject_cast<MigResultPage*>(wizard()->page(nextId())) : nullptr;
    if (!result) return;
    migration::MigrationStatus status;
    migrator()->getStatus(status);
    result->showRunStatus(status, std::time(nullptr));
}

// The run goes on while the question is open, so stopRun checks the state again after a Yes.
void MigProgressPage::slotStop() {
    if (!askYesNo(tr("Do you really want to stop the migration? After aborting the migration, "
                     "data which would have as yet been migrated to the Lumvo MailServer won't "
                     "be automatically removed from there.")))
        return;
    stopRun();
}

void MigProgressPage::stopRun() {
    if (runState() == RunFinished) {
        inform(tr("The migration cannot be aborted for it has already finished."));
        return;
    }
    // The start job was launched but the engine has not yet called started. A stop is passed on in
    // this phase too, and getActionResult repeats it once the start has succeeded.
    const bool preparing = runUnderWay_ && runState() == RunNotStarted;
    if ((runState() != RunRunning && !preparing) || stopAccepted_) return;
    if (migrator()->stopMigration()) {
        // Set only when the engine took the stop; after a refusal the user can ask again.
        stopAccepted_ = true;
        if (QWizard* frame = wizard()) frame->button(QWizard::CustomButton1)->setEnabled(false);
        setWarningText(tr("The migration is being aborted, please wait..."));
        setWarningVisible(true);
    } else {
        inform(tr("The migration aborting failed."));
    }
}

// Stays true even after a Yes: the window has to remain until the poll has handled the run's end.
bool MigProgressPage::refuseClose() {
    if (runState() != RunRunning) return false;
    if (!stopAccepted_) slotStop();
    return true;
}

// Returns false when no run is under way, which leaves the signal to the caller. Example: the
// first signal opens the question and the user says No; the second finds signalAsked_ set and
// stops the run without asking.
bool MigProgressPage::terminationSignal() {
    if (!runUnderWay_) return false;
    if (answerOpenQuestionYes()) {
        // The question's own slotStop goes on with Yes.
        leaveAfterRun_ = true;
        return true;
    }
    if (!stopAccepted_ && !signalAsked_) {
        // Set before the question, because another signal can come in while slotStop waits for the
        // answer.
        signalAsked_ = true;
        slotStop();
        // The old value is kept in the "or": a signal that answered the open question may have set
        // it meanwhile.
        leaveAfterRun_ = leaveAfterRun_ || stopAccepted_;
        return true;
    }
    leaveAfterRun_ = true;
    const int state = runState();
    // With a run under way, RunNotStarted means the target is being prepared. At an end state only
    // the wish to leave is noted, and endRunUnderWay acts on it.
    if (!stopAccepted_ && (state == RunRunning || state == RunNotStarted)) stopRun();
    return true;
}

void MigProgressPage::endRunUnderWay() {
    if (!runUnderWay_) return;
    runUnderWay_ = false;
    TerminationSignals::setRunUnderWay(false);
    if (leaveAfterRun_) {
        // Posted with 0 ms so that the close runs from the event loop, after slotTimer has
        // returned.
        if (QWizard* frame = wizard()) QTimer::singleShot(0, frame, &QWidget::close);
    }
}

/*
 * Reads the account file, lists its accounts with check boxes and, when asked to, has them tested
 * against the source server. The work runs in numbered steps, started by startAction and judged by
 * getActionResult: configure, read, fetch the list, start the test, then wait for its end. The
 * tester's callbacks change only testState_, under mutex_; slotTimer picks that up, paints the
 * results and finishes the step. The rows, users_ and statuses_ are matched by position in the
 * list, because sorting moves the rows.
 */
#include "wizard/MigOptionPage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWizard>

#include "wizard/MigThread.h"
#include "wizard/MigWizard.h"
#include "wizard/Pictures.h"

namespace migration = lumvo::migration;
using lumvo::tiny::KMutexGuard;

namespace {

// The first tick comes soon, as it also ends the step when no tester could start. Later ones limit
// the painting to about four times a second, however fast results arrive.
constexpr int kFirstTickMs = 10;
constexpr int kTickMs = 250;
// Full names and addresses can be long; the status column must stay in view.
constexpr int kMaxNameColumnWidth = 190;
const char kPublicMailbox[] = "#public";

bool isPublicRow(const QTreeWidgetItem& item) {
    return item.data(MigOptionPage::AccountColumn, MigOptionPage::PublicFolderRole).toInt() == 1;
}

// The enabled flag doubles as "may be migrated": repeated and failed accounts lose it, and sorting
// and Select All go by it.
bool isEnabledRow(const QTreeWidgetItem& item) {
    return item.flags() & Qt::ItemIsEnabled;
}

}  // namespace

bool OptionPageItem::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* tree = treeWidget();
    int column = tree ? tree->sortColumn() : MigOptionPage::AccountColumn;
    // Compared as numbers, because as texts "10" would come before "9".
    if (column == MigOptionPage::PositionColumn)
        return text(column).toInt() < other.text(column).toInt();
    if (column == MigOptionPage::StatusColumn) {
        // Enabled rows sort before disabled ones; within each group the account rules below
        // decide.
        if (isEnabledRow(*this) != isEnabledRow(other)) return isEnabledRow(*this);
        column = MigOptionPage::AccountColumn;
    }
    if (isPublicRow(*this) != isPublicRow(other)) {
        // A descending sort uses this comparison turned round, so the answer for public rows is
        // turned round with it. They stay on top in both directions.
        const bool ascending = !tree || tree->header()->sortIndicatorOrder() == Qt::AscendingOrder;
        return isPublicRow(*this) == ascending;
    }
    return QString::localeAwareCompare(text(column), other.text(column)) < 0;
}

MigOptionPage::MigOptionPage(int nextId, const QString& sourceName)
    : MigPage(nextId, true), sourceName_(sourceName) {
    setWarningText(readingFailed());

    tree_ = new QTreeWidget;
    tree_->setObjectName("accountList");
    tree_->setColumnCount(4);
    tree_->setHeaderLabels({tr("Account"), tr("Email address"), tr("Account status"), tr("Index")});
    tree_->setColumnHidden(StatusColumn, true);
    // The index column is there for sorting alone: it brings the rows back into the order of the
    // engine's list.
    tree_->setColumnHidden(PositionColumn, true);
    tree_->setAllColumnsShowFocus(true);
    tree_->setRootIsDecorated(false);

    selectAll_ = new QPushButton(tr("Select All"));
    clearSelection_ = new QPushButton(tr("Deselect All"));
    abort_ = new QPushButton(tr("Abort..."));
    abort_->setObjectName("abortButton");
    abort_->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(selectAll_);
    buttons->addWidget(clearSelection_);
    buttons->addStretch();
    buttons->addWidget(abort_);
    // Left without a parent for a subclass to place in its own layout.
    listBox_ = new QVBoxLayout;
    listBox_->addWidget(tree_);
    listBox_->addLayout(buttons);

    connect(selectAll_, &QPushButton::clicked, this, &MigOptionPage::slotSelectAll);
    connect(clearSelection_, &QPushButton::clicked, this, &MigOptionPage::slotClearSelection);
    connect(abort_, &QPushButton::clicked, this, &MigOptionPage::slotStopTesting);
    // itemChanged also fires for changes made by this code, such as icons and tooltips, so the
    // slot looks at the column.
    connect(tree_, &QTreeWidget::itemChanged, this, &MigOptionPage::slotItemChanged);
    connect(tree_->header(), &QHeaderView::sectionResized, this, [this](int column) {
        if (column == AccountColumn || column == AddressColumn) updateCutTooltips();
    });
}

MigOptionPage::~MigOptionPage() {
    // A subclass that never laid the box out still owns it.
    if (!listBox_->parent()) delete listBox_;
}

int MigOptionPage::nextId() const {
    // After a failed read there is nothing to migrate: the wizard skips the progress page and goes
    // to the result page, which failReading gave a text.
    return error_ ? ResultPageId : MigPage::nextId();
}

int MigOptionPage::testState() const {
    KMutexGuard guard(&mutex_);
    return testState_;
}

bool MigOptionPage::refuseClose() {
    if (!actionIsRunning()) return false;
    // Reading the account file is a short job like a server check: only a
    // running test can be stopped.
    const int state = testState();
    // The close is refused even when the user agrees to the stop, because the tester is still at
    // work until it reports its end.
    if (state == TestRunning || state == TestChanged) slotStopTesting();
    return true;
}

bool MigOptionPage::isComplete() const {
    KMutexGuard guard(&mutex_);
    return testState_ == TestCompleted && isCheckedAtLeastOneUser();
}

void MigOptionPage::setTestUsersCall(bool wanted) {
    tree_->setColumnHidden(StatusColumn, !wanted);
    KMutexGuard guard(&mutex_);
    // TestNotWanted makes startTest end the steps after filling the list, and makes restartAction
    // refuse.
    testState_ = wanted ? TestWanted : TestNotWanted;
}

bool MigOptionPage::restartAction() {
    {
        KMutexGuard guard(&mutex_);
        // These three are the states without a tester at work. In the others it may still write
        // into statuses_, which a new list would replace.
        if (testState_ != TestWanted && testState_ != TestAborted && testState_ != TestCompleted)
            return false;
        testState_ = TestWanted;
    }
    if (error_) {
        error_ = false;
        setResultErrorText(QString());
    }
    // A warning left by the last file says nothing about the next one.
    setWarningVisible(false);
    setWarningText(readingFailed());
    testStartFailed_ = false;
    // With sorting on, new rows would move while they are being filled, and the list would lose
    // the engine's order.
    tree_->setSortingEnabled(false);
    clearListUsers();
    // Until the configuration has reached the engine, reading cannot work.
    startActionManual(configured_ ? 1 : 0);
    return true;
}

void MigOptionPage::clearListUsers() {
    tree_->clear();
    emit completeChanged();
}

QString MigOptionPage::readingFailed() const {
    return tr("Reading of users from %1 failed.").arg(sourceName_);
}

void MigOptionPage::failReading(unsigned int step) {
    setResultErrorText(readingFailed());
    error_ = true;
    // Step 0 has not touched the file yet, so there are no counts that could explain the failure.
    if (step == 0) return;
    migration::AccountFileCounts counts;
    migrator()->getAccountFileCounts(counts);
    if (counts.notRegularFile)
        setWarningText(readingFailed() + " " +
                       tr("Only a regular file can be read, not a FIFO, a device or a folder."));
}

// Puts the counts into one warning. With 2 lines skipped and 1 account repeated it reads "2 lines
// of ... were skipped and 1 repeated account was left unselected; the debug log names them." An
// empty list puts its own sentence in front; with nothing to report the warning stays hidden.
// Needs users_ to be set.
void MigOptionPage::sayWhatWasNotListed() {
    migration::AccountFileCounts counts;
    migrator()->getAccountFileCounts(counts);
    QStringList said;
    if (counts.linesSkipped == 1)
        said << tr("1 line of %1 was skipped").arg(sourceName_);
    else if (counts.linesSkipped > 1)
        said << tr("%1 lines of %2 were skipped").arg(counts.linesSkipped).arg(sourceName_);
    if (counts.accountsRepeated == 1)
        said << tr("1 repeated account was left unselected");
    else if (counts.accountsRepeated > 1)
        said << tr("%1 repeated accounts were left unselected").arg(counts.accountsRepeated);
    QString text;
    if (users_->empty()) text = tr("No account could be read from %1.").arg(sourceName_);
    if (!said.isEmpty()) {
        if (!text.isEmpty()) text += " ";
        text += tr("%1; the debug log names them.").arg(said.join(tr(" and ")));
    }
    if (text.isEmpty()) return;
    setWarningText(text);
    setWarningVisible(true);
}

bool MigOptionPage::startAction(unsigned int step) {
    switch (step) {
        case 0:
            setProgressText(tr("Initializing..."));
            migrator()->initConfiguration();
            return true;
        case 1:
            setProgressText(tr("Reading users from %1...").arg(sourceName_));
            migrator()->loadUsers(accountFilePath_);
            return true;
        case 2:
            migrator()->getUsers();
            return true;
        case 3:
            return startTest();
        default:
            // The wait for the test's end, one step a tick: it follows the
            // state that tick saw and painted, not a later one.
            return tickState_ != TestAborted && tickState_ != TestCompleted;
    }
}

bool MigOptionPage::startTest() {
    // Held to the end, so callbacks from the tester's thread wait until the outcome of the start
    // is settled. Filling the tree emits completeChanged, which can bring the wizard back into
    // isComplete on this thread, so mutex_ must be one that its owner can lock again.
    KMutexGuard guard(&mutex_);
    // The list is filled before the state is looked at, so it also appears when no test is wanted.
    init();
    if (users_) sayWhatWasNotListed();
    if (testState_ != TestWanted) return false;
    setProgressText(tr("Testing accounts against source IMAP server..."));
    abort_->show();
    abort_->setEnabled(true);
    // Set before the engine starts: statusChanged does nothing unless it finds a running test.
    testState_ = TestRunning;
    if (!statuses_ || !migrator()->startUserTest(this, *statuses_)) {
        // No tester runs, so no callback will come: the tick ends the step.
        testStartFailed_ = true;
        // Back to a state that lets restartAction try another file.
        testState_ = TestWanted;
        abort_->hide();
        deleteStatusVector();
    }
    QTimer::singleShot(kFirstTickMs, this, &MigOptionPage::slotTimer);
    return true;
}

bool MigOptionPage::getActionResult(unsigned int step) {
    switch (step) {
        case 0:
        case 1: {
            const bool read = migrator()->getResult() != 0;
            // Kept after a success, so the next file starts at step 1.
            if (step == 0) configured_ = read;
            if (!read) {
                failReading(step);
            } else if (step == 1) {
                setButtonText(QWizard::NextButton, tr("Migrate"));
            }
            return read;
        }
        case 2:
            users_ = migrator()->users();
            // Made before step 3, which hands it to the tester, and after the list, whose size it
            // takes.
            if (users_) createStatusVector();
            return users_ != nullptr;
        case 3:
            if (testStartFailed_) setWarningText(readingFailed());
            return !testStartFailed_;
        default:
            return true;
    }
}

void MigOptionPage::setControlsEnabled(bool enabled) {
    // An aborted test leaves an empty list, so its controls stay off even when the page enables
    // the rest.
    const bool on = enabled && testState() != TestAborted;
    tree_->setEnabled(on);
    selectAll_->setEnabled(on);
    clearSelection_->setEnabled(on);
}

void MigOptionPage::started() {
    KMutexGuard guard(&mutex_);
    // A stop already asked for, or the end already reported, stays.
    if (testState_ == TestWanted || testState_ == TestRunning) testState_ = TestRunning;
}

void MigOptionPage::statusChanged() {
    KMutexGuard guard(&mutex_);
    // A requested stop is not overwritten by a late result; otherwise the page would look like a
    // running test again.
    if (testState_ == TestRunning) testState_ = TestChanged;
}

void MigOptionPage::stopped(bool aborted) {
    KMutexGuard guard(&mutex_);
    // The end replaces even a change not yet painted. Nothing is lost by that, as slotTimer paints
    // once more when it sees TestCompleted.
    if (testState_ != TestNotWanted) testState_ = aborted ? TestAborted : TestCompleted;
}

void MigOptionPage::slotTimer() {
    {
        // Only the state is shared with the tester: the tree paints after,
        // so its callbacks do not wait on the painting. A result that
        // changes meanwhile marks the state changed again for the next tick.
        KMutexGuard guard(&mutex_);
        tickState_ = testState_;
        if (testState_ == TestChanged) testState_ = TestRunning;
    }
    switch (tickState_) {
        case TestChanged:
            updateTestColumn();
            QTimer::singleShot(kTickMs, this, &MigOptionPage::slotTimer);
            break;
        case TestRunning:
        // Keeps ticking after a stop request: the tester goes on using statuses_ until stopped
        // reports its end.
        case TestStopRequested:
            QTimer::singleShot(kTickMs, this, &MigOptionPage::slotTimer);
            break;
        case TestAborted:
            clearListUsers();
            deleteStatusVector();
            abort_->hide();
            break;
        case TestCompleted:
            // The last painting comes before the vector goes, because updateTestColumn does
            // nothing without it.
            updateTestColumn();
            deleteStatusVector();
            abort_->hide();
            // Leaves the sort indicator on the hidden index column, so switching sorting on keeps
            // the list's order until the user clicks a header.
            tree_->sortItems(PositionColumn, Qt::AscendingOrder);
            tree_->setSortingEnabled(true);
            break;
        default:
            break;
    }
    // Each tick finishes one step, also while the test runs; startAction then decides by
    // tickState_ whether another waiting step follows.
    slotActionFinished();
}

void MigOptionPage::slotStopTesting() {
    // Asked without the lock, so the test can go on and even end while the question is open. The
    // state is therefore looked at only after the answer.
    if (!askYesNo(tr("Do you really want to stop the testing of accounts? If you abort the "
                     "testing process, it will not be possible to start the migration.")))
        return;
    // Decided under the lock but shown after it is released: an open box would otherwise hold up
    // the tester's callbacks.
    enum { NothingToStop, AlreadyCompleted, StopAsked, StopFailed } outcome;
    {
        // Held from the look at the state to its change: the engine's stop
        // only raises the tester's flag, so no callback is awaited meanwhile.
        KMutexGuard guard(&mutex_);
        if (testState_ == TestCompleted) {
            outcome = AlreadyCompleted;
        } else if (testState_ != TestRunning && testState_ != TestChanged) {
            outcome = NothingToStop;  // no test runs, or its end is already on the way
        } else if (migrator()->stopUserTest()) {
            testState_ = TestStopRequested;
            outcome = StopAsked;
        } else {
            outcome = StopFailed;
        }
    }
    switch (outcome) {
        case AlreadyCompleted:
            inform(tr("Unable to abort the test because it has already been completed."));
            break;
        case StopAsked:
            setProgressText(tr("The test is being aborted, please wait..."));
            abort_->setEnabled(false);
            break;
        case StopFailed:
            inform(tr("Aborting of the test failed."));
            break;
        case NothingToStop:
            break;
    }
}

void MigOptionPage::slotSelectAll() {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        // Disabled rows are passed by, so failed and repeated accounts cannot be selected this
        // way.
        if (isEnabledRow(*item) && item->checkState(AccountColumn) == Qt::Unchecked)
            item->setCheckState(AccountColumn, Qt::Checked);
    }
}

void MigOptionPage::slotClearSelection() {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (item->checkState(AccountColumn) == Qt::Checked)
            item->setCheckState(AccountColumn, Qt::Unchecked);
    }
}

void MigOptionPage::slotItemChanged(QTreeWidgetItem*, int column) {
    if (column == AccountColumn) emit completeChanged();
}

bool MigOptionPage::isCheckedAtLeastOneUser() const {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        if (tree_->topLevelItem(i)->checkState(AccountColumn) == Qt::Checked) return true;
    return false;
}

// Makes one row for each account, in the order of the engine's list, then fits the columns. The
// caller has emptied the tree before; without a list nothing is done.
void MigOptionPage::init() {
    if (!users_) return;
    for (std::size_t p = 0; p < users_->size(); ++p) {
        const migration::UserInfoData& user = (*users_)[p];
        auto* item = new OptionPageItem(tree_);
        item->setText(AccountColumn, QString::fromStdWString(user.fullName));
        const bool isPublic = user.mailbox == QString(kPublicMailbox).toStdWString();
        item->setData(AccountColumn, PublicFolderRole, isPublic ? 1 : 0);
        item->setIcon(AccountColumn,
                      QIcon(QPixmap(isPublic ? pictures::kFolder : pictures::kUser)));
        const QString domain = QString::fromStdWString(user.domain);
        // A public folder has no mailbox name to show, so its row gives the domain alone.
        item->setText(AddressColumn,
                      isPublic ? domain : QString::fromStdWString(user.mailbox) + "@" + domain);
        item->setText(PositionColumn, QString::number(p));
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        // Two numbers go with the row: the engine's index, which setMigrate needs, and the place
        // in users_ and statuses_. The row number serves for neither once the user has sorted.
        item->setData(AccountColumn, EngineIndexRole, user.index);
        item->setData(AccountColumn, PositionRole, static_cast<unsigned>(p));
        item->setCheckState(AccountColumn, user.migrate ? Qt::Checked : Qt::Unchecked);
        if (!user.migrate) {
            // Only a repeat of an earlier line comes unselected from a new
            // file: shown like a failed test, so Select All passes it by.
            item->setIcon(StatusColumn, failIcon());
            item->setToolTip(StatusColumn, tr("This account repeats an earlier line of %1; it "
                                              "is not migrated.")
                                               .arg(sourceName_));
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        }
    }
    updateTestColumn();
    for (int column : {AccountColumn, AddressColumn, StatusColumn})
        tree_->resizeColumnToContents(column);
    // Fitted to the contents first, then capped: a column of 300 goes down to 190, one of 120
    // stays.
    for (int column : {AccountColumn, AddressColumn})
        tree_->setColumnWidth(column, std::min(tree_->columnWidth(column), kMaxNameColumnWidth));
    // Called here as well as on resizing, since a column that kept its width sends no signal.
    updateCutTooltips();
    tree_->setEnabled(true);
}

bool MigOptionPage::isRepeated(const QTreeWidgetItem& item) const {
    const unsigned position = item.data(AccountColumn, PositionRole).toUInt();
    // Goes by the engine's list and not the check box, so an account the user unticked does not
    // count as repeated.
    return users_ && position < users_->size() && !(*users_)[position].migrate;
}

void MigOptionPage::updateCutTooltips() {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        for (int column : {AccountColumn, AddressColumn}) {
            // A text that needs 240 in a column of 190 gets itself as tooltip; one that fits has
            // its old tooltip removed.
            const bool cut = tree_->sizeHintForIndex(tree_->indexFromItem(item, column)).width() >
                             tree_->columnWidth(column);
            item->setToolTip(column, cut ? item->text(column) : QString());
        }
    }
}

QIcon MigOptionPage::failIcon() {
    // A failed account keeps its picture in colour although its row is
    // disabled.
    QIcon fail(QPixmap(pictures::kFail));
    fail.addPixmap(QPixmap(pictures::kFail), QIcon::Disabled);
    return fail;
}

void MigOptionPage::updateTestColumn() {
    if (!users_ || !statuses_) return;
    const QIcon fail = failIcon();
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        const unsigned position = item->data(AccountColumn, PositionRole).toUInt();
        // A repeated account keeps the picture and tooltip that init gave it, whatever its test
        // status says.
        if (position >= users_->size() || position >= statuses_->size() || isRepeated(*item))
            continue;
        // The tester may change this entry meanwhile, as the painting does not hold mutex_. A
        // result missed here is painted by a later tick.
        switch (migration::loadTestStatus((*statuses_)[position])) {
            case migration::TestNotTested:
                item->setIcon(StatusColumn, QIcon(QPixmap(pictures::kNotTested)));
                break;
            case migration::TestTesting:
                item->setIcon(StatusColumn, QIcon());
                item->setText(StatusColumn, tr("Testing..."));
                tree_->scrollToItem(item);
                break;
            case migration::TestPassed:
                item->setIcon(StatusColumn, QIcon(QPixmap(pictures::kOk)));
                item->setText(StatusColumn, QString());
                item->setFlags(item->flags() | Qt::ItemIsEnabled);
                break;
            case migration::TestFailed:
                item->setIcon(StatusColumn, fail);
                item->setText(StatusColumn, QString());
                // Unticking takes the account out of the migration, as validatePage reports
                // unticked rows to the engine; disabling the row keeps the user from ticking it
                // again.
                item->setCheckState(AccountColumn, Qt::Unchecked);
                item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
                break;
        }
    }
}

void MigOptionPage::createStatusVector() {
    // One entry for each account, in the order of users_. The tester is given this very vector, so
    // it must keep its size and place until the test has ended.
    statuses_ = std::make_unique<std::vector<migration::TestStatus>>(users_->size(),
                                                                     migration::TestNotTested);
}

void MigOptionPage::deleteStatusVector() {
    statuses_.reset();
}

bool MigOptionPage::validatePage() {
    if (!MigPage::validatePage()) return false;
    // A failed read passes without a selection, because nextId then leads to the result page.
    if (error_) return true;
    if (!users_) return false;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        // Unticked rows alone are reported, under the engine's index, so the order on screen does
        // not matter.
        if (item->checkState(AccountColumn) == Qt::Unchecked)
            migrator()->setMigrate(item->data(AccountColumn, EngineIndexRole).toUInt(), false);
    }
    return true;
}

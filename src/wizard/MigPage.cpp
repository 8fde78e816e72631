/*
 * Turns the single finished signal of the page's thread into two state machines: a counter of
 * steps that drives startAction and getActionResult, and a flag that splits Next into starting a
 * check and reading its result. Subclasses supply the work through these virtuals. Both paths
 * enter the busy state through updateStarted and leave it through updateFinished, which keep the
 * override cursor and the previous page's commit flag in balance. Once the first check is asked
 * for, the thread's end belongs to checks and no longer to steps.
 */
#include "wizard/MigPage.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWizard>

#include "wizard/MigThread.h"
#include "wizard/MigWizard.h"
#include "wizard/Pictures.h"

MigPage::MigPage(int nextId, bool commitPreviousOnShow)
    : QWizardPage(nullptr),
      statusRow_(new QHBoxLayout),
      thread_(std::make_unique<MigThread>()),
      nextId_(nextId),
      commitPreviousOnShow_(commitPreviousOnShow) {
    // The signal is emitted in the worker thread while the page lives in the GUI thread, so the
    // slot is queued and may run some time after the work ended.
    connect(thread_.get(), &QThread::finished, this, &MigPage::slotActionFinished);

    warningIcon_ = newWarningIcon();
    warningIcon_->setParent(this);
    warningIcon_->setObjectName("warningIcon");
    warningText_ = new QLabel(this);
    warningText_->setObjectName("warningText");
    warningText_->setWordWrap(true);
    warningText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    progressText_ = new QLabel(this);
    progressText_->setObjectName("progressText");
    progressRightText_ = new QLabel(this);
    progressRightText_->setObjectName("progressRightText");
    progressRightText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Hiding each label explicitly matters: warningVisible reads that explicit state, and the row
    // takes no space until something is shown.
    for (QLabel* label : {warningIcon_, warningText_, progressText_, progressRightText_}) {
        statusRow_->addWidget(label, 0);
        label->hide();
    }
}

QLabel* MigPage::newWarningIcon() {
    auto* icon = new QLabel;
    icon->setPixmap(QPixmap(pictures::kWarning));
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return icon;
}

// Override cursors form a stack for the whole application, so a page destroyed while busy must pop
// its own or the busy cursor would stay.
MigPage::~MigPage() {
    if (busy_) QApplication::restoreOverrideCursor();
    // A subclass that never laid the row out still owns it.
    if (!statusRow_->parent()) delete statusRow_;
}

// The counter moves when a step ends, even a refused one, so a failed first step does not by
// itself keep the page incomplete.
bool MigPage::isComplete() const {
    return !busy_ && stepIndex_ != 0;
}

// Relies on consecutive page ids: a page built with nextId 4 takes page 2 as the one before it.
// With nextId 1 or less that id would be negative, so nothing is done.
void MigPage::setPreviousCommit(bool commit) {
    if (nextId_ <= 1 || !wizard()) return;
    if (QWizardPage* previous = wizard()->page(nextId_ - 2)) previous->setCommitPage(commit);
}

void MigPage::updateStarted() {
    if (busy_) return;
    busy_ = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    progressText_->show();
    progressRightText_->show();
    if (!commitPreviousOnShow_) setPreviousCommit(true);
}

// Does nothing when not busy, so the cursor is popped once per updateStarted. busy_ must be false
// before completeChanged goes out, because isComplete reads it.
void MigPage::updateFinished() {
    if (!busy_) return;
    QApplication::restoreOverrideCursor();
    setControlsEnabled(true);
    progressText_->hide();
    progressRightText_->hide();
    busy_ = false;
    if (!commitPreviousOnShow_) setPreviousCommit(false);
    emit completeChanged();
}

void MigPage::keepLayoutSize() {
    QLayout* pageLayout = layout();
    if (!pageLayout) return;
    const QSize least = pageLayout->totalMinimumSize();
    const int width = std::max(least.width(), kPageMinimumWidth);
    const int height = pageLayout->hasHeightForWidth() ? pageLayout->totalHeightForWidth(width) : 0;
    // Only ever grows: what a page showed once it may show again.
    const QSize needed = minimumSize().expandedTo(QSize(width, std::max(height, least.height())));
    // This also ends the cycle in which setting a size or subtitle requests another layout. A page
    // at 505 by 340 that now needs only 505 by 320 stops here.
    if (needed == minimumSize()) return;
    setMinimumSize(needed);
    // QWizard takes a page's minimum when it lays the page out: on showing
    // it, and when the current page's subtitle is set.
    if (wizard() && wizard()->currentPage() == this) setSubTitle(subTitle());
}

bool MigPage::event(QEvent* event) {
    // Shown or hidden rows change what the layout needs.
    if (event->type() == QEvent::LayoutRequest) keepLayoutSize();
    return QWizardPage::event(event);
}

void MigPage::initializePage() {
    keepLayoutSize();
    if (commitPreviousOnShow_) setPreviousCommit(true);
    setControlsEnabled(false);
    if (!stepsOnShow_) {
        emit completeChanged();
        return;
    }
    updateStarted();
    // A step that starts no background work is finished by hand, so its getActionResult is still
    // asked and the counter still moves.
    if (!startAction(stepIndex_)) slotActionFinished();
}

// With startAction true for 0 and 1 and false for 2, the first end approves step 0 and starts 1,
// staying busy; the second approves 1, gets false for 2 and leaves the busy state with the counter
// at 2.
void MigPage::slotActionFinished() {
    const unsigned int step = stepIndex_++;
    if (getActionResult(step)) {
        if (startAction(step + 1)) return;
    } else {
        setWarningVisible(true);
    }
    updateFinished();
}

void MigPage::startActionManual(unsigned int step) {
    // Before any step has ended the requested number is ignored and step 0 runs, so later steps
    // cannot skip it.
    if (stepIndex_ != 0) stepIndex_ = step;
    emit completeChanged();
    setControlsEnabled(false);
    updateStarted();
    startAction(stepIndex_);
}

bool MigPage::validatePage() {
    // Done once: a second connect would run the slot twice per end, and with the old connection
    // kept, a check's end would also advance the step counter.
    if (!validationRerouted_) {
        disconnect(thread_.get(), &QThread::finished, this, &MigPage::slotActionFinished);
        connect(thread_.get(), &QThread::finished, this, &MigPage::slotValidationFinished);
        validationRerouted_ = true;
    }
    // Second call, made through next() after the thread ended. The flag is cleared on either
    // result, so another Next after a failure starts a new check.
    if (validateStarted_) {
        const bool passed = getValidationResult();
        if (!passed && !warningVisible()) setWarningVisible(true);
        validateStarted_ = false;
        return passed;
    }
    validateStarted_ = true;
    emit completeChanged();
    if (warningVisible()) setWarningVisible(false);
    updateStarted();
    if (startValidation()) {
        emit completeChanged();
        return false;
    }
    // startValidation returned false, so there is nothing to wait for and the wizard moves on
    // within this same call.
    validateStarted_ = false;
    updateFinished();
    return true;
}

void MigPage::slotValidationFinished() {
    // Must come before next(), so that the page is no longer busy when validatePage runs again or
    // the wizard moves on.
    updateFinished();
    // QWizard::next() does not look at isComplete: only the check this page
    // started, while it is still shown, may move the wizard on.
    if (validateStarted_ && wizard() && wizard()->currentPage() == this) {
        wizard()->next();
    } else {
        // Otherwise the next press of Next would read this old result instead of starting a check.
        validateStarted_ = false;
    }
}

void MigPage::slotChanged() {
    emit completeChanged();
    if (warningVisible()) setWarningVisible(false);
}

void MigPage::setWarningText(const QString& text) {
    warningText_->setText(text);
}

void MigPage::setProgressText(const QString& text) {
    progressText_->setText(text);
}

void MigPage::setProgressRightText(const QString& text) {
    progressRightText_->setText(text);
}

bool MigPage::warningVisible() const {
    // isHidden tells what was set on the icon itself; isVisible would be false whenever the page
    // is not on screen.
    return !warningIcon_->isHidden();
}

void MigPage::setWarningVisible(bool visible) {
    // Only showing is blocked; hiding still works.
    if (visible && warningsSuppressed_) return;
    warningIcon_->setVisible(visible);
    warningText_->setVisible(visible);
}

QString MigPage::getWizardName() const {
    auto* frame = qobject_cast<MigWizard*>(wizard());
    return frame ? frame->title() : QString();
}

void MigPage::setResultErrorText(const QString& text) {
    if (!wizard()) return;
    auto* result = qobject_cast<MigPage*>(wizard()->page(ResultPageId));
    if (!result) return;
    result->setWarningText(text);
    result->setWarningVisible(!text.isEmpty());
}

bool MigPage::askYesNo(const QString& question) {
    if (question_) return false;
    // No is the default: Yes stops work that cannot be resumed.
    QMessageBox box(QMessageBox::Question, getWizardName(), question,
                    QMessageBox::Yes | QMessageBox::No, wizard());
    box.setDefaultButton(QMessageBox::No);
    question_ = &box;
    // exec runs its own event loop, so timers and thread ends reach the page while the question is
    // open, and its state may differ afterwards.
    const int answer = box.exec();
    question_ = nullptr;
    return answer == QMessageBox::Yes;
}

bool MigPage::answerOpenQuestionYes() {
    if (!question_) return false;
    // The click only ends the box's event loop; the waiting askYesNo returns true after control
    // has gone back to it.
    question_->button(QMessageBox::Yes)->click();
    return true;
}

void MigPage::focusField(QLineEdit* edit) {
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

void MigPage::inform(const QString& text) {
    QMessageBox::information(wizard(), getWizardName(), text);
}

// Blocks until the dialog closes. The dialog and the widgets laid out in it die on return, so fill
// must not leave pointers to them in use.
void MigPage::execDialog(const QString& title, const std::function<void(QVBoxLayout*)>& fill) {
    QDialog dialog(this);
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    fill(layout);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(tr("Close"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    dialog.exec();
}

// The base of every wizard page: a job thread (migrator()), a status row
// for the foot of the page (warning icon and text, two progress texts; the
// subclass adds statusRow() to its layout last), a numbered sequence of
// background steps run when the page is first shown, a two-phase check of
// the Next button, and a busy state.
//
// Steps: initializePage runs startAction(0), (1), ... while each returns
// true (it runs and ends later in slotActionFinished) and getActionResult
// approves it; a refused step shows the warning. Check: the first Next
// calls startValidation; when that returns true the page stays, busy, and
// the check's end (slotValidationFinished) calls QWizard::next() again,
// whose second validatePage asks getValidationResult. A late end — no check
// started, or the page is no longer current — only leaves the busy state.
//
// Busy (a step or a check under way): busy cursor, progress texts shown,
// Next disabled (isComplete is false while busy or before the first step
// ended), Back disabled (the page before becomes a commit page; for a page
// built with commitPreviousOnShow it stays one from the first show on).
// Leaving the busy state re-enables the page's controls.
//
// setResultErrorText puts a text in the result page's warning row (shown
// when not empty). suppressWarnings keeps this page's warning row hidden for
// good (the welcome page's failure, after which the program closes).
//
// The pages' own boxes: askYesNo asks over the wizard, titled with its name,
// No the default, and is true on Yes (asked again while its question is
// open, by a close from a signal, it answers false at once);
// answerOpenQuestionYes answers an open question Yes, false when none is
// open; inform shows a text with OK;
// execDialog runs a modal dialog over the page with the given title, the
// content `fill` lays out and a Close button under it.
//
// focusField gives an edit the keyboard focus with its text selected (the
// field a failed check is about).
//
// What the wizard's close rules ask every page (MigWizard::canBeClosed):
// refuseClose, whether the page's work keeps the window open (the page may
// offer to stop that work); closeAtOnce, whether the window may close
// without the quit question. terminationSignal is true when the page
// handles a termination signal itself instead of a close. The base says no
// to all three.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWizardPage>

#include <functional>
#include <memory>

class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class MigThread;

// The welcome page's width, which no page goes below.
inline constexpr int kPageMinimumWidth = 505;

class MigPage : public QWizardPage {
    Q_OBJECT

public:
    MigPage(int nextId, bool commitPreviousOnShow);
    ~MigPage() override;

    int nextId() const override { return nextId_; }
    bool isComplete() const override;
    void initializePage() override;
    bool validatePage() override;

    bool actionIsRunning() const { return busy_; }
    MigThread* migrator() const { return thread_.get(); }

    virtual bool refuseClose() { return false; }
    virtual bool closeAtOnce() const { return false; }
    virtual bool terminationSignal() { return false; }

    void setWarningText(const QString& text);
    void setProgressText(const QString& text);
    void setProgressRightText(const QString& text);
    void setWarningVisible(bool visible);
    QString getWizardName() const;
    void setResultErrorText(const QString& text);
    void startActionManual(unsigned int step);

    void updateStarted();
    void updateFinished();

    static void focusField(QLineEdit* edit);

protected:
    virtual bool startValidation() { return false; }
    virtual bool getValidationResult() { return true; }
    virtual bool startAction(unsigned int) { return false; }
    virtual bool getActionResult(unsigned int) { return true; }
    virtual void setControlsEnabled(bool) {}

    bool askYesNo(const QString& question);
    bool answerOpenQuestionYes();
    void inform(const QString& text);
    void execDialog(const QString& title, const std::function<void(QVBoxLayout*)>& fill);

    bool event(QEvent* event) override;

    QHBoxLayout* statusRow() const { return statusRow_; }
    // The warning icon as the status row shows it, for rows of a page's own.
    static QLabel* newWarningIcon();
    // QWizard sizes its window by a page's minimum size hint, which leaves
    // out what word-wrapped labels need: the page keeps the height its
    // layout needs at its minimum width.
    void keepLayoutSize();
    bool warningVisible() const;
    void setStepsOnShow(bool run) { stepsOnShow_ = run; }
    void suppressWarnings() { warningsSuppressed_ = true; }

protected slots:
    void slotValidationFinished();
    void slotActionFinished();
    void slotChanged();
    virtual void slotTimer() {}
    virtual void slotStop() {}

private:
    void setPreviousCommit(bool commit);

    QHBoxLayout* statusRow_;
    std::unique_ptr<MigThread> thread_;
    int nextId_;
    unsigned int stepIndex_ = 0;
    bool stepsOnShow_ = true;
    QLabel* warningIcon_;
    QLabel* warningText_;
    QLabel* progressText_;
    QLabel* progressRightText_;
    bool validationRerouted_ = false;
    bool commitPreviousOnShow_;
    bool busy_ = false;
    // Between a check's start and the reading of its result.
    bool validateStarted_ = false;
    bool warningsSuppressed_ = false;
    QPointer<QMessageBox> question_;  // the open question of askYesNo
};

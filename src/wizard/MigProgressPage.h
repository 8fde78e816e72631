// The progress page: starts the migration when it is shown, polls the
// engine's status (10 ms after the start, then every 250 ms) and shows the
// accounts being copied with a bar each (a full name cut at its column's
// width whole in a tooltip), the totals with their error counts,
// an overall bar and the elapsed time; at the run's end it fills the result
// page and, after a normal end, moves on to it by itself.
//
// The engine's start prepares the target, which can take long, so it runs
// as a job on the page's thread and the page stays busy meanwhile (no close,
// no Stop). Run state (RunState), shared with engine threads and so atomic:
// started moves not-started to running only; stopped stores aborted or
// finished whatever came before (it may even come before started); a failed
// start is finished at once. The wizard's Stop button shows only while the
// run is running; slotStop asks before it stops the run (also while the
// target is being prepared: the engine keeps that stop for the run), and
// once a stop was accepted it is not asked again. While the run is running
// the window does not close (a close asks the stop question until a stop
// was accepted); after a stopped run it closes at once.
//
// The run is under way from the start job until the poll has handled its
// end (the target restored, the report's summary written); meanwhile
// termination signals come to terminationSignal, not as a close: the first
// asks the stop question, a further one while a stop question is open or
// after a No counts as Yes, and a stop a signal asked for lets the wizard
// close by itself once the run's end is handled.
#pragma once

#include <QString>

#include <atomic>
#include <ctime>

#include "engine/IMigrator.h"
#include "wizard/MigPage.h"

class QLabel;
class QProgressBar;
class QTreeWidget;
class ProgressDelegateItem;

class MigProgressPage : public MigPage, public lumvo::migration::ICallbacks {
    Q_OBJECT

public:
    enum RunState { RunNotStarted = 0, RunRunning = 1, RunAborted = 2, RunFinished = 3 };

    explicit MigProgressPage(int nextId);
    ~MigProgressPage() override;

    void initializePage() override;
    bool isComplete() const override;

    int runState() const { return runState_.load(); }
    bool stopAccepted() const { return stopAccepted_; }
    bool refuseClose() override;
    bool closeAtOnce() const override { return runState() == RunAborted; }
    bool terminationSignal() override;
    // "Total time: hh:mm:ss" since the run's start as the first poll saw it.
    QString totalTime() const;

    void started() override;
    void statusChanged() override;
    void stopped(bool aborted) override;

public slots:
    void slotStop() override;

protected:
    bool startAction(unsigned int step) override;
    bool getActionResult(unsigned int step) override;

private slots:
    void slotTimer() override;

private:
    struct CountRow {
        QLabel* count;
        QLabel* errors;
    };
    void setStatus();
    void setResultPage();
    void showStopButton(bool visible);
    void stopRun();
    void endRunUnderWay();

    std::atomic<int> runState_{RunNotStarted};
    bool startResult_ = false;
    bool stopAccepted_ = false;
    bool runUnderWay_ = false;
    bool signalAsked_ = false;    // a signal's stop question was asked
    bool leaveAfterRun_ = false;  // a signal asked for the stop
    std::time_t startTime_ = 0;
    QTreeWidget* list_;
    ProgressDelegateItem* delegate_;
    QLabel* startedAt_;
    CountRow folders_;
    CountRow messages_;
    CountRow accounts_;
    QProgressBar* overall_;
};

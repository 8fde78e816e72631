// SIGINT, SIGTERM and SIGHUP while the wizard runs. Outside a migration run
// the first of them becomes a close of the window, which goes through the
// wizard's close rules; from then on the three take their default action
// again, so a second one ends the process at once.
//
// While a run is under way (setRunUnderWay, from before the target is
// prepared until the run's end, its restore done, has been handled) no
// termination signal ends the process: each one goes to the wizard
// (MigWizard::terminationSignal), which stops the run and lets the program
// leave once the target is restored. After such a run the rule above holds
// again, counting the signals that came during it.
//
// The handler only writes the signal's number to a pipe; a notifier on the
// GUI thread reads it and acts from the event loop. One object at a time,
// built and destroyed on the GUI thread; destroying it puts the default
// actions back. A signal that came before the event loop runs is acted on
// once it runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

class TerminationSignals : public QObject {
public:
    explicit TerminationSignals(QWidget* window);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe could not be made: the signals keep their default
    // action.
    bool armed() const { return notifier_ != nullptr; }

    // GUI thread only.
    static void setRunUnderWay(bool underWay);

private:
    void deliver();

    QPointer<QWidget> window_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

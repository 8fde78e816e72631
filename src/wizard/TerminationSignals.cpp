/*
 * Carries a signal from the handler to the GUI thread through a pipe. onTerminationSignal writes
 * one byte, the notifier wakes deliver, and deliver queues the call to the window. The handler can
 * interrupt the program at nearly any point, so the state it shares with the object is held in
 * atomics. setAction switches all three signals together.
 */
#include "wizard/TerminationSignals.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "wizard/MigWizard.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's write end for the handler; -1 while no object is armed.
std::atomic<int> writeEnd{-1};
std::atomic<bool> runUnderWay{false};
// A signal came since the object was armed.
std::atomic<bool> signalled{false};

void setAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

extern "C" void onTerminationSignal(int number) {
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    // Outside a run the next one ends the process.
    if (!runUnderWay.load()) setAction(SIG_DFL);
    signalled.store(true);
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(number);
        // The write end does not block: with a full pipe the byte is dropped and the handler still
        // returns.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QWidget* window) : window_(window) {
    signalled.store(false);
    // A non-blocking read end lets the loop in deliver stop at an empty pipe; O_CLOEXEC keeps both
    // ends out of programs started from here.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("Lumvo IMAP Migration Tool: no pipe for termination signals");
        return;
    }
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::deliver);
    // The write end is published before the handler is installed, so the first signal already
    // finds it.
    writeEnd.store(pipe_[1]);
    setAction(onTerminationSignal);
}

TerminationSignals::~TerminationSignals() {
    // The handler is removed and the descriptor withdrawn from it before the pipe is closed. An
    // object that was not armed leaves the actions alone.
    if (notifier_) setAction(SIG_DFL);
    writeEnd.store(-1);
    runUnderWay.store(false);
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

void TerminationSignals::setRunUnderWay(bool underWay) {
    // The flag is set before the handler is put back, so a signal arriving right after that
    // already counts as one during the run.
    runUnderWay.store(underWay);
    if (writeEnd.load() < 0) return;
    if (underWay)
        setAction(onTerminationSignal);
    else if (signalled.load())
        setAction(SIG_DFL);
}

void TerminationSignals::deliver() {
    char byte = 0;
    while (::read(pipe_[0], &byte, 1) == 1) {
        if (runUnderWay.load())
            std::fprintf(stderr,
                         "Lumvo IMAP Migration Tool: signal %d during the migration; a further "
                         "signal stops it, and the program ends once the target is restored\n",
                         static_cast<int>(byte));
        else
            std::fprintf(
                stderr,
                "Lumvo IMAP Migration Tool: signal %d, closing the window; a second signal "
                "ends the program at once\n",
                static_cast<int>(byte));
        // Queued, so that a question this asks does not run inside the
        // notifier's own call.
        QPointer<QWidget> window = window_;
        // With this object as context, the queued call is dropped if the object is destroyed
        // first; the QPointer covers the window in the same way.
        QMetaObject::invokeMethod(
            this,
            [window] {
                if (auto* frame = qobject_cast<MigWizard*>(window.data()))
                    frame->terminationSignal();
                else if (window)
                    window->close();
            },
            Qt::QueuedConnection);
    }
}

#include "wizard/TerminationSignals.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's write end for the handler; -1 while no object is armed.
std::atomic<int> writeEnd{-1};

void setAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

extern "C" void onTerminationSignal(int number) {
    const int savedErrno = errno;
    setAction(SIG_DFL);  // the next one ends the process
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QWidget* window) : window_(window) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("Lumvo IMAP Migration Tool: no pipe for termination signals");
        return;
    }
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::closeWindow);
    writeEnd.store(pipe_[1]);
    setAction(onTerminationSignal);
}

TerminationSignals::~TerminationSignals() {
    if (notifier_) setAction(SIG_DFL);
    writeEnd.store(-1);
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

void TerminationSignals::closeWindow() {
    char byte = 0;
    if (::read(pipe_[0], &byte, 1) != 1) return;
    notifier_->setEnabled(false);
    std::fprintf(stderr,
                 "Lumvo IMAP Migration Tool: signal %d, closing the window; a second signal ends "
                 "the program at once\n",
                 static_cast<int>(byte));
    // Queued, so that a question the close asks does not run inside the
    // notifier's own call.
    if (window_) QMetaObject::invokeMethod(window_, &QWidget::close, Qt::QueuedConnection);
}

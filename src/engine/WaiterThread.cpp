#include "engine/WaiterThread.h"

#include "engine/Migrator.h"

namespace lumvo::migration {

WaiterThread::WaiterThread(Migrator* migrator, unsigned count,
                           boost::shared_ptr<CallbacksWrapper> wrapper)
    : Thread(L"WaiterThread"), migrator_(migrator), count_(count), wrapper_(wrapper) {}

WaiterThread::~WaiterThread() {
    // Nobody may be left waiting on a latch that no start will open.
    allowCallbacks();
    if (isCurrentThread())
        detachThread();
    else
        waitForThreadClose();
}

void WaiterThread::initThreads() {
    for (unsigned i = 0; i < count_; ++i)
        workers_.push_back(
            boost::shared_ptr<MigratorThread>(new MigratorThread(migrator_, wrapper_)));
}

void WaiterThread::setTerminated(bool value) {
    Thread::setTerminated(value);
    for (const auto& worker : workers_)
        if (worker) worker->setTerminated(value);
}

void WaiterThread::allowCallbacks() {
    std::lock_guard<std::mutex> guard(latchMutex_);
    callbacksAllowed_ = true;
    latch_.notify_all();
}

void WaiterThread::waitUntilCallbacksAllowed() {
    std::unique_lock<std::mutex> guard(latchMutex_);
    latch_.wait(guard, [this] { return callbacksAllowed_; });
}

void WaiterThread::execute() {
    // Every callback of the run comes after the wizard's started().
    waitUntilCallbacksAllowed();
    started_ = 0;
    restoreBegun_ = false;
    runWorkers();
    restore();
    report();
}

void WaiterThread::runWorkers() {
    startWorkers();
    joinWorkers();
    if (started_ == 0) {
        // A failed start, not a run that found nothing to do.
        migrator_->addRunProblems(RunNoWorkerStarted);
        const boost::shared_ptr<Logger> logger = migrator_->getLogger();
        if (logger && !workers_.empty())
            LUMVO_LOG_REPORT(*logger,
                             L"No worker thread could be started: no account was migrated.");
    }
}

void WaiterThread::startWorkers() {
    const boost::shared_ptr<Logger> logger = migrator_->getLogger();
    for (unsigned i = 0; i < workers_.size(); ++i) {
        if (!workers_[i]) continue;
        if (workers_[i]->guardedStart(ThreadRunner<MigratorThread>::startPoint)) {
            ++started_;
        } else if (logger) {
            LUMVO_LOG_REPORTF(*logger, L"Could not start worker thread %u", (i + 1));
        }
    }
}

void WaiterThread::joinWorkers() {
    for (const auto& worker : workers_)
        if (worker) worker->waitForThreadClose();
}

void WaiterThread::restore() {
    restoreBegun_ = true;
    aborted_ = migrator_->freezeAborted(isTerminated());
    migrator_->postMigration();
}

void WaiterThread::report() {
    // The wizard may delete the Migrator, and with it this object, from
    // inside stopped(): keep the wrapper alive on the stack and touch no
    // member afterwards.
    const boost::shared_ptr<CallbacksWrapper> wrapper = wrapper_;
    const bool aborted = aborted_;
    finished_ = true;
    if (!wrapper) return;
    try {
        wrapper->stopped(aborted);
    } catch (...) {
        // Said with nothing of this object, which may be gone.
        try {
            Logger logger;
            LUMVO_LOG_REPORT(logger, escapedLine(L"WaiterThread", currentExceptionText()));
        } catch (...) {
        }
    }
}

void WaiterThread::escaped(const std::wstring& what) {
    try {
        const boost::shared_ptr<Logger> logger = migrator_->getLogger();
        if (logger) LUMVO_LOG_REPORT(*logger, escapedLine(name(), what));
        // The target is put back only once no worker can use it any more.
        joinWorkers();
        if (!restoreBegun_) {
            try {
                restore();
            } catch (...) {
                if (logger)
                    LUMVO_LOG_REPORT(*logger, escapedLine(name(), currentExceptionText(),
                                                          L"restoring the target"));
            }
        }
        if (logger) logger->flush();
    } catch (...) {
        // Nothing more can be put right; the wizard must still hear that
        // the run is over.
    }
    report();
}

}  // namespace lumvo::migration

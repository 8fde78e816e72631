#include "engine/WaiterThread.h"

#include <boost/format.hpp>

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
        workers_.push_back(boost::shared_ptr<MigratorThread>(new MigratorThread(migrator_, wrapper_)));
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
    const boost::shared_ptr<Logger> logger = migrator_->getLogger();
    unsigned started = 0;
    for (unsigned i = 0; i < workers_.size(); ++i) {
        if (!workers_[i]) continue;
        if (workers_[i]->guardedStart(ThreadRunner<MigratorThread>::startPoint)) {
            ++started;
        } else if (logger) {
            LUMVO_LOG_REPORT(*logger,
                             (boost::wformat(L"Could not start worker thread %u") % (i + 1)).str());
        }
    }
    for (const auto& worker : workers_)
        if (worker) worker->waitForThreadClose();
    if (started == 0) {
        // A failed start, not a run that found nothing to do.
        migrator_->addRunProblems(RunNoWorkerStarted);
        if (logger && !workers_.empty())
            LUMVO_LOG_REPORT(*logger, L"No worker thread could be started: no account was migrated.");
    }

    const bool aborted = migrator_->closeStops(isTerminated());
    migrator_->postMigration();

    // The wizard may delete the Migrator, and with it this object, from
    // inside stopped(): keep the wrapper alive on the stack and touch no
    // member afterwards.
    const boost::shared_ptr<CallbacksWrapper> wrapper = wrapper_;
    finished_ = true;
    if (wrapper) wrapper->stopped(aborted);
}

}  // namespace lumvo::migration

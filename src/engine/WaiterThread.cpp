#include "engine/WaiterThread.h"

#include <boost/format.hpp>

#include "engine/Migrator.h"

namespace lumvo::migration {

WaiterThread::WaiterThread(Migrator* migrator, unsigned count,
                           boost::shared_ptr<CallbacksWrapper> wrapper)
    : Thread(L"WaiterThread"), migrator_(migrator), count_(count), wrapper_(wrapper) {}

WaiterThread::~WaiterThread() {
    // Nobody may be left waiting on a latch that no start will open.
    allowStopped();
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

void WaiterThread::allowStopped() {
    std::lock_guard<std::mutex> guard(latchMutex_);
    stoppedAllowed_ = true;
    latch_.notify_all();
}

void WaiterThread::waitUntilStoppedAllowed() {
    std::unique_lock<std::mutex> guard(latchMutex_);
    latch_.wait(guard, [this] { return stoppedAllowed_; });
}

void WaiterThread::execute() {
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
    if (started == 0) migrator_->addRunProblems(RunNoWorkerStarted);

    const bool aborted = migrator_->closeStops(isTerminated());
    migrator_->postMigration();

    // The wizard may delete the Migrator, and with it this object, from
    // inside stopped(): keep the wrapper alive on the stack and touch no
    // member afterwards.
    const boost::shared_ptr<CallbacksWrapper> wrapper = wrapper_;
    waitUntilStoppedAllowed();
    finished_ = true;
    if (wrapper) wrapper->stopped(aborted);
}

}  // namespace lumvo::migration

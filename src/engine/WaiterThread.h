// The thread that carries one migration run: it starts the run's workers,
// joins them in creation order, has the Migrator restore the target and store
// the migration status, and reports the run's end through the callbacks
// wrapper. The Migrator outlives its waiter; the waiter owns the workers.
//
// execute waits until allowCallbacks() was called (start calls it once the
// wizard's started() returned) before it starts the workers, so every
// callback of the run, stopped() above all, comes after started(). A worker
// that cannot be started is named in the report; with none started the run
// still restores and ends, marked RunNoWorkerStarted. What escapes execute
// is reported, and the run then ends as any other: every worker joined, the
// target restored (unless its restore had begun) and stopped() called
// (unless it had been).
// finished() is true from just before stopped() is called. The destructor
// joins the thread, unless it runs on that thread (a delete from inside
// stopped()), where it detaches it; execute touches nothing of the object
// after stopped().
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "engine/CallbacksWrapper.h"
#include "engine/MigratorThread.h"
#include "engine/Thread.h"

namespace lumvo::migration {

class Migrator;

class WaiterThread : public Thread {
public:
    WaiterThread(Migrator* migrator, unsigned count, boost::shared_ptr<CallbacksWrapper> wrapper);
    ~WaiterThread() override;

    void initThreads();
    // Passes the request on to every worker.
    void setTerminated(bool value) override;
    void execute() override;
    void allowCallbacks();
    bool finished() const { return finished_.load(); }

protected:
    // Starts the workers and joins them; virtual so that a test can make
    // it fail.
    virtual void runWorkers();
    void startWorkers();
    void joinWorkers();
    void escaped(const std::wstring& what) override;

private:
    void waitUntilCallbacksAllowed();
    // The end of every run, each step at most once.
    void restore();
    void report();

    Migrator* migrator_;
    unsigned count_;
    boost::shared_ptr<CallbacksWrapper> wrapper_;
    std::vector<boost::shared_ptr<MigratorThread>> workers_;
    std::mutex latchMutex_;
    std::condition_variable latch_;
    bool callbacksAllowed_ = false;
    std::atomic<bool> finished_{false};
    unsigned started_ = 0;
    bool restoreBegun_ = false;
    bool aborted_ = false;
};

}  // namespace lumvo::migration

// Migrator: starting and stopping a migration run and an account test.
#include <ctime>

#include "core/ToolVersion.h"
#include "engine/ImapUserTesterThread.h"
#include "engine/Migrator.h"
#include "engine/WaiterThread.h"

namespace lumvo::migration {

namespace {

constexpr unsigned kWorkerCount = 6;
const wchar_t* const kRunHeader =
    L"Lumvo IMAP Migration Tool " LUMVO_VERSION_TEXT " " LUMVO_VERSION_RELEASE;

// Stands between the tester and the wizard's callbacks to tell the Migrator
// when the test has ended. The wizard may delete the Migrator, and this
// object with it, from inside stopped(): nothing is touched after it.
class TestCallbacks : public ICallbacks {
public:
    TestCallbacks(ICallbacks* callbacks, std::atomic<bool>& active)
        : callbacks_(callbacks), active_(active) {}

    void started() override {
        if (callbacks_) callbacks_->started();
    }
    void statusChanged() override {
        if (callbacks_) callbacks_->statusChanged();
    }
    void stopped(bool aborted) override {
        ICallbacks* const callbacks = callbacks_;
        active_ = false;
        if (callbacks) callbacks->stopped(aborted);
    }

private:
    ICallbacks* callbacks_;
    std::atomic<bool>& active_;
};

}  // namespace

bool Migrator::isBusy() {
    tiny::KMutexGuard guard(&runMutex_);
    return starting_ || testActive_ ||
           (waiter_ && waiter_->hasThread() && !waiter_->finished());
}

void Migrator::joinThreads() {
    boost::shared_ptr<WaiterThread> waiter;
    boost::shared_ptr<ImapUserTesterThread> tester;
    {
        tiny::KMutexGuard guard(&runMutex_);
        waiter = waiter_;
        tester = tester_;
    }
    if (tester) {
        tester->setTerminated(true);
        if (tester->isCurrentThread())
            tester->detachThread();
        else
            tester->waitForThreadClose();
    }
    if (waiter) {
        if (!waiter->finished()) stop();
        // No start is left to open the latch (a delete from inside started()).
        waiter->allowCallbacks();
        if (waiter->isCurrentThread())
            waiter->detachThread();
        else
            waiter->waitForThreadClose();
    }
}

bool Migrator::freezeAborted(bool waiterTerminated) {
    tiny::KMutexGuard guard(&runMutex_);
    abortedFrozen_ = true;
    if (waiterTerminated) aborted_ = true;
    return aborted_;
}

bool Migrator::startUserTest(ICallbacks* callbacks, std::vector<TestStatus>& statuses) {
    if (!logger_) {
        logBeforeInit(L"startUserTest");
        return false;
    }
    if (users_.getUsersCount() != statuses.size()) return false;
    boost::shared_ptr<ImapUserTesterThread> previous;
    {
        tiny::KMutexGuard guard(&runMutex_);
        previous = tester_;
    }
    if (previous) {
        // A test's own callback cannot wait for that test to end.
        if (previous->isCurrentThread()) return false;
        previous->setTerminated(true);
        previous->waitForThreadClose();
    }
    boost::shared_ptr<ICallbacks> wrapped(new TestCallbacks(callbacks, testActive_));
    boost::shared_ptr<ImapUserTesterThread> tester(
        new ImapUserTesterThread(users_, wrapped.get(), configuration_.sourceServer, statuses));
    tiny::KMutexGuard guard(&runMutex_);
    tester_ = tester;
    testCallbacks_ = wrapped;
    testActive_ = true;
    if (!tester->guardedStart(ThreadRunner<ImapUserTesterThread>::startPoint)) {
        testActive_ = false;
        return false;
    }
    return true;
}

bool Migrator::stopUserTest() {
    tiny::KMutexGuard guard(&runMutex_);
    if (tester_) tester_->setTerminated(true);
    return true;
}

bool Migrator::start(ICallbacks* callbacks) {
    {
        tiny::KMutexGuard guard(&runMutex_);
        if (!logger_ || isBusy()) return false;
        // The preparation takes a while: nothing may change the
        // configuration or the accounts under it, nor start a second run.
        starting_ = true;
        aborted_ = false;
        abortedFrozen_ = false;
    }
    struct StartingEnds {
        Migrator& migrator;
        ~StartingEnds() {
            tiny::KMutexGuard guard(&migrator.runMutex_);
            migrator.starting_ = false;
        }
    } startingEnds{*this};
    if (!callbacks) {
        LUMVO_LOG_DEBUG(*logger_, L"Callbacks parameter has NULL value.");
        return false;
    }
    callbacks_ = callbacks;
    if (!prepareMigration()) {
        LUMVO_LOG_DEBUG(*logger_, L"Unable to prepare migration environment.");
        // The result page's report link must show why.
        logger_->flush();
        flushZuvoDuLog();
        return false;
    }
    LUMVO_LOG_REPORT(*logger_, kRunHeader);
    logger_->flush();
    users_.setStartTime(std::time(nullptr));

    initThreads(callbacks);
    boost::shared_ptr<WaiterThread> waiter;
    {
        tiny::KMutexGuard guard(&runMutex_);
        waiter = waiter_;
    }
    if (!waiter->guardedStart(ThreadRunner<WaiterThread>::startPoint)) {
        // Nothing runs: put the target back now instead of leaving it open.
        LUMVO_LOG_REPORT(*logger_, L"Could not start the migration thread.");
        postMigration();
        logger_->flush();
        flushZuvoDuLog();
        return false;
    }
    {
        // From here on the running waiter keeps the Migrator busy.
        tiny::KMutexGuard guard(&runMutex_);
        starting_ = false;
    }
    callbacks->started();
    waiter->allowCallbacks();
    return true;
}

bool Migrator::stop() {
    tiny::KMutexGuard guard(&runMutex_);
    if (!abortedFrozen_) aborted_ = true;
    if (waiter_) waiter_->setTerminated(true);
    return true;
}

void Migrator::initThreads(ICallbacks* callbacks) {
    boost::shared_ptr<CallbacksWrapper> wrapper(new CallbacksWrapper(callbacks));
    // The workers exist before anyone else can see the waiter, so that a
    // stop from another thread walks a complete vector.
    boost::shared_ptr<WaiterThread> waiter(new WaiterThread(this, kWorkerCount, wrapper));
    waiter->initThreads();
    boost::shared_ptr<WaiterThread> previous;
    {
        tiny::KMutexGuard guard(&runMutex_);
        previous = waiter_;
        waiter_ = waiter;
        // A stop that came during the preparation holds for this run.
        if (aborted_) waiter->setTerminated(true);
    }
    // The previous run has ended (start refuses otherwise); its destructor
    // joins it, or detaches it when this is its own thread.
    previous.reset();
}

void Migrator::runThreads() {
    boost::shared_ptr<WaiterThread> waiter;
    {
        tiny::KMutexGuard guard(&runMutex_);
        waiter = waiter_;
    }
    if (waiter) waiter->guardedStart(ThreadRunner<WaiterThread>::startPoint);
}

void Migrator::stopThreads() {
    tiny::KMutexGuard guard(&runMutex_);
    if (waiter_) waiter_->setTerminated(true);
}

}  // namespace lumvo::migration

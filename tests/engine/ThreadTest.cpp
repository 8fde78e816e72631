// The engine's thread base and the wrapper that serialises callbacks.
#include "engine/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/CallbacksWrapper.h"

using lumvo::migration::CallbacksWrapper;
using lumvo::migration::Thread;
using lumvo::migration::ThreadRunner;

namespace {

// A thread body that runs until released.
class GatedThread : public Thread {
public:
    GatedThread() : Thread(L"GatedThread") {}
    void execute() override {
        // Counted before the wait, so a test can tell that the body has begun while the gate is
        // still shut.
        ++runs;
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a release() that comes before the wait as well as spurious wakeups.
        // The gate stays open once released, so later runs pass straight through.
        released_.wait(lock, [this] { return open_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
    bool start() { return guardedStart(ThreadRunner<GatedThread>::startPoint); }

    std::atomic<int> runs{0};

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};

TEST(EngineThread, StartsOnceUntilJoined) {
    GatedThread thread;
    EXPECT_FALSE(thread.hasThread());
    thread.waitForThreadClose();  // never started: returns at once

    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.hasThread());
    EXPECT_FALSE(thread.start());  // running
    thread.release();
    while (thread.runs == 0) std::this_thread::yield();
    // `runs` rises at the start of the body, so the pause gives the thread time to leave it.
    // Should it still be running, the start below is refused all the same, and the test does not
    // become flaky.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(thread.start());  // ended, not joined
    thread.waitForThreadClose();
    EXPECT_FALSE(thread.hasThread());
    EXPECT_EQ(1, thread.runs);

    // No second release() is needed, since the gate is still open from the first run.
    ASSERT_TRUE(thread.start());  // joined: may run again
    thread.waitForThreadClose();
    EXPECT_EQ(2, thread.runs);
}

TEST(EngineThread, ConcurrentStartsCreateOneThread) {
    GatedThread thread;
    std::atomic<int> started{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < 8; ++i) starters.emplace_back([&] { started += thread.start() ? 1 : 0; });
    // The starters are joined while the gate is shut. The one thread created is thus still running
    // during all eight attempts, and the other seven must be refused.
    for (auto& starter : starters) starter.join();
    thread.release();
    thread.waitForThreadClose();
    EXPECT_EQ(1, started);
    EXPECT_EQ(1, thread.runs);
}

TEST(EngineThread, TheTerminateFlagIsSeenByTheBody) {
    struct Polling : Thread {
        Polling() : Thread(L"Polling") {}
        void execute() override {
            while (!isTerminated()) std::this_thread::yield();
        }
    } thread;
    EXPECT_FALSE(thread.isTerminated());
    ASSERT_TRUE(thread.guardedStart(ThreadRunner<Polling>::startPoint));
    // This must come before the wait: the body loops until it sees the flag, and the join would
    // otherwise not return.
    thread.setTerminated(true);
    thread.waitForThreadClose();
    EXPECT_TRUE(thread.isTerminated());
}

// Fails the test when two callbacks run at once.
class OverlapDetector : public lumvo::migration::ICallbacks {
public:
    void started() override { enter(); }
    void statusChanged() override { enter(); }
    void stopped(bool) override { enter(); }

    std::atomic<int> calls{0};
    std::atomic<int> overlaps{0};

private:
    void enter() {
        // The increment yields the new count, so a value other than 1 means that another callback
        // is inside at this moment.
        if (++inside_ != 1) ++overlaps;
        // Stretches each call, so that unserialised callers would meet in here.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        --inside_;
        ++calls;
    }
    std::atomic<int> inside_{0};
};

TEST(CallbacksWrapper, CallsReachTheWizardOneAtATime) {
    constexpr int kThreads = 7, kCalls = 200;
    OverlapDetector detector;
    CallbacksWrapper wrapper(&detector);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrapper, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Thread 0 makes its last call a stopped() while other threads may still be
                // reporting, so stopped() is checked against statusChanged() too.
                if (t == 0 && i == kCalls - 1)
                    wrapper.stopped(true);
                else
                    wrapper.statusChanged();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    wrapper.started();
    // 7 threads with 200 calls each and the final started() make 1401: no call may be dropped, not
    // even one that follows stopped().
    EXPECT_EQ(kThreads * kCalls + 1, detector.calls);
    EXPECT_EQ(0, detector.overlaps);

    // A wrapper without a target must accept calls and do nothing.
    CallbacksWrapper empty(nullptr);
    empty.statusChanged();
    empty.stopped(false);
}

}  // namespace

// Shared pieces of the tests that drive the engine only through its public
// face (init, createMigrator, IMigrator): the process's logs opened once by
// the engine's own init in a temporary folder, with a temporary HOME (the
// known-hosts file) and TZ=UTC; callbacks that record what arrives, check
// that started comes first and that no two calls overlap; and a driver that
// starts a run and polls getStatus as the progress page does until stopped.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "charset/TextConversions.h"
#include "engine/Engine.h"
#include "engine/IMigrator.h"
#include "support/TempDir.h"

namespace lumvo::testsupport {

// Events as texts: "started", "statusChanged", "stopped(0)", "stopped(1)".
class RecordingCallbacks : public migration::ICallbacks {
public:
    // Runs inside each call, after it was recorded (to stop a run at a
    // given point, or to delete the engine from a callback).
    std::function<void(const std::string& event, unsigned statusChanges)> hook;
    std::thread::id startedOn;

    void started() override {
        startedOn = std::this_thread::get_id();
        record("started");
    }
    void statusChanged() override { record("statusChanged"); }
    void stopped(bool aborted) override { record(aborted ? "stopped(1)" : "stopped(0)"); }

    bool waitStopped(std::chrono::seconds deadline) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, deadline, [this] { return stoppedCount_ > 0; });
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    bool overlapped() const { return overlapped_; }
    unsigned stoppedCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return stoppedCount_;
    }

    // Every run or test: started first, stopped last and once.
    void expectWellOrdered() {
        const std::vector<std::string> all = events();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ("started", all.front()) << testing::PrintToString(all);
        EXPECT_EQ(0u, all.back().rfind("stopped", 0)) << testing::PrintToString(all);
        unsigned starts = 0, stops = 0;
        for (const auto& e : all) {
            starts += e == "started";
            stops += e.rfind("stopped", 0) == 0;
        }
        EXPECT_EQ(1u, starts);
        EXPECT_EQ(1u, stops);
        EXPECT_FALSE(overlapped());
    }

private:
    void record(const std::string& event) {
        if (inside_.fetch_add(1) != 0) overlapped_ = true;
        unsigned changes = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            events_.push_back(event);
            if (event == "statusChanged") changes = ++statusChanges_;
        }
        // A little time inside, so that an overlap has a chance to show.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        inside_.fetch_sub(1);
        if (hook) hook(event, changes);
        if (event.rfind("stopped", 0) == 0) {
            std::lock_guard<std::mutex> guard(mutex_);
            ++stoppedCount_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    unsigned statusChanges_ = 0;
    unsigned stoppedCount_ = 0;
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
};

class EngineRig : public WithProcessLogs {
protected:
    static void SetUpTestSuite() {
        static TempDir home("lumvo-engine-home");
        static bool opened = false;
        if (!opened) {
            ::setenv("HOME", home.path().c_str(), 1);
            ::setenv("TZ", "UTC", 1);
            ::tzset();
            reportFile() = home.file("report.txt");
            debugFile() = home.file("debug.log");
            // The tests run in the build tree, where the program finds its
            // iconv library.
            opened = migration::init(widen(reportFile()), widen(debugFile()));
            if (!opened && !migration::logManager->getReportFilename().empty()) {
                // An earlier test of this process opened them.
                reportFile() = migration::unicodeToUtf8(migration::logManager->getReportFilename());
                debugFile() = migration::unicodeToUtf8(migration::logManager->getDebugFilename());
                opened = true;
            }
            homeDir() = home.path();
        }
        ASSERT_TRUE(opened);
    }

    static std::string& homeDir() {
        static std::string path;
        return path;
    }
    static std::string knownHostsFile() { return homeDir() + "/.lumvo/admin/known_hosts.cfg"; }

    // Starts a run and polls getStatus (10 ms, then every 250 ms) until
    // stopped arrives or the deadline passes; false when start refused.
    // `last` gets the status polled after stopped.
    static bool runToEnd(migration::IMigrator& migrator, RecordingCallbacks& callbacks,
                         migration::MigrationStatus& last,
                         std::chrono::seconds deadline = std::chrono::seconds(120)) {
        if (!migrator.start(&callbacks)) return false;
        const auto end = std::chrono::steady_clock::now() + deadline;
        std::chrono::milliseconds tick(10);
        while (callbacks.stoppedCount() == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(tick);
            tick = std::chrono::milliseconds(250);
            migration::MigrationStatus polled;
            migrator.getStatus(polled);
        }
        EXPECT_TRUE(callbacks.waitStopped(std::chrono::seconds(1))) << "no stopped in time";
        migrator.getStatus(last);
        return true;
    }
};

}  // namespace lumvo::testsupport

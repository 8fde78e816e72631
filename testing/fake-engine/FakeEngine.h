// A stand-in for the migration engine behind its interface headers
// (engine/Engine.h, engine/IMigrator.h), for the wizard's tests: link this
// library instead of the engine.
//
// Every free function and every IMigrator call is recorded in order with
// its arguments (as wide strings), the thread it ran on and when it entered
// and left, and answers from the script. A held function waits at entry,
// after it is recorded, until released, so a test can keep a server check
// or an account test in flight. The account test runs on a thread of the
// fake ("userTest"): started ("userTest::afterStarted", held, keeps it from
// going on), each account testing ("userTest::login" with
// its index, held to keep it testing) then its scripted outcome
// (statusChanged after each change), stopped (aborted once stopUserTest was
// called). A run: start ("Migrator::start::started", held, keeps it from
// calling started) calls started on the caller's thread; finishRun ends it
// with stopped from another thread ("waiter"; "waiter::afterStopped", held,
// keeps the thread from returning). The migrator joins its threads when
// deleted.
//
// reset() forgets the record, releases every held function and puts the
// script back; call it while no engine call runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/IMigrator.h"

namespace lumvo::testsupport {

struct EngineCall {
    std::string function;  // "init", "testImap", "Migrator::start", "userTest", ...
    std::vector<std::wstring> args;
    std::thread::id thread;
    std::chrono::steady_clock::time_point entered;
    std::optional<std::chrono::steady_clock::time_point> left;  // unset while it runs
};

struct EngineScript {
    std::optional<bool> initResult;  // unset: true when both log paths are non-empty
    bool createMigratorResult = true;
    int testImapResult = 0;
    int testLvxResult = 0;
    std::wstring knownHostsPath = L"/home/admin/.lumvo/admin/known_hosts.cfg";
    bool migratorInitResult = true;
    bool loadUsersResult = true;
    std::vector<migration::UserInfoData> users;
    migration::AccountFileCounts accountFileCounts;
    std::vector<migration::TestStatus> testOutcomes;  // per account; missing ones pass
    bool startUserTestResult = true;
    bool stopUserTestResult = true;
    bool startResult = true;
    bool stopResult = true;
    migration::MigrationStatus status;
};

namespace fakeEngine {

void reset(const EngineScript& script = {});
// The script, read and replaced under the fake's lock (engine threads may be
// reading it).
EngineScript script();
void setScript(const EngineScript& script);

void hold(const std::string& function);
void release(const std::string& function);
// Waits until `count` calls of `function` have been recorded.
bool waitForCall(const std::string& function, std::size_t count = 1, int timeoutMs = 5000);

std::vector<EngineCall> calls();
std::vector<EngineCall> calls(const std::string& function);
std::vector<std::string> callNames();

// Ends the current run: stopped(aborted) from the fake's waiter thread.
// False when no run was started on a living migrator.
bool finishRun(bool aborted);
int migratorsAlive();

}  // namespace fakeEngine

}  // namespace lumvo::testsupport

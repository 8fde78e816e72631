/*
 * Walks the account list once, reporting through the callbacks. execute parses the server text a
 * single time, then handles the accounts by index. Its progress lives in testing_, count_ and
 * stoppedSent_, from which escaped works out what is still owed when an exception cuts the walk
 * short.
 */
#include "engine/ImapUserTesterThread.h"

#include <algorithm>

#include "engine/FolderNames.h"
#include "engine/Logger.h"

namespace lumvo::migration {

ImapUserTesterThread::ImapUserTesterThread(UsersInformation& accounts, ICallbacks* callbacks,
                                           const std::wstring& sourceServer,
                                           std::vector<TestStatus>& statuses)
    : Thread(L"ImapUserTester"),
      accounts_(accounts),
      callbacks_(callbacks),
      sourceServer_(sourceServer),
      statuses_(&statuses) {}

// The join must happen here: execute uses this class's members, which are gone by the time the
// base destructor runs.
ImapUserTesterThread::~ImapUserTesterThread() {
    setTerminated(true);
    waitForThreadClose();
}

void ImapUserTesterThread::execute() {
    testing_ = count_ = 0;
    stoppedSent_ = false;
    if (callbacks_) callbacks_->started();
    std::wstring host;
    unsigned port = 0;
    const bool reachable = parseImapServerString(sourceServer_, host, port);
    if (!reachable) {
        Logger logger;
        LUMVO_LOG_DEBUGF(logger, L"Invalid port in source server '%s'", logText(sourceServer_));
    }
    // The smaller count bounds both the account index and the status entry, so a short vector is
    // not overrun.
    count_ =
        std::min<unsigned>(accounts_.getUsersCount(), static_cast<unsigned>(statuses_->size()));
    bool aborted = false;
    for (testing_ = 0; testing_ < count_; ++testing_) {
        if (isTerminated()) {
            aborted = true;
            break;
        }
        if (reachable)
            accounts_.testUserCredentials(testing_, host, port, (*statuses_)[testing_]);
        else
            accounts_.setTestResult(testing_, TestFailed, (*statuses_)[testing_]);
        if (callbacks_) callbacks_->statusChanged();
    }
    // Set before the call, so a stopped() that throws is not followed by a second one from
    // escaped.
    stoppedSent_ = true;
    if (callbacks_) callbacks_->stopped(aborted);
}

void ImapUserTesterThread::escaped(const std::wstring& what) {
    Thread::escaped(what);
    // An entry no longer at TestTesting keeps its result, for instance when statusChanged() threw
    // after the test.
    if (testing_ < count_ && loadTestStatus((*statuses_)[testing_]) == TestTesting)
        accounts_.setTestResult(testing_, TestFailed, (*statuses_)[testing_]);
    if (stoppedSent_) return;
    stoppedSent_ = true;
    if (callbacks_) callbacks_->stopped(true);
}

}  // namespace lumvo::migration

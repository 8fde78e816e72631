// The account tester: on a thread of its own, tests each account's login on
// the source server in list order (UsersInformation::testUserCredentials),
// writing entry i of the caller's status vector while it tests account i.
//
// execute: started(); then for each account, unless a stop was asked for
// (setTerminated(true)) before it, the test and statusChanged(); then
// stopped(aborted), aborted when a stop ended the test before its last
// account. A source server text with an invalid port fails every account
// without a connection. The callbacks are called directly, never while the
// account list is locked.
//
// What escapes execute ends the test as a stop would: the account being
// tested, if its result is not in, fails, and stopped(true) follows unless
// it was already called.
//
// The caller keeps the account list, the callbacks and the status vector
// alive for the whole test. The destructor asks a running test to stop and
// joins it, which waits at most for the login being tested.
#pragma once

#include <string>
#include <vector>

#include "engine/IMigrator.h"
#include "engine/Thread.h"
#include "engine/UsersInformation.h"

namespace lumvo::migration {

class ImapUserTesterThread : public Thread {
public:
    ImapUserTesterThread(UsersInformation& accounts, ICallbacks* callbacks,
                         const std::wstring& sourceServer, std::vector<TestStatus>& statuses);
    ~ImapUserTesterThread() override;

    void execute() override;

protected:
    void escaped(const std::wstring& what) override;

private:
    UsersInformation& accounts_;
    ICallbacks* callbacks_;
    std::wstring sourceServer_;
    std::vector<TestStatus>* statuses_;
    // The account being tested (the list's count when none is) and whether
    // stopped() was called: what an error that ends the test needs.
    unsigned testing_ = 0;
    unsigned count_ = 0;
    bool stoppedSent_ = false;
};

}  // namespace lumvo::migration

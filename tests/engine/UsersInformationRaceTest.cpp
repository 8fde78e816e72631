// The account list and the test results read by the GUI while engine
// threads change them. Run under ThreadSanitizer by scripts/test; in the
// other builds it checks that no copy ever holds a half-written value.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "EngineTestSupport.h"
#include "engine/ImapUserTesterThread.h"
#include "engine/UsersInformation.h"

using lumvo::migration::ImapUserTesterThread;
using lumvo::migration::MigrationStatus;
using lumvo::migration::TestStatus;
using lumvo::migration::ThreadRunner;
using lumvo::migration::UserInfo;
using lumvo::migration::UserInfoData;
using lumvo::migration::UsersInformation;
using lumvo::migration::UserSnapshot;

namespace {

constexpr int kWriterRounds = 50000;

// Long enough that a torn copy would show.
std::wstring folderName(int n) {
    // Yields 26 different names of 207 characters, each filled with a single letter. A copy mixing
    // two of them matches none of the names in the set.
    return L"Folder " + std::wstring(200, static_cast<wchar_t>(L'a' + n % 26));
}

TEST(AccountListRace, StatusPollingWhileAWorkerCopies) {
    UsersInformation list;
    for (int i = 0; i < 3; ++i) {
        boost::shared_ptr<UserInfo> account(new UserInfo);
        account->setSmtpAddress(L"user" + std::to_wstring(i) + L"@example.com");
        account->setPassword(L"Pw-" + std::to_wstring(i));
        list.addUser(account);
    }
    std::set<std::wstring> names;
    for (int n = 0; n < 26; ++n) names.insert(folderName(n));

    std::atomic<bool> done{false};
    std::thread worker([&] {
        UserSnapshot snapshot;
        // Takes account 0, the first one waiting. The GUI thread below edits accounts 1 and 2, so
        // it works on the same list but not on the account being copied.
        auto account = list.getNextUser(snapshot);
        for (int n = 0; n < kWriterRounds; ++n) {
            account->setActualFolder(folderName(n), 10);
            account->incrementMessagesDone(1);
            // Adds 1 on odd rounds and 0 on even ones, which makes 25000 errors over 50000 rounds.
            account->incrementMessagesErrors(n % 2);
            account->incrementFoldersDone(1);
            if (n % 100 == 0) account->incrementFoldersErrors(1);
        }
        // The state changes before `done` is set, so whoever sees the flag also finds the account
        // finished.
        account->setState(UserInfo::StateDone);
        done = true;
    });
    std::thread gui([&] {
        std::vector<UserInfoData> users;
        for (int n = 0; !done; ++n) {
            list.setPassword(1, L"typed " + std::to_wstring(n));
            list.setMigrate(2, n % 2 == 0);
            list.getUsers(users);
        }
    });

    MigrationStatus status;
    std::uint32_t lastDone = 0;
    while (!done) {
        list.getStatus(status);
        // The done count may stand still between two polls but must not fall.
        ASSERT_GE(status.messagesDone, lastDone);
        lastDone = status.messagesDone;
        // The name is empty until the worker sets its first folder; after that it must be one of
        // the 26 whole names.
        for (const auto& row : status.rows)
            ASSERT_TRUE(row.currentFolder.empty() || names.count(row.currentFolder) == 1);
    }
    worker.join();
    gui.join();
    // Read again after both joins, because the last poll in the loop may have come before the
    // worker's final round.
    list.getStatus(status);
    EXPECT_EQ(static_cast<std::uint32_t>(kWriterRounds), status.messagesDone);
    EXPECT_EQ(static_cast<std::uint32_t>(kWriterRounds / 2), status.messagesFailed);
    EXPECT_EQ(1u, status.accountsDone);
}

// Nothing to log in to: an invalid port fails each account at once, so the
// results change as fast as the page can read them.
TEST(AccountListRace, TestResultsReadWhileTheTesterWritesThem) {
    ASSERT_TRUE(lumvo::testsupport::loadIconvLibrary());
    constexpr int kAccounts = 20000;
    UsersInformation list;
    for (int i = 0; i < kAccounts; ++i) list.addUser(boost::shared_ptr<UserInfo>(new UserInfo));
    std::vector<TestStatus> statuses(kAccounts, lumvo::migration::TestNotTested);

    struct Callbacks : lumvo::migration::ICallbacks {
        void started() override {}
        void statusChanged() override {}
        // Called from the tester's thread while the test polls the flag, hence the atomic.
        void stopped(bool) override { ended = true; }
        std::atomic<bool> ended{false};
    } callbacks;
    // The tester writes its results into `statuses` itself, so the vector must keep its size and
    // outlive the thread. Port 70000 is above the highest valid one, 65535.
    ImapUserTesterThread tester(list, &callbacks, L"127.0.0.1:70000", statuses);
    ASSERT_TRUE(tester.guardedStart(ThreadRunner<ImapUserTesterThread>::startPoint));
    while (!callbacks.ended) {
        for (const TestStatus& entry : statuses) {
            // Entries are read through loadTestStatus because the tester may be writing the same
            // entry at that moment.
            const TestStatus status = lumvo::migration::loadTestStatus(entry);
            ASSERT_TRUE(status == lumvo::migration::TestNotTested ||
                        status == lumvo::migration::TestFailed);
        }
    }
    // stopped() comes from the tester's thread itself, which may still be finishing when the loop
    // ends. The join makes sure it no longer uses the list, the callbacks or the results.
    tester.waitForThreadClose();
    for (const TestStatus& entry : statuses)
        EXPECT_EQ(lumvo::migration::TestFailed, lumvo::migration::loadTestStatus(entry));
}

}  // namespace

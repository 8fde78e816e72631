// The account list: states and their changes, the status the GUI polls, the
// summary, and the hand-out of waiting accounts to workers.
#include "engine/UsersInformation.h"

#include <gtest/gtest.h>

#include "EngineTestSupport.h"

using lumvo::migration::MigrationStatus;
using lumvo::migration::UserInfo;
using lumvo::migration::UserInfoData;
using lumvo::migration::UsersInformation;
using lumvo::migration::UserSnapshot;
using State = UserInfo::UserState;

namespace {

// The last constructor argument selects the account for migration, so it starts out waiting.
boost::shared_ptr<UserInfo> account(const std::wstring& mailbox, const std::wstring& domain,
                                    const std::wstring& fullName = L"",
                                    const std::wstring& password = L"pw") {
    return boost::shared_ptr<UserInfo>(new UserInfo(mailbox, domain, fullName, password, true));
}

// An account brought into `state` through allowed changes only.
boost::shared_ptr<UserInfo> accountIn(State state) {
    // A new account already waits, which is why that case below has nothing to do.
    auto a = account(L"a", L"example.com");
    switch (state) {
        case UserInfo::StateNotSelected:
            a->setMigrate(false);
            break;
        case UserInfo::StateWaiting:
            break;
        case UserInfo::StateRunning:
        case UserInfo::StateFailed:
        case UserInfo::StateDone:
            // A waiting account may not go straight to failed or done, so it passes through
            // running first. For StateRunning the second call repeats the state, which is allowed.
            a->setState(UserInfo::StateRunning);
            a->setState(state);
            break;
    }
    EXPECT_EQ(state, a->getState());
    return a;
}

const State kStates[] = {UserInfo::StateNotSelected, UserInfo::StateWaiting, UserInfo::StateRunning,
                         UserInfo::StateFailed, UserInfo::StateDone};

TEST(UserInfoStates, OnlyTheAllowedChangesHappen) {
    // allowed[from][to]
    const bool allowed[5][5] = {
        {true, true, false, false, false},   // not selected
        {true, true, true, false, false},    // waiting
        {false, false, true, true, true},    // running
        {false, false, false, true, false},  // failed
        {false, false, false, false, true},  // done
    };
    // The states index the table directly, so its rows and columns must follow the numeric values
    // of the enumerators. A new state needs a row, a column and an entry in kStates.
    for (const State from : kStates) {
        for (const State to : kStates) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            // Each pair gets a new account, because an allowed change would alter the starting
            // point of the next one.
            auto a = accountIn(from);
            // Setting the state an account already has counts as allowed and returns true, even
            // for failed and done. A refused change returns false and leaves the state as it was.
            EXPECT_EQ(allowed[from][to], a->setState(to));
            EXPECT_EQ(allowed[from][to] ? to : from, a->getState());
        }
        SCOPED_TRACE("release from " + std::to_string(from));
        auto a = accountIn(from);
        // release() is the way back from running to waiting, a change that setState refuses in the
        // table above. From the other four states it returns false and changes nothing.
        EXPECT_EQ(from == UserInfo::StateRunning, a->release());
        EXPECT_EQ(from == UserInfo::StateRunning ? UserInfo::StateWaiting : from, a->getState());
    }
}

TEST(UserInfoStates, TheSelectionMovesOnlyWaitingAndUnselectedAccounts) {
    for (const State from : kStates) {
        for (const bool migrate : {false, true}) {
            SCOPED_TRACE(std::to_string(from) + (migrate ? " select" : " clear"));
            auto a = accountIn(from);
            a->setMigrate(migrate);
            // The selection is stored whatever the state. Clearing a done account gives
            // getMigrate() false while the state stays done.
            EXPECT_EQ(migrate, a->getMigrate());
            const bool follows =
                from == UserInfo::StateNotSelected || from == UserInfo::StateWaiting;
            const State expected = migrate ? UserInfo::StateWaiting : UserInfo::StateNotSelected;
            EXPECT_EQ(follows ? expected : from, a->getState());
        }
    }
}

// The joined address has its at sign even when the domain is empty, so "anna" comes back as
// "anna@". Later at signs belong to the domain: "a@b@c" splits into "a" and "b@c".
TEST(UserInfoAddress, SplitAtTheFirstAtSign) {
    struct Case {
        std::wstring address, mailbox, domain, joined;
    } const cases[] = {
        {L"anna@example.com", L"anna", L"example.com", L"anna@example.com"},
        {L"anna", L"anna", L"", L"anna@"},
        {L"a@b@c", L"a", L"b@c", L"a@b@c"},
        {L"@example.com", L"", L"example.com", L"@example.com"},
    };
    for (const Case& c : cases) {
        UserInfo a;
        a.setSmtpAddress(c.address);
        EXPECT_EQ(c.mailbox, a.getMailbox());
        EXPECT_EQ(c.domain, a.getDomain());
        EXPECT_EQ(c.joined, a.getSmtpAddress());
    }
}

// Each text comes back as it was set, whatever its characters, and setting
// one (shorter or longer than before) leaves the others as they were.
TEST(UserInfoTexts, EachComesBackAsItWasSet) {
    // The text with a nul needs its length given, or it would end at that nul. The 11 characters
    // include the literal's own terminator, so the text also ends in a nul. The entry after it
    // holds values that are not Unicode characters.
    const std::wstring texts[] = {
        L"",
        L"ascii",
        L"\u00e4\u00f6\u00fc \u738b\u5c0f\u660e \U0001F600",
        std::wstring(L"nul\0inside", 11),
        std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF)) + static_cast<wchar_t>(-1),
        std::wstring(600, L'\u0416'),
    };
    UserInfo a;
    // Set once, outside the loop: the email address is a field of its own and must survive each
    // change of mailbox and domain.
    a.setEmailAddress(L"separate@example.com");
    // One object is used for all texts, so each value replaces one of a different length, from
    // empty up to 600 characters.
    for (const std::wstring& text : texts) {
        a.setMailbox(text);
        a.setDomain(text + L"d");
        a.setFullname(L"f" + text);
        a.setPassword(text);
        EXPECT_EQ(text, a.getMailbox());
        EXPECT_EQ(text + L"d", a.getDomain());
        EXPECT_EQ(L"f" + text, a.getFullname());
        EXPECT_EQ(text, a.getPassword());
        EXPECT_EQ(L"separate@example.com", a.getEmailaddressW());
    }
    // Here the texts come in through the constructor, and the snapshot must deliver them whole,
    // with the address joined from mailbox and domain.
    const UserInfo b(L"m\u00e4", L"d", L"F", L"p", false);
    UserSnapshot snapshot;
    b.getSnapshot(snapshot);
    EXPECT_EQ(L"m\u00e4@d", snapshot.address);
    EXPECT_EQ(L"F", snapshot.fullName);
    EXPECT_EQ(L"p", snapshot.password);
}

TEST(UsersInformationList, StatusSumsRunningFailedAndDoneAccounts) {
    UsersInformation list;
    MigrationStatus status;
    // Leftover rows show whether getStatus replaces the old content of the caller's structure;
    // with an empty list none may remain.
    status.rows.resize(3);
    list.getStatus(status);
    EXPECT_EQ(0, status.startTime);
    EXPECT_EQ(0u, status.accountsTotal);
    EXPECT_TRUE(status.rows.empty());

    struct Row {
        State state;
        std::uint32_t foldersDone, foldersErrors, messagesDone, messagesErrors;
    } const rows[] = {
        {UserInfo::StateNotSelected, 1, 1, 1, 1}, {UserInfo::StateWaiting, 10, 10, 10, 10},
        {UserInfo::StateRunning, 2, 1, 30, 4},    {UserInfo::StateFailed, 3, 2, 50, 6},
        {UserInfo::StateDone, 5, 0, 70, 0},       {UserInfo::StateRunning, 1, 0, 7, 0},
    };
    int n = 0;
    for (const Row& row : rows) {
        auto a = accountIn(row.state);
        // `n` rises here, so the name carries the row's index and the folder below carries the
        // index plus one: row 2 gets "Name 2" and "INBOX/3".
        a->setFullname(L"Name " + std::to_wstring(n++));
        a->incrementFoldersDone(row.foldersDone);
        a->incrementFoldersErrors(row.foldersErrors);
        // The folder is set before the messages are counted, because a new folder starts its own
        // message counts at zero.
        a->setActualFolder(L"INBOX/" + std::to_wstring(n), 100);
        a->incrementMessagesDone(row.messagesDone);
        a->incrementMessagesErrors(row.messagesErrors);
        list.addUser(a);
    }
    list.setStartTime(1234567);
    list.getStatus(status);
    EXPECT_EQ(1234567, status.startTime);
    EXPECT_EQ(6u, status.accountsTotal);
    // Of the six accounts, the one not selected is left out here, though it is part of
    // accountsTotal.
    EXPECT_EQ(5u, status.accountsSelected);
    EXPECT_EQ(1u, status.accountsDone);
    EXPECT_EQ(1u, status.accountsFailed);
    // Running, failed and done rows add up to 2 + 3 + 5 + 1 = 11. The counts of the unselected and
    // the waiting account, 1 and 10, must not appear in the sums.
    EXPECT_EQ(2u + 3 + 5 + 1, status.foldersDone);
    EXPECT_EQ(1u + 2, status.foldersFailed);
    EXPECT_EQ(30u + 50 + 70 + 7, status.messagesDone);
    EXPECT_EQ(4u + 6, status.messagesFailed);
    EXPECT_EQ(0u, status.spareCounter);
    // The status has a row for each running account, in list order, here the accounts at index 2
    // and 5.
    ASSERT_EQ(2u, status.rows.size());
    EXPECT_EQ(L"Name 2", status.rows[0].fullName);
    EXPECT_EQ(L"INBOX/3", status.rows[0].currentFolder);
    EXPECT_EQ(100u, status.rows[0].folderMessages);
    EXPECT_EQ(30u, status.rows[0].folderMessagesDone);
    EXPECT_EQ(4u, status.rows[0].folderMessagesFailed);
    EXPECT_EQ(L"Name 5", status.rows[1].fullName);
}

TEST(UserInfoCounters, ANewFolderStartsItsOwnCounts) {
    UserInfo a;
    a.setActualFolder(L"INBOX", 5);
    a.incrementMessagesDone(3);
    a.incrementMessagesErrors(1);
    // The switch clears the folder's counts but not the account's. Done messages go from 3 to 2
    // for the folder while the total reaches 3 + 2 = 5; the one error stays in the total and the
    // new folder shows none.
    a.setActualFolder(L"Sent", 9);
    a.incrementMessagesDone(2);
    lumvo::migration::UserStatistics statistics;
    a.getUserStatistics(statistics);
    EXPECT_EQ(L"Sent", statistics.actualFolder);
    EXPECT_EQ(9u, statistics.actualFolderMessages);
    EXPECT_EQ(2u, statistics.actualFolderDone);
    EXPECT_EQ(0u, statistics.actualFolderErrors);
    EXPECT_EQ(5u, statistics.messagesDone);
    EXPECT_EQ(1u, statistics.messagesErrors);
}

TEST(UsersInformationList, WorkersTakeWaitingAccountsInOrderAndMayGiveThemBack) {
    UsersInformation list;
    UserSnapshot snapshot;
    // With nothing to hand out the result is a null pointer, which is how a worker learns that it
    // can end.
    EXPECT_FALSE(list.getNextUser(snapshot));

    // Placed first so that the hand-out has to step over an account that is not waiting.
    list.addUser(accountIn(UserInfo::StateNotSelected));
    auto manager = account(L"boss", L"example.com", L"The Boss", L"s3cret");
    manager->setIsPublicFolder();
    list.addUser(manager);
    list.addUser(account(L"anna", L"example.org"));

    auto taken = list.getNextUser(snapshot);
    // Compares pointers: the worker gets the list's own object, so its changes show in the list,
    // while the snapshot holds the texts for its use.
    ASSERT_EQ(manager, taken);
    EXPECT_EQ(UserInfo::StateRunning, taken->getState());
    EXPECT_EQ(L"boss", snapshot.mailbox);
    EXPECT_EQ(L"example.com", snapshot.domain);
    EXPECT_EQ(L"boss@example.com", snapshot.address);
    EXPECT_EQ(L"s3cret", snapshot.password);
    EXPECT_EQ(L"The Boss", snapshot.fullName);
    EXPECT_TRUE(snapshot.publicFolders);
    EXPECT_TRUE(snapshot.migrate);

    // A stopped worker hands its untouched account back: it waits again and
    // is the next one taken.
    EXPECT_TRUE(list.releaseUser(taken));
    // The first call put the account back to waiting, and an account that is not running cannot be
    // released.
    EXPECT_FALSE(list.releaseUser(taken));
    EXPECT_EQ(manager, list.getNextUser(snapshot));
    EXPECT_EQ(L"anna", list.getNextUser(snapshot)->getMailbox());
    // Both selected accounts are running now and the third is not selected, so nothing is left to
    // take.
    EXPECT_FALSE(list.getNextUser(snapshot));
}

TEST(UsersInformationList, GetUsersFillsOneRecordPerAccount) {
    UsersInformation list;
    std::vector<UserInfoData> users(4);
    list.getUsers(users);
    EXPECT_TRUE(users.empty());

    list.addUser(account(L"anna", L"example.com", L"Anna A", L"pw1"));
    list.addUser(accountIn(UserInfo::StateNotSelected));
    // The vector starts larger than the list, and getUsers must cut it down to the two accounts.
    users.resize(5);
    list.getUsers(users);
    ASSERT_EQ(2u, users.size());
    EXPECT_EQ(0u, users[0].index);
    EXPECT_EQ(L"anna", users[0].mailbox);
    EXPECT_EQ(L"example.com", users[0].domain);
    EXPECT_EQ(L"anna@example.com", users[0].address);
    EXPECT_EQ(L"Anna A", users[0].fullName);
    EXPECT_EQ(L"pw1", users[0].password);
    EXPECT_TRUE(users[0].migrate);
    EXPECT_EQ(1u, users[1].index);
    EXPECT_FALSE(users[1].migrate);

    // Index at the end changes nothing.
    list.setPassword(2, L"new");
    // Valid indexes here are 0 and 1, so 2 is the first one past the end.
    list.setMigrate(2, false);
    list.setPassword(0, L"typed");
    // Selects the account that was brought in as not selected; the next getUsers must show the
    // change.
    list.setMigrate(1, true);
    list.getUsers(users);
    EXPECT_EQ(L"typed", users[0].password);
    EXPECT_TRUE(users[1].migrate);
    EXPECT_EQ(2u, list.getUsersCount());
}

TEST(UsersInformationList, TheSummaryHasOneLinePerDoneAccount) {
    UsersInformation list;
    EXPECT_EQ(L"", list.getUsersSummaryString());

    auto named = accountIn(UserInfo::StateDone);
    named->setFullname(L"Anna A");
    auto unnamed = accountIn(UserInfo::StateDone);
    unnamed->setSmtpAddress(L"bert@example.com");
    auto noPassword = accountIn(UserInfo::StateDone);
    // A done account without a password is listed as already existing, with the same text as one
    // marked by setUserAlreadyExist().
    noPassword->setPassword(L"");
    auto existing = accountIn(UserInfo::StateDone);
    existing->setUserAlreadyExist();
    // Controls in a name or an address from the account file cannot start
    // a report line of their own.
    auto controls = accountIn(UserInfo::StateDone);
    // The newline must come out as the four visible characters \x0a, and the control character in
    // the address below as \x01, so the account still fills one line.
    controls->setFullname(L"Eve\nSUMMARY");
    controls->setSmtpAddress(L"e\x01ve@example.com");
    // The failed and the running account stand between the done ones, so the expected text also
    // shows that they are skipped and that the lines keep the list's order. An account without a
    // full name gets its address alone, without empty quotes.
    for (const auto& a : {named, accountIn(UserInfo::StateFailed), unnamed,
                          accountIn(UserInfo::StateRunning), noPassword, existing, controls})
        list.addUser(a);
    EXPECT_EQ(
        L"Account \"Anna A\" <a@example.com> was created on LVX (password from csv file)\r\n"
        L"Account <bert@example.com> was created on LVX (password from csv file)\r\n"
        L"Account <a@example.com> already exist on LVX\r\n"
        L"Account <a@example.com> already exist on LVX\r\n"
        L"Account \"Eve\\x0aSUMMARY\" <e\\x01ve@example.com> was created on LVX (password from "
        L"csv file)\r\n",
        list.getUsersSummaryString());
}

TEST(UsersInformationList, RepeatedAccountsCanBeRemoved) {
    UsersInformation list;
    list.addUser(account(L"anna", L"example.com", L"A"));
    list.addUser(account(L"Anna", L"example.com", L"A"));
    list.addUser(account(L"anna", L"example.com", L"A", L"other password"));
    list.addUser(account(L"anna", L"example.com", L"B"));
    // Accounts are repeated when mailbox, domain and full name are equal; the password does not
    // count and upper and lower case differ. The third account goes, as it differs from the first
    // in its password alone, while "Anna" and the one named B stay.
    list.removeDuplicity();
    std::vector<UserInfoData> users;
    list.getUsers(users);
    ASSERT_EQ(3u, users.size());
    // The first of the repeated accounts is kept, with its own password.
    EXPECT_EQ(L"pw", users[0].password);
    EXPECT_EQ(L"Anna", users[1].mailbox);
    EXPECT_EQ(L"B", users[2].fullName);
}

}  // namespace

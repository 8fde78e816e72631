#include "engine/UsersInformation.h"

#include "imap/SimpleImapClient.h"

namespace lumvo::migration {

using Guard = tiny::KMutexGuard;

UsersInformation::UsersInformation() : mutex_(new tiny::KMutex) {}

void UsersInformation::getUsers(std::vector<UserInfoData>& users) {
    Guard guard(mutex_.get());
    users.resize(users_.size());
    for (std::size_t i = 0; i < users_.size(); ++i) {
        users_[i]->getUserInfoData(users[i]);
        users[i].index = static_cast<std::uint32_t>(i);
    }
}

void UsersInformation::clearStatus(MigrationStatus& status) {
    status.accountsTotal = 0;
    status.accountsSelected = 0;
    status.accountsDone = 0;
    status.accountsFailed = 0;
    status.foldersDone = 0;
    status.foldersFailed = 0;
    status.messagesDone = 0;
    status.messagesFailed = 0;
    status.rows.clear();
}

void UsersInformation::getStatus(MigrationStatus& status) {
    Guard guard(mutex_.get());
    clearStatus(status);
    status.startTime = startTime_;
    for (const auto& account : users_) {
        const UserInfo::UserState state = account->getState();
        if (state == UserInfo::StateNotSelected) continue;
        ++status.accountsSelected;
        if (state == UserInfo::StateWaiting) continue;
        UserStatistics statistics;
        account->getUserStatistics(statistics);
        if (state == UserInfo::StateRunning) {
            ActualUserStatus row;
            row.fullName = account->getFullname();
            row.currentFolder = statistics.actualFolder;
            row.folderMessages = statistics.actualFolderMessages;
            row.folderMessagesDone = statistics.actualFolderDone;
            row.folderMessagesFailed = statistics.actualFolderErrors;
            status.rows.push_back(row);
        }
        if (state == UserInfo::StateDone) ++status.accountsDone;
        if (state == UserInfo::StateFailed) ++status.accountsFailed;
        status.foldersDone += statistics.foldersDone;
        status.foldersFailed += statistics.foldersErrors;
        status.messagesDone += statistics.messagesDone;
        status.messagesFailed += statistics.messagesErrors;
    }
    status.accountsTotal = static_cast<std::uint32_t>(users_.size());
}

boost::shared_ptr<UserInfo> UsersInformation::getNextUser(UserSnapshot& snapshot) {
    Guard guard(mutex_.get());
    for (const auto& account : users_) {
        if (account->getState() != UserInfo::StateWaiting) continue;
        account->setState(UserInfo::StateRunning);
        account->getSnapshot(snapshot);
        return account;
    }
    return boost::shared_ptr<UserInfo>();
}

bool UsersInformation::releaseUser(const boost::shared_ptr<UserInfo>& account) {
    Guard guard(mutex_.get());
    return account && account->release();
}

unsigned UsersInformation::getUsersCount() {
    Guard guard(mutex_.get());
    return static_cast<unsigned>(users_.size());
}

void UsersInformation::setPassword(unsigned index, const std::wstring& password) {
    Guard guard(mutex_.get());
    if (index < users_.size()) users_[index]->setPassword(password);
}

void UsersInformation::setMigrate(unsigned index, bool migrate) {
    Guard guard(mutex_.get());
    if (index < users_.size()) users_[index]->setMigrate(migrate);
}

void UsersInformation::setStartTime(std::time_t startTime) {
    Guard guard(mutex_.get());
    startTime_ = startTime;
}

void UsersInformation::testUserCredentials(unsigned index, const std::wstring& host, unsigned port,
                                           TestStatus& status) {
    boost::shared_ptr<UserInfo> account;
    UserSnapshot credentials;
    {
        Guard guard(mutex_.get());
        if (index >= users_.size()) return;
        account = users_[index];
        account->getSnapshot(credentials);
        account->setTestStatus(TestTesting);
    }
    storeTestStatus(status, TestTesting);
    const TestStatus result = testUserCred(host, port, credentials) ? TestPassed : TestFailed;
    account->setTestStatus(result);
    storeTestStatus(status, result);
}

void UsersInformation::setTestResult(unsigned index, TestStatus result, TestStatus& status) {
    Guard guard(mutex_.get());
    if (index >= users_.size()) return;
    users_[index]->setTestStatus(result);
    storeTestStatus(status, result);
}

bool UsersInformation::testUserCred(const std::wstring& host, unsigned port,
                                    const UserSnapshot& account) {
    SimpleImapClient client;
    SimpleImapClient::ImapClientResult result =
        client.connect(host, port, account.address, account.password, false, false);
    // Only a refused login is worth a second try: a dead or silent server
    // would only double the wait.
    if (result == SimpleImapClient::IMAP_AUTHENTICATION_FAILED)
        result = client.connect(host, port, account.mailbox, account.password, false, false);
    if (result != SimpleImapClient::IMAP_SUCCESS) return false;
    client.disconnect(true);
    return true;
}

std::wstring UsersInformation::getUsersSummaryString() {
    Guard guard(mutex_.get());
    std::wstring summary;
    for (const auto& account : users_) {
        if (account->getState() != UserInfo::StateDone) continue;
        UserSnapshot snapshot;
        account->getSnapshot(snapshot);
        summary += L"Account ";
        if (!snapshot.fullName.empty()) summary += L"\"" + logText(snapshot.fullName) + L"\" ";
        summary += L"<" + logText(snapshot.address) + L"> ";
        summary += snapshot.password.empty() || account->userAlreadyExists()
                       ? L"already exist on LVX"
                       : L"was created on LVX (password from csv file)";
        summary += L"\r\n";
    }
    return summary;
}

void UsersInformation::clear() {
    Guard guard(mutex_.get());
    users_.clear();
}

void UsersInformation::addUser(const boost::shared_ptr<UserInfo>& account) {
    Guard guard(mutex_.get());
    account->attach(mutex_);
    users_.push_back(account);
}

void UsersInformation::removeDuplicity() {
    Guard guard(mutex_.get());
    std::vector<boost::shared_ptr<UserInfo>> kept;
    for (const auto& account : users_) {
        bool repeated = false;
        for (const auto& earlier : kept) repeated = repeated || UserInfo::compare(earlier, account);
        if (!repeated) kept.push_back(account);
    }
    users_.swap(kept);
}

}  // namespace lumvo::migration

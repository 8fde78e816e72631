#include "engine/UserInfo.h"

#include "charset/TextConversions.h"

namespace lumvo::migration {

using Guard = tiny::KMutexGuard;

UserInfo::UserInfo() : mutex_(new tiny::KMutex) {}

UserInfo::UserInfo(const std::wstring& mailbox, const std::wstring& domain,
                   const std::wstring& fullName, const std::wstring& password, bool migrate)
    : mutex_(new tiny::KMutex),
      mailbox_(mailbox),
      domain_(domain),
      fullName_(fullName),
      password_(password),
      migrate_(migrate),
      state_(migrate ? StateWaiting : StateNotSelected) {}

void UserInfo::attach(const boost::shared_ptr<tiny::KMutex>& mutex) {
    mutex_ = mutex;
}

std::wstring UserInfo::getMailbox() const {
    Guard guard(mutex_.get());
    return mailbox_;
}

std::wstring UserInfo::getDomain() const {
    Guard guard(mutex_.get());
    return domain_;
}

std::wstring UserInfo::address() const {
    return mailbox_ + L"@" + domain_;
}

std::wstring UserInfo::getSmtpAddress() const {
    Guard guard(mutex_.get());
    return address();
}

std::wstring UserInfo::getFullname() const {
    Guard guard(mutex_.get());
    return fullName_;
}

std::wstring UserInfo::getPassword() const {
    Guard guard(mutex_.get());
    return password_;
}

void UserInfo::setPassword(const std::wstring& password) {
    Guard guard(mutex_.get());
    password_ = password;
}

void UserInfo::setMigrate(bool migrate) {
    Guard guard(mutex_.get());
    migrate_ = migrate;
    setState(migrate ? StateWaiting : StateNotSelected);
}

bool UserInfo::getMigrate() const {
    Guard guard(mutex_.get());
    return migrate_;
}

void UserInfo::setMailbox(const std::wstring& mailbox) {
    Guard guard(mutex_.get());
    mailbox_ = mailbox;
}

void UserInfo::setDomain(const std::wstring& domain) {
    Guard guard(mutex_.get());
    domain_ = domain;
}

void UserInfo::setFullname(const std::wstring& fullName) {
    Guard guard(mutex_.get());
    fullName_ = fullName;
}

void UserInfo::setSmtpAddress(const std::wstring& address) {
    Guard guard(mutex_.get());
    const std::wstring::size_type at = address.find(L'@');
    if (at == std::wstring::npos) {
        mailbox_ = address;
        domain_.clear();
        return;
    }
    mailbox_ = address.substr(0, at);
    domain_ = address.substr(at + 1);
}

void UserInfo::setEmailAddress(const std::wstring& address) {
    Guard guard(mutex_.get());
    emailAddress_ = address;
}

std::wstring UserInfo::getEmailaddressW() const {
    Guard guard(mutex_.get());
    return emailAddress_;
}

std::string UserInfo::getEmailaddressA() const {
    return unicodeToUtf8(getEmailaddressW());
}

UserInfo::UserState UserInfo::getState() const {
    Guard guard(mutex_.get());
    return state_;
}

bool UserInfo::allowed(UserState from, UserState to) {
    switch (from) {
        case StateNotSelected:
            return to == StateNotSelected || to == StateWaiting;
        case StateWaiting:
            return to == StateNotSelected || to == StateWaiting || to == StateRunning;
        case StateRunning:
            return to == StateRunning || to == StateFailed || to == StateDone;
        case StateFailed:
            return to == StateFailed;
        case StateDone:
            return to == StateDone;
    }
    return false;
}

bool UserInfo::setState(UserState state) {
    Guard guard(mutex_.get());
    if (!allowed(state_, state)) return false;
    state_ = state;
    return true;
}

bool UserInfo::setStateWithTest(UserState expected, UserState state) {
    Guard guard(mutex_.get());
    return state_ == expected && setState(state);
}

bool UserInfo::release() {
    Guard guard(mutex_.get());
    if (state_ != StateRunning) return false;
    state_ = StateWaiting;
    return true;
}

void UserInfo::incrementMessagesDone(std::uint32_t n) {
    Guard guard(mutex_.get());
    messagesDone_ += n;
    actualFolderDone_ += n;
}

void UserInfo::incrementMessagesErrors(std::uint32_t n) {
    Guard guard(mutex_.get());
    messagesErrors_ += n;
    actualFolderErrors_ += n;
}

void UserInfo::incrementFoldersDone(std::uint32_t n) {
    Guard guard(mutex_.get());
    foldersDone_ += n;
}

void UserInfo::incrementFoldersErrors(std::uint32_t n) {
    Guard guard(mutex_.get());
    foldersErrors_ += n;
}

void UserInfo::setFoldersCount(std::uint32_t n) {
    Guard guard(mutex_.get());
    foldersCount_ = n;
}

void UserInfo::setActualFolder(const std::wstring& name, std::uint32_t count) {
    Guard guard(mutex_.get());
    actualFolder_ = name;
    actualFolderMessages_ = count;
    actualFolderErrors_ = 0;
    actualFolderDone_ = 0;
}

void UserInfo::getUserStatistics(UserStatistics& statistics) const {
    Guard guard(mutex_.get());
    statistics.messagesDone = messagesDone_;
    statistics.messagesErrors = messagesErrors_;
    statistics.foldersCount = foldersCount_;
    statistics.foldersDone = foldersDone_;
    statistics.foldersErrors = foldersErrors_;
    statistics.actualFolder = actualFolder_;
    statistics.actualFolderMessages = actualFolderMessages_;
    statistics.actualFolderErrors = actualFolderErrors_;
    statistics.actualFolderDone = actualFolderDone_;
}

bool UserInfo::isPublicFolders() const {
    Guard guard(mutex_.get());
    return publicFolders_;
}

void UserInfo::setIsPublicFolder() {
    Guard guard(mutex_.get());
    publicFolders_ = true;
}

bool UserInfo::userAlreadyExists() const {
    Guard guard(mutex_.get());
    return userAlreadyExists_;
}

void UserInfo::setUserAlreadyExist() {
    Guard guard(mutex_.get());
    userAlreadyExists_ = true;
}

TestStatus UserInfo::getTestStatus() const {
    Guard guard(mutex_.get());
    return testStatus_;
}

void UserInfo::setTestStatus(TestStatus status) {
    Guard guard(mutex_.get());
    testStatus_ = status;
}

void UserInfo::getUserInfoData(UserInfoData& data) const {
    Guard guard(mutex_.get());
    data.mailbox = mailbox_;
    data.domain = domain_;
    data.address = address();
    data.fullName = fullName_;
    data.password = password_;
    data.migrate = migrate_;
}

void UserInfo::getSnapshot(UserSnapshot& snapshot) const {
    Guard guard(mutex_.get());
    snapshot.mailbox = mailbox_;
    snapshot.domain = domain_;
    snapshot.address = address();
    snapshot.password = password_;
    snapshot.fullName = fullName_;
    snapshot.publicFolders = publicFolders_;
    snapshot.migrate = migrate_;
}

bool UserInfo::operator==(const UserInfo& other) const {
    UserSnapshot mine, theirs;
    getSnapshot(mine);
    other.getSnapshot(theirs);
    return mine.domain == theirs.domain && mine.fullName == theirs.fullName &&
           mine.mailbox == theirs.mailbox;
}

bool UserInfo::compare(const boost::shared_ptr<UserInfo>& a, const boost::shared_ptr<UserInfo>& b) {
    return a && b && *a == *b;
}

}  // namespace lumvo::migration

/*
 * Holds one account: its texts packed one after another in a single string, its state, and its
 * progress counters. Public methods take mutex_ and then work through text, setText, address and
 * allowed, which take no lock themselves. setMigrate and setStateWithTest call setState with the
 * lock already held, so the mutex must let its owner lock it again. State moves pass through the
 * table in allowed, except for release, which hands a running account back.
 */
#include "engine/UserInfo.h"

#include "charset/TextConversions.h"

namespace lumvo::migration {

using Guard = tiny::KMutexGuard;

namespace {

// The packed form of a text: each character as a number of 7-bit groups,
// lowest first, the high bit set on every group but the last (ASCII takes a
// byte); before the characters, their byte count in the same form. Any
// 32-bit character value comes back as it went in.
void putNumber(std::string& out, std::uint32_t n) {
    // For 300 the low group is 0x2C, written as 0xAC because more follows, and then 300 >> 7 = 2
    // is written as 0x02.
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

std::uint32_t getNumber(const std::string& in, std::size_t& pos) {
    std::uint32_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        // The cast to unsigned keeps bytes from 0x80 up from turning negative. The loop ends only
        // at a byte with a clear high bit, so pos must stand at the start of a number that
        // putNumber wrote; it is left just behind that number.
        const auto byte = static_cast<unsigned char>(in[pos++]);
        n |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return n;
    }
}

// Where text number `which` begins (at its byte count) in `packed`.
std::size_t textStart(const std::string& packed, int which) {
    // Skips whole texts by their byte counts without decoding characters. With "ab" and "c" packed
    // as 02 61 62 01 63, text 1 starts at 0 + 1 + 2 = 3.
    std::size_t pos = 0;
    for (int i = 0; i < which; ++i) {
        const std::uint32_t bytes = getNumber(packed, pos);
        pos += bytes;
    }
    return pos;
}

}  // namespace

// Each zero byte is the byte count of an empty text, so every slot exists from the start and
// textStart can walk over it.
UserInfo::UserInfo() : mutex_(new tiny::KMutex), texts_(TextCount, '\0') {}

UserInfo::UserInfo(const std::wstring& mailbox, const std::wstring& domain,
                   const std::wstring& fullName, const std::wstring& password, bool migrate)
    : mutex_(new tiny::KMutex),
      texts_(TextCount, '\0'),
      migrate_(migrate),
      state_(migrate ? StateWaiting : StateNotSelected) {
    // No lock is needed, as no other thread can know the object yet. Each setText relies on the
    // zero bytes laid down above.
    setText(MailboxText, mailbox);
    setText(DomainText, domain);
    setText(FullNameText, fullName);
    setText(PasswordText, password);
}

// The caller holds mutex_. The stored count is in bytes, not characters: a single 0xE9 is packed
// as E9 01 with count 2, so the loop runs to an end position instead of counting characters.
std::wstring UserInfo::text(Text which) const {
    std::size_t pos = textStart(texts_, which);
    const std::uint32_t bytes = getNumber(texts_, pos);
    const std::size_t end = pos + bytes;
    std::wstring value;
    while (pos < end) value += static_cast<wchar_t>(getNumber(texts_, pos));
    return value;
}

void UserInfo::setText(Text which, const std::wstring& value) {
    std::string characters;
    for (const wchar_t c : value) putNumber(characters, static_cast<std::uint32_t>(c));
    std::string packed;
    putNumber(packed, static_cast<std::uint32_t>(characters.size()));
    packed += characters;
    // The replaced range covers the old byte count as well as the old characters. For "abc"
    // starting at 5, pos is 6 after the count and 6 + 3 - 5 = 4 bytes go. Later texts may shift,
    // which does no harm because positions are worked out afresh on each access.
    const std::size_t start = textStart(texts_, which);
    std::size_t pos = start;
    const std::uint32_t bytes = getNumber(texts_, pos);
    texts_.replace(start, pos + bytes - start, packed);
}

// Swaps the mutex without locking, so it has to happen before other threads use the object: a
// holder of the old mutex would not keep out a thread taking the new one.
void UserInfo::attach(const boost::shared_ptr<tiny::KMutex>& mutex) {
    mutex_ = mutex;
}

std::wstring UserInfo::getMailbox() const {
    Guard guard(mutex_.get());
    return text(MailboxText);
}

std::wstring UserInfo::getDomain() const {
    Guard guard(mutex_.get());
    return text(DomainText);
}

// Takes no lock; the caller holds it across both reads, so that mailbox and domain belong
// together.
std::wstring UserInfo::address() const {
    return text(MailboxText) + L"@" + text(DomainText);
}

std::wstring UserInfo::getSmtpAddress() const {
    Guard guard(mutex_.get());
    return address();
}

std::wstring UserInfo::getFullname() const {
    Guard guard(mutex_.get());
    return text(FullNameText);
}

std::wstring UserInfo::getPassword() const {
    Guard guard(mutex_.get());
    return text(PasswordText);
}

void UserInfo::setPassword(const std::wstring& password) {
    Guard guard(mutex_.get());
    setText(PasswordText, password);
}

void UserInfo::setMigrate(bool migrate) {
    Guard guard(mutex_.get());
    migrate_ = migrate;
    // For a running, failed or done account the table refuses both targets, so migrate_ changes
    // while state_ stays.
    setState(migrate ? StateWaiting : StateNotSelected);
}

bool UserInfo::getMigrate() const {
    Guard guard(mutex_.get());
    return migrate_;
}

void UserInfo::setMailbox(const std::wstring& mailbox) {
    Guard guard(mutex_.get());
    setText(MailboxText, mailbox);
}

void UserInfo::setDomain(const std::wstring& domain) {
    Guard guard(mutex_.get());
    setText(DomainText, domain);
}

void UserInfo::setFullname(const std::wstring& fullName) {
    Guard guard(mutex_.get());
    setText(FullNameText, fullName);
}

void UserInfo::setSmtpAddress(const std::wstring& address) {
    Guard guard(mutex_.get());
    // The first @ splits the address: "a@b@c" gives mailbox "a" and domain "b@c". Without one the
    // whole text becomes the mailbox and the old domain is cleared, so that it cannot be joined to
    // the new mailbox.
    const std::wstring::size_type at = address.find(L'@');
    if (at == std::wstring::npos) {
        setText(MailboxText, address);
        setText(DomainText, std::wstring());
        return;
    }
    setText(MailboxText, address.substr(0, at));
    setText(DomainText, address.substr(at + 1));
}

void UserInfo::setEmailAddress(const std::wstring& address) {
    Guard guard(mutex_.get());
    setText(EmailText, address);
}

std::wstring UserInfo::getEmailaddressW() const {
    Guard guard(mutex_.get());
    return text(EmailText);
}

std::string UserInfo::getEmailaddressA() const {
    return unicodeToUtf8(getEmailaddressW());
}

UserInfo::UserState UserInfo::getState() const {
    Guard guard(mutex_.get());
    return state_;
}

// Staying in the same state is accepted everywhere. Failed and done are final, and an account
// reaches them only from running, so a waiting one cannot skip ahead.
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

// Test and change happen under one lock. If two threads both ask for waiting to running, the first
// succeeds and the second finds running instead of waiting and gets false.
bool UserInfo::setStateWithTest(UserState expected, UserState state) {
    Guard guard(mutex_.get());
    return state_ == expected && setState(state);
}

bool UserInfo::release() {
    Guard guard(mutex_.get());
    if (state_ != StateRunning) return false;
    // Written directly because allowed refuses running to waiting; through setState the account
    // would stay running.
    state_ = StateWaiting;
    return true;
}

// Counts twice, for the account and for the current folder; setActualFolder later resets only the
// folder's share.
void UserInfo::incrementMessagesDone(std::uint32_t n) {
    Guard guard(mutex_.get());
    statistics_.messagesDone += n;
    statistics_.actualFolderDone += n;
}

void UserInfo::incrementMessagesErrors(std::uint32_t n) {
    Guard guard(mutex_.get());
    statistics_.messagesErrors += n;
    statistics_.actualFolderErrors += n;
}

void UserInfo::incrementFoldersDone(std::uint32_t n) {
    Guard guard(mutex_.get());
    statistics_.foldersDone += n;
}

void UserInfo::incrementFoldersErrors(std::uint32_t n) {
    Guard guard(mutex_.get());
    statistics_.foldersErrors += n;
}

void UserInfo::setFoldersCount(std::uint32_t n) {
    Guard guard(mutex_.get());
    statistics_.foldersCount = n;
}

// Name, size and zeroed counters change under one lock, so a reader of the statistics never sees
// the new folder with the old one's counts. The account totals are kept.
void UserInfo::setActualFolder(const std::wstring& name, std::uint32_t count) {
    Guard guard(mutex_.get());
    statistics_.actualFolder = name;
    statistics_.actualFolderMessages = count;
    statistics_.actualFolderErrors = 0;
    statistics_.actualFolderDone = 0;
}

void UserInfo::getUserStatistics(UserStatistics& statistics) const {
    Guard guard(mutex_.get());
    statistics = statistics_;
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
    data.mailbox = text(MailboxText);
    data.domain = text(DomainText);
    // Joined from the copies just made, which saves unpacking both texts again.
    data.address = data.mailbox + L"@" + data.domain;
    data.fullName = text(FullNameText);
    data.password = text(PasswordText);
    data.migrate = migrate_;
}

void UserInfo::getSnapshot(UserSnapshot& snapshot) const {
    // One lock spans all the fields, so the snapshot shows a single moment, which separate getter
    // calls could not promise.
    Guard guard(mutex_.get());
    snapshot.mailbox = text(MailboxText);
    snapshot.domain = text(DomainText);
    snapshot.address = snapshot.mailbox + L"@" + snapshot.domain;
    snapshot.password = text(PasswordText);
    snapshot.fullName = text(FullNameText);
    snapshot.publicFolders = publicFolders_;
    snapshot.migrate = migrate_;
}

bool UserInfo::operator==(const UserInfo& other) const {
    // The snapshots are taken one after the other, so the two locks are not held together and two
    // opposite comparisons cannot block each other. Password, state and counters play no part in
    // equality.
    UserSnapshot mine, theirs;
    getSnapshot(mine);
    other.getSnapshot(theirs);
    return mine.domain == theirs.domain && mine.fullName == theirs.fullName &&
           mine.mailbox == theirs.mailbox;
}

bool UserInfo::compare(const boost::shared_ptr<UserInfo>& a, const boost::shared_ptr<UserInfo>& b) {
    // A null pointer equals nothing, not even another null.
    return a && b && *a == *b;
}

}  // namespace lumvo::migration

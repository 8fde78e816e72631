// One account of the account list: its address, credentials, selection,
// migration state and counters.
//
// Every field is read and written under the account's mutex, which is the
// list's mutex once the account is in a list (UsersInformation::addUser
// attaches it), so the GUI's status copy never meets a string half written
// by a worker. The mutex is recursive: the list's own operations call these
// while holding it.
//
// The account's texts are kept packed in one byte string (about a byte a
// character for Latin text instead of a wide string's four and its own
// allocation each), so that a list of a million accounts stays within a
// few hundred MiB; the getters unpack a copy.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/KMutex.h"
#include "engine/IMigrator.h"

namespace lumvo::migration {

// An account's counters, and the copy of them getUserStatistics gives.
struct UserStatistics {
    std::uint32_t messagesDone = 0;
    std::uint32_t messagesErrors = 0;
    std::uint32_t foldersCount = 0;
    std::uint32_t foldersDone = 0;
    std::uint32_t foldersErrors = 0;
    std::wstring actualFolder;
    std::uint32_t actualFolderMessages = 0;
    std::uint32_t actualFolderErrors = 0;
    std::uint32_t actualFolderDone = 0;
};

// What a worker or the account tester needs of an account, copied at once
// under the mutex, so it can be used without holding it.
struct UserSnapshot {
    std::wstring mailbox;
    std::wstring domain;
    std::wstring address;  // mailbox@domain
    std::wstring password;
    std::wstring fullName;
    bool publicFolders = false;
    bool migrate = false;
};

class UserInfo {
public:
    enum UserState : std::uint32_t {
        StateNotSelected = 0,
        StateWaiting = 1,
        StateRunning = 2,
        StateFailed = 3,
        StateDone = 4,
    };

    UserInfo();
    UserInfo(const std::wstring& mailbox, const std::wstring& domain, const std::wstring& fullName,
             const std::wstring& password, bool migrate);
    virtual ~UserInfo() = default;
    UserInfo(const UserInfo&) = delete;
    UserInfo& operator=(const UserInfo&) = delete;

    virtual std::wstring getMailbox() const;
    virtual std::wstring getDomain() const;
    // Mailbox, "@" and domain: an account without a domain reads "mailbox@".
    virtual std::wstring getSmtpAddress() const;
    virtual std::wstring getFullname() const;
    virtual std::wstring getPassword() const;
    virtual void setPassword(const std::wstring& password);
    // Stores the flag, then asks for state 1 (true) or 0 (false) under
    // setState's rules, so only a waiting or not-selected account follows it.
    virtual void setMigrate(bool migrate);
    virtual bool getMigrate() const;

    void setMailbox(const std::wstring& mailbox);
    void setDomain(const std::wstring& domain);
    void setFullname(const std::wstring& fullName);
    // Splits at the first "@"; without one, all of it is the mailbox and the
    // domain is empty.
    void setSmtpAddress(const std::wstring& address);
    // A text of its own, apart from mailbox and domain; getEmailaddressA
    // gives it in UTF-8.
    void setEmailAddress(const std::wstring& address);
    std::wstring getEmailaddressW() const;
    std::string getEmailaddressA() const;

    UserState getState() const;
    // Allows 0->0/1, 1->0/1/2, 2->2/3/4, 3->3 and 4->4; false, changing
    // nothing, for anything else.
    bool setState(UserState state);
    // setState only while the state is `expected`.
    bool setStateWithTest(UserState expected, UserState state);
    // The one way back from running to waiting, for an account a worker
    // took but gave up before copying anything; false when not running.
    bool release();

    // The two message counts go to the account and to its current folder.
    void incrementMessagesDone(std::uint32_t n);
    void incrementMessagesErrors(std::uint32_t n);
    void incrementFoldersDone(std::uint32_t n);
    void incrementFoldersErrors(std::uint32_t n);
    void setFoldersCount(std::uint32_t n);
    // A new current folder of `count` messages, none of them done or failed
    // yet.
    void setActualFolder(const std::wstring& name, std::uint32_t count);
    void getUserStatistics(UserStatistics& statistics) const;

    bool isPublicFolders() const;
    void setIsPublicFolder();
    bool userAlreadyExists() const;
    void setUserAlreadyExist();
    TestStatus getTestStatus() const;
    void setTestStatus(TestStatus status);

    // All but the index, which is the list's to set.
    void getUserInfoData(UserInfoData& data) const;
    void getSnapshot(UserSnapshot& snapshot) const;

    // Domain, full name and mailbox, compared exactly; compare is false when
    // either pointer is empty.
    bool operator==(const UserInfo& other) const;
    static bool compare(const boost::shared_ptr<UserInfo>& a, const boost::shared_ptr<UserInfo>& b);

    // Makes `mutex` (the list's) guard this account from now on.
    void attach(const boost::shared_ptr<tiny::KMutex>& mutex);

private:
    enum Text { MailboxText, DomainText, FullNameText, PasswordText, EmailText, TextCount };

    static bool allowed(UserState from, UserState to);
    std::wstring text(Text which) const;
    void setText(Text which, const std::wstring& value);
    std::wstring address() const;

    boost::shared_ptr<tiny::KMutex> mutex_;
    std::string texts_;  // the Text fields in order, each its byte length and its characters
    bool migrate_ = true;
    UserState state_ = StateWaiting;
    UserStatistics statistics_;
    bool publicFolders_ = false;
    bool userAlreadyExists_ = false;
    TestStatus testStatus_ = TestNotTested;
};

}  // namespace lumvo::migration

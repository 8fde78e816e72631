// The account list: every account of the account file in file order, shared
// by the GUI's calls, the migration workers, the waiter and the account
// tester. An account's position is its index in every IMigrator call; an
// index at or past the end is ignored.
//
// One recursive list mutex guards the list and, through UserInfo, every
// field of every account; each operation here holds it for its whole
// length, except testUserCredentials, which copies the credentials under it
// and tries the login without it (a login waits up to the IMAP client's
// reply time-out, and the GUI must not wait with it). Nothing here calls
// back into the wizard.
#pragma once

#include <boost/shared_ptr.hpp>
#include <ctime>
#include <string>
#include <vector>

#include "core/KMutex.h"
#include "engine/IMigrator.h"
#include "engine/Logger.h"
#include "engine/UserInfo.h"

namespace lumvo::utils {
class KStream;
}

namespace lumvo::migration {

// The longest account line, without its line end, that the format allows.
constexpr std::size_t kMaxAccountLineBytes = 511;

class UsersInformation {
public:
    UsersInformation();
    UsersInformation(const UsersInformation&) = delete;
    UsersInformation& operator=(const UsersInformation&) = delete;

    // Empties the list and reads the account file, a regular file only (a
    // FIFO, a device or a folder is refused unread): UTF-8 (a byte-order
    // mark only at the start of the first line), one account a line of at
    // most kMaxAccountLineBytes bytes without its line end (LF, CR LF or CR
    // alone), fields cut at every run of "," ";", empty fields dropped, no
    // quoting: address ("*" first marks the public-folder manager), password
    // (required; a line without one is dropped silently), full name. A
    // longer line, one holding a NUL byte or another control character (tabs
    // are text), one that is not valid UTF-8 and one whose address has no
    // domain are refused whole; a later line for an address already loaded
    // (ASCII case ignored) is loaded not selected; a line of more than three
    // fields loads but is reported. Report lines name line numbers only,
    // never a line's content. True when the file was opened and is a
    // regular file; a file that cannot be opened is logged to the debug log
    // only. A null logger logs on the global log manager.
    bool loadUsers(const std::wstring& path, boost::shared_ptr<Logger> logger);
    // Fills `account` (made when empty) from the fields of one line:
    // address ("*" first marks the public-folder manager), password, full
    // name. False when the line has no password; what it has is set all the
    // same.
    static bool parseUserRecord(boost::shared_ptr<UserInfo>& account, const std::wstring& line);

    // Every account's record, its index its position.
    void getUsers(std::vector<UserInfoData>& users);
    // What the last loadUsers refused and left unselected, and whether the
    // file was not a regular one.
    void getAccountFileCounts(AccountFileCounts& counts);
    // The run's figures: all accounts, the selected ones (any state but not
    // selected), the done and the failed ones; the folder and message
    // counters summed over running, failed and done accounts; one row a
    // running account, in list order; the start time, 0 until a run sets it.
    // Leaves spareCounter as it is.
    void getStatus(MigrationStatus& status);
    // Zeroes the counters and empties the rows; the start time and
    // spareCounter stay.
    static void clearStatus(MigrationStatus& status);
    // Marks the first waiting account running and returns it with a
    // snapshot of it; an empty pointer when none waits.
    boost::shared_ptr<UserInfo> getNextUser(UserSnapshot& snapshot);
    // Puts a running account back to waiting (UserInfo::release); false for
    // an empty pointer or an account not running.
    bool releaseUser(const boost::shared_ptr<UserInfo>& account);
    unsigned getUsersCount();
    void setPassword(unsigned index, const std::wstring& password);
    // UserInfo::setMigrate of the account at `index`.
    void setMigrate(unsigned index, bool migrate);
    void setStartTime(std::time_t startTime);

    // Tests the login of the account at `index` with testUserCred; the
    // account's test status and `status` become testing, then passed or
    // failed. `status` is written with an atomic store (storeTestStatus),
    // since the account page reads it meanwhile.
    void testUserCredentials(unsigned index, const std::wstring& host, unsigned port,
                             TestStatus& status);
    // Logs in to the source as the account (port 0: the client's default),
    // then, only when that login was refused, under the mailbox alone, and
    // logs out again; true when a login succeeded.
    static bool testUserCred(const std::wstring& host, unsigned port, const UserSnapshot& account);
    // Records a test's result without a login (the source cannot be reached).
    void setTestResult(unsigned index, TestStatus result, TestStatus& status);

    // One line a done account, in list order: its full name when it has
    // one, its address, and whether it was created on the target (with the
    // file's password) or already existed there (or had no password).
    std::wstring getUsersSummaryString();

    void clear();
    // Makes the list's mutex the account's (UserInfo::attach) and appends it.
    void addUser(const boost::shared_ptr<UserInfo>& account);
    // Drops each account equal (UserInfo::operator==) to an earlier one.
    void removeDuplicity();

private:
    void readAccounts(utils::KStream& file, Logger& logger);

    boost::shared_ptr<tiny::KMutex> mutex_;
    std::vector<boost::shared_ptr<UserInfo>> users_;
    AccountFileCounts fileCounts_;
    std::time_t startTime_ = 0;
};

// Removes a leading "*" and says whether there was one.
bool isPublicFoldersManager(std::wstring& address);

namespace detail {
// Removes the UTF-8 byte-order mark from the start of `line`.
void stripBom(std::string& line);
// The account file's fields of one line, empty ones dropped.
std::vector<std::wstring> splitAccountFields(const std::wstring& line);
}  // namespace detail

}  // namespace lumvo::migration

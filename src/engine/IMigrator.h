// The engine's face toward the wizard: the records that cross it, the
// interface the wizard drives (IMigrator) and the one the engine reports back
// through (ICallbacks). Texts cross as wide strings of 32-bit characters.
//
// Every IMigrator call reports failure only through its result; no exception
// leaves it. Per-account calls with an index at or past the end do nothing.
// The caller owns every vector and record it passes; startUserTest keeps the
// callbacks and the status vector for the whole test, start keeps the
// callbacks for the whole run, so both must outlive what they serve.
//
// ICallbacks: started() once when a run or an account test begins (during a
// run on the thread that called start, before stopped can arrive);
// statusChanged() after an account's state or counters changed; stopped()
// once at the end, aborted when a stop request cut the run or test short.
// They arrive on engine threads (except a run's started); the implementer
// guards its own state.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace lumvo::migration {

// Handed from the wizard to IMigrator::init, which copies all eight.
struct Configuration {
    std::wstring sourceServer;     // host, optionally ":" and a port
    std::wstring reservedSetting;  // nothing sets or reads it
    std::wstring targetHost;       // the administration client's host, as typed
    std::wstring adminUser;
    std::wstring adminPassword;
    std::wstring reportPath;  // the log folder + "/report.txt"
    std::wstring debugPath;   // the log folder + "/debug.log"
    std::wstring logFolder;
};

// One account's login test on the source server.
enum TestStatus : std::uint32_t {
    TestNotTested = 0,
    TestTesting = 1,
    TestPassed = 2,
    TestFailed = 3,
};

// The account tester writes an entry of the caller's status vector while the
// account page may read it: both sides go through these 32-bit atomic
// accesses.
inline void storeTestStatus(TestStatus& entry, TestStatus value) {
    __atomic_store_n(&entry, value, __ATOMIC_RELEASE);
}
inline TestStatus loadTestStatus(const TestStatus& entry) {
    return __atomic_load_n(&entry, __ATOMIC_ACQUIRE);
}

// One account as handed to the wizard.
struct UserInfoData {
    std::uint32_t index = 0;  // position in the account list
    std::wstring mailbox;     // before the at sign
    std::wstring domain;      // after the at sign
    std::wstring address;     // mailbox@domain
    std::wstring fullName;
    std::wstring password;
    bool migrate = false;
};

// What the last loadUsers made of the account file, beyond the accounts
// getUsers lists: for the account page to say what it could not list. A
// repeated account is listed, with migrate false (the only accounts a fresh
// file lists unselected).
struct AccountFileCounts {
    bool notRegularFile = false;         // a FIFO, a device or a folder: refused unread
    std::uint32_t linesSkipped = 0;      // lines refused, each named in the logs
    std::uint32_t accountsRepeated = 0;  // accounts loaded not selected, each named in the logs
};

// One account being copied.
struct ActualUserStatus {
    std::wstring fullName;
    std::wstring currentFolder;
    std::uint32_t folderMessages = 0;
    std::uint32_t folderMessagesDone = 0;
    std::uint32_t folderMessagesFailed = 0;
    std::uint32_t spareCounter = 0;
};

// Bits of MigrationStatus::spareCounter, set at a run's end: what the wizard
// cannot learn from the counters.
enum RunProblem : std::uint32_t {
    RunMasterPasswordNotRestored = 1u << 0,  // back-end mode and access list left changed
    RunCachesNotRestored = 1u << 1,
    RunSecurityNotRestored = 1u << 2,
    RunStatusNotStored = 1u << 3,  // the migration status string is not on the target
    RunNoWorkerStarted = 1u << 4,  // nothing was copied: a failed start
    // The target still held an earlier run's back-end access, open to every
    // address; it was put back as found.
    RunTargetLeftPrepared = 1u << 5,
    RunLogsIncomplete = 1u << 6,      // the report or the debug log missed lines
    RunFingerprintNotKept = 1u << 7,  // the target's fingerprint is not in the known-hosts file
};
constexpr std::uint32_t RunNotRestored =
    RunMasterPasswordNotRestored | RunCachesNotRestored | RunSecurityNotRestored;

// The run's counters and the progress of the accounts being copied.
struct MigrationStatus {
    std::time_t startTime = 0;
    std::uint32_t accountsTotal = 0;
    std::uint32_t accountsSelected = 0;  // any state but not selected
    std::uint32_t accountsDone = 0;
    std::uint32_t accountsFailed = 0;
    std::uint32_t foldersDone = 0;  // sums over running, failed and done accounts
    std::uint32_t foldersFailed = 0;
    std::uint32_t messagesDone = 0;
    std::uint32_t messagesFailed = 0;
    std::uint32_t spareCounter = 0;      // RunProblem bits
    std::vector<ActualUserStatus> rows;  // running accounts, in list order
};

class ICallbacks {
public:
    virtual ~ICallbacks() = default;
    virtual void started() = 0;
    virtual void statusChanged() = 0;
    virtual void stopped(bool aborted) = 0;
};

class IMigrator {
public:
    virtual ~IMigrator() = default;
    virtual bool init(Configuration& configuration) = 0;
    virtual bool loadUsers(const std::wstring& path) = 0;
    virtual bool startUserTest(ICallbacks* callbacks, std::vector<TestStatus>& statuses) = 0;
    virtual bool stopUserTest() = 0;
    virtual void getUsers(std::vector<UserInfoData>& users) = 0;
    virtual void getAccountFileCounts(AccountFileCounts& counts) = 0;
    virtual bool start(ICallbacks* callbacks) = 0;
    virtual void getStatus(MigrationStatus& status) = 0;
    virtual bool stop() = 0;
    virtual void setPassword(unsigned index, const std::wstring& password) = 0;
    virtual void setMigrate(unsigned index, bool migrate) = 0;
};

}  // namespace lumvo::migration

// The account tester against a real source and against one that never
// greets: results per account, the order of the callbacks, stop requests,
// and a GUI that never waits for a login.
#include "engine/ImapUserTesterThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "EngineTestSupport.h"
#include "charset/TextConversions.h"
#include "support/Dovecot.h"
#include "support/ScriptedPeer.h"

using lumvo::migration::ImapUserTesterThread;
using lumvo::migration::TestStatus;
using lumvo::migration::ThreadRunner;
using lumvo::migration::UserInfo;
using lumvo::migration::UsersInformation;
using lumvo::migration::utf8ToUnicode;
using lumvo::testsupport::Dovecot;
using lumvo::testsupport::DovecotOptions;
using lumvo::testsupport::PeerConnection;
using lumvo::testsupport::ScriptedPeer;
using Clock = std::chrono::steady_clock;

namespace {

// Records the callbacks in order; may ask the tester to stop at the n-th
// statusChanged.
class Recorder : public lumvo::migration::ICallbacks {
public:
    void started() override { add("started"); }
    void statusChanged() override {
        add("statusChanged");
        // Counting starts at 1, so stopAt = 1 asks for the stop inside the first statusChanged,
        // and the default 0 never matches. Only this callback touches changes_, which is why it is
        // not under mutex_.
        if (++changes_ == stopAt && tester) tester->setTerminated(true);
    }
    // The event is added before done_ is set, so whoever waitStopped lets go finds the final event
    // already in the list. add() has released mutex_ by the time it is locked here; a std::mutex
    // must not be locked twice by one thread.
    void stopped(bool aborted) override {
        add(aborted ? "stopped(aborted)" : "stopped");
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        ended_.notify_all();
    }

    // Returns done_ as it stands when the wait ends. A stop that came earlier is therefore not
    // missed, and a limit of zero makes this a mere poll.
    bool waitStopped(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return ended_.wait_for(lock, limit, [this] { return done_; });
    }
    // Hands out a copy made under the lock, so the caller can compare it while callbacks may still
    // arrive.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    // Both must be set before the tester starts, since callbacks can come from then on.
    int stopAt = 0;
    ImapUserTesterThread* tester = nullptr;

private:
    // Takes mutex_ itself, so it must not be called with the lock held.
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::string> events_;
    // Neither this nor changes_ is ever reset: a recorder serves one run only.
    bool done_ = false;
    int changes_ = 0;
};

// expectedEvents(2, "stopped") gives started, statusChanged, statusChanged, stopped: one change
// per tested account between the two ends.
std::vector<std::string> expectedEvents(int changes, const std::string& last) {
    std::vector<std::string> events{"started"};
    events.insert(events.end(), changes, "statusChanged");
    events.push_back(last);
    return events;
}

class AccountTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lumvo::testsupport::loadIconvLibrary()); }

    // The order of the calls counts: the nth account added has its result at the nth place of the
    // statuses.
    void addAccount(const std::string& address, const std::string& password) {
        boost::shared_ptr<UserInfo> account(new UserInfo);
        account->setSmtpAddress(utf8ToUnicode(address));
        account->setPassword(utf8ToUnicode(password));
        accounts_.addUser(account);
    }

    // Runs a whole test on `server` and returns the results.
    std::vector<TestStatus> run(const std::string& server, Recorder& recorder) {
        // The tester fills this vector in place, one entry per account. Accounts it never reaches
        // keep TestNotTested, which the stop test relies on.
        std::vector<TestStatus> statuses(accounts_.getUsersCount(),
                                         lumvo::migration::TestNotTested);
        ImapUserTesterThread tester(accounts_, &recorder, utf8ToUnicode(server), statuses);
        // Set before the start, or an early statusChanged would find a null tester and drop the
        // stop request.
        recorder.tester = &tester;
        EXPECT_TRUE(tester.guardedStart(ThreadRunner<ImapUserTesterThread>::startPoint));
        EXPECT_TRUE(recorder.waitStopped(std::chrono::seconds(60)));
        // stopped() is only the last callback, not the end of the thread. The tester and the
        // statuses are locals here, so the thread must have ended before they are returned or
        // destroyed.
        tester.waitForThreadClose();
        return statuses;
    }

    UsersInformation accounts_;
};

const TestStatus kPassed = lumvo::migration::TestPassed;
const TestStatus kFailed = lumvo::migration::TestFailed;
const TestStatus kNotTested = lumvo::migration::TestNotTested;

TEST_F(AccountTest, EachAccountPassesUnderItsAddressOrItsMailbox) {
    DovecotOptions options;
    // One user is known by the bare mailbox, the other by the whole address, so the two passing
    // accounts need different login names.
    options.users = {{"anna", "Pw-anna"}, {"bert@example.com", "Pw-bert"}};
    Dovecot dovecot(options);
    ASSERT_TRUE(dovecot.running());
    addAccount("anna@example.com", "Pw-anna");  // the address is refused, the mailbox accepted
    addAccount("bert@example.com", "Pw-bert");
    addAccount("anna@example.com", "wrong");  // both refused

    Recorder recorder;
    const auto statuses = run(dovecot.address() + ":" + std::to_string(dovecot.port()), recorder);
    // The first and third account share an address and still differ in result: results belong to
    // the entry, not to the address.
    EXPECT_EQ((std::vector<TestStatus>{kPassed, kPassed, kFailed}), statuses);
    EXPECT_EQ(expectedEvents(3, "stopped"), recorder.events());
}

TEST_F(AccountTest, AServerTextWithoutAPortTestsPort143) {
    DovecotOptions options;
    options.port = 143;
    options.users = {{"anna@example.com", "Pw-anna"}};
    Dovecot dovecot(options);
    ASSERT_TRUE(dovecot.running());
    addAccount("anna@example.com", "Pw-anna");
    Recorder recorder;
    // The server text carries no ":port" here, unlike in the other tests, so a pass shows that 143
    // was filled in.
    EXPECT_EQ(std::vector<TestStatus>{kPassed}, run(dovecot.address(), recorder));
}

TEST_F(AccountTest, StopsAndEmptyLists) {
    DovecotOptions options;
    options.users = {{"anna@example.com", "Pw-anna"}};
    Dovecot dovecot(options);
    ASSERT_TRUE(dovecot.running());
    const std::string server = dovecot.address() + ":" + std::to_string(dovecot.port());

    // Without accounts the run still reports its start and its end, and that end does not count as
    // aborted.
    Recorder empty;
    EXPECT_TRUE(run(server, empty).empty());
    EXPECT_EQ(expectedEvents(0, "stopped"), empty.events());

    for (int i = 0; i < 3; ++i) addAccount("anna@example.com", "Pw-anna");
    // The request comes from inside the callback, when that account's result is already stored.
    // With stopAt 1 the first account keeps its pass and two stay untested, hence "aborted". With
    // stopAt 3 nothing is left to skip, so the run ends as a normal one.
    struct Case {
        const char* name;
        int stopAt;
        std::vector<TestStatus> statuses;
        std::vector<std::string> events;
    } const cases[] = {
        {"a stop during the first account",
         1,
         {kPassed, kNotTested, kNotTested},
         expectedEvents(1, "stopped(aborted)")},
        {"a stop during the last account",
         3,
         {kPassed, kPassed, kPassed},
         expectedEvents(3, "stopped")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.stopAt = c.stopAt;
        EXPECT_EQ(c.statuses, run(server, recorder));
        EXPECT_EQ(c.events, recorder.events());
    }
}

TEST_F(AccountTest, AnInvalidPortFailsEveryAccountWithoutAConnection) {
    addAccount("anna", "Pw-anna");
    addAccount("bert", "Pw-bert");
    Recorder recorder;
    const auto begin = Clock::now();
    // 99999 is above 65535, the highest TCP port. Each account still gets its own failure and its
    // own statusChanged.
    EXPECT_EQ((std::vector<TestStatus>{kFailed, kFailed}), run("127.0.0.1:99999", recorder));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(expectedEvents(2, "stopped"), recorder.events());
}

TEST_F(AccountTest, ASilentSourceNeitherBlocksTheGuiNorDoublesTheWait) {
    constexpr auto kSilence = std::chrono::seconds(2);
    // The peer takes the connection, sends nothing for two seconds and then closes, so each login
    // attempt costs about kSilence.
    ScriptedPeer peer([kSilence](PeerConnection& connection) {
        std::this_thread::sleep_for(kSilence);
        connection.close();
    });
    addAccount("anna@example.com", "Pw-anna");
    addAccount("bert@example.com", "Pw-bert");

    Recorder recorder;
    std::vector<TestStatus> statuses(2, kNotTested);
    ImapUserTesterThread tester(accounts_, &recorder,
                                utf8ToUnicode(peer.address() + ":" + std::to_string(peer.port())),
                                statuses);
    const auto begin = Clock::now();
    ASSERT_TRUE(tester.guardedStart(ThreadRunner<ImapUserTesterThread>::startPoint));
    auto slowest = Clock::duration::zero();
    std::vector<lumvo::migration::UserInfoData> users;
    lumvo::migration::MigrationStatus status;
    // The zero limit keeps this loop from blocking: it plays the GUI, reading and changing
    // accounts while the logins hang.
    while (!recorder.waitStopped(std::chrono::seconds(0))) {
        const auto call = Clock::now();
        accounts_.getUsers(users);
        // Switched off and on again, and the password below is the one already set, so the calls
        // write to the accounts without changing what is tested.
        accounts_.setMigrate(1, false);
        accounts_.setMigrate(1, true);
        accounts_.setPassword(0, L"Pw-anna");
        accounts_.getStatus(status);
        // Times the whole round of five calls, not a single one. A call that had to wait for a
        // login to end would push it towards two seconds, far over the 100 ms allowed below.
        slowest = std::max(slowest, Clock::now() - call);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto took = Clock::now() - begin;
    tester.waitForThreadClose();
    EXPECT_LT(slowest, std::chrono::milliseconds(100));
    EXPECT_EQ((std::vector<TestStatus>{kFailed, kFailed}), statuses);
    // One connection and one wait per account: no second login after a
    // failure that was not a refusal.
    EXPECT_EQ(2, peer.connections());
    // Two accounts with one wait each take about 4 s. A second login for just one of them would
    // add 2 s and reach the limit of 6 s.
    EXPECT_LT(took, 3 * kSilence);
    EXPECT_EQ(expectedEvents(2, "stopped"), recorder.events());
}

}  // namespace

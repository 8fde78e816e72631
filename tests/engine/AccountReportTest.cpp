// The closing lines of an account's report block, the run's summary, and the
// ctime text built without ctime, compared with the C library's own.
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/Migrator.h"
#include "engine/UserInfo.h"

namespace lumvo::migration {
namespace {

using lumvo::testsupport::logLines;
using lumvo::testsupport::readFile;

using Lines = std::vector<std::string>;

// The parentheses matter: in braces, 96 and '*' would be taken as a list of two characters.
const std::string kSeparator(96, '*');

// The tables fill this by position, so {4, 3, 1, 50, 2} means 4 folders, 3 done and 1 failed, then
// 50 messages done and 2 failed. Reordering the members would silently change every such row.
struct Counters {
    std::uint32_t foldersCount, foldersDone, foldersErrors, messagesDone, messagesErrors;
};

// An account as a worker leaves it: taken, counted, then failed, done or
// given back.
boost::shared_ptr<UserInfo> account(const std::wstring& mailbox, const std::wstring& fullName,
                                    const std::wstring& password, UserInfo::UserState state,
                                    const Counters& n = {}, bool existed = false) {
    boost::shared_ptr<UserInfo> a(new UserInfo(mailbox, L"x.test", fullName, password, true));
    // Being not selected is reached through the migrate flag, not through setState. Like a waiting
    // account, such a one is returned before any counter is set, so counters passed for either
    // state have no effect.
    if (state == UserInfo::StateNotSelected) a->setMigrate(false);
    if (state == UserInfo::StateNotSelected || state == UserInfo::StateWaiting) return a;
    // Every other state is reached by way of running, as in a real run. The result is checked so
    // that a refused change of state fails here and not later as a puzzling report.
    EXPECT_TRUE(a->setState(UserInfo::StateRunning));
    a->setFoldersCount(n.foldersCount);
    a->incrementFoldersDone(n.foldersDone);
    a->incrementFoldersErrors(n.foldersErrors);
    a->incrementMessagesDone(n.messagesDone);
    a->incrementMessagesErrors(n.messagesErrors);
    if (existed) a->setUserAlreadyExist();
    if (state != UserInfo::StateRunning) {
        EXPECT_TRUE(a->setState(state));
    }
    return a;
}

class AccountReportTest : public lumvo::testsupport::WithLogFiles {
protected:
    // The report's lines since the last call.
    Lines newReportLines() {
        // The report is read whole each time and only the part past seen_ is returned. The min
        // keeps the start of the range within the vector should the report have become shorter
        // than before.
        Lines all = reportLines();
        Lines fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return fresh;
    }
    std::size_t seen_ = 0;
};

TEST_F(AccountReportTest, TheBlockClosesWithTheAccountsCountersWhateverItsEnd) {
    const Lines counters = {"Folders total count: 7",  "Folders done: 5",
                            "Folders failed count: 2", "Messages done: 120",
                            "Messages errors: 3",      ""};
    // The source of the five numbers in the lines above, in the order of Counters. All differ, so
    // two counters exchanged in the report would be noticed.
    const Counters n{7, 5, 2, 120, 3};
    const std::string exists = "Account already exists on LVX, password was not changed.";
    const struct {
        const char* name;
        boost::shared_ptr<UserInfo> account;
        const char* first;
        // Expected for an account marked as existing and also for one with an empty password,
        // although the latter was never marked.
        bool existsLine;
        // reportUserStatus also ends the account's run: a running account becomes done, while a
        // failed one stays failed.
        UserInfo::UserState after;
    } cases[] = {
        {"done", account(L"ann", L"Ann Lee", L"pw", UserInfo::StateRunning, n),
         "Account Ann Lee migration finished:", false, UserInfo::StateDone},
        {"no full name", account(L"bob", L"", L"pw", UserInfo::StateRunning, n),
         "Account  migration finished:", false, UserInfo::StateDone},
        {"empty password", account(L"cy", L"Cy", L"", UserInfo::StateRunning, n),
         "Account Cy migration finished:", true, UserInfo::StateDone},
        {"user existed", account(L"di", L"Di", L"pw", UserInfo::StateRunning, n, true),
         "Account Di migration finished:", true, UserInfo::StateDone},
        {"failed", account(L"ed", L"Ed", L"pw", UserInfo::StateFailed, n),
         "Account Ed migration finished:", false, UserInfo::StateFailed},
        {"control in the name", account(L"fo", L"F\to", L"pw", UserInfo::StateRunning, n),
         "Account F\\x09o migration finished:", false, UserInfo::StateDone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::shared_ptr<Logger> logger = newLogger();
        reportUserStatus(c.account, logger);
        // Nothing reaches the report before the worker flushes its block.
        EXPECT_TRUE(newReportLines().empty());
        logger->flush();
        Lines expected = {c.first};
        // The notice stands between the heading and the counters, so it has to be added at this
        // point.
        if (c.existsLine) expected.push_back(exists);
        expected.insert(expected.end(), counters.begin(), counters.end());
        EXPECT_EQ(newReportLines(), expected);
        EXPECT_EQ(c.account->getState(), c.after);
        // Each line also went to the debug log at once, with its position.
        EXPECT_NE(debug().find("): " + std::string(c.first)), std::string::npos);
    }
    // A null account must add no line at all, not even the heading.
    reportUserStatus(nullptr, newLogger());
    EXPECT_TRUE(newReportLines().empty());
}

// A summary's expected lines: its counters (accounts selected, done and
// failed; folders done and failed; messages done and failed) and the done
// accounts' lines; kEnd stands for the end time's line.
const std::string kEnd = "Migration end:   ";

struct SummaryCase {
    const char* name;
    std::vector<boost::shared_ptr<UserInfo>> accounts;
    // Bits that are handed to addRunProblems and decide below whether the warning line is
    // expected.
    std::uint32_t problems;
    bool stopped;
    std::uint32_t counts[7];
    Lines doneAccounts;

    // Builds the whole summary in the order it is printed, since the test compares line by line.
    // The start line is passed in ready made, while the end line is only a placeholder, as its
    // time is not known beforehand.
    Lines expected(const std::string& startLine) const {
        Lines out = {"", kSeparator, "SUMMARY",
                     stopped ? "Migration aborted by user" : "Migration finished"};
        // Tests a mask, not one value: RunCachesNotRestored together with RunStatusNotStored gives
        // the warning, whereas RunStatusNotStored alone does not.
        if (problems & RunNotRestored)
            out.push_back("LVX was NOT fully restored: check the settings named above.");
        const auto n = [&](int i) { return std::to_string(counts[i]); };
        const Lines counters = {"Accounts total: ",
                                "\tcount: " + n(0),
                                "\tdone: " + n(1),
                                "\terrors: " + n(2),
                                "Folders total: ",
                                "\tdone: " + n(3),
                                "\terrors: " + n(4),
                                "Messages total: ",
                                "\tdone: " + n(5),
                                "\terrors: " + n(6),
                                "",
                                startLine,
                                kEnd,
                                ""};
        out.insert(out.end(), counters.begin(), counters.end());
        // The accounts' text is one entry whose lines end in CR LF; an empty
        // one still gives its line.
        out.insert(out.end(), doneAccounts.begin(), doneAccounts.end());
        out.push_back("");
        out.push_back(kSeparator);
        return out;
    }
};

TEST_F(AccountReportTest, TheSummaryCountsTheRunAndNamesTheDoneAccounts) {
    const std::time_t start = 1104919200;
    const std::string startLine = "Migration start: " + detail::getTimeString(start);
    // The mixed run adds up as follows: five of six accounts are selected, three are done and one
    // failed. The failed one's work counts too, so folders done are 3 + 1 + 1 + 1 = 6 and messages
    // done 50 + 7 + 3 + 1 = 61. An account with an empty password is named as already existing,
    // and one without a full name only by its address.
    const SummaryCase cases[] = {
        {"mixed run",
         {account(L"ann", L"Ann", L"pw", UserInfo::StateDone, {4, 3, 1, 50, 2}),
          account(L"bob", L"", L"pw", UserInfo::StateFailed, {2, 1, 1, 7, 1}),
          account(L"cy", L"Cy", L"pw", UserInfo::StateWaiting),
          account(L"di", L"Di", L"pw", UserInfo::StateNotSelected),
          account(L"ed", L"", L"", UserInfo::StateDone, {1, 1, 0, 3, 0}),
          account(L"fo", L"Fo", L"pw", UserInfo::StateDone, {1, 1, 0, 1, 0}, true)},
         0,
         false,
         {5, 3, 1, 6, 2, 61, 3},
         {"Account \"Ann\" <ann@x.test> was created on LVX (password from csv file)\r",
          "Account <ed@x.test> already exist on LVX\r",
          "Account \"Fo\" <fo@x.test> already exist on LVX\r"}},
        {"nothing done, target not restored",
         {account(L"ann", L"Ann", L"pw", UserInfo::StateFailed),
          account(L"bob", L"Bob", L"pw", UserInfo::StateWaiting)},
         RunCachesNotRestored | RunStatusNotStored,
         false,
         {2, 0, 1, 0, 0, 0, 0},
         {}},
        {"no accounts, status not stored",
         {},
         RunStatusNotStored,
         false,
         {0, 0, 0, 0, 0, 0, 0},
         {}},
        {"stopped after every account had finished",
         {account(L"ann", L"", L"pw", UserInfo::StateDone, {1, 1, 0, 2, 0})},
         0,
         true,
         {1, 1, 0, 1, 0, 2, 0},
         {"Account <ann@x.test> was created on LVX (password from csv file)\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Migrator migrator;
        for (const auto& a : c.accounts) migrator.getUsersInformation().addUser(a);
        migrator.getUsersInformation().setStartTime(start);
        migrator.addRunProblems(c.problems);
        if (c.stopped) migrator.stop();
        boost::shared_ptr<Logger> logger = newLogger();
        // The summary reads the clock itself. Taking the time on both sides allows for a second
        // that ticks over in between, so either value is accepted for the end line.
        const std::time_t before = std::time(nullptr);
        reportTotalStatus(&migrator, logger);
        logger->flush();
        const std::time_t after = std::time(nullptr);
        const Lines lines = newReportLines();
        const Lines expected = c.expected(startLine);
        // Ends the test when the lengths differ, because the loop below reads both lists at the
        // same index.
        ASSERT_EQ(lines.size(), expected.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (expected[i] == kEnd) {
                // The time starts after the 17 characters of the label. substr throws when its
                // start is past the end, so min lets a line that is too short fail the comparison
                // instead.
                const std::string at = lines[i].substr(std::min(kEnd.size(), lines[i].size()));
                EXPECT_TRUE(at == detail::getTimeString(before) ||
                            at == detail::getTimeString(after))
                    << lines[i];
                continue;
            }
            EXPECT_EQ(lines[i], expected[i]) << "line " << i;
        }
    }
    reportTotalStatus(nullptr, newLogger());
    EXPECT_TRUE(newReportLines().empty());
}

// ctime is the reference; the zones are POSIX rules, so no zone files are
// needed: summer time in both hemispheres, a half-hour and a 45-minute zone.
TEST(TimeStringTest, MatchesCtimeInEveryZone) {
    ASSERT_TRUE(lumvo::testsupport::loadIconvLibrary());
    // POSIX counts offsets westwards, so IST-5:30 lies east of Greenwich. Names that hold digits
    // or a sign need the angle brackets.
    const char* zones[] = {"UTC0",
                           "EST5EDT,M3.2.0,M11.1.0",
                           "IST-5:30",
                           "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
                           "CET-1CEST,M3.5.0,M10.5.0/3",
                           "AEST-10AEDT,M10.1.0,M4.1.0/3"};
    // 1104919200 is in January, so it is winter time in the CET zone and summer time in the AEST
    // one. 1711846800 is the second at which CEST begins in 2024, and two neighbours stand on
    // either side of the signed 32-bit limit. The last is 28 hours short of the year 10000, so
    // even at +13:45 the year keeps four digits.
    const std::time_t times[] = {
        0,          1,          -1,         1104919200,   1000000000,  1711846800,
        1711843199, 1730595600, 2147483647, 2147483648LL, -2000000000, 253402200000LL};
    const char* saved = std::getenv("TZ");
    // Copied at once, since the setenv calls below may invalidate the pointer getenv returned.
    const std::string savedZone = saved ? saved : "";
    for (const char* zone : zones) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        for (const std::time_t t : times) {
            SCOPED_TRACE(std::string(zone) + " at " + std::to_string(static_cast<long long>(t)));
            char reference[64];
            ASSERT_NE(ctime_r(&t, reference), nullptr);
            std::string expected(reference);
            // ctime_r ends its text with a newline, which getTimeString leaves out, so it is
            // removed before comparing.
            ASSERT_EQ(expected.back(), '\n');
            expected.pop_back();
            EXPECT_EQ(detail::getTimeString(t), expected);
            EXPECT_EQ(detail::getTimeWString(t), lumvo::testsupport::widen(expected));
        }
    }
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // not there is removed again rather than set to an empty string.
    if (saved)
        ::setenv("TZ", savedZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace lumvo::migration

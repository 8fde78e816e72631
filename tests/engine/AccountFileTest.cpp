// The account file: which lines become accounts, which are refused, and what
// the report says about them (line numbers only, never a password).
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineTestSupport.h"
#include "charset/TextConversions.h"
#include "engine/Engine.h"
#include "engine/UsersInformation.h"

using lumvo::migration::UserInfoData;
using lumvo::migration::UsersInformation;
using lumvo::testing::widen;
using lumvo::testing::writeFile;

namespace {

struct Account {
    std::wstring address;
    std::wstring password;
    std::wstring fullName;
    bool migrate = true;
};

// A line of exactly `length` bytes before its line end, for the account
// long@example.com; its password is the distinctive rest.
std::string lineOf(std::size_t length) {
    const std::string prefix = "long@example.com,";
    return prefix + "LongSecret" + std::string(length - prefix.size() - 10, 'x');
}

std::wstring passwordOf(const std::string& line) {
    return widen(line.substr(line.find(',') + 1));
}

class AccountFile : public lumvo::testing::WithLogFiles {
protected:
    // Loads `content` and returns the accounts as getUsers hands them out.
    std::vector<UserInfoData> load(const std::string& content) {
        const std::string path = dir_.file("accounts.csv");
        EXPECT_TRUE(writeFile(path, content));
        auto logger = newLogger();
        EXPECT_TRUE(list_.loadUsers(widen(path), logger));
        logger->flush();
        std::vector<UserInfoData> users;
        list_.getUsers(users);
        return users;
    }

    UsersInformation list_;
};

TEST_F(AccountFile, LinesAccountsAndReportLines) {
    const std::string line511 = lineOf(511), line512 = lineOf(512), line600 = lineOf(600);
    struct Case {
        const char* name;
        std::string content;
        std::vector<Account> accounts;
        std::vector<std::string> report;
        std::vector<std::wstring> secrets;  // never in a log
    } const cases[] = {
        {"byte-order mark and CR LF",
         "\xEF\xBB\xBF"
         "anna@example.com,Pw-anna,Anna A\r\nbert@example.com;Pw-bert\r\n",
         {{L"anna@example.com", L"Pw-anna", L"Anna A"}, {L"bert@example.com", L"Pw-bert", L""}},
         {},
         {L"Pw-anna", L"Pw-bert"}},
        {"only a byte-order mark", "\xEF\xBB\xBF\n", {}, {}, {}},
        {"a mark on the second line is text",
         "a@x.org,Pw-a\n\xEF\xBB\xBF"
         "b@x.org,Pw-b\n",
         {{L"a@x.org", L"Pw-a", L""}, {L"\ufeffb@x.org", L"Pw-b", L""}},
         {},
         {}},
        {"511 bytes and LF",
         line511 + "\n",
         {{L"long@example.com", passwordOf(line511), L""}},
         {},
         {}},
        {"511 bytes and CR LF",
         line511 + "\r\n",
         {{L"long@example.com", passwordOf(line511), L""}},
         {},
         {}},
        {"a mark and 511 bytes",
         "\xEF\xBB\xBF" + line511 + "\n",
         {{L"long@example.com", passwordOf(line511), L""}},
         {},
         {}},
        {"512 bytes",
         line512 + "\nnext@example.com,Pw-next\n",
         {{L"next@example.com", L"Pw-next", L""}},
         {"line 1 is longer than 511 bytes; it was skipped"},
         {passwordOf(line512).substr(0, 20)}},
        {"600 bytes without a final LF",
         "a@x.org,Pw-a\n" + line600,
         {{L"a@x.org", L"Pw-a", L""}},
         {"line 2 is longer than 511 bytes; it was skipped"},
         {passwordOf(line600).substr(0, 20), widen(line600.substr(511, 20))}},
        {"a NUL byte",
         std::string("\n\nnul@x.org,Pw-be", 17) + '\0' + "fore\nok@x.org,Pw-ok\n",
         {{L"ok@x.org", L"Pw-ok", L""}},
         {"line 3 holds a NUL byte; it was skipped"},
         {L"Pw-be", L"fore"}},
        {"invalid UTF-8",
         "cut@x.org,Pw-cut\xC3\nover@x.org,Pw-\xC0\xAF\nsur@x.org,Pw-\xED\xA0\x80\n"
         "ok@x.org,P\xC3\xA4ss\n",
         {{L"ok@x.org", L"P\u00e4ss", L""}},
         {"line 1 is not valid UTF-8; it was skipped", "line 2 is not valid UTF-8; it was skipped",
          "line 3 is not valid UTF-8; it was skipped"},
         {L"Pw-cut", L"Pw-", L"P\u00e4ss"}},
        {"two separators in a row",
         "a@x.org,,Full Name\n",
         {{L"a@x.org", L"Full Name", L""}},
         {},
         {L"Full Name"}},
        {"blanks are kept",
         "a@x.org, Pw blank ;Full\tName\n",
         {{L"a@x.org", L" Pw blank ", L"Full\tName"}},
         {},
         {L"Pw blank"}},
        {"the public-folder manager",
         "*boss@x.org,Pw-boss\nan*star@x.org,Pw-star\n",
         {{L"boss@x.org", L"Pw-boss", L""}, {L"an*star@x.org", L"Pw-star", L""}},
         {},
         {}},
        {"no at sign", "anna,Pw-anna\n", {{L"anna@", L"Pw-anna", L""}}, {}, {}},
        {"a header line is an account",
         "address,password,name\n",
         {{L"address@", L"password", L"name"}},
         {},
         {}},
        {"no password, or separators only", "a@x.org\n,;,\n\n;b@x.org;\n", {}, {}, {}},
        {"four fields",
         "a@x.org,Pw-part1,Doe, John\n",
         {{L"a@x.org", L"Pw-part1", L"Doe"}},
         {"line 1 has more than 3 fields; the password may contain a separator"},
         {L"Pw-part1", L"John"}},
        {"the same account in another case",
         "anna@example.com,Pw-1\nbert@x.org,Pw-2\nANNA@Example.COM,Pw-3,Anna\n"
         "*anna@example.com,Pw-4\n",
         {{L"anna@example.com", L"Pw-1", L""},
          {L"bert@x.org", L"Pw-2", L""},
          {L"ANNA@Example.COM", L"Pw-3", L"Anna", false},
          {L"anna@example.com", L"Pw-4", L"", false}},
         {"line 3 repeats the account of line 1; it was loaded not selected",
          "line 4 repeats the account of line 1; it was loaded not selected"},
         {L"Pw-1", L"Pw-3", L"Pw-4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t reportBefore = reportLines().size();
        const std::vector<UserInfoData> users = load(c.content);
        ASSERT_EQ(c.accounts.size(), users.size());
        for (std::size_t i = 0; i < users.size(); ++i) {
            EXPECT_EQ(c.accounts[i].address, users[i].address);
            EXPECT_EQ(c.accounts[i].password, users[i].password);
            EXPECT_EQ(c.accounts[i].fullName, users[i].fullName);
            EXPECT_EQ(c.accounts[i].migrate, users[i].migrate);
        }
        const std::vector<std::string> lines = reportLines();
        EXPECT_EQ(c.report, std::vector<std::string>(lines.begin() + reportBefore, lines.end()));
        std::vector<std::wstring> secrets = c.secrets;
        for (const UserInfoData& user : users) secrets.push_back(user.password);
        for (const std::wstring& secret : secrets) {
            const std::string utf8 = lumvo::migration::unicodeToUtf8(secret);
            EXPECT_EQ(std::string::npos, report().find(utf8)) << utf8;
            EXPECT_EQ(std::string::npos, debug().find(utf8)) << utf8;
        }
    }
}

TEST_F(AccountFile, FlagsAndStatesOfLoadedAccounts) {
    load("*boss@x.org,Pw-boss\nanna@x.org,Pw-a\nANNA@x.org,Pw-b\n");
    lumvo::migration::UserSnapshot snapshot;
    auto first = list_.getNextUser(snapshot);
    ASSERT_TRUE(first);
    EXPECT_TRUE(snapshot.publicFolders);
    EXPECT_EQ(L"Pw-boss", snapshot.password);
    auto second = list_.getNextUser(snapshot);
    ASSERT_TRUE(second);
    EXPECT_FALSE(snapshot.publicFolders);
    // The repeated account is not selected, so no worker takes it.
    EXPECT_FALSE(list_.getNextUser(snapshot));
}

TEST_F(AccountFile, ASecondFileReplacesTheList) {
    load("a@x.org,Pw-a\nb@x.org,Pw-b\n");
    lumvo::migration::UserSnapshot snapshot;
    list_.getNextUser(snapshot);
    const std::vector<UserInfoData> users = load("c@x.org,Pw-c\n");
    ASSERT_EQ(1u, users.size());
    EXPECT_EQ(L"c@x.org", users[0].address);
    EXPECT_TRUE(list_.getNextUser(snapshot));
}

TEST_F(AccountFile, AFileThatCannotBeOpenedEmptiesTheList) {
    load("a@x.org,Pw-a\n");
    auto logger = newLogger();
    const std::string missing = dir_.file("missing.csv");
    EXPECT_FALSE(list_.loadUsers(widen(missing), logger));
    EXPECT_EQ(0u, list_.getUsersCount());
    EXPECT_NE(std::string::npos,
              debug().find("Error opening file '" + missing + "' with mailboxes definition"));
}

TEST_F(AccountFile, ANullLoggerStillLoads) {
    const std::string path = dir_.file("accounts.csv");
    ASSERT_TRUE(writeFile(path, "a@x.org,Pw-a\n"));
    UsersInformation list;
    EXPECT_TRUE(list.loadUsers(widen(path), boost::shared_ptr<lumvo::migration::Logger>()));
    EXPECT_EQ(1u, list.getUsersCount());
}

// loadCSVFile logs through the process's log manager: here one of the
// test's own, put back afterwards.
class LoadCsvFile : public lumvo::testing::WithLogFiles {
protected:
    void SetUp() override {
        WithLogFiles::SetUp();
        processManager_ = lumvo::migration::logManager;
        lumvo::migration::logManager = manager_;
    }
    void TearDown() override { lumvo::migration::logManager = processManager_; }

    boost::shared_ptr<lumvo::migration::LogManager> processManager_;
};

TEST_F(LoadCsvFile, SaysWhetherTheFileOpenedAndHeldAccounts) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        bool opened;
        const char* line;  // the debug line, before the quoted path
        const char* after;
    } const cases[] = {
        {"missing", nullptr, false, "Unable to load file ", ""},
        {"no account", "only@x.org\n;;\n", true, "Unable to parse data from file ", ""},
        {"loaded", "a@x.org,Pw-a\nb@x.org,Pw-b,B\n", true, "File ", " loaded successfully."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file(std::string(c.name) + ".csv");
        if (c.content) {
            ASSERT_TRUE(writeFile(path, c.content));
        }
        const std::size_t logged = lumvo::testing::logLines(debug()).size();
        EXPECT_EQ(c.opened, lumvo::migration::loadCSVFile(widen(path)));
        const auto lines = lumvo::testing::logLines(debug());
        // Without a source position, and nothing for the report.
        const std::string expected = c.line + ("\"" + path + "\"") + c.after;
        EXPECT_EQ(1, std::count(lines.begin() + static_cast<long>(logged), lines.end(), expected))
            << expected;
        EXPECT_TRUE(reportLines().empty());
    }
}

TEST(AccountFields, SeparatorsAndEmptyFields) {
    struct Case {
        std::wstring line;
        std::vector<std::wstring> fields;
    } const cases[] = {
        {L"", {}},
        {L",;\r\n", {}},
        {L"a,b;c\rd\ne", {L"a", L"b", L"c", L"d", L"e"}},
        {L";;a,,, b ;", {L"a", L" b "}},
        {L"\"a,b\"", {L"\"a", L"b\""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fields, lumvo::migration::detail::splitAccountFields(c.line));
}

}  // namespace

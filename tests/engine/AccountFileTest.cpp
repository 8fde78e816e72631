// The account file: which lines become accounts, which are refused, and what
// the report says about them (line numbers only, never a password); what is
// not a regular file is refused unread.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "EngineTestSupport.h"
#include "charset/TextConversions.h"
#include "engine/Engine.h"
#include "engine/UsersInformation.h"

using lumvo::migration::UserInfoData;
using lumvo::migration::UsersInformation;
using lumvo::testsupport::widen;
using lumvo::testsupport::writeFile;

namespace {

// What one loaded account should look like. The flag defaults to true, so in the table only the
// repeated accounts have to spell out false.
struct Account {
    std::wstring address;
    std::wstring password;
    std::wstring fullName;
    bool migrate = true;
};

// A line of exactly `length` bytes before its line end, for the account
// long@example.com; its password is the distinctive rest.
std::string lineOf(std::size_t length) {
    // The prefix takes 17 bytes and the marker 10, so lineOf(511) pads with 484 letters. A length
    // below 27 would wrap the unsigned subtraction and ask for a huge string.
    const std::string prefix = "long@example.com,";
    return prefix + "LongSecret" + std::string(length - prefix.size() - 10, 'x');
}

// Splits at the first comma only, which is enough for the lines of lineOf, as their padding holds
// no separator.
std::wstring passwordOf(const std::string& line) {
    return widen(line.substr(line.find(',') + 1));
}

// One list serves all loads of a test, so a table of cases also shows that nothing of an earlier
// file is left in the next result. The log files are shared in the same way and only grow, which
// is why tests note the report's length before a load.
class AccountFile : public lumvo::testsupport::WithLogFiles {
protected:
    // Loads `content` and returns the accounts as getUsers hands them out.
    std::vector<UserInfoData> load(const std::string& content) {
        // The same file name is written over on each call. The checks here are EXPECT because a
        // function that returns a value cannot use ASSERT, and the flush comes before any caller
        // reads the report.
        const std::string path = dir_.file("accounts.csv");
        EXPECT_TRUE(writeFile(path, content));
        auto logger = newLogger();
        EXPECT_TRUE(list_.loadUsers(widen(path), logger));
        logger->flush();
        std::vector<UserInfoData> users;
        list_.getUsers(users);
        return users;
    }

    // The counts the account page shows tell what the report names.
    void expectCountsAsReported(const std::vector<std::string>& report) {
        // Counts the wording of the report lines, so a change to either phrase has to be made here
        // too. The line about more than 3 fields matches neither phrase, as its account is loaded
        // normally.
        lumvo::migration::AccountFileCounts counts;
        list_.getAccountFileCounts(counts);
        unsigned skipped = 0, repeated = 0;
        for (const std::string& line : report) {
            skipped += line.find("it was skipped") != std::string::npos;
            repeated += line.find("loaded not selected") != std::string::npos;
        }
        EXPECT_FALSE(counts.notRegularFile);
        EXPECT_EQ(counts.linesSkipped, skipped);
        EXPECT_EQ(counts.accountsRepeated, repeated);
    }

    UsersInformation list_;
};

TEST_F(AccountFile, LinesAccountsAndReportLines) {
    const std::string line511 = lineOf(511), line512 = lineOf(512), line600 = lineOf(600);
    // Byte strings are split after \xBF because a hex escape takes in every hex digit that
    // follows, and the next letter may be a or b. The NUL case gives its length, 17, since a plain
    // literal would end at the NUL. Blank lines count towards the reported numbers: the two
    // leading LFs there make the refused line number 3.
    struct Case {
        const char* name;
        std::string content;
        std::vector<Account> accounts;
        std::vector<std::string> report;
        // Needed for refused lines above all, since their passwords never reach the list of users.
        // For overlong lines it holds the first 20 characters, so that a cut-off copy is found as
        // well, and for the 600-byte line also what follows byte 511, which would show up if the
        // rest were taken for a new line.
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
        {"no domain",
         "anna,Pw-anna\nbert@,Pw-bert\nok@x.org,Pw-ok\n",
         {{L"ok@x.org", L"Pw-ok", L""}},
         {"line 1 has an address without a domain; it was skipped",
          "line 2 has an address without a domain; it was skipped"},
         {L"Pw-anna", L"Pw-bert"}},
        {"a header line has no domain",
         "address,password,name\n",
         {},
         {"line 1 has an address without a domain; it was skipped"},
         {}},
        {"CR alone ends a line, as spreadsheets on the Mac write",
         "a@x.org,Pw-a\rb@x.org,Pw-b,Bert B\r",
         {{L"a@x.org", L"Pw-a", L""}, {L"b@x.org", L"Pw-b", L"Bert B"}},
         {},
         {}},
        {"LF, CR LF and CR in one file, empty lines counted",
         "a@x.org,Pw-a\r\r\nb@x.org,Pw-\x01b\nc@x.org,Pw-c\r\n\nd@x.org,Pw-d",
         {{L"a@x.org", L"Pw-a", L""}, {L"c@x.org", L"Pw-c", L""}, {L"d@x.org", L"Pw-d", L""}},
         {"line 3 holds a control character; it was skipped"},
         {L"Pw-\x01b"}},
        {"control characters",
         "esc@x.org,Pw-\x1B[1m\ndel@x.org,Pw-\x7F\nnel@x.org,Pw,Name\xC2\x85\n"
         "bell\x07@x.org,Pw-bell\ntab@x.org,Pw\ttab\n",
         {{L"tab@x.org", L"Pw\ttab", L""}},
         {"line 1 holds a control character; it was skipped",
          "line 2 holds a control character; it was skipped",
          "line 3 holds a control character; it was skipped",
          "line 4 holds a control character; it was skipped"},
         {L"Pw-bell"}},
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
        // The report keeps the lines of all earlier cases, so only those after this mark belong to
        // the present one.
        const std::size_t reportBefore = reportLines().size();
        const std::vector<UserInfoData> users = load(c.content);
        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(c.accounts.size(), users.size());
        for (std::size_t i = 0; i < users.size(); ++i) {
            EXPECT_EQ(c.accounts[i].address, users[i].address);
            EXPECT_EQ(c.accounts[i].password, users[i].password);
            EXPECT_EQ(c.accounts[i].fullName, users[i].fullName);
            EXPECT_EQ(c.accounts[i].migrate, users[i].migrate);
        }
        const std::vector<std::string> lines = reportLines();
        EXPECT_EQ(c.report, std::vector<std::string>(lines.begin() + reportBefore, lines.end()));
        expectCountsAsReported(c.report);
        // Adds the loaded passwords to those listed by hand. The search covers the whole of both
        // logs, so a secret must be text that no message uses itself: the line about more than 3
        // fields, for example, holds the word password.
        std::vector<std::wstring> secrets = c.secrets;
        for (const UserInfoData& user : users) secrets.push_back(user.password);
        for (const std::wstring& secret : secrets) {
            const std::string utf8 = lumvo::migration::unicodeToUtf8(secret);
            EXPECT_EQ(std::string::npos, report().find(utf8)) << utf8;
            EXPECT_EQ(std::string::npos, debug().find(utf8)) << utf8;
        }
    }
}

// Accounts are handed out in file order: first boss, whose leading star has become the
// publicFolders flag, then anna. The third line differs from the second only in case, so it counts
// as the same account.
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
    // Takes one account before the reload, so the new list is loaded over one that is partly used.
    // The last check then shows that handing out starts again with the new file.
    list_.getNextUser(snapshot);
    const std::vector<UserInfoData> users = load("c@x.org,Pw-c\n");
    ASSERT_EQ(1u, users.size());
    EXPECT_EQ(L"c@x.org", users[0].address);
    EXPECT_TRUE(list_.getNextUser(snapshot));
}

TEST_F(AccountFile, AFileThatCannotBeOpenedEmptiesTheList) {
    // Fills the list first; otherwise a count of zero after the failed load would prove nothing.
    // The debug log is read without a flush, unlike the report, since its lines are written at
    // once.
    load("a@x.org,Pw-a\n");
    auto logger = newLogger();
    const std::string missing = dir_.file("missing.csv");
    EXPECT_FALSE(list_.loadUsers(widen(missing), logger));
    EXPECT_EQ(0u, list_.getUsersCount());
    EXPECT_NE(std::string::npos,
              debug().find("Error opening file '" + missing + "' with mailboxes definition"));
}

// What is not a regular file is refused at once: a FIFO or a device would
// be read for ever (and /dev/urandom gives accounts of random bytes).
TEST_F(AccountFile, OnlyRegularFilesAreRead) {
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. If
    // the check for a regular file were lost, this test would therefore hang rather than fail.
    const std::string fifo = dir_.file("accounts.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir_.file("folder.csv");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path :
         {fifo, std::string("/dev/zero"), std::string("/dev/urandom"), folder}) {
        SCOPED_TRACE(path);
        // Reloads a good account before every path, so that each refusal has something to empty.
        load("a@x.org,Pw-a\n");
        auto logger = newLogger();
        EXPECT_FALSE(list_.loadUsers(widen(path), logger));
        logger->flush();
        EXPECT_EQ(0u, list_.getUsersCount());
        lumvo::migration::AccountFileCounts counts;
        list_.getAccountFileCounts(counts);
        EXPECT_TRUE(counts.notRegularFile);
        EXPECT_EQ(reportLines().back(), "'" + path +
                                            "' is not a regular file (a FIFO, a device or a "
                                            "folder); no account was read from it");
    }
}

// Random bytes, as a damaged file or one of another format gives, and
// random text strewn with control characters: what loads is an account of
// text with a domain.
TEST_F(AccountFile, RandomInputGivesOnlyAccountsOfText) {
    // The seed is fixed and the numbers are reduced with % rather than a distribution, because the
    // generator's sequence is set by the standard while a distribution's is not. Both strings draw
    // from the same sequence, so one more or one fewer draw in the loop changes all the input
    // after it.
    std::mt19937 random(25);
    std::string bytes, text;
    for (int i = 0; i < 1 << 16; ++i) {
        bytes += static_cast<char>(random() % 256);
        // Out of 100 picks, 70 give a printable character from space to tilde, 10 a separator or
        // @, 6 a line end, 10 a control character and 4 U+0085 in UTF-8. With about 6 line ends in
        // 100, lines run to some 16 picks, short enough for a few to hold no control character and
        // still form an account.
        const unsigned pick = random() % 100;
        if (pick < 70)
            text += static_cast<char>(' ' + random() % 95);
        else if (pick < 80)
            text += ",;@"[random() % 3];
        else if (pick < 86)
            text += "\n\r"[random() % 2];
        else if (pick < 96)
            text += static_cast<char>(random() % 2 ? 0x7F : 1 + random() % 31);
        else
            text += "\xC2\x85";
    }
    const struct {
        const char* name;
        // A reference to one of the two strings above, which therefore have to outlive the table.
        const std::string& content;
        bool accounts;
    } cases[] = {{"random bytes", bytes, false}, {"random text", text, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<UserInfoData> users = load(c.content);
        // Random bytes may well give no account, so only the text has to. Without this check the
        // loop below could pass by having nothing to look at.
        if (c.accounts) {
            EXPECT_FALSE(users.empty()) << "the text makes no account at all";
        }
        for (const UserInfoData& user : users) {
            EXPECT_FALSE(user.domain.empty()) << lumvo::migration::unicodeToUtf8(user.address);
            for (const std::wstring* field : {&user.address, &user.password, &user.fullName}) {
                for (const wchar_t ch : *field) {
                    // Refuses 0x00 to 0x1F except tab, and 0x7F to 0x9F, which covers DEL and the
                    // control characters that UTF-8 writes in two bytes, such as U+0085.
                    EXPECT_FALSE((ch < 0x20 && ch != L'\t') || (ch >= 0x7F && ch < 0xA0))
                        << int(ch);
                }
            }
        }
        lumvo::migration::AccountFileCounts counts;
        list_.getAccountFileCounts(counts);
        EXPECT_GT(counts.linesSkipped, 0u);
    }
}

// The file is one that loads without complaint, so this covers an empty logger pointer on the
// ordinary path.
TEST_F(AccountFile, ANullLoggerStillLoads) {
    const std::string path = dir_.file("accounts.csv");
    ASSERT_TRUE(writeFile(path, "a@x.org,Pw-a\n"));
    UsersInformation list;
    EXPECT_TRUE(list.loadUsers(widen(path), boost::shared_ptr<lumvo::migration::Logger>()));
    EXPECT_EQ(1u, list.getUsersCount());
}

// loadCSVFile logs through the process's log manager: here one of the
// test's own, put back afterwards.
class LoadCsvFile : public lumvo::testsupport::WithLogFiles {
protected:
    void SetUp() override {
        WithLogFiles::SetUp();
        // Must come before the assignment below: the other way round, the test's own manager would
        // be saved and put back at the end.
        processManager_ = lumvo::migration::logManager;
        lumvo::migration::logManager = manager_;
    }
    void TearDown() override { lumvo::migration::logManager = processManager_; }

    // Shares ownership of the process's manager, which keeps it alive while the global points
    // elsewhere.
    boost::shared_ptr<lumvo::migration::LogManager> processManager_;
};

TEST_F(LoadCsvFile, SaysWhetherTheFileOpenedAndHeldAccounts) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        // The expected return value. It tells only whether the file could be opened, so the file
        // without any account still gives true and differs from a good one in its debug line
        // alone.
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
        // The debug log grows from case to case, so the count below starts after the lines already
        // there.
        const std::size_t logged = lumvo::testsupport::logLines(debug()).size();
        EXPECT_EQ(c.opened, lumvo::migration::loadCSVFile(widen(path)));
        const auto lines = lumvo::testsupport::logLines(debug());
        // Without a source position, and nothing for the report.
        const std::string expected = c.line + ("\"" + path + "\"") + c.after;
        // Compares whole lines, so a source position in front of the text would make the count 0,
        // and a message logged twice would make it 2.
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

// The report and the debug log: the files' form, the line decoration, blocks
// that stay whole across threads, and a log that keeps working after an
// empty block or a failing disk.
#include "engine/Logger.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <map>
#include <sstream>
#include <thread>

#include "EngineTestSupport.h"

using lumvo::migration::Logger;
using lumvo::migration::LogManager;
using lumvo::testsupport::logLines;
using lumvo::testsupport::readFile;
using lumvo::testsupport::TempDir;
using lumvo::testsupport::widen;
namespace detail = lumvo::migration::detail;

namespace {

// Both log files begin with these bytes, so a comparison with a whole file has to include them.
const std::string kBom = "\xEF\xBB\xBF";

// Names the calling thread, so it matches only lines formatted on that same thread.
std::wstring threadTag() {
    return L"[" + std::to_wstring(static_cast<unsigned long>(pthread_self())) + L"]";
}

class Logs : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lumvo::testsupport::loadIconvLibrary()); }
    TempDir dir_{"lumvo-engine"};
};

using LogFiles = lumvo::testsupport::WithLogFiles;

// Without a file the thread tag and the line number go too, even though a line and a function were
// passed. Without a function only the parentheses are left out.
TEST_F(Logs, DebugLinesCarryThreadFileLineAndFunction) {
    struct Case {
        const char* name;
        const char* file;
        long line;
        const char* function;
        std::wstring expected;
    } const cases[] = {
        {"no file: the text alone", nullptr, 7, "f", L"text"},
        {"file, line and function", "src/engine/Migrator.cpp", 812, "prepareMigration",
         threadTag() + L"\tIn src/engine/Migrator.cpp:812 (prepareMigration): text"},
        {"no function", "Migrator.cpp", 3, nullptr, threadTag() + L"\tIn Migrator.cpp:3: text"},
        {"backslash path cut to its last folder", "C:\\work\\engine\\Migrator.cpp", 9, "start",
         threadTag() + L"\tIn engine\\Migrator.cpp:9 (start): text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, detail::formatMessage(L"text", c.file, c.line, c.function));
    }
}

// The cut falls behind the second backslash from the end: "D:\a\b\c\Logger.cpp" becomes
// "c\Logger.cpp". A path whose second backslash from the end is its first character stays whole,
// as does one with forward slashes.
TEST_F(Logs, SourceFileNamesKeepTheLastFolderBehindBackslashes) {
    struct Case {
        const char* file;
        std::wstring expected;
    } const cases[] = {
        {nullptr, L""},
        {"Logger.cpp", L"Logger.cpp"},
        {"engine\\Logger.cpp", L"engine\\Logger.cpp"},
        {"src\\engine\\Logger.cpp", L"engine\\Logger.cpp"},
        {"D:\\a\\b\\c\\Logger.cpp", L"c\\Logger.cpp"},
        {"\\engine\\Logger.cpp", L"\\engine\\Logger.cpp"},
        {"/work/src/engine/Logger.cpp", L"/work/src/engine/Logger.cpp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "null");
        EXPECT_EQ(c.expected, detail::shortenSourceFileName(c.file));
    }
}

// Line breaks become visible codes, so a name taken from a mailbox cannot begin a new report line.
// The limit is 1024 characters: 1025 give the first 1024 and "...", 1027 in all. The NUL is
// appended as a single character because a wstring built from a plain literal would end at it.
TEST(LogText, ControlCharactersAreShownAndLongTextsCut) {
    const std::wstring long1024(1024, L'a');
    struct Case {
        const char* name;
        std::wstring text;
        std::wstring expected;
    } const cases[] = {
        {"plain text", L"INBOX/Sent \u00e4\u00f6 \"q\"", L"INBOX/Sent \u00e4\u00f6 \"q\""},
        {"a forged report line", L"x\r\nSUMMARY done", L"x\\x0d\\x0aSUMMARY done"},
        {"tab, NUL, ESC and DEL", std::wstring(L"a\tb") + L'\0' + L"\x1b\x7f",
         L"a\\x09b\\x00\\x1b\\x7f"},
        {"exactly the limit", long1024, long1024},
        {"one past the limit", long1024 + L"b", long1024 + L"..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, lumvo::migration::logText(c.text));
    }
}

TEST_F(Logs, InitOpensBothFilesWithAByteOrderMark) {
    LogManager manager;
    const std::string report = dir_.file("report.txt"), debug = dir_.file("debug.log");
    ASSERT_TRUE(manager.init(widen(report), widen(debug), true));
    EXPECT_EQ(kBom, readFile(report));
    EXPECT_EQ(kBom + "LogManager initialized successfully; reportFileName='" + report +
                  "', debugFileName='" + debug + "'\n",
              readFile(debug));

    // A second init changes nothing but says so.
    const std::string other = dir_.file("other.txt");
    // The refused call must leave the first files in use: the next line still lands in report.txt,
    // and the error goes to the debug log that is already open.
    EXPECT_FALSE(manager.init(widen(other), widen(other), false));
    manager.logReport(L"still here");
    // Read without a flush: a line given to the manager itself is written at once, while a Logger
    // collects its lines first.
    EXPECT_EQ(kBom + "still here\n", readFile(report));
    EXPECT_NE(std::string::npos,
              readFile(debug).find("Error: Another subsequent init call; reportFileName='" + other +
                                   "', debugFileName='" + other + "'\n"));
    EXPECT_EQ(widen(report), manager.getReportFilename());
}

TEST_F(Logs, LinesBeforeInitAreDroppedForGood) {
    LogManager manager;
    // The manager lives on the stack, so the deleter does nothing. It must outlive each Logger
    // that holds this pointer.
    boost::shared_ptr<LogManager> shared(&manager, [](LogManager*) {});
    {
        Logger early(shared);
        early.logReport(L"early report");
        early.logDebug(L"early debug");
        early.flush();
        // Not flushed by hand: the logger hands this line over when the scope ends, still before
        // init. The flushed lines and this one must both be lost, not kept back for the files
        // opened later.
        early.logReport(L"pending at init");
    }
    const std::string report = dir_.file("report.txt"), debug = dir_.file("debug.log");
    ASSERT_TRUE(manager.init(widen(report), widen(debug), true));
    EXPECT_EQ(kBom, readFile(report));
    EXPECT_EQ(std::string::npos, readFile(debug).find("early"));
}

TEST_F(Logs, AReportThatCannotBeCreatedLeavesTheLogsClosed) {
    LogManager manager;
    const std::string debug = dir_.file("debug.log");
    // The folder "missing" does not exist, so the report cannot be opened.
    EXPECT_FALSE(manager.init(widen(dir_.file("missing/report.txt")), widen(debug), true));
    manager.logDebug(L"dropped");
    // The debug file was created and got its mark before init failed, yet the line logged
    // afterwards is not in it.
    EXPECT_EQ(kBom, readFile(debug));

    LogManager empty;
    EXPECT_FALSE(empty.init(L"", L"", true));
}

TEST_F(LogFiles, ALoggerHandsOverItsLinesAsOneBlock) {
    {
        auto logger = newLogger();
        logger->logReport(L"one");
        logger->logReport(L"two \u00e4");
        logger->flush();
        // With nothing new collected, a second flush must not write the block again.
        logger->flush();
        logger->logReport(L"three");
        // "three" is still held by the logger. It reaches the report when the logger is destroyed
        // at the end of this scope.
        EXPECT_EQ((std::vector<std::string>{"one", "two \xc3\xa4"}), reportLines());
    }
    EXPECT_EQ((std::vector<std::string>{"one", "two \xc3\xa4", "three"}), reportLines());
    // With the copy flag, each block reached the debug log too.
    const std::string log = debug();
    // The newline in front shows that the block begins on a line of its own, and the two lines in
    // one search text show that nothing came between them.
    EXPECT_NE(std::string::npos, log.find("\none\ntwo \xc3\xa4\n"));
    EXPECT_NE(std::string::npos, log.find("\nthree\n"));
}

// Reading a stream normally moves its read position and may leave it at its end. The second copy
// and the getline below both need the position back at the start and the state good.
TEST_F(LogFiles, CopyingABufferLeavesItAsItWas) {
    std::stringstream buffer;
    buffer << "first\nsecond\n";
    manager_->copyStreamToReport(buffer);
    manager_->copyStreamToReport(buffer);
    EXPECT_EQ("first\nsecond\n", buffer.str());
    std::string line;
    ASSERT_TRUE(std::getline(buffer, line));
    EXPECT_EQ("first", line);
    EXPECT_EQ((std::vector<std::string>{"first", "second", "first", "second"}), reportLines());
}

// Inserting an empty stream buffer into an ostream sets its failbit, after which every later write
// would be dropped without a word. The line after the two empty blocks shows that the report does
// not end up in that state.
TEST_F(LogFiles, AnEmptyBlockLeavesTheReportUsable) {
    std::stringstream empty;
    manager_->copyStreamToReport(empty);
    newLogger()->flush();
    auto logger = newLogger();
    logger->logReport(L"after the empty blocks");
    logger->flush();
    EXPECT_EQ((std::vector<std::string>{"after the empty blocks"}), reportLines());
}

TEST_F(LogFiles, PositionedLinesGoToTheDebugLogAtOnce) {
    auto logger = newLogger();
    // The log statement must stay on the very next line; anything put between the two makes the
    // expected number wrong.
    const long line = __LINE__ + 1;
    LUMVO_LOG_REPORT(*logger, L"Domain example.com created.");
    EXPECT_TRUE(reportLines().empty());
    // TestBody is the method into which googletest puts a test's code, so it is the function name
    // the macro sees.
    const std::string expected =
        "\tIn " __FILE__ ":" + std::to_string(line) + " (TestBody): Domain example.com created.\n";
    EXPECT_NE(std::string::npos, debug().find(expected)) << debug();
    logger->flush();
    EXPECT_EQ((std::vector<std::string>{"Domain example.com created."}), reportLines());
}

// The formatted forms: the statement's own position, the line formatted.
TEST_F(LogFiles, FormattedLinesCarryTheirStatementsPosition) {
    auto logger = newLogger();
    const std::wstring domain = L"example.com";
    // As in the test above, each number belongs to the line right below it, so nothing may come
    // between a number and its log statement.
    const long reportLine = __LINE__ + 1;
    LUMVO_LOG_REPORTF(*logger, L"Domain %s created.", domain);
    const long debugLine = __LINE__ + 1;
    LUMVO_LOG_DEBUGF(*logger, L"Found %d messages in source folder \"%s\".", 3u, L"A/B");
    for (const auto& [line, text] :
         {std::pair<long, std::string>{reportLine, "Domain example.com created."},
          {debugLine, "Found 3 messages in source folder \"A/B\"."}}) {
        const std::string expected =
            "\tIn " __FILE__ ":" + std::to_string(line) + " (TestBody): " + text + "\n";
        EXPECT_NE(std::string::npos, debug().find(expected)) << debug();
    }
    logger->flush();
    EXPECT_EQ((std::vector<std::string>{"Domain example.com created."}), reportLines());
}

TEST_F(Logs, AFailingDiskIsNamedOnceAndNeverThrows) {
    LogManager manager;
    const std::string debug = dir_.file("debug.log");
    // Capturing starts before init because the mark written there may already be the first write
    // to fail.
    testing::internal::CaptureStderr();
    // On Linux /dev/full can be opened but refuses each write as if the disk were full. Init
    // therefore succeeds, and the failure shows only in writing.
    ASSERT_TRUE(manager.init(L"/dev/full", widen(debug), true));
    boost::shared_ptr<LogManager> shared(&manager, [](LogManager*) {});
    for (int i = 0; i < 3; ++i) {
        Logger logger(shared);
        logger.logReport(L"lost line");
        EXPECT_NO_THROW(logger.flush());
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    // Compared as a whole: three lost blocks must still give a single message.
    EXPECT_EQ("Cannot write the log file '/dev/full'\n", errors);
    // The debug log still receives every copy.
    EXPECT_EQ(3u, logLines(readFile(debug)).size() - 1);
}

// Each thread has its own Logger, and they share only the manager, so this tests that a
// handed-over block is written in one piece.
TEST_F(LogFiles, BlocksOfSixThreadsStayWhole) {
    constexpr int kThreads = 6, kBlocks = 1000, kLinesPerBlock = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            auto logger = newLogger();
            for (int b = 0; b < kBlocks; ++b) {
                for (int l = 0; l < kLinesPerBlock; ++l)
                    logger->logReport(widen(std::to_string(t) + " " + std::to_string(b) + " " +
                                            std::to_string(l)));
                // Puts lines of another kind between the blocks in the debug log. Their place
                // among the other threads' blocks is not fixed, so the check below leaves them
                // out.
                logger->logDebug(L"between blocks");
                logger->flush();
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (const std::string& file : {report(), debug()}) {
        std::vector<std::string> lines;
        // rfind with position 0 only tests the beginning of the line, so this drops the manager's
        // own opening line as well.
        for (const std::string& line : logLines(file))
            if (line != "between blocks" && line.rfind("LogManager", 0) != 0) lines.push_back(line);
        // 6 threads with 1000 blocks of 4 lines make 24000 lines. A lost or doubled line already
        // fails here.
        ASSERT_EQ(static_cast<std::size_t>(kThreads * kBlocks * kLinesPerBlock), lines.size());
        // The next block number due from each thread, starting at 0. Threads may alternate in any
        // order, but the blocks of one thread must come in the order it flushed them.
        std::map<int, int> nextBlock;
        // Stepping by whole blocks works only if none is split: one foreign line inside a block
        // shifts what follows and fails the comparison.
        for (std::size_t i = 0; i < lines.size(); i += kLinesPerBlock) {
            int t = -1, b = -1, l = -1;
            ASSERT_EQ(3, std::sscanf(lines[i].c_str(), "%d %d %d", &t, &b, &l)) << lines[i];
            ASSERT_EQ(nextBlock[t]++, b);
            // If the first line reads "2 17 0", the next three must be "2 17 1", "2 17 2" and "2
            // 17 3". Starting at k = 0 also checks that the block begins with its first line.
            for (int k = 0; k < kLinesPerBlock; ++k)
                ASSERT_EQ(std::to_string(t) + " " + std::to_string(b) + " " + std::to_string(k),
                          lines[i + k]);
        }
    }
}

}  // namespace

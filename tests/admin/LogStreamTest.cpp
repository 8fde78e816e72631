#include "admin/LogStream.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumvo::zuvodu {
namespace {

TEST(LogStreamTest, TypesAndModes) {
    using L = LogStream;
    const struct {
        const char* label;
        bool normal;
        std::vector<std::pair<L::LogType, const char*>> calls;
        const char* expected;
    } cases[] = {
        {"error after an open line starts a new line",
         true,
         {{L::LineStart, "Copying"}, {L::Error, "lost"}},
         "Copying\nERROR: lost\n"},
        {"line end without an open line writes nothing", true, {{L::LineEnd, " done\n"}}, ""},
        {"line start then end", true, {{L::LineStart, "a"}, {L::LineEnd, "b\n"}}, "ab\n"},
        {"text closes the line",
         true,
         {{L::LineStart, "a"}, {L::Text, "b"}, {L::LineEnd, "c"}, {L::Error, "e"}},
         "abERROR: e\n"},
        {"errors are written outside normal mode",
         false,
         {{L::Text, "t"}, {L::LineStart, "s"}, {L::Error, "e"}},
         "ERROR: e\n"},
        {"debug never reaches the target", true, {{L::Debug, "d"}}, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        LogStream log(&out);
        log.setMode(c.normal, false);
        for (const auto& call : c.calls) log.log(call.first, "%s", call.second);
        EXPECT_EQ(out.str(), c.expected) << c.label;
    }
}

TEST(LogStreamTest, DebugGoesToStandardErrorOnlyInDebugMode) {
    std::ostringstream out;
    LogStream log(&out);
    testing::internal::CaptureStderr();
    log.log(LogStream::Debug, "hidden %d", 1);
    log.setMode(true, true);
    log.log(LogStream::Debug, "shown %d", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: shown 2\n");
    EXPECT_EQ(out.str(), "");
}

TEST(LogStreamTest, LongTextIsCut) {
    std::ostringstream out;
    LogStream log(&out);
    const std::string text(3000, 'x');
    log.log(LogStream::Text, "%s", text.c_str());
    EXPECT_EQ(out.str(), std::string(2046, 'x'));
}

TEST(LogStreamTest, InternalStreamIsDrained) {
    LogStream log(nullptr);
    log.log(LogStream::Error, "Error deleting domain %s", "ex.org");
    std::string text;
    log.getData(text);
    EXPECT_EQ(text, "ERROR: Error deleting domain ex.org\n");
    log.getData(text);
    EXPECT_EQ(text, "");
    log.log(LogStream::Text, "again");
    log.getData(text);
    EXPECT_EQ(text, "again");
}

TEST(LogStreamTest, ConcurrentErrorsStayWhole) {
    std::ostringstream out;
    LogStream log(&out);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) log.log(LogStream::Error, "thread %d line %d", t, i);
        });
    for (auto& th : threads) th.join();
    std::istringstream in(out.str());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_EQ(line.rfind("ERROR: thread ", 0), 0u) << line;
    }
    EXPECT_EQ(lines, 800);
}

}  // namespace
}  // namespace lumvo::zuvodu

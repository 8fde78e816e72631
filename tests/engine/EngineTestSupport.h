// Shared pieces of the engine's tests: the built iconv library (every log
// line and file name is converted through it) and a pair of log files on a
// manager of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "charset/KIconv.h"
#include "engine/Logger.h"
#include "support/TempDir.h"

namespace lumvo::testsupport {

inline bool loadIconvLibrary() {
    return utils::KIconv::init("", std::string(LUMVO_BINARY_DIR) + "/dorvy.app/Contents/Libraries");
}

inline std::wstring widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// The lines of a log file after its byte-order mark, without their "\n".
inline std::vector<std::string> logLines(const std::string& content) {
    std::vector<std::string> lines;
    std::string::size_type start = content.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (start < content.size()) {
        const std::string::size_type end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Lines of `lines` that contain `part`.
inline std::vector<std::string> linesWith(const std::vector<std::string>& lines,
                                          const std::string& part) {
    std::vector<std::string> found;
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) found.push_back(l);
    return found;
}

// A report and a debug log in a temporary folder, opened by a manager of the
// test's own; loggers on it write there.
class WithLogFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loadIconvLibrary());
        manager_.reset(new migration::LogManager);
        ASSERT_TRUE(manager_->init(widen(reportPath()), widen(debugPath()), true));
    }

    boost::shared_ptr<migration::Logger> newLogger() {
        return boost::shared_ptr<migration::Logger>(new migration::Logger(manager_));
    }

    std::string reportPath() const { return dir_.file("report.txt"); }
    std::string debugPath() const { return dir_.file("debug.log"); }
    std::string report() const { return readFile(reportPath()); }
    std::string debug() const { return readFile(debugPath()); }
    std::vector<std::string> reportLines() const { return logLines(report()); }

    TempDir dir_{"lumvo-engine"};
    boost::shared_ptr<migration::LogManager> manager_;
};

// The process-wide report and debug log (the engine's own log manager),
// which a rig opens once per process: each test reads what it added.
class WithProcessLogs : public testing::Test {
protected:
    void SetUp() override {
        reportStart_ = readFile(reportFile()).size();
        debugStart_ = readFile(debugFile()).size();
    }

    static std::string& reportFile() {
        static std::string path;
        return path;
    }
    static std::string& debugFile() {
        static std::string path;
        return path;
    }

    // What the logs got since this test began.
    std::string newReport() const { return readFile(reportFile()).substr(reportStart_); }
    std::vector<std::string> newReportLines() const { return logLines(newReport()); }
    std::string newDebug() const { return readFile(debugFile()).substr(debugStart_); }

private:
    std::size_t reportStart_ = 0;
    std::size_t debugStart_ = 0;
};

}  // namespace lumvo::testsupport

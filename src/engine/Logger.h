// The engine's two log files and the buffer every engine task logs through.
//
// LogManager owns the report and the debug log; one serves the process,
// through the global logManager. init opens both (each truncated, starting
// with the UTF-8 byte-order mark) and is false, leaving the manager closed,
// when either cannot be opened; a second init only logs an error line.
// Until init succeeds every write is dropped. logDebug / logReport write one
// line; copyStreamToReport writes a whole buffer to the report as one block,
// first copying it to the debug log when copyReportToDebug is set; the
// buffer is read, never changed. Every write is flushed at once. A file that
// fails to take a write is named once on standard error and tried again at
// the next write; complete() is false from then on, and while the files are
// not open. Nothing here throws. Lock order: report before debug.
//
// Logger: one task's buffer of report lines (UTF-8) in front of a manager,
// used by one thread at a time. Debug lines go through at once; report lines
// wait until flush (or the destructor) hands them over as one block.
//
// formatMessage gives "[<thread>]\tIn <file>:<line> (<function>): <text>"
// (without a function, no parenthesis; without a file, the text alone).
// logText makes a text from a server, a file or a folder name safe inside a
// log line: C0 controls and DEL become \xNN, so nothing it holds can start a
// line of its own, and it is cut after kMaxLogArgument characters ("..."
// marks the cut).
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "core/KMutex.h"
#include "engine/LogFormat.h"

namespace lumvo::migration {

// A log argument longer than this is a server or file that misbehaves; the
// start is enough to recognise it.
constexpr std::size_t kMaxLogArgument = 1024;

class LogManager {
public:
    LogManager() = default;
    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    bool init(const std::wstring& reportFileName, const std::wstring& debugFileName,
              bool copyReportToDebug);
    void logDebug(const std::wstring& text);
    void logReport(const std::wstring& text);
    void copyStreamToReport(const std::stringstream& buffer);
    void copyStreamToDebug(const std::stringstream& buffer);
    std::wstring getReportFilename();
    std::wstring getDebugFilename();
    bool complete();

private:
    // Writes and flushes; a failure is named once on standard error.
    void write(std::ofstream& file, const std::string& bytes, const std::wstring& name,
               bool& failed);
    void writeDebug(const std::string& bytes);

    tiny::KMutex debugMutex_;
    tiny::KMutex reportMutex_;
    tiny::KMutex initMutex_;
    std::wstring reportFileName_;
    std::wstring debugFileName_;
    bool copyReportToDebug_ = false;
    std::ofstream report_;
    std::ofstream debug_;
    bool reportFailed_ = false;
    bool debugFailed_ = false;
    std::atomic<bool> initialised_{false};
};

extern boost::shared_ptr<LogManager> logManager;

class Logger {
public:
    explicit Logger(boost::shared_ptr<LogManager> manager = logManager);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void logReport(const std::wstring& text);
    void logReport(const std::wstring& text, const char* file, long line, const char* function);
    void logDebug(const std::wstring& text);
    void logDebug(const std::wstring& text, const char* file, long line, const char* function);
    void flush();

private:
    std::stringstream buffer_;
    boost::shared_ptr<LogManager> manager_;
};

namespace detail {
std::wstring formatMessage(const std::wstring& text, const char* file, long line,
                           const char* function);
std::wstring shortenSourceFileName(const char* file);
}  // namespace detail

std::wstring logText(const std::wstring& text);

}  // namespace lumvo::migration

// A debug line with the position of the logging statement.
#define LUMVO_LOG_DEBUG(logger, text) (logger).logDebug((text), __FILE__, __LINE__, __func__)
// A report line: into the logger's block, and at once, positioned, to the
// debug log.
#define LUMVO_LOG_REPORT(logger, text)                                     \
    do {                                                                   \
        const std::wstring lumvoReportLine_ = (text);                      \
        (logger).logReport(lumvoReportLine_);                              \
        (logger).logDebug(lumvoReportLine_, __FILE__, __LINE__, __func__); \
    } while (0)
// The same two from a format and its arguments, checked as LogFormat.h says:
// LUMVO_LOG_REPORTF(logger, L"Domain %s created.", domain).
#define LUMVO_LOG_DEBUGF(logger, ...) LUMVO_LOG_DEBUG(logger, LUMVO_FORMAT(__VA_ARGS__))
#define LUMVO_LOG_REPORTF(logger, ...) LUMVO_LOG_REPORT(logger, LUMVO_FORMAT(__VA_ARGS__))

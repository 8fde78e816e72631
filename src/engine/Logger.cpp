/*
 * Turns wide text into UTF-8 and writes it to the two log files. A Logger gathers report lines in
 * its own buffer without locking and passes them on in flush, while its debug lines go straight to
 * the manager. In LogManager the atomic initialised_ gates the writers, and one mutex per file
 * keeps each line or block whole.
 */
#include "engine/Logger.h"

#include <cstdint>
#include <iostream>

#include "charset/TextConversions.h"
#include "core/KThread.h"

namespace lumvo::migration {

// Each Logger holds its own shared pointer, so the manager lives until the last Logger using it is
// gone.
boost::shared_ptr<LogManager> logManager(new LogManager);

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Opens for writing, truncating an existing file.
bool openLog(std::ofstream& file, const std::wstring& name) {
    const std::string path = unicodeToUtf8(name);
    if (path.empty()) return false;
    file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    return file.is_open();
}

std::wstring namesText(const std::wstring& report, const std::wstring& debug) {
    return L"reportFileName='" + logText(report) + L"', debugFileName='" + logText(debug) + L"'";
}

}  // namespace

LogManager::~LogManager() {
    if (debug_.is_open()) debug_.close();
    if (report_.is_open()) report_.close();
}

bool LogManager::init(const std::wstring& reportFileName, const std::wstring& debugFileName,
                      bool copyReportToDebug) {
    // Serialises init calls and guards the stored file names; the writers do not take this mutex.
    tiny::KMutexGuard guard(&initMutex_);
    if (initialised_) {
        logDebug(L"Error: Another subsequent init call; " +
                 namesText(reportFileName, debugFileName));
        return false;
    }
    reportFileName_ = reportFileName;
    debugFileName_ = debugFileName;
    copyReportToDebug_ = copyReportToDebug;
    if (!openLog(debug_, debugFileName_)) return false;
    write(debug_, kByteOrderMark, debugFileName_, debugFailed_);
    if (!openLog(report_, reportFileName_)) {
        // Closing the debug log again lets a later init open both files afresh, since initialised_
        // is still false.
        debug_.close();
        return false;
    }
    write(report_, kByteOrderMark, reportFileName_, reportFailed_);
    // Set only once both files are open and the names stored, because writers test this flag
    // without initMutex_. The line below would be dropped if it came first.
    initialised_ = true;
    logDebug(L"LogManager initialized successfully; " + namesText(reportFileName_, debugFileName_));
    return true;
}

// Expects the caller to hold the file's mutex; init can do without, as no writer gets past
// initialised_ yet. `failed` is never reset, so one lost write marks the log incomplete even if
// later ones succeed.
void LogManager::write(std::ofstream& file, const std::string& bytes, const std::wstring& name,
                       bool& failed) {
    if (bytes.empty()) return;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    if (file.good()) return;
    if (!failed) {
        failed = true;
        std::cerr << "Cannot write the log file '" << unicodeToUtf8(name) << "'" << std::endl;
    }
    // A full disk may have room again at the next write.
    file.clear();
}

void LogManager::writeDebug(const std::string& bytes) {
    tiny::KMutexGuard guard(&debugMutex_);
    write(debug_, bytes, debugFileName_, debugFailed_);
}

void LogManager::logDebug(const std::wstring& text) {
    if (!initialised_) return;
    // The newline joins the text before the write, so another thread's line cannot land between
    // them.
    writeDebug(unicodeToUtf8(text) + "\n");
}

void LogManager::logReport(const std::wstring& text) {
    if (!initialised_) return;
    tiny::KMutexGuard guard(&reportMutex_);
    write(report_, unicodeToUtf8(text) + "\n", reportFileName_, reportFailed_);
}

void LogManager::copyStreamToReport(const std::stringstream& buffer) {
    if (!initialised_) return;
    // Held across both writes, so blocks copied to the debug log keep the order they have in the
    // report.
    tiny::KMutexGuard guard(&reportMutex_);
    const std::string block = buffer.str();
    if (copyReportToDebug_) writeDebug(block);
    write(report_, block, reportFileName_, reportFailed_);
}

void LogManager::copyStreamToDebug(const std::stringstream& buffer) {
    if (!initialised_) return;
    writeDebug(buffer.str());
}

bool LogManager::complete() {
    tiny::KMutexGuard reportGuard(&reportMutex_);
    tiny::KMutexGuard debugGuard(&debugMutex_);
    // initialised_ is tested first, so the failure flags are not read while init may still be
    // setting them.
    return initialised_ && !reportFailed_ && !debugFailed_;
}

std::wstring LogManager::getReportFilename() {
    tiny::KMutexGuard guard(&initMutex_);
    return reportFileName_;
}

std::wstring LogManager::getDebugFilename() {
    tiny::KMutexGuard guard(&initMutex_);
    return debugFileName_;
}

Logger::Logger(boost::shared_ptr<LogManager> manager) : manager_(std::move(manager)) {}

Logger::~Logger() {
    flush();
}

void Logger::logReport(const std::wstring& text) {
    buffer_ << unicodeToUtf8(text) << '\n';
}

void Logger::logReport(const std::wstring& text, const char* file, long line,
                       const char* function) {
    logReport(detail::formatMessage(text, file, line, function));
}

void Logger::logDebug(const std::wstring& text) {
    if (manager_) manager_->logDebug(text);
}

void Logger::logDebug(const std::wstring& text, const char* file, long line, const char* function) {
    logDebug(detail::formatMessage(text, file, line, function));
}

// The buffer is emptied even if the manager dropped the block or there is none. str() replaces the
// text but leaves the stream's error flags, which clear() resets.
void Logger::flush() {
    if (manager_) manager_->copyStreamToReport(buffer_);
    buffer_.str(std::string());
    buffer_.clear();
}

namespace detail {

std::wstring formatMessage(const std::wstring& text, const char* file, long line,
                           const char* function) {
    if (file == nullptr) return text;
    std::wstring out = L"[" + std::to_wstring(static_cast<unsigned long>(tiny::threadID())) +
                       L"]\tIn " + shortenSourceFileName(file) + L":" + std::to_wstring(line);
    if (function != nullptr) {
        out += L" (";
        // Going through unsigned char keeps a byte above 0x7f from turning into a negative,
        // sign-extended character.
        for (const char* p = function; *p != '\0'; ++p)
            out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
        out += L")";
    }
    out += L": ";
    out += text;
    return out;
}

// Keeps the file and its parent folder, split at backslashes: "C:\src\engine\a.cpp" gives
// "engine\a.cpp". A name with fewer than two backslashes comes back whole.
std::wstring shortenSourceFileName(const char* file) {
    if (file == nullptr) return std::wstring();
    std::wstring name = utf8ToUnicode(file);
    const std::wstring::size_type last = name.rfind(L'\\');
    if (last == std::wstring::npos || last == 0) return name;
    const std::wstring::size_type previous = name.rfind(L'\\', last - 1);
    if (previous == std::wstring::npos || previous == 0) return name;
    return name.substr(previous + 1);
}

}  // namespace detail

std::wstring logText(const std::wstring& text) {
    static const wchar_t hex[] = L"0123456789abcdef";
    std::wstring out;
    for (const wchar_t c : text) {
        // Measures the output, not the input, and only when another character follows: exactly
        // 1024 plain characters pass without dots. An escape begun at 1023 ends at 1027, so the
        // result can reach 1030 with the dots.
        if (out.size() >= kMaxLogArgument) {
            out += L"...";
            break;
        }
        const auto code = static_cast<std::uint32_t>(c);
        if (code < 0x20 || code == 0x7f) {
            out += L"\\x";
            // The code is at most 0x7f here, so both digits index within the table; a line feed,
            // 0x0a, becomes \x0a.
            out += hex[code >> 4];
            out += hex[code & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace lumvo::migration

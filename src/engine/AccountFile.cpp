// The account file reader of UsersInformation.
#include <boost/format.hpp>
#include <locale>
#include <map>

#include "charset/CharsetConverter.h"
#include "charset/TextConversions.h"
#include "core/KFile.h"
#include "core/StringFunctions.h"
#include "engine/UsersInformation.h"

namespace lumvo::migration {

namespace {

const char bom[] = {'\xEF', '\xBB', '\xBF'};
constexpr std::size_t kBomBytes = sizeof bom;

// A line may end in CR LF.
constexpr std::size_t kLineEndBytes = 2;

// More than this is too long whatever the line turns out to hold.
constexpr std::size_t kMaxRawLineBytes = kMaxAccountLineBytes + kBomBytes + kLineEndBytes;

// What KStream::getstr reads at one call.
constexpr unsigned kSliceBytes = 512;

const wchar_t kSeparators[] = L",;\r\n";

// One physical line with its line end; false at the end of the file. A line
// longer than kMaxRawLineBytes is consumed whole and comes back empty with
// tooLong set.
bool readLine(utils::KStream& file, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    char slice[kSliceBytes];
    bool any = false;
    for (;;) {
        const int n = file.getstr(slice, sizeof slice);
        if (n <= 0) return any;
        any = true;
        if (!tooLong) {
            line.append(slice, static_cast<std::size_t>(n));
            if (line.size() > kMaxRawLineBytes) {
                tooLong = true;
                line.clear();
            }
        }
        if (slice[n - 1] == '\n') return true;
    }
}

void stripLineEnd(std::string& line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool isAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isValidUtf8(const std::string& text) {
    std::string scratch;
    return isAscii(text) || utils::charsetRecode("utf-8", "utf-8", text, scratch, false);
}

bool fillAccount(boost::shared_ptr<UserInfo>& account, const std::vector<std::wstring>& fields) {
    if (!account) account.reset(new UserInfo);
    if (fields.empty()) return false;
    std::wstring address = fields[0];
    if (isPublicFoldersManager(address)) account->setIsPublicFolder();
    account->setSmtpAddress(address);
    if (fields.size() < 2) return false;
    account->setPassword(fields[1]);
    if (fields.size() > 2) account->setFullname(fields[2]);
    return true;
}

void reportLine(Logger& logger, const boost::wformat& message) {
    LUMVO_LOG_REPORT(logger, message.str());
}

}  // namespace

bool isPublicFoldersManager(std::wstring& address) {
    if (address.empty() || address[0] != L'*') return false;
    address.erase(0, 1);
    return true;
}

namespace detail {

void stripBom(std::string& line) {
    if (line.compare(0, kBomBytes, bom, kBomBytes) == 0) line.erase(0, kBomBytes);
}

std::vector<std::wstring> splitAccountFields(const std::wstring& line) {
    std::vector<std::wstring> fields;
    for (std::wstring& field : utils::tokenise(line, kSeparators))
        if (!field.empty()) fields.push_back(std::move(field));
    return fields;
}

}  // namespace detail

bool UsersInformation::parseUserRecord(boost::shared_ptr<UserInfo>& account,
                                       const std::wstring& line) {
    return fillAccount(account, detail::splitAccountFields(line));
}

bool UsersInformation::loadUsers(const std::wstring& path, boost::shared_ptr<Logger> logger) {
    tiny::KMutexGuard guard(mutex_.get());
    users_.clear();
    if (!logger) logger.reset(new Logger);
    utils::KFile file;
    if (!file.wOpen(unicodeToUtf8(path).c_str(), "rb")) {
        LUMVO_LOG_DEBUG(
            *logger,
            (boost::wformat(L"Error opening file '%s' with mailboxes definition") % logText(path))
                .str());
        return false;
    }
    readAccounts(file, *logger);
    return true;
}

void UsersInformation::readAccounts(utils::KStream& file, Logger& logger) {
    std::map<std::wstring, unsigned> firstLineOf;  // lower-case address -> line number
    std::string line;
    bool tooLong = false;
    for (unsigned number = 1; readLine(file, line, tooLong); ++number) {
        if (number == 1) detail::stripBom(line);
        stripLineEnd(line);
        if (tooLong || line.size() > kMaxAccountLineBytes) {
            reportLine(logger, boost::wformat(L"line %d is longer than %d bytes; it was skipped") %
                                   number % kMaxAccountLineBytes);
            continue;
        }
        if (line.find('\0') != std::string::npos) {
            reportLine(logger,
                       boost::wformat(L"line %d holds a NUL byte; it was skipped") % number);
            continue;
        }
        if (!isValidUtf8(line)) {
            reportLine(logger,
                       boost::wformat(L"line %d is not valid UTF-8; it was skipped") % number);
            continue;
        }
        const std::vector<std::wstring> fields = detail::splitAccountFields(utf8ToUnicode(line));
        boost::shared_ptr<UserInfo> account;
        if (!fillAccount(account, fields)) continue;
        if (fields.size() > 3)
            reportLine(
                logger,
                boost::wformat(
                    L"line %d has more than 3 fields; the password may contain a separator") %
                    number);
        const auto first = firstLineOf.emplace(
            utils::strToLower(account->getSmtpAddress(), std::locale::classic()), number);
        if (!first.second) {
            account->setMigrate(false);
            reportLine(logger,
                       boost::wformat(L"line %d repeats the account of line %d; it was loaded not "
                                      L"selected") %
                           number % first.first->second);
        }
        addUser(account);
    }
}

}  // namespace lumvo::migration

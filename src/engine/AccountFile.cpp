// The account file reader of UsersInformation.
#include <fcntl.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "charset/TextConversions.h"
#include "core/KFile.h"
#include "core/StringFunctions.h"
#include "engine/UsersInformation.h"

namespace lumvo::migration {

namespace {

const char bom[] = {'\xEF', '\xBB', '\xBF'};
constexpr std::size_t kBomBytes = sizeof bom;

// More than this is too long whatever the line turns out to hold.
constexpr std::size_t kMaxRawLineBytes = kMaxAccountLineBytes + kBomBytes;

// What one read from the file takes.
constexpr unsigned long kChunkBytes = 65536;

const wchar_t kSeparators[] = L",;\r\n";

// Cuts a byte stream into lines at LF, CR LF and CR alone (spreadsheets on
// the Mac end lines with CR). A line longer than kMaxRawLineBytes is
// consumed whole and comes back empty with tooLong set, so that a line never
// holds more than that.
class LineReader {
public:
    explicit LineReader(utils::KStream& file) : file_(file) {}

    // The next line without its line end; false at the end of the file.
    bool next(std::string& line, bool& tooLong) {
        line.clear();
        tooLong = false;
        bool any = false;
        for (;;) {
            if (pos_ == size_) {
                size_ = file_.read(chunk_, kChunkBytes);
                pos_ = 0;
                if (size_ == 0) return any;
            }
            const char c = chunk_[pos_++];
            if (afterCr_) {
                afterCr_ = false;
                if (c == '\n') continue;  // the LF of a CR LF
            }
            any = true;
            if (c == '\n' || c == '\r') {
                afterCr_ = c == '\r';
                return true;
            }
            if (tooLong) continue;
            if (line.size() == kMaxRawLineBytes) {
                tooLong = true;
                line.clear();
                line.shrink_to_fit();
                continue;
            }
            line += c;
        }
    }

private:
    utils::KStream& file_;
    char chunk_[kChunkBytes];
    unsigned long pos_ = 0;
    unsigned long size_ = 0;
    bool afterCr_ = false;
};

enum class LineText { Text, Invalid, Control };

// A control character (C0 but tab, DEL, C1) is no part of an address, a
// password or a name: random bytes read as a file are full of them.
bool isControl(std::uint32_t c) {
    return (c < 0x20 && c != '\t') || (c >= 0x7F && c < 0xA0);
}

// The UTF-8 line as wide characters. Only the shortest form of each
// character up to U+10FFFF is valid, and no surrogate: what the iconv
// conversion of the other texts accepts.
LineText decodeUtf8(const std::string& bytes, std::wstring& text) {
    text.clear();
    bool control = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i++]);
        std::uint32_t c = lead;
        unsigned extra = 0;
        std::uint32_t minimum = 0;
        if (lead >= 0x80) {
            if (lead >= 0xC2 && lead <= 0xDF) {
                extra = 1, c = lead & 0x1F, minimum = 0x80;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                extra = 2, c = lead & 0x0F, minimum = 0x800;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                extra = 3, c = lead & 0x07, minimum = 0x10000;
            } else {
                return LineText::Invalid;
            }
            for (unsigned k = 0; k < extra; ++k) {
                if (i == bytes.size()) return LineText::Invalid;
                const auto next = static_cast<unsigned char>(bytes[i++]);
                if ((next & 0xC0) != 0x80) return LineText::Invalid;
                c = (c << 6) | (next & 0x3F);
            }
            if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                return LineText::Invalid;
        }
        control = control || isControl(c);
        text += static_cast<wchar_t>(c);
    }
    return control ? LineText::Control : LineText::Text;
}

bool fillAccount(boost::shared_ptr<UserInfo>& account, const std::vector<std::wstring>& fields) {
    if (!account) account = boost::make_shared<UserInfo>();
    if (fields.empty()) return false;
    std::wstring address = fields[0];
    if (isPublicFoldersManager(address)) account->setIsPublicFolder();
    account->setSmtpAddress(address);
    if (fields.size() < 2) return false;
    account->setPassword(fields[1]);
    if (fields.size() > 2) account->setFullname(fields[2]);
    return true;
}

// The address as repeats are found: ASCII letters in lower case.
std::wstring repeatKey(std::wstring key) {
    for (wchar_t& c : key)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return key;
}

void reportLine(Logger& logger, const std::wstring& line) {
    LUMVO_LOG_REPORT(logger, line);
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

void UsersInformation::getAccountFileCounts(AccountFileCounts& counts) {
    tiny::KMutexGuard guard(mutex_.get());
    counts = fileCounts_;
}

bool UsersInformation::loadUsers(const std::wstring& path, boost::shared_ptr<Logger> logger) {
    tiny::KMutexGuard guard(mutex_.get());
    users_.clear();
    users_.shrink_to_fit();
    fileCounts_ = AccountFileCounts();
    if (!logger) logger.reset(new Logger);
    const std::wstring shown = logText(path);
    utils::KFile file;
    // Not blocking: opening a FIFO would wait for a writer.
    if (!file.doOpen(unicodeToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        LUMVO_LOG_DEBUGF(*logger, L"Error opening file '%s' with mailboxes definition", shown);
        return false;
    }
    struct stat status {};
    if (::fstat(file.getFd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // A FIFO or a device would be read for ever, and nothing else holds
        // lines.
        fileCounts_.notRegularFile = true;
        LUMVO_LOG_REPORTF(*logger,
                          L"'%s' is not a regular file (a FIFO, a device or a folder); no account "
                          L"was read from it",
                          shown);
        return false;
    }
    readAccounts(file, *logger);
    return true;
}

void UsersInformation::readAccounts(utils::KStream& file, Logger& logger) {
    // Hash of the repeat key -> the account's position and line; a hash
    // costs less than the key itself, and equal hashes are checked.
    struct Loaded {
        std::uint32_t position;
        std::uint32_t line;
    };
    std::unordered_multimap<std::size_t, Loaded> loaded;
    const std::hash<std::wstring_view> hash;
    LineReader lines(file);
    std::string line;
    std::wstring text;
    bool tooLong = false;
    const auto skip = [&](const std::wstring& line) {
        reportLine(logger, line);
        ++fileCounts_.linesSkipped;
    };
    for (unsigned number = 1; lines.next(line, tooLong); ++number) {
        if (number == 1) detail::stripBom(line);
        if (tooLong || line.size() > kMaxAccountLineBytes) {
            skip(LUMVO_FORMAT(L"line %d is longer than %d bytes; it was skipped", number,
                              kMaxAccountLineBytes));
            continue;
        }
        if (line.find('\0') != std::string::npos) {
            skip(LUMVO_FORMAT(L"line %d holds a NUL byte; it was skipped", number));
            continue;
        }
        const LineText kind = decodeUtf8(line, text);
        if (kind == LineText::Invalid) {
            skip(LUMVO_FORMAT(L"line %d is not valid UTF-8; it was skipped", number));
            continue;
        }
        if (kind == LineText::Control) {
            skip(LUMVO_FORMAT(L"line %d holds a control character; it was skipped", number));
            continue;
        }
        const std::vector<std::wstring> fields = detail::splitAccountFields(text);
        boost::shared_ptr<UserInfo> account;
        if (!fillAccount(account, fields)) continue;
        if (account->getDomain().empty()) {
            skip(LUMVO_FORMAT(L"line %d has an address without a domain; it was skipped", number));
            continue;
        }
        if (fields.size() > 3)
            reportLine(logger,
                       LUMVO_FORMAT(
                           L"line %d has more than 3 fields; the password may contain a separator",
                           number));
        const std::wstring key = repeatKey(account->getSmtpAddress());
        const std::size_t keyHash = hash(key);
        const Loaded* first = nullptr;
        const auto range = loaded.equal_range(keyHash);
        for (auto it = range.first; it != range.second && !first; ++it)
            if (repeatKey(users_[it->second.position]->getSmtpAddress()) == key)
                first = &it->second;
        if (first) {
            account->setMigrate(false);
            ++fileCounts_.accountsRepeated;
            reportLine(
                logger,
                LUMVO_FORMAT(L"line %d repeats the account of line %d; it was loaded not selected",
                             number, first->line));
        } else {
            loaded.emplace(keyHash, Loaded{static_cast<std::uint32_t>(users_.size()), number});
        }
        addUser(account);
    }
}

}  // namespace lumvo::migration

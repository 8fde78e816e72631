#include "mime/EncodedWords.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "charset/CharsetConverter.h"
#include "charset/Charsets.h"
#include "core/Base64.h"
#include "mime/Quoted.h"

namespace lumvo::mime {

namespace {

bool isWhitespaceOnly(const std::string& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') {
            return false;
        }
    }
    return true;
}

// Recodes the plain text between words from its charset, opening the
// conversion once per header rather than once per piece, and only for a
// header that has some.
class PlainText {
public:
    explicit PlainText(const std::string& charset) : charset_(charset) {}

    void append(const std::string& text, std::size_t from, std::size_t to, std::string& result) {
        if (from >= to) return;
        if (!converter_) converter_ = utils::openRemapped(charset_, utils::cp::UTF_8, true);
        if (!converter_->isOpen()) return;
        std::string recoded;
        converter_->convert(text.substr(from, to - from), recoded);
        result += recoded;
    }

private:
    std::string charset_;
    std::unique_ptr<utils::CharsetConverter> converter_;
};

std::string wordCharset(const std::string& charset) {
    return charset.substr(0, charset.find('*'));
}

std::string decodeWordData(const std::string& data, char encoding) {
    std::string copy = data;
    std::replace(copy.begin(), copy.end(), '_', ' ');
    std::string decoded;
    const int letter = std::toupper(static_cast<unsigned char>(encoding));
    if (letter == 'B') {
        utils::decodeBase64(copy, decoded);
    } else if (letter == 'Q') {
        utils::decodeQuoted(copy, decoded);
    } else {
        decoded.swap(copy);
    }
    return decoded;
}

// A byte the charset leaves undefined is left out, not the rest of the word
// with it.
std::string recodeWord(const std::string& bytes, const std::string& charset) {
    auto converter = utils::openRemapped(charset, utils::cp::UTF_8, true);
    if (!converter->isOpen()) return bytes;
    std::string out;
    converter->convert(bytes, out);
    return out;
}

// The decoded bytes of consecutive encoded words in one charset, recoded
// together (as RFC 2231 sections are) so that a character that a mailer
// split between two words survives.
class WordRun {
public:
    void add(const std::string& charset, const std::string& bytes, std::string& result) {
        if (open_ && strcasecmp(charset.c_str(), charset_.c_str()) != 0) flush(result);
        if (!open_) charset_ = charset;
        open_ = true;
        bytes_ += bytes;
    }

    void flush(std::string& result) {
        if (!open_) return;
        result += recodeWord(bytes_, charset_);
        bytes_.clear();
        open_ = false;
    }

private:
    bool open_ = false;
    std::string charset_;
    std::string bytes_;
};

}  // namespace

std::string decodeLine(const std::string& data, const std::string& charset, char encoding) {
    return recodeWord(decodeWordData(data, encoding), wordCharset(charset));
}

std::string decodeMimeHeader(const std::string& text) {
    return decodeMimeHeaderFrom(text, utils::cp::CP_1252);
}

std::string decodeMimeHeaderFrom(const std::string& text, const std::string& plainCharset) {
    constexpr std::size_t npos = std::string::npos;
    std::string result;
    result.reserve(2 * text.size());
    PlainText plain(plainCharset);
    WordRun words;
    std::size_t pos = 0;
    // Where a search for "?=" last found none: no later search can succeed,
    // so a run of unfinished words costs one scan, not one each.
    std::size_t noCloseFrom = npos;
    for (;;) {
        const std::size_t start = text.find("=?", pos);
        if (start == npos) {
            words.flush(result);
            plain.append(text, pos, text.size(), result);
            break;
        }
        if (!isWhitespaceOnly(text, pos, start)) {
            words.flush(result);
            plain.append(text, pos, start, result);
        }
        const std::size_t charsetEnd = text.find('?', start + 2);
        if (charsetEnd == npos) {
            words.flush(result);
            result.append(text, start, npos);
            break;
        }
        std::size_t close = npos;
        if (charsetEnd + 2 < text.size() && text[charsetEnd + 2] == '?') {
            const std::size_t from = charsetEnd + 3;
            if (noCloseFrom == npos || from < noCloseFrom) {
                close = text.find("?=", from);
                if (close == npos) noCloseFrom = from;
            }
        }
        if (close == npos) {
            words.flush(result);
            result.append(text, start, charsetEnd - 1 - start);
            pos = charsetEnd - 1;
            continue;
        }
        const std::size_t dataStart = charsetEnd + 3;
        words.add(wordCharset(text.substr(start + 2, charsetEnd - start - 2)),
                  decodeWordData(text.substr(dataStart, close - dataStart), text[charsetEnd + 1]),
                  result);
        pos = close + 2;
    }
    result.erase(std::remove(result.begin(), result.end(), '\0'), result.end());
    return result;
}

}  // namespace lumvo::mime

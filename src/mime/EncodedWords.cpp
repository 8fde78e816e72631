#include "mime/EncodedWords.h"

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
// conversion once per header rather than once per piece.
class PlainText {
public:
    explicit PlainText(const std::string& charset) : charset_(charset) {}

    void append(const std::string& text, std::size_t from, std::size_t to, std::string& result) {
        if (from >= to) return;
        if (!converter_) {
            converter_ = std::make_unique<utils::CharsetConverter>(
                charset_.c_str(), utils::cp::UTF_8.c_str(), false, true);
        }
        if (!converter_->isOpen()) return;
        std::string recoded;
        converter_->convert(text.substr(from, to - from), recoded);
        result += recoded;
    }

private:
    std::string charset_;
    std::unique_ptr<utils::CharsetConverter> converter_;
};

}  // namespace

std::string decodeLine(const std::string& data, const std::string& charset, char encoding) {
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
    std::string mapped;
    utils::remapCharset(mapped, charset.substr(0, charset.find('*')));
    utils::CharsetConverter converter(mapped.c_str(), utils::cp::UTF_8.c_str(), false, false);
    if (!converter.isOpen()) return decoded;
    std::string out;
    converter.convert(decoded, out);
    return out;
}

std::string decodeMimeHeader(const std::string& text) {
    return decodeMimeHeaderFrom(text, utils::cp::CP_1252);
}

std::string decodeMimeHeaderFrom(const std::string& text, const std::string& plainCharset) {
    constexpr std::size_t npos = std::string::npos;
    std::string result;
    result.reserve(2 * text.size());
    std::string mapped;
    utils::remapCharset(mapped, plainCharset);
    PlainText plain(mapped);
    std::size_t pos = 0;
    // Where a search for "?=" last found none: no later search can succeed,
    // so a run of unfinished words costs one scan, not one each.
    std::size_t noCloseFrom = npos;
    for (;;) {
        const std::size_t start = text.find("=?", pos);
        if (start == npos) {
            plain.append(text, pos, text.size(), result);
            break;
        }
        if (!isWhitespaceOnly(text, pos, start)) plain.append(text, pos, start, result);
        const std::size_t charsetEnd = text.find('?', start + 2);
        if (charsetEnd == npos) {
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
            result.append(text, start, charsetEnd - 1 - start);
            pos = charsetEnd - 1;
            continue;
        }
        const std::size_t dataStart = charsetEnd + 3;
        result += decodeLine(text.substr(dataStart, close - dataStart),
                             text.substr(start + 2, charsetEnd - start - 2), text[charsetEnd + 1]);
        pos = close + 2;
    }
    result.erase(std::remove(result.begin(), result.end(), '\0'), result.end());
    return result;
}

}  // namespace lumvo::mime

#include "mime/HeaderEncoding.h"

#include <strings.h>

#include <algorithm>
#include <climits>

#include "charset/CharsetConverter.h"
#include "mime/Quoted.h"

namespace lumvo::mime {

namespace {

// The longest line written (RFC 2047's limit for lines with encoded words);
// the room left on a line is measured against it.
constexpr long long kLineLength = 76;
// A continuation line begins with one blank, so 75 characters follow it.
constexpr long long kContinuationWidth = kLineLength - 1;
// A line less the 7 characters of "=?", "?Q?" and "?=" around the encoded
// text (the charset name comes off too), so that words stay within RFC 2047's
// 75 characters.
constexpr long long kEncodedFirstLine = 69;
// The widest unit of encoded text ("=XX" for each byte of a five-byte
// UTF-8 lead sequence) and the "=" of its soft break: a first line with less
// room left would overflow, so the words start on the next line.
constexpr long long kWidestUnitAndBreak = 16;
// encodeQuotedMime's line limit for a single value: in practice no fold.
constexpr unsigned long kSingleWordLimit = 9990;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isPhraseAtom(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

long long asSigned(unsigned long value) {
    return value > static_cast<unsigned long>(LLONG_MAX) ? LLONG_MAX
                                                         : static_cast<long long>(value);
}

std::string withoutLineEnds(std::string text) {
    std::replace_if(text.begin(), text.end(), isCRLF, ' ');
    return text;
}

// Whether every segment (the text cut at blanks, each later one measured
// from its blank) fits on a line. Unless nothing precedes it, the first one
// may have to start a continuation line, so it gets the room of one.
bool segmentsFit(const std::string& text, long long used, bool unstructured, bool quoted) {
    long long limit = (used == 0 ? kLineLength : kContinuationWidth) - (unstructured ? 0 : 1);
    long long length = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool last = i == text.size();
        if (last || (isBlank(text[i]) && i > 0)) {
            if (last && quoted) --limit;  // the closing quote
            if (length > limit) return false;
            if (last) break;
            limit = kLineLength;
            length = 0;
        }
        ++length;
        if (!unstructured && (text[i] == '"' || text[i] == '\\')) ++length;
    }
    return true;
}

std::size_t firstBlankFrom(const std::string& text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (isBlank(text[i])) return i;
    }
    return std::string::npos;
}

std::size_t firstNonBlankFrom(const std::string& text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!isBlank(text[i])) return i;
    }
    return std::string::npos;
}

}  // namespace

bool isCRLF(char c) {
    return c == '\r' || c == '\n';
}

EncodingAlgorithm determineEncodingAlgorithm(const std::string& text, unsigned long used,
                                             bool unstructured, const std::string& charset) {
    if (strcasecmp(charset.c_str(), "utf-7") == 0) {
        std::string ascii;
        if (utils::charsetRecode(charset, "us-ascii", text, ascii, false) && ascii == text) {
            return determineEncodingAlgorithm(text, used, unstructured, "us-ascii");
        }
        return kEncode;
    }
    bool needsQuoting = false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126 || c == '?') return kEncode;
        if (!isPhraseAtom(u)) needsQuoting = true;
    }
    needsQuoting = needsQuoting && !unstructured;
    if (!segmentsFit(text, asSigned(used), unstructured, needsQuoting)) return kEncode;
    if (needsQuoting) return kQuoteAndFold;
    return asSigned(used) + static_cast<long long>(text.size()) > kLineLength ? kFold
                                                                              : kWriteUnchanged;
}

bool encodeUnstructuredWithAlgorithm(EncodingAlgorithm algorithm, std::string& out,
                                     const std::string& text, const std::string& charset,
                                     unsigned long used) {
    out.clear();
    switch (algorithm) {
        case kWriteUnchanged:
            out = text;
            return true;
        case kFold:
            return impl::foldLine(out, text, used);
        case kQuoteAndFold:
            return impl::quoteString(out, text, used);
        case kEncode:
            return forceEncodeUnstructured(out, text, charset, used);
    }
    return false;
}

bool encodeDisplayName(std::string& out, std::string text, const std::string& charset,
                       unsigned long used) {
    text = withoutLineEnds(std::move(text));
    return encodeUnstructuredWithAlgorithm(determineEncodingAlgorithm(text, used, false, charset),
                                           out, text, charset, used);
}

bool encodeUnstructuredMimeHeader(std::string& out, std::string text, const std::string& charset,
                                  unsigned long used) {
    text = withoutLineEnds(std::move(text));
    return encodeUnstructuredWithAlgorithm(determineEncodingAlgorithm(text, used, true, charset),
                                           out, text, charset, used);
}

bool forceEncodeUnstructured(std::string& out, const std::string& text, const std::string& charset,
                             unsigned long usedArg) {
    const long long n = static_cast<long long>(charset.size());
    const long long used = asSigned(usedArg);
    const long long first = used != 0 ? kEncodedFirstLine - n - used : kEncodedFirstLine - 1 - n;
    const long long expanded = 3 * static_cast<long long>(text.size()) / 2;
    // A positive first is tested before either division.
    const bool newLine =
        first < kWidestUnitAndBreak || expanded / (first + used) + 1 < expanded / first;
    const long long width = newLine ? first + used : first;
    out.clear();
    if (width <= 0) return false;
    return encodeQuotedMime(out, text, charset, static_cast<unsigned long>(width),
                            newLine ? "\r\n\t" : "");
}

bool encodeQuotedMime(std::string& out, const std::string& text, const std::string& charset,
                      unsigned long lineLimit, const std::string& prefix) {
    std::string encoded;
    utils::encodeQuotedBinary(text, encoded, lineLimit, charset);
    std::replace(encoded.begin(), encoded.end(), ' ', '_');
    const std::string open = "=?" + charset + "?Q?";
    std::string words;
    words.reserve(encoded.size() + encoded.size() / 8 + open.size());
    std::size_t at = 0;
    for (std::size_t soft; (soft = encoded.find("=\r\n", at)) != std::string::npos; at = soft + 3) {
        words.append(encoded, at, soft - at);
        words += "?=\r\n\t";
        words += open;
    }
    words.append(encoded, at, std::string::npos);
    out = prefix + open + words + "?=";
    return true;
}

namespace impl {

bool foldLine(std::string& out, const std::string& text, unsigned long usedArg) {
    long long used = asSigned(usedArg);
    // A first line that is already full takes nothing more.
    long long width = used > kLineLength ? 0 : kLineLength - used;
    bool firstLine = true;
    bool allFitted = true;
    std::size_t at = 0;
    while (static_cast<long long>(text.size() - at) > width) {
        const std::size_t windowEnd = at + static_cast<std::size_t>(width) + 1;
        std::size_t blank = std::string::npos;
        for (std::size_t i = windowEnd; i-- > at;) {
            if (isBlank(text[i])) {
                blank = i;
                break;
            }
        }
        const bool breakAnywhere = firstLine && used > 1;
        if (blank == std::string::npos) {
            if (breakAnywhere) {
                out += "\r\n\t";
                used = 1;
                width = kContinuationWidth;
                firstLine = false;
                continue;
            }
            blank = firstBlankFrom(text, windowEnd);
            allFitted = false;
        } else if (!breakAnywhere && firstNonBlankFrom(text, at) >= blank) {
            // Only blanks before it: break before the word after the window
            // instead (always beyond `at`, so every pass moves on).
            const std::size_t word = firstNonBlankFrom(text, windowEnd);
            blank = word == std::string::npos ? word : firstBlankFrom(text, word - 1);
            allFitted = false;
        }
        if (blank == std::string::npos) {
            out.append(text, at, std::string::npos);
            return false;
        }
        out.append(text, at, blank - at);
        out += "\r\n";
        out += text[blank];
        at = blank + 1;
        firstLine = false;
        width = kContinuationWidth;
    }
    out.append(text, at, std::string::npos);
    return allFitted;
}

bool quoteString(std::string& out, const std::string& text, unsigned long used) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return foldLine(out, quoted, used);
}

bool plainOrEncode(std::string& out, const std::string& text, const std::string& charset) {
    if (determineEncodingAlgorithm(text, 0, true, charset) == kWriteUnchanged) {
        out = text;
        return true;
    }
    return encodeQuotedMime(out, text, charset, kSingleWordLimit, "");
}

}  // namespace impl

}  // namespace lumvo::mime

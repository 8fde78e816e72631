#include "mime/Subject.h"

#include <strings.h>

#include <climits>
#include <cstring>

#include "mime/EncodedWords.h"

namespace lumvo::mime {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool startsWithNoCase(const std::string& text, std::size_t at, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    return text.size() - at >= length && strncasecmp(text.c_str() + at, prefix, length) == 0;
}

std::size_t skipSpace(const std::string& text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

void trimEnd(std::string& text) {
    while (!text.empty() && isSpace(text.back())) text.pop_back();
}

void addCount(int* count, long long n) {
    if (count == nullptr) return;
    const long long sum = static_cast<long long>(*count) + n;
    *count = sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

// A marker at `at` ("re", "fwd" or "fw", blanks, an optional "[n]", blanks
// and ":"): the position after its ":", with its count in *n; npos if none.
std::size_t matchMarker(const std::string& text, std::size_t at, long long* n) {
    for (const char* marker : {"re", "fwd", "fw"}) {
        if (!startsWithNoCase(text, at, marker)) continue;
        std::size_t p = skipSpace(text, at + std::strlen(marker));
        long long number = 1;
        if (p < text.size() && text[p] == '[') {
            const std::size_t close = text.find(']', p);
            if (close == std::string::npos) continue;
            long long value = 0;
            bool digits = close > p + 1;
            for (std::size_t i = p + 1; i < close && digits; ++i) {
                digits = text[i] >= '0' && text[i] <= '9' && value < INT_MAX;
                value = value * 10 + (text[i] - '0');
            }
            if (digits && value > 0 && value <= INT_MAX) number = value;
            p = skipSpace(text, close + 1);
        }
        if (p < text.size() && text[p] == ':') {
            *n = number;
            return p + 1;
        }
    }
    return std::string::npos;
}

// The end of a bracketed block at `at` (nested brackets counted), npos when
// it is not closed.
std::size_t blockEnd(const std::string& text, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        if (text[i] == ']' && --depth == 0) return i + 1;
    }
    return std::string::npos;
}

}  // namespace

std::string normalizeSubject(const char* subject, int* count) {
    std::string text = decodeMimeHeader(subject != nullptr ? subject : "");
    for (;;) {
        trimEnd(text);
        while (text.size() >= 5 && strcasecmp(text.c_str() + text.size() - 5, "(fwd)") == 0) {
            text.resize(text.size() - 5);
            addCount(count, 1);
            trimEnd(text);
        }
        std::size_t at = 0;
        for (;;) {
            at = skipSpace(text, at);
            long long n = 0;
            const std::size_t afterMarker = matchMarker(text, at, &n);
            if (afterMarker != std::string::npos) {
                addCount(count, n);
                at = afterMarker;
                continue;
            }
            if (at < text.size() && text[at] == '[') {
                const std::size_t end = blockEnd(text, at);
                if (end != std::string::npos && skipSpace(text, end) < text.size()) {
                    at = end;
                    continue;
                }
            }
            break;
        }
        text.erase(0, at);
        if (startsWithNoCase(text, 0, "[fwd:") && !text.empty() && text.back() == ']') {
            addCount(count, 1);
            text = text.substr(5, text.size() - 6);
            continue;
        }
        return text;
    }
}

}  // namespace lumvo::mime

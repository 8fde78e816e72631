// The header encoders over arbitrary text: they end, write no line end but
// CR LF before a blank, keep lines within 76 characters when they say so,
// and an unstructured text decodes back to itself (line ends read as
// blanks).
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "charset/CharsetConverter.h"
#include "mime/EncodedWords.h"
#include "mime/HeaderEncoding.h"

using lumvo::fuzz::require;

namespace {

// `used` is the number of columns already taken on the first line. lineStart also tells the lines
// apart: it is 0 on the first line only, since a fold moves it to 2 or more.
void checkShape(const std::string& out, unsigned long used, bool ok) {
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') require(i > 0 && out[i - 1] == '\r');
        if (out[i] != '\r') continue;
        require(i + 2 < out.size() && out[i + 1] == '\n' &&
                (out[i + 2] == ' ' || out[i + 2] == '\t'));
        const std::size_t length = i - lineStart + (lineStart == 0 ? used : 0);
        // A first line that is full before the text starts can't meet the limit, so it is measured
        // only when used is below 76.
        if (ok && (lineStart > 0 || used < 76)) require(length <= 76);
        lineStart = i + 2;
    }
    const std::size_t last = out.size() - lineStart + (lineStart == 0 ? used : 0);
    if (ok && (lineStart > 0 || used < 76)) require(last <= 76 || (lineStart == 0 && last == used));
}

std::string unfold(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumvo::fuzz::loadIconvOnce();
    if (size < 2) return 0;
    // Values up to 99 also try first lines that are full, or overfull, before the text starts.
    const unsigned long used = data[0] % 100;
    const std::string charset = (data[1] & 1) ? "utf-8" : "iso-8859-1";
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::string out;
    bool ok = lumvo::mime::encodeUnstructuredMimeHeader(out, text, charset, used);
    checkShape(out, used, ok);
    std::string plain = text;
    for (char& c : plain) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    const bool blankAtStart = !plain.empty() && (plain[0] == ' ' || plain[0] == '\t');
    // The round trip is compared only where it can be exact: utf-8 may lose bytes that form no
    // valid sequence, and the decoder drops NULs and the blanks before a first encoded word.
    if (charset == "iso-8859-1" && !blankAtStart && plain.find('\0') == std::string::npos) {
        std::string value = unfold(out);
        value.erase(0, value.find_first_not_of(" \t") == std::string::npos
                           ? value.size()
                           : value.find_first_not_of(" \t"));
        std::string expected;
        // The decoder reads iso-8859-1 as cp1252, so byte 80 is expected as the euro sign.
        lumvo::utils::charsetRecode("cp1252", "utf-8", plain, expected, true);
        require(lumvo::mime::decodeMimeHeader(value) == expected);
    }

    ok = lumvo::mime::encodeDisplayName(out, text, charset, used);
    checkShape(out, used, ok);
    lumvo::mime::impl::plainOrEncode(out, text, charset);
    // This form does not fold, so here even a CR LF before a blank is wrong.
    require(out.find('\r') == std::string::npos && out.find('\n') == std::string::npos);
    return 0;
}

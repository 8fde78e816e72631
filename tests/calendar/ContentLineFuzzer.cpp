// The content-line lexers over arbitrary text, read the way the content-line
// tree reads them; every round of readers moves on, so the reading ends.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/ContentLineLex.h"
#include "core/KStdIStream.h"

using lumvo::mail::HeaderLex;
using lumvo::mail::vcLex;

namespace {

// The bits of choice select the reader: 1 skips parameters and content, 2 reads raw content, 4
// trimmed content, and none of these plain content. Bits 8 and 16 supply the two flags of the last
// two.
void readAll(vcLex& lex, unsigned choice, std::size_t size) {
    std::string name, param, content;
    std::size_t rounds = 0;
    for (;;) {
        // Turns a reader that stops moving into a crash the fuzzer reports; a size of 3 allows 8
        // rounds.
        if (++rounds > 2 * size + 2) std::abort();
        if (!lex.getName(name)) {
            // getName fails both at the end of input and at a line without a name, and only eof
            // tells them apart.
            if (lex.eof) break;
            lex.skipContent();  // a line that does not begin with a name
            continue;
        }
        if (choice & 1) {
            lex.skipParams();
            lex.skipContent();
            continue;
        }
        for (int i = 0; i < 1000 && lex.getParamName(param); ++i) {
            std::vector<std::string> values;
            lex.getParamList(values);
        }
        if (choice & 2) {
            lex.getRawContent(content);
        } else if (choice & 4) {
            lex.getTrimmedContent(content, (choice & 8) != 0, (choice & 16) != 0);
        } else {
            lex.getContent(content, (choice & 8) != 0, (choice & 16) != 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte is the selector and the rest is the text. For example 96, which is 64 + 32,
    // gives vcKStreamLex with iso-8859-1 and foldMode 0.
    const unsigned choice = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string charset = (choice & 32) ? "iso-8859-1" : "";
    std::istringstream in(text);
    if (choice & 64) {
        lumvo::utils::KStdIStream stream(in);
        lumvo::mail::vcKStreamLex lex(stream, charset);
        lex.foldMode = (choice & 128) ? 1 : 0;
        readAll(lex, choice, size);
    } else {
        lumvo::mail::vcIStreamLex lex(in, charset);
        readAll(lex, choice, size);
    }
    // The first pass has used up its stream, so the header lexer gets a new one over the same
    // text.
    std::istringstream again(text);
    lumvo::utils::KStdIStream stream(again);
    lumvo::mail::HeaderStreamLex header(stream, charset);
    std::string name, content;
    std::size_t rounds = 0;
    while (!header.isHeaderEnd() && header.getName(name)) {
        if (++rounds > size + 1) std::abort();
        header.getContent(content, false, false);
    }
    return 0;
}

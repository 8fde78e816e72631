// Shared pieces of the MIME fuzzers: the iconv library loaded once (the
// conversions run through it as in the program) and a check that aborts, so
// that libFuzzer records the input.
#pragma once

#include <cstdlib>
#include <string>

#include "charset/KIconv.h"

namespace lumvo::fuzz {

inline void loadIconvOnce() {
    static const bool loaded = utils::KIconv::init("", LUMVO_ICONV_DIR);
    if (!loaded) std::abort();
}

inline void require(bool condition) {
    if (!condition) std::abort();
}

// Every CR LF, lone CR and lone LF as CR LF.
inline std::string crlfLineEnds(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' || in[i] == '\n') {
            out += "\r\n";
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

}  // namespace lumvo::fuzz

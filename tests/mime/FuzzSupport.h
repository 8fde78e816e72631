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

}  // namespace lumvo::fuzz

// What the quoted-printable text encoder makes of line ends, for the tests
// and fuzzers that check its output: every CR LF, lone CR and lone LF as
// CR LF.
#pragma once

#include <string>

namespace lumvo::testsupport {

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

}  // namespace lumvo::testsupport

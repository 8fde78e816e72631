// Shared pieces of the MIME tests: the iconv library loaded for the
// conversions, and Python and Perl as oracles applied to many inputs in one
// run (inputs and results travel as hexadecimal lines, so any byte passes).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "charset/KIconv.h"
#include "support/Process.h"

namespace lumvo::testsupport {

inline bool loadIconvLibrary() {
    return utils::KIconv::init("", std::string(LUMVO_BINARY_DIR) + "/dorvy.app/Contents/Libraries");
}

class WithIconv : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loadIconvLibrary()); }
};

inline std::string toHex(const std::string& bytes) {
    std::string hex;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

inline std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

inline std::vector<std::string> splitHexLines(const std::string& out, std::size_t expected) {
    std::vector<std::string> results;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        results.push_back(fromHex(out.substr(at, end - at)));
        at = end + 1;
    }
    EXPECT_EQ(results.size(), expected)
        << "oracle answered " << results.size() << " of " << expected;
    results.resize(expected);
    return results;
}

inline std::string joinHexLines(const std::vector<std::string>& inputs) {
    std::string lines;
    for (const std::string& input : inputs) lines += toHex(input) + "\n";
    return lines;
}

// `expression` is Python over `data` (bytes) giving bytes; `prelude` holds
// its imports.
inline std::vector<std::string> pythonEach(const std::string& prelude,
                                           const std::string& expression,
                                           const std::vector<std::string>& inputs) {
    const std::string script = prelude +
                               "\nimport sys\n"
                               "def f(data):\n    return " +
                               expression +
                               "\n"
                               "lines = sys.stdin.read().split('\\n')[:-1]\n"
                               "sys.stdout.write(''.join(f(bytes.fromhex(l)).hex() + '\\n' "
                               "for l in lines))\n";
    CommandResult result = runPython(script, {}, joinHexLines(inputs));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return splitHexLines(result.out, inputs.size());
}

// `expression` is Perl over `$d` (bytes) giving bytes; `modules` are -M
// options.
inline std::vector<std::string> perlEach(const std::vector<std::string>& modules,
                                         const std::string& expression,
                                         const std::vector<std::string>& inputs) {
    std::vector<std::string> argv{"perl"};
    argv.insert(argv.end(), modules.begin(), modules.end());
    argv.push_back("-e");
    argv.push_back("while (my $l = <STDIN>) { chomp $l; my $d = pack('H*', $l); my $r = " +
                   expression + "; print unpack('H*', $r), \"\\n\"; }");
    CommandResult result = runCommand(argv, joinHexLines(inputs));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return splitHexLines(result.out, inputs.size());
}

// One input as we read it and as the Python and Perl oracles read it: the
// columns say where they part ways.
struct OracleCase {
    const char* name;
    std::string input;
    std::string ours;
    std::string python;
    std::string perl;
};

template <std::size_t N, class Read>
void checkAgainstOracles(const OracleCase (&cases)[N], Read read, const std::string& pythonPrelude,
                         const std::string& pythonExpression,
                         const std::vector<std::string>& perlModules,
                         const std::string& perlExpression) {
    std::vector<std::string> inputs;
    for (const OracleCase& c : cases) inputs.push_back(c.input);
    const auto python = pythonEach(pythonPrelude, pythonExpression, inputs);
    const auto perl = perlEach(perlModules, perlExpression, inputs);
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(read(cases[i].input), cases[i].ours) << cases[i].name;
        EXPECT_EQ(python[i], cases[i].python) << cases[i].name;
        EXPECT_EQ(perl[i], cases[i].perl) << cases[i].name;
    }
}

}  // namespace lumvo::testsupport

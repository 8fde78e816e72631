#include "core/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <istream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/StringFunctions.h"
#include "support/Process.h"

using namespace lumvo::utils;

namespace {

struct Sample {
    std::string data;
    std::string plain;    // base64.b64encode
    std::string wrapped;  // base64.encodebytes: 76-character lines, each ended by LF
};

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    replace(text, from, to, out);
    return out;
}

// Our encoders end the last line only when it is full; Python always does.
std::string withoutFinalLineEnd(std::string text, const std::string& eol) {
    if (endsWith(text, eol)) text.resize(text.size() - eol.size());
    return text;
}

class Base64Oracle : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::mt19937 rng(2024);
        std::vector<size_t> lengths = {0, 1, 2, 3, 4, 5, 56, 57, 58, 59, 114, 171};
        for (int i = 0; i < 60; ++i) lengths.push_back(rng() % 301);
        std::string input;
        for (size_t length : lengths) {
            Sample s;
            s.data.resize(length);
            for (auto& b : s.data) b = static_cast<char>(rng());
            input += stringToHex(s.data) + "\n";
            samples_.push_back(s);
        }
        const auto result = lumvo::testsupport::runPython(
            "import base64, sys\n"
            "for line in sys.stdin.read().split('\\n')[:-1]:\n"
            "    d = bytes.fromhex(line)\n"
            "    print(base64.b64encode(d).decode() + '|' + base64.encodebytes(d).hex())\n",
            {}, input);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::istringstream lines(result.out);
        for (auto& s : samples_) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line));
            const auto bar = line.find('|');
            ASSERT_NE(bar, std::string::npos);
            s.plain = line.substr(0, bar);
            s.wrapped = hexToString(line.substr(bar + 1));
        }
    }
    static std::vector<Sample> samples_;
};

std::vector<Sample> Base64Oracle::samples_;

}  // namespace

TEST_F(Base64Oracle, StringEncoderMatchesPython) {
    for (const auto& s : samples_) {
        const std::string label = "length " + std::to_string(s.data.size());
        std::string out = "stale";
        EXPECT_TRUE(encodeBase64(s.data, out, false, 79, true));
        EXPECT_EQ(out, s.plain) << label;

        // A full last group that completes a line is followed by its line end.
        std::string expected = s.wrapped;
        if (!(s.data.size() % 3 == 0 && s.plain.size() % 76 == 0))
            expected = withoutFinalLineEnd(expected, "\n");
        encodeBase64(s.data, out, true, 76, false);
        EXPECT_EQ(out, expected) << label;
        encodeBase64(s.data, out, true, 76, true);
        EXPECT_EQ(out, replaceAll(expected, "\n", "\r\n")) << label;
    }
}

TEST_F(Base64Oracle, BufferAndStreamEncodersMatchPython) {
    for (const auto& s : samples_) {
        const std::string label = "length " + std::to_string(s.data.size());
        // Both end every 76-character line, the last one included.
        std::string expected = s.wrapped;
        if (s.plain.size() % 76 != 0) expected = withoutFinalLineEnd(expected, "\n");

        std::vector<char> out(s.wrapped.size() * 2 + 8, '#');
        unsigned long consumed = 0;
        const unsigned long n =
            encodeBase64X64(s.data.data(), s.data.size(), out.data(), out.size(), &consumed);
        EXPECT_EQ(std::string(out.data(), n), replaceAll(expected, "\n", "\r\n")) << label;
        EXPECT_EQ(out[n], '\0');
        EXPECT_EQ(consumed, s.data.size()) << label;

        std::stringbuf target;
        {
            Base64StreamDecoderBuffer coder(&target, 76, true);
            std::ostream stream(&coder);
            stream.write(s.data.data(), static_cast<std::streamsize>(s.data.size()));
        }  // the destructor writes the last group
        EXPECT_EQ(target.str(), expected) << label;
    }
}

TEST_F(Base64Oracle, DecodersReadPythonOutput) {
    std::mt19937 rng(3);
    for (const auto& s : samples_) {
        const std::string label = "length " + std::to_string(s.data.size());
        std::string out;
        EXPECT_TRUE(decodeBase64(replaceAll(s.wrapped, "\n", "\r\n"), out)) << label;
        EXPECT_EQ(out, s.data) << label;
        EXPECT_TRUE(decodeBase64(s.plain.c_str(), out)) << label;
        EXPECT_EQ(out, s.data) << label;

        // In slices of text and small output buffers, the state carrying
        // groups across calls.
        Base64Stream state;
        std::string joined;
        size_t at = 0;
        int calls = 0;
        while (at < s.wrapped.size() || state.count == 4) {
            const size_t take = std::min<size_t>(1 + rng() % 9, s.wrapped.size() - at);
            std::string slice = s.wrapped.substr(at, take);
            char buffer[8];
            const unsigned long outSize = 2 + rng() % 6;
            unsigned long consumed = 0;
            const unsigned long n =
                decodeBase64Stream(&state, slice.c_str(), buffer, outSize, &consumed);
            ASSERT_LT(n, outSize);
            EXPECT_EQ(buffer[n], '\0');
            joined.append(buffer, n);
            at += consumed;
            ASSERT_LT(++calls, 10000) << label;
        }
        EXPECT_TRUE(state.ok);
        EXPECT_EQ(joined, s.data) << label;

        std::stringbuf source(s.wrapped);
        Base64StreamDecoderBuffer decoder(&source, 0, false);
        std::istream in(&decoder);
        std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(read, s.data) << label;
    }
}

TEST(Base64Test, EncoderLineRules) {
    struct Case {
        const char* name;
        std::string data;
        int lineLength;
        const char* out;
    } cases[] = {
        {"one byte", "A", 76, "QQ=="},
        {"two bytes", "AB", 76, "QUI="},
        {"three bytes", "ABC", 76, "QUJD"},
        {"two full lines", "ABCDEF", 4, "QUJD\nREVG\n"},
        {"padded last group has no line end", "ABCD", 4, "QUJD\nRA=="},
        {"line of six", "ABCDEFGH", 6, "QUJDRE\nVGR0g="},
        {"negative length never breaks", std::string(100, 'x'), -1, ""},
    };
    std::string unbroken;
    for (int i = 0; i < 33; ++i) unbroken += "eHh4";
    unbroken += "eA==";
    for (const auto& c : cases) {
        std::string out;
        encodeBase64(c.data, out, true, c.lineLength, false);
        EXPECT_EQ(out, c.lineLength < 0 ? unbroken : std::string(c.out)) << c.name;
    }
}

TEST(Base64Test, BufferEncoderStopsAtRoom) {
    const std::string data(58, 'z');
    struct Case {
        size_t outSize;
        unsigned long written;
        unsigned long consumed;
    } cases[] = {
        {1, 0, 0}, {4, 0, 0}, {5, 4, 3}, {9, 8, 6}, {77, 76, 57}, {79, 78, 57}, {83, 82, 58},
    };
    for (const auto& c : cases) {
        std::vector<char> out(c.outSize + 16, '#');
        unsigned long consumed = 99;
        EXPECT_EQ(encodeBase64X64(data.data(), data.size(), out.data(), c.outSize, &consumed),
                  c.written)
            << c.outSize;
        EXPECT_EQ(consumed, c.consumed) << c.outSize;
        EXPECT_EQ(out[c.written], '\0');
        EXPECT_EQ(out[c.outSize], '#') << c.outSize;
    }
    int consumed = 0;
    char out[8];
    EXPECT_EQ(encodeBase64("ab", 2, out, sizeof out, &consumed), 4);
    EXPECT_STREQ(out, "YWI=");
    EXPECT_EQ(consumed, 2);
}

TEST(Base64Test, DecoderCases) {
    struct Case {
        const char* name;
        std::string text;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"line break between groups", "QUJD\r\nREVG", "ABCDEF", true},
        {"asterisk between groups", "QUJD*REVG", "ABCDEF", false},
        {"padded groups in a row", "QQ==QUI=", "AAB", true},
        {"third place pad ends the group", "QQ=A", "A", true},
        {"incomplete last group dropped", "QUJDRE", "ABC", true},
        {"NUL ends the input", std::string("QUJD\0REVG", 9), "ABC", true},
        {"high byte skipped", "QU\x80JD", "ABC", false},
        {"pad in first place", "=QUJREVG", "DEF", false},
        {"pad in second place", "Q=JDREVG", "DEF", false},
        {"pad in second place then data", "Q===REVG", "DEF", false},
        {"blanks and tabs", " Q U\tJ D ", "ABC", true},
        {"empty", "", "", true},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(decodeBase64(c.text, out), c.ok) << c.name;
        EXPECT_EQ(out, c.bytes) << c.name;

        unsigned long length = 99;
        std::string upToNul = c.text.substr(0, c.text.find('\0'));
        EXPECT_EQ(base64DecodedDataLength(c.text, length), c.ok) << c.name;
        std::string full;
        decodeBase64(upToNul, full);
        EXPECT_EQ(length, full.size()) << c.name;
    }
    unsigned long length = 0;
    EXPECT_TRUE(base64DecodedDataLength("QUI=", length));
    EXPECT_EQ(length, 2u);
}

TEST(Base64Test, BufferDecoderRoomAndInPlace) {
    // A full group needs four bytes of room (three and the NUL).
    struct Case {
        const char* text;
        size_t outSize;
        unsigned long written;
        unsigned long consumed;
    } cases[] = {
        {"QUJD", 4, 3, 4}, {"QUJD", 3, 0, 4}, {"QUI=", 3, 2, 4},
        {"QQ==", 2, 1, 4}, {"QQ==", 1, 0, 4}, {"QUJDREVG", 6, 3, 8},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        char out[16];
        std::memset(out, '#', sizeof out);
        unsigned long consumed = 0;
        EXPECT_EQ(decodeBase64X64(text.data(), out, c.outSize, &consumed), c.written) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
        EXPECT_EQ(out[c.written], '\0') << c.text;
        EXPECT_EQ(out[c.outSize], '#') << c.text;
    }

    char text[] = "QUJD\r\nREVG";
    EXPECT_EQ(decodeBase64(text, nullptr, 0, nullptr), 6);
    EXPECT_STREQ(text, "ABCDEF");

    // A group carried in from the last call must not overwrite characters
    // of this text before they are read.
    Base64Stream state;
    char first[] = "QUJ";
    char scratch[8];
    EXPECT_EQ(decodeBase64Stream(&state, first, scratch, sizeof scratch, nullptr), 0u);
    EXPECT_EQ(state.count, 3);
    char second[] = "DREVGR0hJ";
    unsigned long consumed = 0;
    EXPECT_EQ(decodeBase64Stream(&state, second, nullptr, 0, &consumed), 6u);
    EXPECT_STREQ(second, "ABCDEF");
    EXPECT_EQ(consumed, 9u);
    EXPECT_EQ(state.count, 4);  // GHI did not fit and waits
    EXPECT_EQ(decodeBase64Stream(&state, "", scratch, sizeof scratch, nullptr), 3u);
    EXPECT_STREQ(scratch, "GHI");
}

TEST(Base64Test, IsBase64) {
    struct Case {
        const char* text;
        bool result;
    } cases[] = {
        {"", true}, {"QUJD+/==", true}, {"QU JD", false}, {"QUJD\n", false}, {"QU*D", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isBase64(c.text), c.result) << c.text;
}

TEST(Base64Test, StreamBufferCutShortGroupsAndCrLf) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"QUI", "AB"}, {"QQ", "A"}, {"Q", ""}, {"QUJD=QUI", "ABCAB"}, {"QU*JD", "ABC"},
    };
    for (const auto& c : cases) {
        std::stringbuf source(c.text);
        Base64StreamDecoderBuffer decoder(&source, 0, false);
        std::istream in(&decoder);
        std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(read, c.bytes) << c.text;
    }

    std::stringbuf target;
    Base64StreamDecoderBuffer coder(&target, 4, false);
    std::ostream out(&coder);
    out << "ABCD" << std::flush;
    EXPECT_EQ(target.str(), "QUJD\r\n");  // the fourth byte waits for its group
    EXPECT_TRUE(coder.end());
    EXPECT_EQ(target.str(), "QUJD\r\nRA==\r\n");
}

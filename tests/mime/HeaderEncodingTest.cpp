/*
 * Tests how header values are written: unchanged, folded, quoted or as encoded words. A table
 * first pins which form is chosen for a text, a charset and the columns already used; single calls
 * then pin exact outputs and the cases that return false. The last test crosses sample texts with
 * several first-line offsets, checks line and word lengths, and collects the unfolded values so
 * that Python reads them back in one call for subjects and one for names.
 */
#include "mime/HeaderEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MimeTestSupport.h"
#include "mime/EncodedWords.h"

namespace lumvo::mime {
namespace {

using testsupport::pythonEach;

class HeaderEncoding : public testsupport::WithIconv {};

// `used` counts the columns taken on the first line before the text. `unstructured` is true for
// subject-like text and false for a display name, which may be quoted. The fields follow the
// argument order of determineEncodingAlgorithm; the encoders take charset before used.
struct AlgorithmCase {
    const char* name;
    std::string text;
    unsigned long used;
    bool unstructured;
    const char* charset;
    EncodingAlgorithm expected;
};

const std::string kLongSentence =
    "This subject line is long enough that it has to be folded at one of its blanks somewhere";

// The rows with long words sit around the limit of 76. A continuation line begins with a blank, so
// a word of 75 fits (1 + 75) while one of 76 does not, unless it stands on a first line with
// nothing used. In the last row UTF-7 would read +ACE- as an exclamation mark, so being ASCII is
// not enough for a text to go out unchanged.
const AlgorithmCase kAlgorithmCases[] = {
    {"ShortSubject", "Meeting at noon", 9, true, "utf-8", kWriteUnchanged},
    {"LongSubject", kLongSentence, 9, true, "utf-8", kFold},
    {"EightBit",
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     9, true, "utf-8", kEncode},
    {"QuestionMark", "Why?", 9, true, "utf-8", kEncode},
    {"ControlCharacter", "a\tb", 9, true, "utf-8", kEncode},
    {"LongWord", "see " + std::string(80, 'x'), 9, true, "utf-8", kEncode},
    {"WordOfAWholeContinuationLine", "see " + std::string(75, 'x'), 9, true, "utf-8", kFold},
    {"FirstWordTooLongForAContinuationLine", std::string(76, 'x') + " y", 9, true, "utf-8",
     kEncode},
    {"FirstWordOnAnEmptyFirstLine", std::string(76, 'x') + " y", 0, true, "utf-8", kFold},
    {"DisplayNameWithBlank", "John Doe", 4, false, "utf-8", kQuoteAndFold},
    {"DisplayNameAtom", "John", 4, false, "utf-8", kWriteUnchanged},
    {"DisplayNameDot", "J.Doe", 4, false, "utf-8", kQuoteAndFold},
    {"Utf7Ascii", "plain text", 9, true, "UTF-7", kWriteUnchanged},
    {"Utf7Shifted", "a+ACE-", 9, true, "utf-7", kEncode},
};

TEST_F(HeaderEncoding, ChoosesTheForm) {
    for (const AlgorithmCase& c : kAlgorithmCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(determineEncodingAlgorithm(c.text, c.used, c.unstructured, c.charset),
                  c.expected);
    }
}

TEST_F(HeaderEncoding, Forms) {
    std::string out;
    EXPECT_TRUE(encodeUnstructuredMimeHeader(out, "Meeting at noon", "utf-8", 9));
    EXPECT_EQ(out, "Meeting at noon");
    EXPECT_TRUE(encodeDisplayName(out, "John \"JD\" Doe", "utf-8", 4));
    EXPECT_EQ(out, "\"John \\\"JD\\\" Doe\"");
    // In a Q word the underscore stands for a blank, so a real one has to become =5F, and a
    // question mark, which separates the word's parts, =3F.
    EXPECT_TRUE(encodeUnstructuredMimeHeader(out, "a?b_c d\xC3\xA9", "utf-8", 9));
    EXPECT_EQ(out, "=?utf-8?Q?a=3Fb=5Fc_d=C3=A9?=");
    // The first line ends after 67 characters, at column 76 with the 9 used; the next word would
    // take it to 80.
    EXPECT_TRUE(encodeUnstructuredMimeHeader(out, kLongSentence, "utf-8", 9));
    EXPECT_EQ(out,
              "This subject line is long enough that it has to be folded at one of\r\n"
              " its blanks somewhere");
    // A line end in the text never reaches the header raw.
    EXPECT_TRUE(encodeUnstructuredMimeHeader(out, "a\r\nBcc: x@y", "utf-8", 9));
    EXPECT_EQ(out, "a  Bcc: x@y");
    // Here the line end is kept as encoded bytes instead of being turned into blanks.
    EXPECT_TRUE(impl::plainOrEncode(out, "a\r\nb\xC3\xA9", "utf-8"));
    EXPECT_EQ(out, "=?utf-8?Q?a=0D=0Ab=C3=A9?=");
    EXPECT_TRUE(impl::plainOrEncode(out, "plain.txt", "utf-8"));
    EXPECT_EQ(out, "plain.txt");
    EXPECT_FALSE(
        encodeUnstructuredWithAlgorithm(static_cast<EncodingAlgorithm>(7), out, "x", "utf-8", 0));
}

TEST_F(HeaderEncoding, FoldLineLeavesALongWordWhole) {
    std::string out;
    const std::string word(90, 'w');
    EXPECT_FALSE(impl::foldLine(out, word, 1));
    EXPECT_EQ(out, word);
    // Runs of blanks and words longer than a line still end.
    const std::string blanks = std::string(200, ' ') + "x" + std::string(100, ' ') + word;
    out.clear();
    EXPECT_FALSE(impl::foldLine(out, blanks, 0));
    std::string unfolded = out;
    // Taking out only the CR LF pairs must restore the input, so folding may neither add nor drop
    // a blank.
    for (std::size_t at; (at = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(at, 2);
    EXPECT_EQ(unfolded, blanks);
}

TEST_F(HeaderEncoding, NoRoomForWordsGivesFalse) {
    std::string out = "old";
    EXPECT_FALSE(forceEncodeUnstructured(out, "x\xC3\xA9", std::string(70, 'c'), 9));
    EXPECT_EQ(out, "");
}

// The value as a reader of the header sees it: folds removed and the blanks
// before its first character dropped (a fold may come first).
std::string unfold(const std::string& text) {
    std::string unfolded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0 && i + 2 < text.size() &&
            (text[i + 2] == ' ' || text[i + 2] == '\t')) {
            ++i;
            continue;
        }
        unfolded += text[i];
    }
    // min turns npos into the size, so a value of blanks alone gives an empty string where substr
    // would throw.
    return unfolded.substr(std::min(unfolded.find_first_not_of(" \t"), unfolded.size()));
}

// The lengths of the encoded words ("=?charset?Q?text?=") in the text.
std::vector<std::size_t> encodedWordLengths(const std::string& text) {
    std::vector<std::size_t> lengths;
    for (std::size_t at = text.find("=?"); at != std::string::npos; at = text.find("=?", at)) {
        // The search for the end starts behind ?Q?, because encoded text that begins with = forms
        // a ?= there that ends nothing. For =?utf-8?Q?=C3=A9?= the end is found at 16, which gives
        // a length of 18.
        const std::size_t q = text.find("?Q?", at + 2);
        const std::size_t end = q == std::string::npos ? q : text.find("?=", q + 3);
        if (end == std::string::npos) break;
        lengths.push_back(end + 2 - at);
        at = end + 2;
    }
    return lengths;
}

// The properties of every output: it decodes back to the text (as Python's
// header parser reads it, and as our own decoder does), it holds no line end
// but CR LF before a blank, its first line leaves room after `used`, no line
// exceeds 76 characters and no encoded word 75.
TEST_F(HeaderEncoding, OutputsDecodeBackAndKeepTheirLineLimits) {
    const std::vector<std::string> texts = {
        "Hello world",
        kLongSentence + " " + kLongSentence,
        "Gr\xC3\xBC\xC3\x9F"
        "e aus Z\xC3\xBCrich, sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
        "e",
        std::string(40, 'a') + " \xE2\x82\xAC\xF0\x9F\x98\x80 " + std::string(120, 'b'),
        "Why? 100% = done_now",
        "line\r\nbreak and\ttab",
        "see " + std::string(120, 'x') + " end",
        "quote \"me\" \\ please, (really)",
        std::string(300, 'z'),
        "\xF0\x9F\x98\x80 smile",  // a wide sequence first: too wide for a short rest
    };
    // The last three values leave one column, none, or a line already over the limit. With 56
    // used, 20 are left, too few for the emoji, which takes 10 + 12 + 2 = 24 as a utf-8 Q word.
    const unsigned long usedValues[] = {0, 1, 9, 56, 75, 76, 77};
    std::vector<std::string> subjects, names, expected;
    for (const std::string& text : texts) {
        std::string plain = text;
        for (char& c : plain) {
            if (c == '\r' || c == '\n') c = ' ';
        }
        for (const unsigned long used : usedValues) {
            for (const bool displayName : {false, true}) {
                std::string out;
                const bool ok = displayName
                                    ? encodeDisplayName(out, text, "utf-8", used)
                                    : encodeUnstructuredMimeHeader(out, text, "utf-8", used);
                EXPECT_TRUE(ok) << text << " used " << used;
                for (std::size_t i = 0; i < out.size(); ++i) {
                    if (out[i] == '\r') {
                        ASSERT_TRUE(i + 2 < out.size() && out[i + 1] == '\n' &&
                                    (out[i + 2] == ' ' || out[i + 2] == '\t'))
                            << out;
                    } else {
                        ASSERT_TRUE(out[i] != '\n' || (i > 0 && out[i - 1] == '\r')) << out;
                    }
                }
                const std::size_t firstEnd = std::min(out.find("\r\n"), out.size());
                if (used < 76) {
                    EXPECT_LE(used + firstEnd, 76u) << out << " used " << used;
                } else {
                    // With no room on the first line, the output has to start with a fold.
                    EXPECT_EQ(firstEnd, 0u) << out << " used " << used;
                }
                // `at` stands on the CR of a fold, so the line begins at at + 2 and its leading
                // blank counts towards the 76.
                for (std::size_t at = firstEnd; at < out.size();) {
                    const std::size_t end = std::min(out.find("\r\n", at + 2), out.size());
                    EXPECT_LE(end - at - 2, 76u) << out;
                    at = end;
                }
                for (const std::size_t length : encodedWordLengths(out)) {
                    EXPECT_LE(length, 75u) << out;
                }
                // A display name may come out as a quoted string, so reading it back is left to
                // Python's address parser below.
                if (!displayName) {
                    EXPECT_EQ(decodeMimeHeader(unfold(out)), plain) << out;
                    subjects.push_back(unfold(out));
                } else {
                    names.push_back(unfold(out));
                }
            }
        }
        // One entry for each used value keeps expected in step with subjects and names: 10 texts
        // by 7 values make 70 in each.
        for (std::size_t i = 0; i < std::size(usedValues); ++i) expected.push_back(plain);
    }
    // Python's address parser reads a quoted display name; its RFC 2047
    // decoder the encoded ones (the address parser puts blanks between
    // adjacent words, which RFC 2047 says to drop).
    const char* const prelude =
        "from email.policy import default\n"
        "from email.header import decode_header, make_header\n"
        "def name(s):\n"
        "    if s.startswith('\"'):\n"
        "        return default.header_factory('To', s + ' <x@y>').addresses[0].display_name\n"
        "    return str(make_header(decode_header(s)))\n";
    const auto subjectsRead = pythonEach(
        prelude, "str(default.header_factory('Subject', data.decode())).encode()", subjects);
    const auto namesRead = pythonEach(prelude, "name(data.decode()).encode()", names);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(subjectsRead[i], expected[i]) << subjects[i];
        EXPECT_EQ(namesRead[i], expected[i]) << names[i];
    }
}

}  // namespace
}  // namespace lumvo::mime

#include "mime/EncodedWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MimeTestSupport.h"

namespace lumvo::mime {
namespace {

using testsupport::perlEach;
using testsupport::pythonEach;

class EncodedWords : public testsupport::WithIconv {};

const char* const kPythonDecoder =
    "import email.header\n"
    "def decode(data):\n"
    "    try:\n"
    "        text = data.decode('latin-1')\n"
    "        return str(email.header.make_header(email.header.decode_header(text))).encode()\n"
    "    except Exception:\n"
    "        return b'<error>'\n";

// Python's email.header and Perl's Encode read most headers as we do; the
// rows where one of them differs say so.
const testsupport::OracleCase kCases[] = {
    {"Plain", "Hello", "Hello", "Hello", "Hello"},
    {"Q", "=?utf-8?Q?caf=C3=A9?=", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"B", "=?utf-8?B?Y2Fmw6k=?=", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"LowerCaseLetters", "=?utf-8?b?YWJj?= =?utf-8?q?d?=", "abcd", "abcd", "abcd"},
    {"Latin1WordsJoined", "=?ISO-8859-1?q?caf=E9?= =?ISO-8859-1?b?IGNy6G1l?=",
     "caf\xC3\xA9 cr\xC3\xA8me", "caf\xC3\xA9 cr\xC3\xA8me", "caf\xC3\xA9 cr\xC3\xA8me"},
    {"FoldedWords", "=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab", "ab", "ab"},
    {"AdjacentWords", "=?utf-8?Q?a?==?utf-8?Q?b?=", "ab", "ab", "ab"},
    {"PlainAroundWords", "a =?utf-8?Q?b?= =?utf-8?Q?c?= d", "a bc d", "a bc d", "a bc d"},
    {"ReplyPrefixKeepsItsBlank", "Re: =?utf-8?Q?x?=", "Re: x", "Re: x", "Re: x"},
    {"UnderscoresAndEncodedUnderscore", "=?utf-8?Q?a_b=5F?=", "a b_", "a b_", "a b_"},
    {"BlanksBeforeFirstWord", "  =?utf-8?Q?a?=", "a", "a", "  a"},
    {"LanguageSuffix", "=?utf-8*en?Q?x?=", "x", "<error>", "x"},
    {"EncodedNul", "=?utf-8?Q?a=00b?=", "ab", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"Unterminated", "=?utf-8?Q?abc", "=?utf-8?Q?abc", "=?utf-8?Q?abc", "=?utf-8?Q?abc"},
    {"NoQuestionMark", "=? no question", "=? no question", "=? no question", "=? no question"},
    {"NoEncodingLetter", "x =?utf-8?abc?= y", "x =?utf-8?abc?= y", "x =?utf-8?abc?= y",
     "x =?utf-8?abc?= y"},
    // A character split between two words of one charset is recoded whole;
    // we take the charset's case and language suffix to name the same
    // charset.
    {"CharacterSplitBetweenQWords", "=?utf-8?q?a=C3?= =?utf-8?q?=A9b?=", "a\u00e9b", "a\u00e9b",
     "a\u00e9b"},
    {"CharacterSplitBetweenBWords", "=?utf-8?B?YcM=?= =?utf-8?B?qWI=?=", "a\u00e9b", "a\u00e9b",
     "a\u00e9b"},
    {"ShiftStateCarriedIntoTheNextWord", "=?iso-2022-jp?B?GyRCMnE=?= =?iso-2022-jp?B?NUQbKEI=?=",
     "\u4f1a\u8b70", "\u4f1a\u8b70", "\u4f1a\u8b70"},
    {"SplitAcrossAFoldAndSpelledTwoWays", "=?UTF-8?Q?a=C3?=\r\n =?utf-8*en?Q?=A9b?=", "a\u00e9b",
     "<error>", "a\ufffd\ufffdb"},
    // Neither other charsets nor plain text join words; a byte a charset
    // rejects is left out and the rest stays (Perl writes U+FFFD for it).
    {"SplitBetweenTwoCharsets", "=?utf-8?q?a=C3?= =?iso-8859-1?q?=A9b?=", "a\u00a9b", "<error>",
     "a\ufffd\u00a9b"},
    {"SplitByPlainText", "=?utf-8?q?a=C3?= x =?utf-8?q?=A9b?=", "a x b", "<error>",
     "a\ufffd x \ufffdb"},
    {"InvalidUtf8", "=?utf-8?q?ab=FFcd?=", "abcd", "<error>", "ab\ufffdcd"},
    {"UndefinedInIso88598", "=?iso-8859-8?q?a=FFb?=", "ab", "<error>", "a\ufffdb"},
    // cp1252 under the name Outlook writes reads its undefined bytes as
    // ISO-8859-1 does, as under its own name.
    {"Cp1252Gap", "=?cp1252?q?a=81b?=", "a\u0081b", "<error>", "a\ufffdb"},
    {"Windows1252Gap", "=?windows-1252?q?a=81b?=", "a\u0081b", "<error>", "a\ufffdb"},
    {"Windows1252", "=?Windows-1252?Q?=93x=94?=", "\u201cx\u201d", "\u201cx\u201d",
     "\u201cx\u201d"},
};

TEST_F(EncodedWords, CasesAndTheOraclesDivergences) {
    testsupport::checkAgainstOracles(kCases, decodeMimeHeader, kPythonDecoder, "decode(data)",
                                     {"-MEncode"},
                                     "Encode::encode('UTF-8', Encode::decode('MIME-Header', $d))");
}

TEST_F(EncodedWords, PlainTextIsReadAsCp1252) {
    // The five bytes cp1252 leaves undefined pass as ISO-8859-1 instead of
    // losing the rest of the header.
    EXPECT_EQ(decodeMimeHeader("a\x80 \xE9\x81\x8D\x8F\x90\x9D z"),
              "a\xE2\x82\xAC \xC3\xA9\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D z");
    EXPECT_EQ(decodeMimeHeader("=?iso-8859-1?Q?=80?="), "\xE2\x82\xAC");
    // An unfinished word keeps its start as it stands; the rest is plain
    // text again.
    EXPECT_EQ(decodeMimeHeader("=?ab\xE9?Q?x"),
              "=?a"
              "b\xC3\xA9?Q?x");
}

TEST_F(EncodedWords, DecodeLine) {
    EXPECT_EQ(decodeLine("caf=E9_x", "iso-8859-1", 'q'), "caf\xC3\xA9 x");
    EXPECT_EQ(decodeLine("YWJj", "utf-8", 'b'), "abc");
    EXPECT_EQ(decodeLine("a_b", "utf-8", 'X'), "a b");
    // A sequence the charset rejects is left out, the rest kept.
    EXPECT_EQ(decodeLine("ab=FFcd", "utf-8", 'Q'), "abcd");
    EXPECT_EQ(decodeLine("a=81b", "WINDOWS-1252", 'Q'), "a\u0081b");
}

TEST_F(EncodedWords, UnfinishedWordsTakeLinearTime) {
    // Each would-be word waits for a "?=" that never comes; searching for it
    // anew at every one would take hours on this megabyte.
    std::string text;
    while (text.size() < (1u << 20)) text += "=?a?Q?b";
    EXPECT_EQ(decodeMimeHeader(text), text);
}

TEST(EncodedWordsWithoutIconv, WordsAreDecodedButNotRecoded) {
    ASSERT_FALSE(utils::KIconv::init("", std::string(LUMVO_BINARY_DIR) + "/no-such-folder"));
    EXPECT_EQ(decodeMimeHeader("x =?iso-8859-1?Q?caf=E9?= y =?utf-8?Q?abc"), "caf\xE9=?utf-");
    EXPECT_TRUE(testsupport::loadIconvLibrary());
}

}  // namespace
}  // namespace lumvo::mime

/*
 * Checks conversion between named character sets against Python's codecs or byte strings written
 * out by hand. The tests go through the free functions in utils and through CharsetConverter
 * itself, passing strings, iterators or caller-owned buffers. Which iconv build does the work is
 * shared state set by KIconv::init, and the fixture behind a test chooses it: the real library, a
 * folder without one, or a build that fails at armed offsets. The last two fixtures load the real
 * library again in TearDown, so their choice does not reach later tests.
 */
#include "charset/CharsetConverter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "CharsetTestSupport.h"
#include "charset/Charsets.h"

namespace lumvo::testsupport {
namespace {

using utils::CharsetConverter;

class CharsetConverterTest : public WithIconv {};

TEST_F(CharsetConverterTest, ConvertsLikePython) {
    // `from` is the name given to the converter and `codec` is Python's name for the same
    // character set, as with iso-8859-7 and iso8859_7.
    struct Case {
        const char* from;
        const char* codec;
        std::string sample;
    } cases[] = {
        {"cp1252", "cp1252", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
        {"shift_jis", "shift_jis", "日本語のテキスト"},
        {"euc-jp", "euc_jp", "日本語"},
        {"iso-2022-jp", "iso2022_jp", "abc 日本語 def"},
        {"gb18030", "gb18030", "中文 😀"},
        {"iso-8859-7", "iso8859_7", "Καλημέρα"},
        {"utf-7", "utf-7", "Hi Mom -☺-!"},
    };
    for (const Case& c : cases) {
        // Python produces the input, so an error the converter makes alike in both directions
        // cannot cancel itself out.
        std::string encoded = pythonEncode(c.sample, c.codec);
        std::string out;
        EXPECT_TRUE(utils::charsetRecode(c.from, "utf-8", encoded, out, false)) << c.from;
        EXPECT_EQ(out, c.sample) << c.from;
        EXPECT_TRUE(utils::charsetRecodeReversible("utf-8", c.from, c.sample, out)) << c.from;
        // The bytes are decoded again rather than compared with `encoded`, because UTF-7, for one,
        // allows several spellings of the same text.
        EXPECT_EQ(pythonDecode(out, c.codec), c.sample) << c.from;
    }
    std::string out;
    EXPECT_TRUE(utils::charsetRecode("cp1252", "utf-8", "\xE9", out, false));
    EXPECT_EQ(out, "\xC3\xA9");
}

TEST_F(CharsetConverterTest, CharacterCutByAChunkIsCarriedOver) {
    // Byte 1024 (the last of the first chunk) begins a two-byte character.
    std::string text = std::string(1023, 'a') + "\xC3\xA9";
    while (text.size() < 3000) text += "\xC3\xA9";
    std::string out;
    // The loop stops at 3001 bytes: 1023 letters and 989 two-byte characters, or 4024 bytes of
    // UTF-16. A lost or doubled lead byte at the cut would fail the strict conversion or change
    // that output.
    ASSERT_TRUE(utils::charsetRecode("utf-8", "utf-16le", text, out, false));
    EXPECT_EQ(out, pythonEncode(text, "utf-16-le"));
}

TEST_F(CharsetConverterTest, BadInputLenientAndStrict) {
    // Literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: "\xFFdef" would be read as one number, not as a byte and three letters.
    struct Case {
        const char* label;
        const char* to;
        std::string in;
        std::string lenient;  // everything but the bad sequence
        std::string strict;   // the text before it
    } cases[] = {
        {"invalid byte", "iso-8859-1",
         "abc\xFF"
         "def",
         "abcdef", "abc"},
        {"two invalid bytes", "iso-8859-1",
         "a\xFF"
         "b\xFE"
         "c",
         "abc", "a"},
        {"incomplete end", "iso-8859-1", "abc\xC3", "abc", "abc"},
        {"invalid in a later chunk", "iso-8859-1",
         std::string(2000, 'x') + "\xFF"
                                  "yz",
         std::string(2000, 'x') + "yz", std::string(2000, 'x')},
        // The output ends back in ASCII and outside a run all the same.
        {"stateful target", "iso-2022-jp", "日\xFF本", "\x1b$BF|K\\\x1b(B", "\x1b$BF|\x1b(B"},
        {"modified utf-7 target", "utf-7-imap", "日\xFF本", "&ZeVnLA-", "&ZeU-"},
    };
    // Lenient mode drops the bad bytes and still reports success; strict mode reports failure but
    // hands over the text converted so far. For "a\xFFb\xFEc" that is "abc" against "a". The
    // strict call reuses `out`, so the check also shows that earlier content is replaced.
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(utils::charsetRecode("utf-8", c.to, c.in, out, true)) << c.label;
        EXPECT_EQ(out, c.lenient) << c.label;
        EXPECT_FALSE(utils::charsetRecode("utf-8", c.to, c.in, out, false)) << c.label;
        EXPECT_EQ(out, c.strict) << c.label;
    }
}

TEST_F(CharsetConverterTest, ConverterStartsAfreshAfterAFailure) {
    CharsetConverter converter("utf-8", "iso-2022-jp", false, false);
    std::string out;
    EXPECT_FALSE(converter.convert("日\xFF", out));
    // The failed call stopped after a double-byte character. Had its shift state or output
    // survived, this result would lack the opening escape sequence or hold the character twice.
    EXPECT_TRUE(converter.convert("日", out));
    EXPECT_EQ(out, "\x1b$BF|\x1b(B");
}

// Conversions one after another each read and write as the first one: the
// byte-order mark of each text is read anew (a reset descriptor of the C
// library keeps the byte order of the first), and each output begins with its
// own mark or designator.
TEST_F(CharsetConverterTest, EachConversionStartsFresh) {
    struct Case {
        const char* from;
        const char* to;
        std::string in;
        std::string codec;  // Python's codec for the expected output; none: "a"
    } cases[] = {
        {"utf-16", "utf-8", {'\xFE', '\xFF', '\0', 'a'}, ""},
        {"utf-16", "utf-8", {'\xFF', '\xFE', 'a', '\0'}, ""},
        {"utf-32", "utf-8", {'\0', '\0', '\xFE', '\xFF', '\0', '\0', '\0', 'a'}, ""},
        {"utf-32", "utf-8", {'\xFF', '\xFE', '\0', '\0', 'a', '\0', '\0', '\0'}, ""},
        {"utf-8", "utf-16", "a", "utf-16"},
        {"utf-8", "utf-32", "a", "utf-32"},
        {"utf-8", "iso-2022-kr", "\xED\x95\x9C", "iso-2022-kr"},
    };
    // The second round repeats each pair after all the others have run, so a byte order or shift
    // state kept from an earlier conversion would show up here even if the first round passed.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            std::string out;
            EXPECT_TRUE(utils::charsetRecode(c.from, c.to, c.in, out, false)) << c.to;
            // Python's utf-16 and utf-32 codecs write a byte-order mark and then the machine's own
            // byte order, so the converter has to choose the same order.
            EXPECT_EQ(out, c.codec.empty() ? "a" : pythonEncode(c.in, c.codec))
                << c.from << " to " << c.to << ", round " << round;
        }
    }
}

TEST_F(CharsetConverterTest, ExactWrappersRefuseLostCharacters) {
    std::string out;
    // ISO-8859-1 has no euro sign. This call drops it and still succeeds, while the wrappers below
    // return false for the same loss; callers must not take success here as proof that nothing was
    // lost.
    EXPECT_TRUE(utils::charsetRecode("utf-8", "iso-8859-1", "a€b", out, false));
    EXPECT_EQ(out, "ab");
    EXPECT_FALSE(utils::charsetRecodeWithRemap("utf-8", "iso-8859-1", "a€b", out, false));
    EXPECT_EQ(out, "ab");
    EXPECT_FALSE(utils::charsetRecodeReversible("utf-8", "iso-8859-1", "a€b", out));
    EXPECT_FALSE(utils::convertCharset("utf-8", "iso-8859-1", "a€b", out));
    EXPECT_TRUE(utils::convertCharset("utf-8", "iso-8859-1", "ab\xC3\xA9", out));
    EXPECT_EQ(out, "ab\xE9");
    // Malformed modified UTF-7 counts as well.
    CharsetConverter converter("utf-7-imap", "utf-8", false, true);
    // The run opened by "&" never ends, so its characters are kept as plain text. The call
    // succeeds and the damage shows in the count, which is what makes the reversible wrapper below
    // refuse the same input.
    EXPECT_TRUE(converter.convert("x&A", out));
    EXPECT_EQ(out, "x&A");
    EXPECT_EQ(converter.irreversibleCount(), 1);
    EXPECT_FALSE(utils::charsetRecodeReversible("utf-7-imap", "utf-8", "x&A", out));
}

TEST_F(CharsetConverterTest, EveryNameReadAsCp1252KeepsItsUndefinedBytes) {
    std::string out;
    EXPECT_TRUE(utils::charsetRecodeWithRemap("us-ascii", "utf-8", "\x80", out, false));
    EXPECT_EQ(out, "€");
    // The five bytes cp1252 leaves undefined keep their ISO-8859-1 meaning,
    // under the names the alias rules read as cp1252 and every name the
    // library reads as cp1252.
    const std::string gaps = "a\x81\x8D\x8F\x90\x9D\x80z";
    // Latin-1 maps the five undefined bytes to U+0081, U+008D, U+008F, U+0090 and U+009D. It would
    // also turn 0x80 into a control character, so the euro sign is appended by hand.
    std::string expected = pythonDecode("a\x81\x8D\x8F\x90\x9D", "latin-1") + "€z";
    for (const char* name : {"iso-8859-1", "US-ASCII", "cp1252", "CP1252", "windows-1252",
                             "Windows-1252", "MS-ANSI", "ms-ansi", " windows-1252"}) {
        EXPECT_TRUE(utils::charsetRecodeWithRemap(name, "utf-8", gaps, out, false)) << name;
        EXPECT_EQ(out, expected) << name;
    }
    EXPECT_TRUE(utils::charsetRecodeWithRemap("iso-8859-1", "utf-7-imap", gaps, out, false));
    // The six characters between "a" and "z" form a single run: 12 bytes of big-endian UTF-16,
    // from 00 81 to 20 AC, become 16 base64 letters.
    EXPECT_EQ(out, "a&AIEAjQCPAJAAnSCs-z");
    EXPECT_TRUE(utils::charsetRecode("cp1252", "utf-16le", gaps, out, false));
    EXPECT_EQ(out, pythonEncode(expected, "utf-16-le"));
}

TEST_F(CharsetConverterTest, ModifiedUtf7OnEitherSide) {
    std::string out;
    EXPECT_TRUE(utils::charsetRecode("utf-8", "utf-7-imap", "日本語", out, false));
    EXPECT_EQ(out, "&ZeVnLIqe-");
    // Two runs stand side by side, and the second holds the surrogate pair D83D DE00, which must
    // be joined into one character.
    EXPECT_TRUE(utils::charsetRecode("UTF-7M", "utf-8", "&ZeVnLIqe-&2D3eAA-", out, false));
    EXPECT_EQ(out, "日本語😀");
}

TEST_F(CharsetConverterTest, BufferFormHandsOutInPieces) {
    CharsetConverter converter("iso-8859-1", "utf-16le", false, false);
    const std::string input = "abcde";
    const char* in = input.data();
    unsigned long inLength = input.size();
    std::string collected;
    std::vector<unsigned long> pieces;
    // The limit of five calls ends the loop if the converter stops making progress, so a fault
    // gives a failed check and not a hang.
    for (int call = 0; call < 5 && inLength > 0; ++call) {
        char buffer[4];
        char* out = buffer;
        unsigned long outLength = sizeof buffer;
        ASSERT_TRUE(converter.convert(&in, inLength, &out, outLength));
        // `outLength` comes back as the room still free, so the bytes written are the difference.
        pieces.push_back(sizeof buffer - outLength);
        collected.append(buffer, sizeof buffer - outLength);
    }
    // Five letters make ten bytes, handed out as 4, 4 and 2. The last piece is fetched only if
    // `inLength` stays above zero while output is still due.
    EXPECT_EQ(pieces, (std::vector<unsigned long>{4, 4, 2}));
    EXPECT_EQ(collected, pythonEncode(input, "utf-16-le"));
    EXPECT_EQ(in, input.data() + input.size());

    char small[4];
    unsigned long length = input.size(), room = sizeof small;
    EXPECT_FALSE(
        utils::charsetRecode("iso-8859-1", "utf-16le", input.data(), length, small, room, false));
    EXPECT_EQ(length, input.size());  // a one-call converter cannot hand out the rest later
    char big[16];
    // `length` is not set again: the failed call must have left it at 5 for this one to convert
    // the whole input.
    room = sizeof big;
    EXPECT_TRUE(
        utils::charsetRecode("iso-8859-1", "utf-16le", input.data(), length, big, room, false));
    EXPECT_EQ(length, 0u);
    // Ten of the 16 bytes are used, which leaves 6.
    EXPECT_EQ(room, 6u);
}

TEST_F(CharsetConverterTest, DirectBufferConversionCodes) {
    struct Case {
        const char* label;
        const char* from;
        std::string in;
        unsigned long room;
        int code;
        // UTF-16 text contains zero bytes, so these strings are built with explicit lengths; a
        // plain literal would end at the first one.
        std::string out;
        unsigned long inLeft;
    } cases[] = {
        {"done", "iso-8859-1", "ab\xE9", 16, 0, std::string("a\0b\0\xE9\0", 6), 0},
        {"cannot open", "no-such-charset", "ab", 16, 1, "", 2},
        {"invalid", "utf-8",
         "a\xFF"
         "b",
         16, 2, std::string("a\0", 2), 2},
        {"too small", "utf-8", "abcdef", 4, 3, std::string("a\0b\0", 4), 4},
        {"incomplete", "utf-8", "ab\xC3", 16, 4, std::string("a\0b\0", 4), 1},
    };
    for (const Case& c : cases) {
        // The buffer holds 16 bytes, so `room` in a row must not exceed that.
        char buffer[16] = {};
        // In this form `outLength` goes in as the capacity and comes back as the bytes written,
        // unlike the remaining room of the previous test. The 99 makes an `inLeft` that was never
        // set stand out.
        unsigned long outLength = c.room, inLeft = 99;
        EXPECT_EQ(utils::charsetRecode(c.from, "utf-16le", c.in.data(), c.in.size(), buffer,
                                       &outLength, &inLeft),
                  c.code)
            << c.label;
        // When the converter cannot be opened, `outLength` keeps the capacity, so it must not be
        // used as the length of the output.
        if (c.code == 1) {
            EXPECT_EQ(outLength, c.room) << c.label;
        } else {
            EXPECT_EQ(std::string(buffer, outLength), c.out) << c.label;
        }
        EXPECT_EQ(inLeft, c.inLeft) << c.label;
    }
}

TEST_F(CharsetConverterTest, EmptyAndUnopened) {
    CharsetConverter opened("utf-8", "iso-8859-1", false, false);
    std::string out = "stale";
    EXPECT_TRUE(opened.convert("", out));
    EXPECT_EQ(out, "");
    CharsetConverter unopened("no-such-charset", "utf-8", false, false);
    EXPECT_FALSE(unopened.isOpen());
    out = "stale";
    EXPECT_FALSE(unopened.convert("abc", out));
    EXPECT_EQ(out, "stale");
    EXPECT_FALSE(utils::charsetRecode("no-such-charset", "utf-8", "abc", out, false));
    EXPECT_EQ(out, "stale");
    std::string text = "abc";
    // The iterator form empties `out` even when opening fails, whereas the string form above
    // leaves the old content in place.
    EXPECT_FALSE(
        utils::charsetRecode("no-such-charset", "utf-8", text.cbegin(), text.cend(), out, false));
    EXPECT_EQ(out, "");
}

TEST_F(CharsetConverterTest, OpenFailureThrowsWithTheCallersNames) {
    try {
        CharsetConverter converter("no-such-charset", "utf-8", true, false);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "CharsetConverter: failed to initialize string conversion from "
                     "\"no-such-charset\" encoding to \"utf-8\" encoding");
    }
    std::string longName(300, 'x');
    try {
        CharsetConverter converter(longName.c_str(), "utf-8", true, false);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // With a 300-letter name the full message would be longer than 300 characters, so it has
        // to arrive cut to 254.
        EXPECT_EQ(std::string(e.what()).size(), 254u);
    }
}

TEST_F(CharsetConverterTest, UnicodeStringForms) {
    std::string out;
    EXPECT_TRUE(utils::unicodeToCharset("utf-8", std::string("\xE9\0", 2), out, false));
    EXPECT_EQ(out, "\xC3\xA9");
    EXPECT_TRUE(utils::charsetToUnicode("utf-8", "\xC3\xA9", out, false));
    EXPECT_EQ(out, std::string("\xE9\0", 2));
    // The platform form uses 32-bit little-endian units: 00 F6 01 00 is U+1F600. The plain form
    // above uses 16-bit units, E9 00 for U+00E9.
    EXPECT_TRUE(
        utils::platformUnicodeToCharset("utf-8", std::string("\x00\xF6\x01\x00", 4), out, false));
    EXPECT_EQ(out, "😀");
    EXPECT_TRUE(utils::charsetToPlatformUnicode("utf-8", "😀", out, false));
    EXPECT_EQ(out, std::string("\x00\xF6\x01\x00", 4));
}

// One opening gives the converter the alias rules would: the name they
// choose, opened or not alike, with the library and without it.
void expectOpenRemappedFollowsTheRules() {
    for (const char* name : {"us-ascii", "KSC5601", "koi8-r", "windows-1251", "Windows-9999",
                             "x-unknown", "utf-7-imap", "utf-8", ""}) {
        std::string viaRules;
        utils::remapCharset(viaRules, name);
        std::string mapped;
        auto converter = utils::openRemapped(name, "utf-8", false, &mapped);
        EXPECT_EQ(mapped, viaRules) << name;
        CharsetConverter direct(viaRules.c_str(), "utf-8", false, false);
        // The expected state comes from a converter opened directly under the mapped name, not
        // from a fixed list, so the same check serves with the library and without it.
        EXPECT_EQ(converter->isOpen(), direct.isOpen()) << name;
    }
}

TEST_F(CharsetConverterTest, OpenRemappedFollowsTheAliasRules) {
    expectOpenRemappedFollowsTheRules();
}

class CharsetConverterWithoutLibraryTest : public WithoutIconv {};

TEST_F(CharsetConverterWithoutLibraryTest, OpenRemappedFollowsTheAliasRules) {
    expectOpenRemappedFollowsTheRules();
}

class CharsetConverterFaultTest : public WithFaultyIconv {};

TEST_F(CharsetConverterFaultTest, LibraryErrorsAtChosenOffsets) {
    const std::string text = "abcdefghij";
    struct Case {
        const char* label;
        int error;
        bool lenient;
        bool result;
        std::string out;
    } cases[] = {
        {"output full fails", E2BIG, true, false, ""},
        {"invalid, lenient", EILSEQ, true, true, "abcefghij"},
        {"invalid, strict", EILSEQ, false, false, "abc"},
        {"incomplete in the middle, lenient", EINVAL, true, true, "abcefghij"},
        {"other error", EIO, true, false, ""},
    };
    for (const Case& c : cases) {
        // The fault is armed again for every row because it applies to the next conversion that
        // reaches the offset. Offset 3 is the letter "d": skipping it gives "abcefghij" and
        // stopping there gives "abc". E2BIG and EIO fail even in lenient mode.
        failAt(3, c.error);
        std::string out;
        EXPECT_EQ(utils::charsetRecode("utf-8", "iso-8859-1", text, out, c.lenient), c.result)
            << c.label;
        EXPECT_EQ(out, c.out) << c.label;
    }
}

TEST_F(CharsetConverterFaultTest, CutCharacterAtAChunkEndIsCarried) {
    // The library stops 4 bytes before the end of the first chunk as if a
    // character were cut there; the rest follows with the second chunk.
    const std::string text(2000, 'q');
    failAt(1020, EINVAL);
    std::string out;
    // Strict mode would fail if the stop counted as bad input, so success means the four bytes
    // from 1020 on were kept for the next chunk. All letters are alike, so a lost or repeated one
    // shows in the length.
    EXPECT_TRUE(utils::charsetRecode("utf-8", "iso-8859-1", text, out, false));
    EXPECT_EQ(out, text);
    unsigned long outLength = 16, inLeft = 0;
    char buffer[16];
    // An error outside the invalid, too small and incomplete cases gets a code of its own, 5.
    failAt(1, EIO);
    EXPECT_EQ(utils::charsetRecode("utf-8", "iso-8859-1", "abc", 3, buffer, &outLength, &inLeft),
              5);
}

}  // namespace
}  // namespace lumvo::testsupport

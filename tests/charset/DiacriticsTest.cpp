/*
 * Checks the replacement of accented letters by plain ASCII, from the lookup table up to the
 * public forms that use it. The table is compared with Unicode data obtained from Python, plus a
 * hand-written list for letters that do not decompose. The forms then differ in how they treat a
 * letter the table lacks: the string forms write "?", while the buffer form keeps its UTF-8 bytes,
 * and both return false. The splitter that takes one UTF-8 character off a string is tested by
 * itself.
 */
#include "charset/Diacritics.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "CharsetTestSupport.h"
#include "core/Exception.h"
#include "core/SingletonFactory.h"

namespace lumvo::testsupport {
namespace {

using utils::removeDiacritics;

// The letters the table must know, by code point.
std::vector<unsigned> expectedKeys() {
    // The three groups contribute 60, 122 and 27 distinct code points, 209 in all, which is the
    // number the table test expects.
    std::vector<unsigned> keys;
    for (unsigned c = 0xC0; c <= 0xFF; ++c) {
        // The multiplication and division signs are not letters, and thorn has no entry, which is
        // why "Þór" later becomes "?or".
        if (c != 0xD7 && c != 0xDE && c != 0xF7 && c != 0xFE) keys.push_back(c);
    }
    for (unsigned c = 0x100; c <= 0x17E; ++c) {
        // Capital U+011C is left out while small U+011D stays in; the wide-form test relies on
        // this when it expects "?g".
        if (c != 0x11C && c != 0x12C && c != 0x132 && c != 0x133 && c != 0x138) keys.push_back(c);
    }
    for (unsigned c :
         {0x192u,  0x1F4u,  0x1F5u,  0x218u,  0x219u,  0x21Au,  0x21Bu,  0x1E02u, 0x1E03u,
          0x1E0Au, 0x1E0Bu, 0x1E1Eu, 0x1E1Fu, 0x1E40u, 0x1E41u, 0x1E56u, 0x1E57u, 0x1E6Au,
          0x1E6Bu, 0x1E80u, 0x1E81u, 0x1E82u, 0x1E83u, 0x1E84u, 0x1E85u, 0x1EF2u, 0x1EF3u}) {
        keys.push_back(c);
    }
    return keys;
}

// Letters with no canonical decomposition and their usual spelling.
const std::map<unsigned, std::string> kSpelled = {
    {0xC6, "AE"}, {0xE6, "ae"}, {0x152, "OE"}, {0x153, "oe"}, {0xDF, "ss"}, {0xD0, "D"},
    {0x110, "D"}, {0xF0, "d"},  {0x111, "d"},  {0x141, "L"},  {0x13F, "L"}, {0x142, "l"},
    {0x140, "l"}, {0x14A, "N"}, {0x14B, "n"},  {0x149, "n"},  {0xD8, "O"},  {0xF8, "o"},
    {0x166, "T"}, {0x167, "t"}, {0x126, "H"},  {0x127, "h"},  {0x131, "i"}, {0x192, "f"},
};

TEST(DiacriticsTableTest, EveryKeyMapsToItsDecompositionsBaseLetter) {
    std::vector<unsigned> keys = expectedKeys();
    ASSERT_EQ(keys.size(), 209u);
    // Code points travel to Python as decimal numbers separated by spaces, and the answers come
    // back one line per key in the same order.
    std::ostringstream list;
    for (unsigned key : keys) list << key << ' ';
    // For each key: its UTF-8 bytes in hex, and the first character of its
    // canonical decomposition, or "-" when it has none.
    CommandResult python = runPython(
        "import sys, unicodedata\n"
        "for k in sys.stdin.read().split():\n"
        "    c = chr(int(k)); d = unicodedata.normalize('NFD', c)\n"
        "    print(c.encode('utf-8').hex(), d[0] if d != c else '-')\n",
        {}, list.str());
    ASSERT_EQ(python.exitCode, 0) << python.err;
    const utils::ri_conv& table =
        *utils::SingletonFactory<utils::ri_conv, utils::DestroyAtExit>::getInstance();
    // Equal sizes, together with finding each expected key below, mean that the table holds no
    // further keys.
    EXPECT_EQ(table.size(), 209u);
    std::istringstream lines(python.out);
    for (unsigned key : keys) {
        std::string hex, base;
        // Extraction splits at whitespace, so each line must give exactly two tokens; this is why
        // a missing decomposition is printed as "-" and not left blank.
        ASSERT_TRUE(lines >> hex >> base);
        std::string utf8;
        // Two hex digits make one byte: "c3a9" becomes the bytes C3 and A9, the UTF-8 key for é.
        for (size_t i = 0; i < hex.size(); i += 2) {
            utf8 += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        auto spelled = kSpelled.find(key);
        std::string expected = spelled != kSpelled.end() ? spelled->second : base;
        // A hand-written spelling is accepted only for a letter that Unicode does not decompose,
        // so the list cannot hide a disagreement with Python.
        if (spelled != kSpelled.end()) {
            EXPECT_EQ(base, "-") << std::hex << key;
        }
        auto found = table.find(utf8);
        ASSERT_NE(found, table.end()) << std::hex << key;
        EXPECT_EQ(found->second, expected) << std::hex << key;
    }
}

class DiacriticsTest : public WithIconv {};

TEST_F(DiacriticsTest, ReducesTextToAscii) {
    // Bytes are interpreted in the row's charset before the lookup. Unknown characters give one
    // "?" each, not one per byte: the three bytes of "日" and the two Shift_JIS bytes each become a
    // single "?".
    struct Case {
        const char* label;
        const char* charset;
        std::string in;
        std::string out;
        bool result;
    } cases[] = {
        {"two-letter spellings", "utf-8", "Straße Ærø Œuvre", "Strasse AEro OEuvre", true},
        {"accents", "utf-8", "Ça été Ŝŝ Ș ẅ", "Ca ete Ss S w", true},
        {"unknown letter", "utf-8", "Þór", "?or", false},
        {"cjk", "utf-8", "a日b", "a?b", false},
        {"plain", "utf-8", "Plain ASCII, 123!", "Plain ASCII, 123!", true},
        {"empty", "utf-8", "", "", true},
        {"latin-1", "iso-8859-1", "\xE9", "e", true},
        {"shift_jis", "shift_jis", "\x93\xFA", "?", false},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(removeDiacritics(c.charset, c.in, out), c.result) << c.label;
        EXPECT_EQ(out, c.out) << c.label;
    }
}

TEST_F(DiacriticsTest, MainFormThrowsForUnknownCharsetsAndInvalidInput) {
    std::string out;
    try {
        removeDiacritics("no-such-charset", "abc", out);
        ADD_FAILURE() << "no exception";
    } catch (const utils::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "The conversion from no-such-charset to utf-8 is not supported by the "
                     "implementation.");
    }
    try {
        // The byte FF never occurs in UTF-8, so the input is invalid wherever it stands.
        removeDiacritics("utf-8", "ab\xFF", out);
        ADD_FAILURE() << "no exception";
    } catch (const utils::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid multibyte sequence is encountered in the input.");
    }
}

TEST_F(DiacriticsTest, WideForms) {
    std::wstring out;
    EXPECT_FALSE(removeDiacritics(L"\u011C\u011D", out));
    EXPECT_EQ(out, L"?g");
    // In this form the narrow argument has no effect on the result; only the wide text is reduced.
    EXPECT_TRUE(removeDiacritics(std::string("ignored"), std::wstring(L"Ærø"), out));
    EXPECT_EQ(out, L"AEro");
    std::wstring text = L"xéy";
    // The range begins at the second character, so "x" must not appear in the output.
    EXPECT_TRUE(removeDiacritics(text.begin() + 1, text.end(), out));
    EXPECT_EQ(out, L"ey");
}

TEST_F(DiacriticsTest, BufferForm) {
    // Input is 16-bit units ended by a zero, and outSize includes the terminating nul. With size 4
    // there is room for three letters, so two Æ, which would need "AEAE", are cut to "AEA".
    // Cutting does not make the result false; an unknown letter does.
    struct Case {
        const char* label;
        std::vector<unsigned short> units;
        int outSize;
        std::string out;
        bool result;
    } cases[] = {
        {"cut at the buffer's end", {0xC6, 0xC6, 0}, 4, "AEA", true},
        {"unknown keeps its bytes", {0x416, 0}, 16, "\xD0\x96", false},
        {"mixed", {'a', 0xE9, 0x20AC, 0}, 16, "ae\xE2\x82\xAC", false},
        {"empty", {0}, 1, "", true},
        {"only room for the nul", {'a', 0}, 1, "", true},
    };
    for (const Case& c : cases) {
        // The filler is not zero, so a missing terminator could not pass unnoticed as an already
        // cleared buffer.
        std::string buffer(c.outSize, '\x7F');
        EXPECT_EQ(removeDiacritics(c.units.data(), &buffer[0], c.outSize), c.result) << c.label;
        EXPECT_EQ(std::string(buffer.c_str()), c.out) << c.label;
    }
}

TEST(FirstUtf8CharTest, SplitsOneCharacter) {
    // The first character moves from the text to the output, so both strings are checked. Leading
    // continuation bytes are dropped on the way. A sequence cut short empties the text and returns
    // false, but after the lead byte 0xFF the text is left as it was, so a caller looping until
    // the text is empty must also watch the result.
    struct Case {
        const char* label;
        std::string text;
        bool result;
        std::string character;
        std::string rest;
    } cases[] = {
        {"stray continuation byte",
         "\xA9"
         "AB",
         true, "A", "B"},
        {"two bytes", "\xC3\xA9x", true, "\xC3\xA9", "x"},
        {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", ""},
        {"cut short", "\xC3", false, "", ""},
        {"empty", "", false, "", ""},
        {"only continuation bytes", "\x80\x81", false, "", ""},
        {"lead byte 0xFF",
         "\xFF"
         "a",
         false, "",
         "\xFF"
         "a"},
    };
    for (const Case& c : cases) {
        std::string text = c.text, character = "stale";
        EXPECT_EQ(utils::firstUtf8Char(text, character), c.result) << c.label;
        EXPECT_EQ(character, c.character) << c.label;
        EXPECT_EQ(text, c.rest) << c.label;
    }
}

class DiacriticsWithoutLibraryTest : public WithoutIconv {};

TEST_F(DiacriticsWithoutLibraryTest, WideFormsGiveNothing) {
    std::wstring out = L"stale";
    // Without the library the wide form still returns true although the text is lost, so the
    // result alone does not tell that nothing was converted. The form that names a charset throws
    // instead.
    EXPECT_TRUE(removeDiacritics(L"Ærø", out));
    EXPECT_EQ(out, L"");
    std::string narrow;
    EXPECT_THROW(removeDiacritics("utf-8", "abc", narrow), utils::Exception);
}

}  // namespace
}  // namespace lumvo::testsupport

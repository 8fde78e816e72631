/*
 * Checks the charset name constants, the size of a charset's code unit, and how names are remapped
 * or recognised. The remapping rows run through one shared helper from two fixtures, one for tests
 * with the conversion library and one for tests without it, because the answer can depend on what
 * the library knows: "windows-1250" stays as it is with the library and becomes "cp1250" without
 * it. The constants and unit sizes need no fixture.
 */
#include "charset/Charsets.h"

#include <gtest/gtest.h>

#include "CharsetTestSupport.h"

namespace lumvo::testsupport {
namespace {

namespace cp = utils::cp;

TEST(CharsetNamesTest, ConstantsHoldTheLibraryNames) {
    struct Case {
        const std::string* constant;
        const char* value;
    } cases[] = {
        {&cp::ISO_8859_1, "iso-8859-1"},
        {&cp::ISO_8859_2, "iso-8859-2"},
        {&cp::ISO_8859_3, "iso-8859-3"},
        {&cp::ISO_8859_4, "iso-8859-4"},
        {&cp::ISO_8859_5, "iso-8859-5"},
        {&cp::ISO_8859_6, "iso-8859-6"},
        {&cp::ISO_8859_7, "iso-8859-7"},
        {&cp::ISO_8859_8, "iso-8859-8"},
        {&cp::ISO_8859_9, "iso-8859-9"},
        {&cp::ISO_8859_10, "iso-8859-10"},
        {&cp::ISO_8859_13, "iso-8859-13"},
        {&cp::ISO_8859_14, "iso-8859-14"},
        {&cp::ISO_8859_15, "iso-8859-15"},
        {&cp::ISO_8859_16, "iso-8859-16"},
        {&cp::CP_1250, "cp1250"},
        {&cp::CP_1251, "cp1251"},
        {&cp::CP_1252, "cp1252"},
        {&cp::CP_1253, "cp1253"},
        {&cp::CP_1254, "cp1254"},
        {&cp::CP_1255, "cp1255"},
        {&cp::CP_1256, "cp1256"},
        {&cp::CP_1257, "cp1257"},
        {&cp::EUC_JP, "euc-jp"},
        {&cp::EUC_CN, "euc-cn"},
        {&cp::EUC_KR, "euc-kr"},
        {&cp::ISO_2022_JP, "iso-2022-jp"},
        {&cp::ISO_2022_CN, "iso-2022-cn"},
        {&cp::ISO_2022_KR, "iso-2022-kr"},
        {&cp::SHIFT_JIS, "shift_jis"},
        {&cp::UTF_7, "utf-7"},
        {&cp::UTF_7_IMAP, "utf-7-imap"},
        {&cp::UTF_8, "utf-8"},
        {&cp::UTF_16, "utf-16"},
        {&cp::UTF_32, "utf-32"},
        {&cp::UCS_2, "ucs-2"},
        {&cp::UCS_2_LE, "ucs-2le"},
        {&cp::UCS_2_BE, "ucs-2be"},
        {&cp::UCS_4, "ucs-4"},
        {&cp::UCS_4_LE, "ucs-4le"},
        {&cp::UCS_4_BE, "ucs-4be"},
    };
    // The constant is dereferenced here, so the text is compared, including its case.
    for (const Case& c : cases) EXPECT_EQ(*c.constant, c.value);

    // Pointers are compared in this table, not text: an alias must be the same string object as
    // its target, so a separate constant with equal text would fail. A failure would print two
    // addresses, which is why each row carries a label.
    struct Alias {
        const char* label;
        const std::string* alias;
        const std::string* target;
    } aliases[] = {
        {"UNICODE4", &cp::UNICODE4, &cp::UCS_4_LE},
        {"UNICODE2", &cp::UNICODE2, &cp::UCS_2_LE},
        {"UNICODE_CURRENT_OS", &cp::UNICODE_CURRENT_OS, &cp::UCS_4_LE},
        {"UTF_7_M", &cp::UTF_7_M, &cp::UTF_7_IMAP},
        {"ISO_LATIN_1", &cp::ISO_LATIN_1, &cp::ISO_8859_1},
        {"ISO_LATIN_5", &cp::ISO_LATIN_5, &cp::ISO_8859_5},
        {"ISO_LATIN_9", &cp::ISO_LATIN_9, &cp::ISO_8859_9},
        {"ISO_LATIN_10", &cp::ISO_LATIN_10, &cp::ISO_8859_10},
        {"ISO_LATIN_13", &cp::ISO_LATIN_13, &cp::ISO_8859_13},
        {"ISO_LATIN_16", &cp::ISO_LATIN_16, &cp::ISO_8859_16},
    };
    for (const Alias& a : aliases) EXPECT_EQ(a.alias, a.target) << a.label;
}

TEST(CharsetNamesTest, UnitSizes) {
    // The rows mix upper and lower case because the lookup must ignore it. Single-byte and
    // multi-byte charsets such as UTF-8 both count as 1, and so does the empty name.
    struct Case {
        const char* name;
        size_t size;
    } cases[] = {{"ucs-4le", 4}, {"UTF-32", 4}, {"utf-16be", 2}, {"UCS-2", 2},
                 {"utf-8", 1},   {"utf-7", 1},  {"cp1252", 1},   {"", 1}};
    for (const Case& c : cases) EXPECT_EQ(utils::charsetUnitSize(c.name), c.size) << c.name;
}

// One expected remapping. A true result means the name was replaced; with false, the output must
// still receive the input name with its case untouched, as "Shift_JIS" shows.
struct Remap {
    const char* name;
    const char* out;
    bool result;
};

// The setting goes into each message because the same name can appear in both tables with
// different answers.
void expectRemaps(const std::vector<Remap>& cases, const char* setting) {
    for (const Remap& c : cases) {
        // Starting from a non-empty value proves that the output is written even when the call
        // returns false.
        std::string out = "stale";
        EXPECT_EQ(utils::remapCharset(out, c.name), c.result) << setting << ": " << c.name;
        EXPECT_EQ(out, c.out) << setting << ": " << c.name;
    }
}

class CharsetRemapTest : public WithIconv {};

TEST_F(CharsetRemapTest, AliasesAndFallbacks) {
    // Fixed aliases match without regard to case. The "windows-" prefix does too, and is replaced
    // by "cp" while the rest is copied as written, so "WinDows-Foo" gives "cpFoo" and a bare
    // "windows-" gives "cp". "window" lacks the dash, so it takes the cp1252 fallback for unknown
    // names.
    expectRemaps(
        {
            {"ks_c_5601-1987", "cp949", true},
            {"KS_C_5601-1987", "cp949", true},
            {"iso-8859-1", "cp1252", true},
            {"ISO-8859-1", "cp1252", true},
            {"ksc5601", "cp949", true},
            {"KSC5601", "cp949", true},
            {"us-ascii", "cp1252", true},
            {"US-ASCII", "cp1252", true},
            {"none", "cp1252", true},
            {"iso-8859-8-i", "iso-8859-8", true},
            {"ISO-8859-8-I", "iso-8859-8", true},
            {"gb2312", "gb18030", true},
            {"GB2312", "gb18030", true},
            {"iso-8859-8", "iso-8859-8", false},
            {"UTF-8", "UTF-8", false},
            {"Shift_JIS", "Shift_JIS", false},
            {"utf-7-imap", "utf-7-imap", false},
            {"UTF-7M", "UTF-7M", false},
            {"windows-1250", "windows-1250", false},  // the library knows this one
            {"windows-9999", "cp9999", true},
            {"WinDows-Foo", "cpFoo", true},
            {"windows-", "cp", true},
            {"window", "cp1252", true},
            {"x-unknown", "cp1252", true},
            {"", "", false},  // the library takes it as the locale's charset
        },
        "with the library");
}

TEST_F(CharsetRemapTest, HaveCharset) {
    for (const char* name : {"utf-8", "iso-8859-8", "shift_jis", "utf-7-imap", "UTF-7M", "cp949"}) {
        EXPECT_TRUE(utils::haveCharset(name)) << name;
    }
    // "utf-7-imap-x" guards against matching the modified UTF-7 name as a mere prefix.
    for (const char* name : {"no-such-charset", "utf-7-imap-x"}) {
        EXPECT_FALSE(utils::haveCharset(name)) << name;
    }
}

class CharsetRemapWithoutLibraryTest : public WithoutIconv {};

TEST_F(CharsetRemapWithoutLibraryTest, OnlyModifiedUtf7NamesAreKept) {
    EXPECT_FALSE(utils::haveCharset("utf-8"));
    // The name is recognised without the library, although actual conversions still give nothing
    // in that state.
    EXPECT_TRUE(utils::haveCharset("utf-7-imap"));
    // Rows that differ from the table above show what the library's knowledge decides: "utf-8" is
    // no longer kept, and the empty name, with no library to accept it, falls back to cp1252. The
    // gb2312 alias holds in both states.
    expectRemaps(
        {
            {"utf-8", "cp1252", true},
            {"iso-8859-1", "cp1252", true},
            {"gb2312", "gb18030", true},
            {"windows-1250", "cp1250", true},
            {"utf-7-imap", "utf-7-imap", false},
            {"Utf-7m", "Utf-7m", false},
            {"", "cp1252", true},
        },
        "without the library");
}

}  // namespace
}  // namespace lumvo::testsupport

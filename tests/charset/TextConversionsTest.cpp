/*
 * Checks the short conversion functions between wide strings and UTF-8, modified UTF-7 folder
 * names or a named charset. Folder names are compared in both directions with Dovecot's doveadm
 * tool, UTF-8 with Python, and damaged input with fixed tables. These functions return just the
 * text, so where a loss must be noticed the tests also call the utils forms, which return a bool.
 * The last fixture covers the state without the library, in which the results are empty.
 */
#include "charset/TextConversions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "CharsetTestSupport.h"
#include "charset/StreamConverter.h"

namespace lumvo::testsupport {
namespace {

using migration::charsetToUnicode;
using migration::unicodeToCharset;
using migration::unicodeToUtf7M;
using migration::unicodeToUtf8;
using migration::utf7MToUnicode;
using migration::utf8ToUnicode;

// Each name twice: as UTF-8 and as the compiler's own wide form of it.
struct FolderName {
    const char* label;
    const char* utf8;
    const wchar_t* wide;
};

// The rows aim at the places where modified UTF-7 changes mode. A literal "&" is written "&-", so
// "&-" itself becomes "&--". Runs of one, two and three characters hold 2, 4 and 6 bytes and need
// 3, 6 and 8 base64 characters, which covers each way a run can end without padding. Emoji need a
// surrogate pair, alone, in a row and after a shorter character.
const FolderName kFolderNames[] = {
    {"ascii", "INBOX", L"INBOX"},
    {"ampersand", "a&b", L"a&b"},
    {"ampersand alone", "&", L"&"},
    {"escape look-alike", "&-", L"&-"},
    {"dash", "-", L"-"},
    {"space and tilde", "Sent Items~", L"Sent Items~"},
    {"latin", "Entwürfe", L"Entwürfe"},
    {"cjk", "日本語", L"日本語"},
    {"path of runs", "~peter/mail/台北/日本語", L"~peter/mail/台北/日本語"},
    {"runs of 1 to 3", "é-éé-ééé", L"é-éé-ééé"},
    {"run next to ampersand", "Ω&Ω", L"Ω&Ω"},
    {"emoji", "😀", L"😀"},
    {"emoji inside", "x😀y", L"x😀y"},
    {"emoji run", "😀😁", L"😀😁"},
    {"emoji after bmp", "é😀", L"é😀"},
};

// Converts all names in one doveadm call and returns them in the same order. The tool prints one
// name per line, so a name must not contain a line break.
std::vector<std::string> doveadmMutf7(const std::vector<std::string>& names, bool decode) {
    std::vector<std::string> argv = {"doveadm", "mailbox", "mutf7", decode ? "-7" : "-8"};
    argv.insert(argv.end(), names.begin(), names.end());
    CommandResult result = runCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // A differing count would shift the lines against the names. This check does not stop the
    // test, so callers that use an index check the size again.
    EXPECT_EQ(lines.size(), names.size()) << result.out;
    return lines;
}

class FolderNameConversionTest : public WithIconv {};

TEST_F(FolderNameConversionTest, EncodesAndDecodesAsDovecotDoes) {
    std::vector<std::string> names;
    for (const auto& name : kFolderNames) names.push_back(name.utf8);
    std::vector<std::string> expected = doveadmMutf7(names, false);
    ASSERT_EQ(expected.size(), names.size());
    std::vector<std::string> ours;
    for (size_t i = 0; i < names.size(); ++i) {
        const FolderName& name = kFolderNames[i];
        // Encoding starts from our wide name, but decoding starts from Dovecot's text. Two
        // matching mistakes in our own functions therefore cannot cancel each other out.
        ours.push_back(unicodeToUtf7M(name.wide));
        EXPECT_EQ(ours.back(), expected[i]) << name.label;
        EXPECT_EQ(utf7MToUnicode(expected[i]), name.wide) << name.label;
    }
    // The reverse check: Dovecot must be able to read what we encoded and arrive at the original
    // UTF-8.
    std::vector<std::string> back = doveadmMutf7(ours, true);
    ASSERT_EQ(back.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(back[i], names[i]) << kFolderNames[i].label;
}

TEST_F(FolderNameConversionTest, NamesThatDifferOnlyBeyondTheBmpStayApart) {
    // The two emoji share the high surrogate D83D and differ only in the low one, DE00 against
    // DE01. Losing the low half would give both folders one name, and dropping the emoji would
    // make them equal to the third.
    std::wstring a = L"Archiv 😀", b = L"Archiv 😁", c = L"Archiv ";
    std::string ea = unicodeToUtf7M(a), eb = unicodeToUtf7M(b), ec = unicodeToUtf7M(c);
    EXPECT_NE(ea, eb);
    EXPECT_NE(ea, ec);
    EXPECT_EQ(utf7MToUnicode(ea), a);
    EXPECT_EQ(utf7MToUnicode(eb), b);
}

TEST_F(FolderNameConversionTest, LongNonAsciiNameIsEncodedWhole) {
    std::wstring name;
    // The 300 characters form one unbroken run of 600 bytes, which is 800 base64 characters, or
    // 802 with the opening "&" and the closing "-".
    for (int i = 0; i < 300; ++i) name += static_cast<wchar_t>(0x4E00 + i);
    std::string utf8 = unicodeToUtf8(name);
    std::string encoded = unicodeToUtf7M(name);
    ASSERT_FALSE(encoded.empty());
    // The closing dash is the last thing written, so its absence would show a name cut off at the
    // end.
    EXPECT_EQ(encoded.back(), '-');
    EXPECT_EQ(encoded, doveadmMutf7({utf8}, false).at(0));
    EXPECT_EQ(utf7MToUnicode(encoded), name);
}

TEST_F(FolderNameConversionTest, RawEightBitNamesDecodeAsUtf8OrLatin1) {
    // Servers may hold names with raw 8-bit bytes, which modified UTF-7 does not allow. Valid
    // UTF-8 sequences are decoded as such, and otherwise the bytes are taken as Latin-1: the cut
    // sequence E6 97 gives U+00E6 and U+0097. The overlong form C0 AF must not pass as UTF-8 for
    // "/". Encoded runs still work beside raw bytes, since "&AOk-" is é.
    struct Case {
        const char* label;
        std::string raw;
        std::wstring expected;
    } cases[] = {
        {"utf-8", "Entw\xC3\xBCrfe", L"Entw\u00FCrfe"},
        {"utf-8 cjk", "\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
        {"utf-8 beyond bmp", "x\xF0\x9F\x98\x80y", L"x\U0001F600y"},
        {"latin-1", "Entw\xFCrfe", L"Entw\u00FCrfe"},
        {"latin-1 at the end", "caf\xE9", L"caf\u00E9"},
        {"cut utf-8 sequence", "a\xE6\x97", L"a\u00E6\u0097"},
        {"overlong form", "\xC0\xAF", L"\u00C0\u00AF"},
        {"mixed with modified utf-7", "\xC3\xA9&AOk-", L"\u00E9\u00E9"},
    };
    for (const Case& c : cases) {
        std::wstring decoded = utf7MToUnicode(c.raw);
        EXPECT_EQ(decoded, c.expected) << c.label;
        // A zero character inside the name would mean that part of the result was never filled or
        // was counted too long.
        EXPECT_EQ(decoded.find(L'\0'), std::wstring::npos) << c.label;
    }
}

class Utf8ConversionTest : public WithIconv {};

TEST_F(Utf8ConversionTest, ConvertsLikePython) {
    std::string text = "Grüße, 日本語, Ελληνικά, emoji 😀 and plain ASCII";
    EXPECT_EQ(utf8ToUnicode(text), pythonDecodeWide(text, "utf-8"));
    EXPECT_EQ(unicodeToUtf8(utf8ToUnicode(text)), text);
    EXPECT_EQ(utf8ToUnicode(""), L"");
    EXPECT_EQ(utf8ToUnicode("\xC3\xA9"), L"\u00E9");
    EXPECT_EQ(unicodeToUtf8(L""), "");
}

TEST_F(Utf8ConversionTest, CharacterSplitAcrossStepsIsKept) {
    // The first step ends at byte 1024, inside the 512th "é".
    std::string text = "a";
    std::wstring expected = L"a";
    for (int i = 0; i < 700; ++i) {
        text += "\xC3\xA9";
        expected += L'\u00E9';
    }
    EXPECT_EQ(utf8ToUnicode(text), expected);
    EXPECT_EQ(unicodeToUtf8(expected), text);
}

TEST_F(Utf8ConversionTest, BadInputLosesOnlyTheBadBytes) {
    // The whole bad sequence must go, and the text after it must stay. ED A0 80 would be the
    // surrogate U+D800, F4 90 80 80 would be U+110000, one above the highest code point, and F5
    // cannot begin a character at all.
    struct Case {
        const char* label;
        std::string in;
        std::wstring expected;
    } cases[] = {
        {"invalid byte in the middle",
         "ab\xFF"
         "cd",
         L"abcd"},
        {"lone continuation byte",
         "ab\x80"
         "cd",
         L"abcd"},
        {"invalid byte after a long text", std::string(1500, 'x') + "\xFF" + "yz",
         std::wstring(1500, L'x') + L"yz"},
        {"incomplete sequence at the end", "abc\xC3", L"abc"},
        {"surrogate encoded in utf-8",
         "a\xED\xA0\x80"
         "b",
         L"ab"},
        {"beyond U+10FFFF",
         "a\xF4\x90\x80\x80"
         "b",
         L"ab"},
        {"old five-byte lead",
         "a\xF5\xA0\x80\x9D"
         "b",
         L"ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUnicode(c.in), c.expected) << c.label;
        std::wstring out;
        // The same input goes through the form that reports losses, since utf8ToUnicode() drops
        // the bytes without telling its caller.
        EXPECT_FALSE(utils::charsetToUnicode("utf-8", c.in, out, false)) << c.label;
        EXPECT_EQ(out, c.expected) << c.label;
    }
    // Wide characters that are not Unicode characters are lost alone, and
    // reported.
    for (wchar_t bad : {wchar_t(0xD800), wchar_t(0x110000), wchar_t(-1)}) {
        std::string out;
        // The neighbours "a" and "b" show that exactly one wide character is skipped. The bad
        // values are a surrogate, the first number above the Unicode range, and a value with all
        // bits set.
        EXPECT_FALSE(utils::unicodeToCharset("utf-8", std::wstring(L"a") + bad + L"b", out, false));
        EXPECT_EQ(out, "ab") << std::hex << bad;
    }
}

TEST_F(Utf8ConversionTest, OtherCharsetsThroughTheEngineForms) {
    EXPECT_EQ(charsetToUnicode("caf\xE9", "iso-8859-1"), L"caf\u00E9");
    // The euro sign is U+20AC but the single byte 80 in cp1252, so the result cannot come from
    // copying the low bytes.
    EXPECT_EQ(unicodeToCharset(L"caf\u00E9 \u20AC", "cp1252"), "caf\xE9 \x80");
    // An unsupported charset gives an empty string here, not an exception, so a caller cannot tell
    // it from empty input.
    EXPECT_EQ(charsetToUnicode("abc", "no-such-charset"), L"");
    EXPECT_EQ(unicodeToCharset(L"abc", "no-such-charset"), "");
}

TEST_F(Utf8ConversionTest, ConversionsRunOnManyThreadsAtOnce) {
    const std::wstring name = L"Entwürfe/日本語/😀";
    std::vector<std::thread> threads;
    // One counter per thread avoids locking. Each round makes two round trips, so a thread can
    // count up to 400 failures, and the values are read only after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (utf7MToUnicode(unicodeToUtf7M(name)) != name) ++failures[t];
                if (utf8ToUnicode(unicodeToUtf8(name)) != name) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

class ConversionsWithoutLibraryTest : public WithoutIconv {};

TEST_F(ConversionsWithoutLibraryTest, EveryConversionIsEmpty) {
    // Even plain ASCII comes back empty: there is no fallback that copies the text, so callers
    // must expect to lose it.
    EXPECT_EQ(utf8ToUnicode("abc"), L"");
    EXPECT_EQ(unicodeToUtf8(L"abc"), "");
    EXPECT_EQ(utf7MToUnicode("abc&AOk-"), L"");
    EXPECT_EQ(unicodeToUtf7M(L"abc\u00E9"), "");
    EXPECT_EQ(charsetToUnicode("abc", "iso-8859-1"), L"");
    EXPECT_EQ(unicodeToCharset(L"abc", "iso-8859-1"), "");
    // The old value has to be cleared and the result must be false, which tells this state apart
    // from a successful conversion of empty text.
    std::wstring wide = L"stale";
    EXPECT_FALSE(utils::charsetToUnicode("utf-8", "abc", wide, false));
    EXPECT_EQ(wide, L"");
    std::string narrow = "stale";
    EXPECT_FALSE(utils::unicodeToCharset("utf-8", L"abc", narrow, false));
    EXPECT_EQ(narrow, "");
}

}  // namespace
}  // namespace lumvo::testsupport

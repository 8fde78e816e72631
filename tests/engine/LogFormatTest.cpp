// The checked log format: what the compiler reads of a format, which
// arguments suit which conversion, and the texts it gives (boost::wformat's,
// on which the report lines rely). What it refuses to compile is in
// LogFormatProbe.cpp.
#include "engine/LogFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lumvo::migration::detail::argumentsFit;
using lumvo::migration::detail::conversionCount;
using lumvo::migration::detail::numberConversions;

enum Code { Three = 3 };

// The format read at compile time: the count, and which conversions want a
// number.
static_assert(conversionCount(L"no conversion") == 0);
static_assert(conversionCount(L"100%% done, %%s is no conversion") == 0);
static_assert(conversionCount(L"%s") == 1 && numberConversions(L"%s") == 0);
static_assert(conversionCount(L"%d%u%x") == 3 && numberConversions(L"%d%u%x") == 0b111);
static_assert(conversionCount(L"(%s:%d) as %s") == 3 &&
              numberConversions(L"(%s:%d) as %s") == 0b010);
static_assert(conversionCount(L"%%%d%%") == 1 && numberConversions(L"%%%d%%") == 0b1);

// Arguments against the conversions (bit i: the ith wants a number).
template <std::uint64_t Numbers, class... Args>
constexpr bool fit() {
    return argumentsFit<Numbers, Args...>(std::index_sequence_for<Args...>());
}
static_assert(fit<0b0, std::wstring>() && fit<0b0, const wchar_t*>() && fit<0b0, wchar_t[4]>());
static_assert(fit<0b1, int>() && fit<0b1, unsigned short>() && fit<0b1, unsigned long long>());
static_assert(fit<0b1, Code>());
static_assert(fit<0b10, std::wstring, unsigned>());
static_assert(!fit<0b0, int>() && !fit<0b0, std::string>() && !fit<0b0, const char*>());
static_assert(!fit<0b1, std::wstring>() && !fit<0b1, bool>() && !fit<0b1, wchar_t>() &&
              !fit<0b1, char>());
static_assert(!fit<0b01, std::wstring, unsigned>());

TEST(LogFormat, GivesWhatBoostWformatGives) {
    const std::wstring text = L"A/B";
    const wchar_t* pointer = L"created";
    const unsigned short port = 143;
    struct Case {
        const char* name;
        std::wstring got;
        std::wstring expected;
    } const cases[] = {
        {"texts of each kind", LUMVO_FORMAT(L"%s, %s, %s", text, pointer, L"literal"),
         L"A/B, created, literal"},
        {"numbers of each kind", LUMVO_FORMAT(L"%d %u %d %d", -7, 4294967295u, port, Three),
         L"-7 4294967295 143 3"},
        {"hexadecimal in small letters", LUMVO_FORMAT(L"(error=%x)", 0xBEEF), L"(error=beef)"},
        {"a percent sign", LUMVO_FORMAT(L"%d%% of %s", 50, text), L"50% of A/B"},
        {"conversions side by side", LUMVO_FORMAT(L"%s%s: %s", text, std::wstring(), text),
         L"A/B: A/B"},
        {"a text that holds a conversion", LUMVO_FORMAT(L"[%s]", std::wstring(L"%d %s")),
         L"[%d %s]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.got);
    }
}

}  // namespace

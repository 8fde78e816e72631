// Log lines from a printf-like format, checked when the code compiles.
//
// LUMVO_FORMAT(format, args...) gives the text boost::wformat makes of a
// wide string literal and its arguments, so a line reads as it always has.
// The literal is read by the compiler first: it may hold only %s (a wide
// text: std::wstring, a wchar_t literal or pointer), %d, %u and %x (an
// integer or an enumeration, neither a bool nor a character) and %%; the
// build fails on any other conversion, on a count of arguments that differs
// from the count of conversions, and on an argument of the wrong kind.
// g++ checks no wide format by itself, and boost::wformat finds a wrong
// count only when the line is written, as an exception.
#pragma once

#include <boost/format.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lumvo::migration::detail {

// Not constexpr: reached while a format is read, it stops the build there.
void logFormatHasAConversionOtherThanSDUXOrPercent();
void logFormatHasMoreThan64Conversions();

constexpr bool isNumberConversion(wchar_t c) {
    return c == L'd' || c == L'u' || c == L'x';
}

// The conversions of `format`, in order: bit i is set when the ith wants a
// number; the count is returned, the bits stored in `numbers`.
constexpr std::size_t readConversions(const wchar_t* format, std::uint64_t& numbers) {
    std::size_t count = 0;
    numbers = 0;
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') continue;
        if (*p != L's' && !isNumberConversion(*p)) {
            logFormatHasAConversionOtherThanSDUXOrPercent();
            break;
        }
        if (count == 64) logFormatHasMoreThan64Conversions();
        if (isNumberConversion(*p)) numbers |= std::uint64_t{1} << count;
        ++count;
    }
    return count;
}

constexpr std::size_t conversionCount(const wchar_t* format) {
    std::uint64_t numbers = 0;
    return readConversions(format, numbers);
}

constexpr std::uint64_t numberConversions(const wchar_t* format) {
    std::uint64_t numbers = 0;
    readConversions(format, numbers);
    return numbers;
}

template <class T>
constexpr bool isNumberArgument = std::is_enum_v<T> ||
                                  (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                   !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>);

template <class T>
constexpr bool isTextArgument = std::is_convertible_v<const T&, std::wstring_view>;

template <bool Number, class T>
constexpr bool argumentFits() {
    return Number ? isNumberArgument<T> : isTextArgument<T>;
}

// Whether every argument suits its conversion (`Numbers` as above).
template <std::uint64_t Numbers, class... Args, std::size_t... I>
constexpr bool argumentsFit(std::index_sequence<I...>) {
    const bool fits[] = {true, argumentFits<((Numbers >> I) & 1) != 0, std::decay_t<Args>>()...};
    for (const bool fit : fits)
        if (!fit) return false;
    return true;
}

template <std::size_t Count, std::uint64_t Numbers, class... Args>
std::wstring formatLine(const wchar_t* format, const Args&... args) {
    static_assert(sizeof...(Args) == Count,
                  "the log format's conversions and its arguments differ in number");
    static_assert(sizeof...(Args) != Count ||
                      argumentsFit<Numbers, Args...>(std::index_sequence_for<Args...>()),
                  "a log argument does not suit its conversion: %s takes a wide text, %d, %u "
                  "and %x an integer");
    boost::wformat text(format);
    return (text % ... % args).str();
}

}  // namespace lumvo::migration::detail

#define LUMVO_FORMAT(format, ...)                                                                  \
    ::lumvo::migration::detail::formatLine<::lumvo::migration::detail::conversionCount(format),    \
                                           ::lumvo::migration::detail::numberConversions(format)>( \
        (format), __VA_ARGS__)

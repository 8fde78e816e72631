// Small helpers shared by the calendar's units: leap years, month and year
// lengths, floored division for counts that may be negative, and a digit
// test that is safe for every byte of outside text.
#pragma once

#include <cctype>
#include <cstdint>

namespace lumvo::mail {

inline bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month 1..12
inline int daysInMonth(std::int64_t year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

inline int daysInYear(std::int64_t year) {
    return isLeapYear(year) ? 366 : 365;
}

inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    return a - floorDiv(a, b) * b;
}

// ctype functions are defined for unsigned char values only.
inline bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace lumvo::mail

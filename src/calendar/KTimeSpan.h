// A signed number of seconds; INT64_MIN marks the null span
// (KTimeSpan::null, the default).
//
// Counts are 64-bit throughout: the constructor sums its fields in 64 bits,
// and sums, differences and texts that would leave the range stop at
// +-INT64_MAX. toSecondCount gives the count as an int, cut to INT_MIN+1 ..
// INT_MAX when it does not fit; toSecondCount64 the whole count. The four
// field getters split the absolute count into days, hours within the day,
// minutes within the hour and seconds within the minute. Null gives 0 from
// every getter and false from isNegative; an operation with a null operand
// gives null (+, -) or changes nothing (+=, -=).
//
// Text form: toIsoString writes the ISO 8601 duration "[-]P[nD][T..]" with
// two-digit hours, minutes and seconds ("P1D", "PT01H30M", "P1DT02H00M",
// "PT45S", "PT00S" for zero and null); fromIsoString reads an optional sign,
// "P" and then any run of number-unit pairs (W, D, H, M for minutes, S;
// any other character, such as "T", drops the pending number). Text
// without the "P" gives null; "P" alone is zero.
#pragma once

#include <cstdint>
#include <string>

namespace lumvo::mail {

class KTimeSpan {
public:
    static const KTimeSpan null;

    KTimeSpan();
    KTimeSpan(int days, int hours, int minutes, int seconds, bool negative);
    static KTimeSpan fromSecondCount(long long seconds);

    bool isNull() const { return seconds_ == kNullCount; }
    bool operator!() const { return isNull(); }
    bool isNegative() const { return !isNull() && seconds_ < 0; }
    int toSecondCount() const;
    long long toSecondCount64() const { return isNull() ? 0 : seconds_; }

    long long getDays() const;
    int getHours() const;
    int getMinutes() const;
    int getSeconds() const;

    KTimeSpan& operator+=(const KTimeSpan& other);
    KTimeSpan& operator-=(const KTimeSpan& other);
    KTimeSpan operator+(const KTimeSpan& other) const;
    KTimeSpan operator-(const KTimeSpan& other) const;

    std::string toIsoString() const;
    static KTimeSpan fromIsoString(const std::string& text);

private:
    static constexpr std::int64_t kNullCount = INT64_MIN;

    std::uint64_t magnitude() const;

    std::int64_t seconds_;
};

}  // namespace lumvo::mail

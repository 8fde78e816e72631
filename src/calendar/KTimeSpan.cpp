/*
 * Holds a length of time as one signed count of seconds, in which one reserved count stands for
 * null. The constructor and the ISO parser reduce their input to that count. The day, hour, minute
 * and second getters split its magnitude again and drop the sign, so toIsoString takes the sign
 * from isNegative. Adding and subtracting saturate instead of wrapping.
 */
#include "calendar/KTimeSpan.h"

#include <climits>

#include "calendar/Saturating.h"
#include "core/StringFunctions.h"

namespace lumvo::mail {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kWeek = 7 * kDay;

}  // namespace

KTimeSpan::KTimeSpan() : seconds_(kNullCount) {}

KTimeSpan::KTimeSpan(int days, int hours, int minutes, int seconds, bool negative) {
    // Widened before multiplying, since 100000 days already exceed an int when counted in seconds.
    // The parts may have mixed signs; negative flips the whole sum.
    std::int64_t sum = static_cast<std::int64_t>(days) * kDay +
                       static_cast<std::int64_t>(hours) * kHour +
                       static_cast<std::int64_t>(minutes) * kMinute + seconds;
    seconds_ = negative ? -sum : sum;
}

KTimeSpan KTimeSpan::fromSecondCount(long long seconds) {
    KTimeSpan span;
    span.seconds_ = seconds;
    return span;
}

// Null gives 0 here, so a caller who must tell it from an empty span has to ask isNull. Longer
// spans are cut to the int range.
int KTimeSpan::toSecondCount() const {
    if (isNull()) return 0;
    if (seconds_ > INT_MAX) return INT_MAX;
    if (seconds_ < -INT_MAX) return -INT_MAX;
    return static_cast<int>(seconds_);
}

// Works on the absolute value so that the parts are never negative: -90061 seconds split into 1
// day, 1 hour, 1 minute and 1 second.
std::uint64_t KTimeSpan::magnitude() const {
    if (isNull()) return 0;
    return seconds_ < 0 ? static_cast<std::uint64_t>(-seconds_)
                        : static_cast<std::uint64_t>(seconds_);
}

long long KTimeSpan::getDays() const {
    return static_cast<long long>(magnitude() / kDay);
}
int KTimeSpan::getHours() const {
    return static_cast<int>(magnitude() % kDay / kHour);
}
int KTimeSpan::getMinutes() const {
    return static_cast<int>(magnitude() % kHour / kMinute);
}
int KTimeSpan::getSeconds() const {
    return static_cast<int>(magnitude() % kMinute);
}

// A null on either side leaves this span as it was, whereas the binary operators return null in
// that case.
KTimeSpan& KTimeSpan::operator+=(const KTimeSpan& other) {
    if (!isNull() && !other.isNull()) seconds_ = saturatingAdd(seconds_, other.seconds_);
    return *this;
}

KTimeSpan& KTimeSpan::operator-=(const KTimeSpan& other) {
    if (!isNull() && !other.isNull()) seconds_ = saturatingSub(seconds_, other.seconds_);
    return *this;
}

KTimeSpan KTimeSpan::operator+(const KTimeSpan& other) const {
    if (isNull() || other.isNull()) return null;
    KTimeSpan sum = *this;
    return sum += other;
}

KTimeSpan KTimeSpan::operator-(const KTimeSpan& other) const {
    if (isNull() || other.isNull()) return null;
    KTimeSpan difference = *this;
    return difference -= other;
}

std::string KTimeSpan::toIsoString() const {
    long long days = getDays();
    int hours = getHours();
    int minutes = getMinutes();
    int seconds = getSeconds();
    std::string out = isNegative() ? "-P" : "P";
    if (days != 0) utils::sprintf(out, "%lldD", days);
    // Parts that are zero are left out, except minutes after hours and the seconds of an empty
    // span: 86400 gives "P1D", 3600 gives "PT01H00M" and 0 gives "PT00S".
    if (hours != 0 || minutes != 0 || seconds != 0 || days == 0) {
        out += 'T';
        if (hours != 0) {
            utils::sprintf(out, "%02dH%02dM", hours, minutes);
        } else if (minutes != 0) {
            utils::sprintf(out, "%02dM", minutes);
        }
        if (seconds != 0 || (days == 0 && hours == 0 && minutes == 0)) {
            utils::sprintf(out, "%02dS", seconds);
        }
    }
    return out;
}

KTimeSpan KTimeSpan::fromIsoString(const std::string& text) {
    std::size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p >= text.size() || text[p] != 'P') return null;
    std::int64_t number = 0;
    std::int64_t total = 0;
    for (++p; p < text.size(); ++p) {
        char c = text[p];
        if (c >= '0' && c <= '9') {
            number = saturatingAdd(saturatingMul(number, 10), c - '0');
            continue;
        }
        // A letter closes the number before it. "T" has unit 0 and adds nothing, so "P1DT02H" is
        // 86400 + 0 + 7200 = 93600. Digits with no letter after them are dropped.
        std::int64_t unit = c == 'W'   ? kWeek
                            : c == 'D' ? kDay
                            : c == 'H' ? kHour
                            : c == 'M' ? kMinute
                            : c == 'S' ? 1
                                       : 0;
        total = saturatingAdd(total, saturatingMul(number, unit));
        number = 0;
    }
    // total is never below zero, so negating it cannot overflow.
    return fromSecondCount(negative ? -total : total);
}

}  // namespace lumvo::mail

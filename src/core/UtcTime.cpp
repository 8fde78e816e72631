#include "core/UtcTime.h"

namespace lumvo::mail {

const int monthDays[12] = {0, 31, 61, 92, 122, 153, 184, 214, 245, 275, 306, 337};

namespace {

constexpr std::int64_t kFirstMoment = -11644473600LL;   // 1601-01-01T00:00:00Z
constexpr std::int64_t kLastMoment = 884541340800LL;    // 30000-01-01T00:00:00Z
constexpr std::int64_t kFromMarch1600 = 11670912000LL;  // 1600-03-01 to 1970-01-01 in seconds
constexpr std::int64_t kDaysMarch1600ToEpoch = 135080;
constexpr std::int64_t kDaysIn400Years = 146097;

bool isLeap(std::int64_t year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

}  // namespace

struct tm utcGmTime(std::int64_t t) {
    if (t < kFirstMoment) t = kFirstMoment;
    if (t > kLastMoment) t = kLastMoment;
    std::int64_t s = t + kFromMarch1600;  // never negative after the clamp
    std::int64_t d = s / 86400;
    std::int64_t r = s % 86400;

    struct tm out = {};
    out.tm_wday = static_cast<int>((d + 3) % 7);  // 1600-03-01 was a Wednesday

    std::int64_t y = 400 * (d / 146097);
    std::int64_t d1 = d % 146097;
    std::int64_t v;
    if (d1 == 146096) {  // 29 February of the cycle's last year
        y += 399;
        v = 365;
    } else {
        std::int64_t d2 = d1 % 36524;
        std::int64_t d3 = d2 % 1461;
        y += 100 * (d1 / 36524) + 4 * (d2 / 1461);
        if (d3 == 1460) {
            y += 3;
            v = 365;
        } else {
            y += d3 / 365;
            v = d3 % 365;
        }
    }

    int m = 11;
    while (monthDays[m] > v) --m;
    out.tm_mday = static_cast<int>(v - monthDays[m] + 1);
    if (m < 10) {
        out.tm_mon = m + 2;
        out.tm_yday = static_cast<int>(v + 59 + (isLeap(1600 + y) ? 1 : 0));
    } else {
        out.tm_mon = m - 10;
        out.tm_yday = static_cast<int>(v - 306);
        y += 1;
    }
    out.tm_year = static_cast<int>(y - 300);
    out.tm_hour = static_cast<int>(r / 3600);
    out.tm_min = static_cast<int>((r % 3600) / 60);
    out.tm_sec = static_cast<int>(r % 60);
    out.tm_isdst = -1;
    return out;
}

std::int64_t utcMkTime(struct tm& tm) {
    // Everything in 64 bits, so that no field, however large, can overflow.
    std::int64_t year = tm.tm_year;
    int month = tm.tm_mon;
    if (month < 0 || month > 11) {
        year += month / 12;
        month %= 12;
        if (month < 0) {
            month += 12;
            year -= 1;
        }
    }
    std::int64_t y = year + 300;
    if (y < 0) y = 0;
    if (y > 28400) y = 28400;
    int m;
    if (month < 2) {
        y -= 1;
        m = month + 10;
    } else {
        m = month - 2;
    }
    // January and February of 1600 count in year -1 of the cycle; one more
    // 400-year cycle keeps the divisions below from rounding toward zero.
    std::int64_t c = y + 400;
    std::int64_t days = c * 36525 / 100 - c / 100 + c / 400 - kDaysIn400Years + monthDays[m] +
                        static_cast<std::int64_t>(tm.tm_mday) - 1 - kDaysMarch1600ToEpoch;
    std::int64_t t = ((days * 24 + tm.tm_hour) * 60 + tm.tm_min) * 60 + tm.tm_sec;
    tm = utcGmTime(t);
    return t;
}

}  // namespace lumvo::mail

#include "imap/ImapDates.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/CStringFunctions.h"
#include "core/KTime.h"
#include "core/UtcTime.h"

namespace lumvo::mail {

const char* const AMonthName[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const UsZone usZones[9] = {
    {"gmt", 0},    {"edt", -240}, {"est", -300}, {"cdt", -300}, {"cst", -360},
    {"mdt", -360}, {"mst", -420}, {"pdt", -420}, {"pst", -480},
};

namespace {

// Atlantic, Eastern, Central, Mountain, Pacific, Yukon, Hawaii, Bering: the
// zones a three-letter "?st"/"?dt" name may start with when not in usZones.
const char kZoneLetters[] = "aecmpyhb";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int twoDigits(const char* p) {
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// The letters from c to the end of kZoneLetters (a is 8, b is 1), 0 when c is
// none of them.
int zoneLetterCount(char c) {
    const char* hit = std::strchr(kZoneLetters, lower(c));
    if (c == '\0' || hit == nullptr) return 0;
    return static_cast<int>(std::strlen(hit));
}

// Reads "Mon" at p; advances p past it.
bool readMonth(const char*& p, int& month) {
    if (!isAlpha(p[0]) || !isAlpha(p[1]) || !isAlpha(p[2])) return false;
    for (int i = 0; i < 12; ++i) {
        if (strncasecmp(p, AMonthName[i], 3) == 0) {
            month = i;
            p += 3;
            return true;
        }
    }
    return false;
}

// A day of one or two digits (a leading blank reads as 0).
bool readDay(const char*& p, int& day) {
    if (*p == ' ')
        day = 0;
    else if (isDigit(*p))
        day = *p - '0';
    else
        return false;
    ++p;
    if (isDigit(*p)) {
        day = day * 10 + (*p - '0');
        ++p;
    }
    return true;
}

// hh:mm:ss with hour <= 23, minute <= 59, second <= 60 (a leap second).
bool readTime(const char*& p, struct tm& tm) {
    if (!isDigit(p[0]) || !isDigit(p[1]) || p[2] != ':' || !isDigit(p[3]) || !isDigit(p[4]) ||
        p[5] != ':' || !isDigit(p[6]) || !isDigit(p[7]))
        return false;
    tm.tm_hour = twoDigits(p);
    tm.tm_min = twoDigits(p + 3);
    tm.tm_sec = twoDigits(p + 6);
    if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) return false;
    p += 8;
    return true;
}

// Two digits, or four when a third follows; four-digit years start at 1900.
// Returns false on a malformed year; fourDigits tells which form was read.
bool readYear(const char*& p, int& year, bool& fourDigits) {
    if (!isDigit(p[0]) || !isDigit(p[1])) return false;
    int first = twoDigits(p);
    if (isDigit(p[2])) {
        if (first < 19 || !isDigit(p[3])) return false;
        year = first * 100 + twoDigits(p + 2);
        fourDigits = true;
        p += 4;
    } else {
        year = first;
        fourDigits = false;
        p += 2;
    }
    return true;
}

bool finish(struct tm& tm, int offsetMinutes, time_t* out) {
    std::int64_t t = utcMkTime(tm) - static_cast<std::int64_t>(offsetMinutes) * 60;
    if (t == -1) return false;
    *out = static_cast<time_t>(t);
    return true;
}

bool toLocal(time_t t, struct tm* out) {
    long when = static_cast<long>(t);
    struct tm local;
    if (lumvo::tiny::k_localtime_r(&when, &local) == nullptr) return false;
    *out = local;
    return true;
}

}  // namespace

bool testForUSZones(const char* name, int& minutes) {
    minutes = 0;
    if (name == nullptr) return false;
    for (const UsZone& zone : usZones) {
        if (strcasecmp(name, zone.name) == 0) {
            minutes = zone.minutes;
            return true;
        }
    }
    return false;
}

int parseRFC822Timezone(const char* text) {
    if (text == nullptr) return 0;
    if (*text == '+' || *text == '-') {
        int sign = *text == '-' ? -1 : 1;
        const char* p = text + 1;
        int digits = 0;
        while (digits < 4 && isDigit(p[digits])) ++digits;
        switch (digits) {
            case 0:
                return 0;
            case 1:
                return p[0] - '0';
            case 2:
                return twoDigits(p);
            case 3:
                return twoDigits(p) * 6 + (p[2] - '0');
            default:
                return sign * (twoDigits(p) * 60 + twoDigits(p + 2));
        }
    }
    std::size_t letters = 0;
    while (isAlpha(text[letters])) ++letters;
    if (letters == 0 || text[letters] != '\0') return 0;
    if (letters == 1) {
        char c = lower(text[0]);
        if (c >= 'a' && c <= 'm') return (c - 'a' + 1) * 60;
        if (c >= 'n' && c <= 'y') return ('m' - c) * 60;
        return 0;
    }
    if (letters == 2) return 0;
    if (letters == 3) {
        int minutes;
        if (testForUSZones(text, minutes)) return minutes;
        int k = zoneLetterCount(text[0]);
        if (lower(text[2]) == 't' && k > 0)
            return lower(text[1]) == 'd' ? k * 60 - 660 : k * 60 - 720;
    }
    return 0;
}

bool parseInternaldate(const char* text, time_t* out) {
    if (text == nullptr || out == nullptr) return false;
    const char* p = text;
    struct tm tm = {};
    int year;
    bool fourDigits;
    if (!readDay(p, tm.tm_mday) || *p++ != '-') return false;
    if (!readMonth(p, tm.tm_mon) || *p++ != '-') return false;
    if (!readYear(p, year, fourDigits)) return false;
    if (*p++ != ' ' || !readTime(p, tm)) return false;

    int offset = 0;
    if (fourDigits) {
        if (p[0] != ' ' || (p[1] != '+' && p[1] != '-')) return false;
        for (int i = 2; i < 6; ++i)
            if (!isDigit(p[i])) return false;
        if (p[6] != '\0') return false;
        offset = twoDigits(p + 2) * 60 + twoDigits(p + 4);
        if (p[1] == '-') offset = -offset;
        tm.tm_year = year - 1900;
    } else {
        if (*p++ != '-') return false;
        std::size_t letters = 0;
        while (letters < 4 && isAlpha(p[letters])) ++letters;
        if (letters == 0 || letters > 3 || p[letters] != '\0') return false;
        if (letters == 1) {
            offset = parseRFC822Timezone(p);
        } else if (letters == 2) {
            if (lower(p[0]) != 'u' || lower(p[1]) != 't') return false;
        } else if (!testForUSZones(p, offset)) {
            int k = zoneLetterCount(p[0]);
            if (lower(p[2]) != 't' || k == 0) return false;
            char middle = lower(p[1]);
            if (middle == 's')
                offset = k * 60 - 720;
            else if (middle == 'd')
                offset = k * 60 - 660;
            else
                return false;
        }
        tm.tm_year = year;
    }
    return finish(tm, offset, out);
}

bool parseRFC822Date(const char* text, time_t* out) {
    if (text == nullptr || out == nullptr) return false;
    const char* p = text;
    if (const char* comma = std::strchr(text, ',')) {
        p = comma + 1;
        while (*p == ' ') ++p;
    }
    struct tm tm = {};
    int year;
    bool fourDigits;
    if (!readDay(p, tm.tm_mday) || *p++ != ' ') return false;
    if (!readMonth(p, tm.tm_mon) || *p++ != ' ') return false;
    if (!readYear(p, year, fourDigits) || *p++ != ' ') return false;
    if (!readTime(p, tm) || *p++ != ' ') return false;
    if (fourDigits)
        tm.tm_year = year - 1900;
    else
        tm.tm_year = year < 70 ? year + 100 : year;
    int offset = *p == '\0' ? 0 : parseRFC822Timezone(p);
    return finish(tm, offset, out);
}

bool parseInternaldate_tm(const char* text, struct tm* out) {
    time_t t;
    return out != nullptr && parseInternaldate(text, &t) && toLocal(t, out);
}

bool parseRFC822Date_tm(const char* text, struct tm* out) {
    time_t t;
    return out != nullptr && parseRFC822Date(text, &t) && toLocal(t, out);
}

std::string time2String(time_t t) {
    long when = static_cast<long>(t);
    struct tm local;
    if (lumvo::tiny::k_localtime_r(&when, &local) == nullptr) return std::string();
    int offset = lumvo::tiny::timezoneOffset(when);
    // The sign comes from the offset itself: -30 minutes has zero whole hours.
    char sign = offset < 0 ? '-' : '+';
    int magnitude = std::abs(offset);
    char buffer[512];
    lumvo::utils::snprintfx(buffer, sizeof buffer, "%02d-%s-%04d %02d:%02d:%02d %c%02d%02d",
                            local.tm_mday, lumvo::tiny::getMonthName(local.tm_mon),
                            local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                            magnitude / 60, magnitude % 60);
    return buffer;
}

std::string fixInternalDate(const std::string& text) {
    std::string copy = text;
    time_t t;
    if (!parseInternaldate(copy.c_str(), &t) && !parseRFC822Date(copy.c_str(), &t))
        t = time(nullptr);
    return time2String(t);
}

}  // namespace lumvo::mail

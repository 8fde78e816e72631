// The ISO 8601 and RFC 1123 text forms of KDateTime.
#include <cctype>
#include <cstdlib>

#include "calendar/CalendarMath.h"
#include "calendar/KDateTime.h"
#include "calendar/Saturating.h"
#include "core/CStringFunctions.h"
#include "core/StringFunctions.h"

namespace lumvo::mail {

namespace {

// Room for the longest form, "9999-12-31T23:59:59.000+23:59".
constexpr unsigned long kIsoBufferSize = 128;
// An offset this large or larger is no offset of any place on earth.
constexpr std::int64_t kMaxOffsetSeconds = 86400;
// toIsoString returns an empty text for years outside these bounds; the upper one is the last that
// fits four digits.
constexpr int kFirstWrittenYear = 1900;
constexpr int kLastWrittenYear = 9999;

const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text left to right; every field goes into both the earliest and
// the latest broken-down time, which start at the two ends of the year.
class IsoReader {
public:
    explicit IsoReader(const std::string& text) : text_(text) {}

    // A text may stop after any field and still succeed; the fields not given then span a range.
    // "2024-02" gives 2024-02-01T00:00:00 as earliest and 2024-02-29T23:59:59 as latest. offset
    // stays null unless one is read.
    bool read(bool& dateOnly, KTimeSpan& offset);
    struct tm earliest = {};
    struct tm latest = {};

private:
    std::size_t left() const { return text_.size() - pos_; }
    bool atEnd() const { return pos_ >= text_.size(); }
    void skip(char c) {
        if (!atEnd() && text_[pos_] == c) ++pos_;
    }
    // The next two characters as a number, or -1 when they are not digits.
    int twoDigits() {
        // On failure pos_ does not move, so the caller can still look at the same characters.
        if (left() < 2 || !isDigit(text_[pos_]) || !isDigit(text_[pos_ + 1])) return -1;
        int value = (text_[pos_] - '0') * 10 + (text_[pos_ + 1] - '0');
        pos_ += 2;
        return value;
    }
    void set(int tm::*field, int value) {
        earliest.*field = value;
        latest.*field = value;
    }
    bool readOffset(KTimeSpan& offset);

    // Only a reference, so the text must outlive the reader.
    const std::string& text_;
    std::size_t pos_ = 0;
};

bool IsoReader::read(bool& dateOnly, KTimeSpan& offset) {
    if (text_.size() < 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (!isDigit(text_[i])) return false;
    }
    int year = std::atoi(text_.substr(0, 4).c_str());
    // The structs start zeroed, but days of the month count from 1; a 0 would mean the last day of
    // the month before.
    earliest.tm_mday = 1;
    latest.tm_mon = 11;
    latest.tm_mday = 31;
    latest.tm_hour = 23;
    latest.tm_min = 59;
    latest.tm_sec = 59;
    set(&tm::tm_year, year - 1900);
    pos_ = 4;

    if (atEnd()) return true;
    skip('-');
    if (left() < 2) return true;
    int month = twoDigits();
    // Two characters that are no digits arrive here as -1 and fail the whole text, whereas an
    // unreadable day or time field merely ends the reading.
    if (month < 1 || month > 12) return false;
    set(&tm::tm_mon, month - 1);
    // Needs both year and month, so that February ends on the right day if no day follows.
    latest.tm_mday = daysInMonth(year, month);

    if (atEnd()) return true;
    skip('-');
    int day = twoDigits();
    if (day < 0) return true;
    set(&tm::tm_mday, day);
    // Without a "T" the value is a pure date, and whatever follows the day is ignored.
    if (atEnd() || text_[pos_] != 'T') {
        dateOnly = true;
        return true;
    }
    ++pos_;
    int hour = twoDigits();
    // A "T" with no hour after it still spans the whole day, but is not marked as a pure date.
    if (hour < 0) return true;
    set(&tm::tm_hour, hour);
    // With the hour alone the range is that hour: "T12" runs from 12:00:00 to 12:59:59.
    if (atEnd()) return true;
    skip(':');
    int minute = twoDigits();
    if (minute < 0) return true;
    set(&tm::tm_min, minute);
    earliest.tm_sec = 0;
    if (atEnd()) return true;
    skip(':');
    int second = twoDigits();
    // Only a text with seconds goes on to readOffset; one that ends earlier leaves offset null.
    if (second < 0) return true;
    set(&tm::tm_sec, second);
    return readOffset(offset);
}

// After the seconds: an optional fraction (not kept), blanks, then "Z" or a
// signed offset, which moves both times to UTC.
bool IsoReader::readOffset(KTimeSpan& offset) {
    if (!atEnd() && text_[pos_] == '.') {
        for (++pos_; !atEnd() && isDigit(text_[pos_]); ++pos_) {
        }
    }
    while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    if (atEnd()) return true;
    if (text_[pos_] == 'Z') {
        offset = KTimeSpan::fromSecondCount(0);
        return true;
    }
    bool minus = text_[pos_] == '-';
    if (minus || text_[pos_] == '+') ++pos_;
    int hours = twoDigits();
    // No digits means no offset: the times stay as read and the text is still accepted.
    if (hours < 0) return true;
    int minutes = 0;
    if (!atEnd()) {
        skip(':');
        minutes = twoDigits();
        if (minutes < 0) minutes = 0;
    }
    std::int64_t total = hours * 3600 + minutes * 60;
    // "+23:59" passes and "+24:00" fails the whole text.
    if (total >= kMaxOffsetSeconds) return false;
    // A time ahead of UTC has to go back to reach it, so the sign is reversed: 10:00 at +02:00
    // becomes 08:00. Hours may leave 0 to 23 here, as 23:00 at -02:00 gives 25, and mkTime carries
    // them into the day.
    int sign = minus ? 1 : -1;
    for (struct tm* t : {&earliest, &latest}) {
        t->tm_hour += sign * hours;
        t->tm_min += sign * minutes;
    }
    offset = KTimeSpan::fromSecondCount(minus ? -total : total);
    return true;
}

}  // namespace

bool KDateTime::parseIsoString(const std::string& text, std::int64_t& earliest,
                               std::int64_t& latest, bool& dateOnly, KTimeSpan* offset) {
    // Set before reading, so a failure leaves zeros and false in these three. *offset is written
    // only on success.
    earliest = 0;
    latest = 0;
    dateOnly = false;
    IsoReader reader(text);
    KTimeSpan found;
    bool parsedDateOnly = false;
    if (!reader.read(parsedDateOnly, found)) return false;
    earliest = mkTime(reader.earliest);
    latest = mkTime(reader.latest);
    dateOnly = parsedDateOnly;
    if (offset != nullptr) *offset = found;
    return true;
}

KDateTime KDateTime::fromIsoString(const std::string& text,
                                   const boost::shared_ptr<KTimeZone>& zone) {
    std::int64_t earliest;
    std::int64_t latest;
    bool parsedDateOnly;
    KTimeSpan offset;
    if (!parseIsoString(text, earliest, latest, parsedDateOnly, &offset)) return null;
    // Fields missing from the text take their earliest value, so "2024" becomes the start of that
    // year.
    KDateTime value = from64(earliest);
    value.dateOnly = parsedDateOnly;
    if (!offset.isNull()) {
        // readOffset has already moved the time to UTC, so the offset is only recorded here and
        // not applied a second time.
        value.offsetMinutes = static_cast<std::int32_t>(offset.toSecondCount64() / 60);
        if (zone) value.setTimeZone(zone);
    } else if (zone) {
        value.setTimeZone(zone);
    } else {
        // With neither offset nor zone the text is the machine's own wall clock, hence false for
        // isMoment. At +01:00, a written 12:00 is stored as 11:00 UTC.
        KTimeSpan local = value.gmLocalOffset(false);
        if (!local.isNull() && !value.isNull() && !value.isInfinity()) {
            value.seconds = saturatingSub(value.seconds, local.toSecondCount64());
        }
        value.zoneKind = LocalMachine;
        value.offsetMinutes = kNoOffset;
        value.dateOnly = parsedDateOnly;
    }
    return value;
}

std::string KDateTime::toIsoString(unsigned flags) const {
    if (isNull() || isInfinity()) return "";
    bool extended = (flags & IsoExtended) != 0;
    bool asDate = dateOnly && (flags & IsoDateAndTime) == 0;
    KTimeSpan offset = gmtOffset();
    // The same offset shifts the clock here and is written at the end, so the digits and the
    // suffix agree.
    struct tm f = gmTime(saturatingAdd(seconds, offset.toSecondCount64()));
    int year = f.tm_year + 1900;
    if (year < kFirstWrittenYear || year > kLastWrittenYear) return "";

    char buffer[kIsoBufferSize];
    if (asDate) {
        utils::snprintfx(buffer, sizeof buffer, extended ? "%04d-%02d-%02d" : "%04d%02d%02d", year,
                         f.tm_mon + 1, f.tm_mday);
        return buffer;
    }
    utils::snprintfx(buffer, sizeof buffer,
                     extended ? "%04d-%02d-%02dT%02d:%02d:%02d" : "%04d%02d%02dT%02d%02d%02d", year,
                     f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    std::string out = buffer;
    if (flags & IsoMilliseconds) out += ".000";
    // Local times carry no suffix; fromIsoString, when given no zone, reads such a text as local
    // time again.
    if (zoneKind == LocalMachine) return out;

    bool force = (flags & IsoForceOffset) != 0;
    bool digitsAllowed = (flags & IsoNoOffset) == 0;
    std::int64_t o = offset.toSecondCount64();
    // A nonzero offset is written in digits; zero is written as "Z" unless IsoForceOffset asks for
    // "+00:00". A null offset is treated like zero. IsoNoOffset drops the digits but not the "Z".
    if (!offset.isNull() && (o != 0 || force)) {
        if (digitsAllowed) {
            // The sign is written apart from the magnitude, because "-00:30" would lose it in an
            // hour of 0. For -12600 seconds the magnitude gives 3 hours and 30 minutes, "-03:30".
            std::uint64_t a =
                o < 0 ? static_cast<std::uint64_t>(-o) : static_cast<std::uint64_t>(o);
            utils::sprintf(out, extended ? "%c%02d:%02d" : "%c%02d%02d", o < 0 ? '-' : '+',
                           static_cast<int>(a % 86400 / 3600), static_cast<int>(a % 3600 / 60));
        }
    } else if (!offset.isNull() || !force) {
        out += 'Z';
    } else if (digitsAllowed) {
        out += extended ? "+00:00" : "+0000";
    }
    return out;
}

// Uses seconds without any offset, because this form is in GMT whatever the zone. The names come
// from fixed tables, so the machine's locale has no influence.
std::string KDateTime::toRfc1123String() const {
    if (isNull() || isInfinity()) return "";
    struct tm f = gmTime(seconds);
    std::string out;
    // tm_wday counts from Sunday, the name table from Monday.
    utils::sprintf(out, "%s, %d %s %04d %02d:%02d:%02d GMT", kDayNames[(f.tm_wday + 6) % 7],
                   f.tm_mday, kMonthNames[f.tm_mon], f.tm_year + 1900, f.tm_hour, f.tm_min,
                   f.tm_sec);
    return out;
}

}  // namespace lumvo::mail

// The recurrence rule's model and its two text forms.
#include "calendar/RRule.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstring>

#include "calendar/CalendarMath.h"
#include "core/CStringFunctions.h"
#include "core/StringFunctions.h"

namespace lumvo::mail {

namespace {

// The index is the weekday number used in BYDAY entries and wkst; index 0 means no day.
const char* const kDayNames[8] = {"", "MO", "TU", "WE", "TH", "FR", "SA", "SU"};
// The index is the value stored in freq, so the order has to follow the Tm constants that the rest
// of the code compares freq with.
const char* const kFrequencyNames[7] = {"YEARLY", "MONTHLY",  "WEEKLY",  "DAILY",
                                        "HOURLY", "MINUTELY", "SECONDLY"};

// Ordinals of BYDAY: RFC 5545 allows the weeks of a year, -53..53.
constexpr int kMaxOrdinal = 53;
// vCalendar tokens are short; a longer one is no token of the grammar.
constexpr std::size_t kMaxVCalendarToken = 19;
// vCalendar: a token longer than a date alone is the end date.
constexpr std::size_t kDateLength = 8;

// Ties the name of a BY part to the index of its list in byLists.
struct NamedList {
    const char* name;
    CalendarTypes type;
};
// BYDAY is absent because its items carry a day name and need their own parsing in setRRule.
const NamedList kByNames[7] = {
    {"BYSECOND", CtSecond},       {"BYMINUTE", CtMinute},     {"BYHOUR", CtHour},
    {"BYMONTHDAY", CtDayOfMonth}, {"BYYEARDAY", CtDayOfYear}, {"BYWEEKNO", CtWeekNumber},
    {"BYMONTH", CtMonth},
};
// The order in which both writers give the lists.
const NamedList kWrittenLists[8] = {
    {"BYMONTH", CtMonth},         {"BYWEEKNO", CtWeekNumber}, {"BYYEARDAY", CtDayOfYear},
    {"BYMONTHDAY", CtDayOfMonth}, {"BYDAY", CtWeekday},       {"BYHOUR", CtHour},
    {"BYMINUTE", CtMinute},       {"BYSECOND", CtSecond},
};

// Two codes can share a frequency, so readVCalendar keeps the code itself to decide what the
// numbers after it mean.
struct VCalendarCode {
    const char* code;
    int freq;
};
const VCalendarCode kVCalendarCodes[7] = {
    {"M", TmMinute}, {"D", TmDay},   {"W", TmWeek},  {"MP", TmMonth},
    {"MD", TmMonth}, {"YM", TmYear}, {"YD", TmYear},
};

// atoi, but a number beyond the int range stops at its end.
int toInt(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // The sign is kept apart from the digits. Reading stops at the first character that is no
    // digit, so "2TU" gives 2 and "MO" gives 0.
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; isDigit(*text); ++text) {
        value = value * 10 + (*text - '0');
        // Checked after every digit, so the 64-bit value itself cannot overflow. Negative numbers
        // stop at -INT_MAX rather than INT_MIN: "-99999999999" gives -2147483647.
        if (value > INT_MAX) {
            value = INT_MAX;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

// Appends every comma-separated piece of text by toInt (an empty piece counts
// as 0), writing a NUL over each comma; returns the last piece.
char* appendNumbers(char* text, std::vector<int>* list) {
    for (char* piece = text;;) {
        char* comma = std::strchr(piece, ',');
        if (comma != nullptr) *comma = '\0';
        // Without a list the text is still cut at its commas, but the numbers are dropped.
        if (list != nullptr) list->push_back(toInt(piece));
        if (comma == nullptr) return piece;
        piece = comma + 1;
    }
}

// An UNTIL text as a value at offset 0 whose fields are the written ones.
// Read from the fields themselves rather than through the local zone, so the
// result is the same on every machine (a date stays a date).
KDateTime readUntil(const char* text) {
    std::int64_t earliest;
    std::int64_t latest;
    bool dateOnly;
    KTimeSpan offset;
    if (!KDateTime::parseIsoString(text, earliest, latest, dateOnly, &offset)) {
        return KDateTime::null;
    }
    // Adding the offset back restores the written clock time: 10:00 at +02:00 is 08:00 UTC, and
    // two hours more make it 10:00 again.
    KDateTime value = KDateTime::from64(earliest + offset.toSecondCount64());
    return dateOnly ? value.toDate() : value;
}

// Weekday 0 is a name fromDayName did not know, and ordinal 0 means every such weekday. An ordinal
// out of range drops the whole entry, so "54MO" adds nothing instead of becoming a plain Monday.
void addByDay(std::vector<int>& list, int weekday, int ordinal) {
    if (weekday != 0 && ordinal >= -kMaxOrdinal && ordinal <= kMaxOrdinal) {
        list.push_back(RRule::byDayEntry(weekday, ordinal));
    }
}

}  // namespace

// Only a whole name matches, in any case; null and unknown names give 0, which callers take as no
// day.
int fromDayName(const char* name) {
    if (name == nullptr) return 0;
    for (int day = 1; day <= 7; ++day) {
        if (strcasecmp(name, kDayNames[day]) == 0) return day;
    }
    return 0;
}

RRule::RRule() {
    clear();
}

// A count of -1 means no limit and a freq of -1 means none read yet; setRRule relies on the latter
// to tell whether the text held a usable frequency.
void RRule::clear() {
    valid = false;
    until = KDateTime::null;
    xUntil = KDateTime::null;
    count = -1;
    interval = 1;
    wkst = KDateTime::Monday;
    freq = -1;
    for (auto& list : byLists) list.clear();
    bySetPos.clear();
}

char* RRule::setByVal(char* text, CalendarTypes type) {
    // The range check keeps the index within byLists; there is no list for years. Another type
    // still has its text split, but stores nothing.
    bool known = type > CtYear && type < kCalendarTypeCount;
    return appendNumbers(text, known ? &byLists[type] : nullptr);
}

void RRule::setRRule(const char* text) {
    clear();
    // The tokenizer and the comma splitting write NULs into the text, so they work on a copy. The
    // text itself must not be null, as strlen reads it.
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    bool setPosGiven = false;
    char* state = nullptr;
    char* part = utils::k_strtok_r(copy.data(), ";", &state);
    // A first part without "=" marks the vCalendar form. Clearing part then skips the loop below,
    // while the validity check at the end still applies.
    if (part != nullptr && std::strchr(part, '=') == nullptr) {
        readVCalendar(part);
        part = nullptr;
    }
    for (; part != nullptr; part = utils::k_strtok_r(nullptr, ";", &state)) {
        char* value = std::strchr(part, '=');
        if (value == nullptr) continue;
        *value++ = '\0';
        if (strcasecmp(part, "FREQ") == 0) {
            int found = -1;
            for (int f = 0; f < 7; ++f) {
                if (strcasecmp(value, kFrequencyNames[f]) == 0) found = f;
            }
            // An unknown frequency ends the reading. What was read before it stays, but without an
            // earlier FREQ the rule ends up invalid.
            if (found < 0) break;
            freq = found;
        } else if (strcasecmp(part, "UNTIL") == 0) {
            until = readUntil(value);
        } else if (strcasecmp(part, "X-UNTIL") == 0) {
            xUntil = readUntil(value);
        } else if (strcasecmp(part, "COUNT") == 0) {
            count = toInt(value);
        } else if (strcasecmp(part, "INTERVAL") == 0) {
            interval = toInt(value);
        } else if (strcasecmp(part, "BYDAY") == 0) {
            for (char* item = value;; ++item) {
                char* comma = std::strchr(item, ',');
                if (comma != nullptr) *comma = '\0';
                // In "-1SU" the ordinal is -1 and the scan below moves on to "SU"; a plain "SU"
                // gets ordinal 0.
                int ordinal = (*item == '+' || *item == '-' || isDigit(*item)) ? toInt(item) : 0;
                const char* name = item;
                while (*name != '\0' && static_cast<unsigned char>(*name) < 'A') ++name;
                addByDay(byLists[CtWeekday], fromDayName(name), ordinal);
                if (comma == nullptr) break;
                // Points at the NUL that replaced the comma; the loop's own increment then moves
                // to the next item.
                item = comma;
            }
        } else if (strcasecmp(part, "BYSETPOS") == 0) {
            setPosGiven = true;
            appendNumbers(value, &bySetPos);
        } else if (strcasecmp(part, "WKST") == 0) {
            int day = fromDayName(value);
            // An unknown day leaves the Monday that clear has set.
            if (day != 0) wkst = day;
        } else {
            // A name found in no row is ignored, and a part given twice adds to the same list.
            for (const NamedList& list : kByNames) {
                if (strcasecmp(part, list.name) == 0) {
                    setByVal(value, list.type);
                }
            }
        }
    }
    // BYSETPOS selects from what another BY list makes; a BYDAY whose every
    // day was unknown makes nothing, and the rule would not read back.
    bool byGiven = false;
    for (int t = CtMonth; t < kCalendarTypeCount; ++t) byGiven = byGiven || !byLists[t].empty();
    // "FREQ=MONTHLY;BYDAY=XX;BYSETPOS=1" is therefore invalid, since "XX" adds no day, while the
    // same text without BYSETPOS is valid.
    valid = freq != -1 && (!setPosGiven || byGiven);
}

// "MP1 1+ MO #0": a frequency code with the interval, then numbers, ordinals,
// day names, an end date and "#count" in any order.
void RRule::readVCalendar(char* text) {
    char* state = nullptr;
    char* token = utils::k_strtok_r(text, " \t", &state);
    while (token != nullptr && std::strlen(token) > kMaxVCalendarToken) {
        token = utils::k_strtok_r(nullptr, " \t", &state);
    }
    if (token == nullptr) return;
    std::size_t letters = 0;
    while (token[letters] >= 'A' && token[letters] <= 'Z') ++letters;
    // The first token must be capital letters directly followed by the interval, as in "MP1".
    // Otherwise freq stays -1 and setRRule leaves the rule invalid.
    if (letters == 0 || !isDigit(token[letters])) return;
    std::string code(token, letters);
    int found = -1;
    for (const VCalendarCode& c : kVCalendarCodes) {
        if (code == c.code) found = c.freq;
    }
    if (found < 0) return;
    freq = found;
    interval = toInt(token + letters);

    // The ordinal holds for all day names up to the next one: "MP1 1+ MO TU 2- FR" gives the first
    // Monday, the first Tuesday and the second last Friday.
    int ordinal = 0;
    while ((token = utils::k_strtok_r(nullptr, " \t", &state)) != nullptr) {
        std::size_t length = std::strlen(token);
        if (length > kMaxVCalendarToken) continue;
        if (length > kDateLength) {
            until = readUntil(token);
            continue;
        }
        if (token[0] == '#') {
            count = toInt(token + 1);
            // "#0" stands for no limit, which the model keeps as -1 and getSimpleRRule writes back
            // as "#0". The count ends the reading, so tokens after it are not looked at.
            if (count == 0) count = -1;
            return;
        }
        std::size_t digits = 0;
        while (isDigit(token[digits])) ++digits;
        // Digits with exactly one character behind them form an ordinal; a minus counts from the
        // end. With the code MD it is a day of the month, so "1-" stores -1.
        if (digits > 0 && length == digits + 1) {
            ordinal = toInt(token);
            if (token[digits] == '-') ordinal = -ordinal;
            if (code == "MD") byLists[CtDayOfMonth].push_back(ordinal);
            continue;
        }
        int number = toInt(token);
        // Day names give 0 from toInt and so fall through to the branches below. A plain number
        // under D, W or MP belongs to no list and is ignored.
        if (number != 0) {
            if (code == "MD") byLists[CtDayOfMonth].push_back(number);
            if (code == "YM") byLists[CtMonth].push_back(number);
            if (code == "YD") byLists[CtDayOfYear].push_back(number);
        } else if (code == "MD" && strcasecmp(token, "LD") == 0) {
            // "LD" is the last day of the month, kept as -1 just like "1-".
            byLists[CtDayOfMonth].push_back(-1);
        } else if (code == "D" || code == "W" || code == "MP") {
            addByDay(byLists[CtWeekday], fromDayName(token), ordinal);
        }
    }
}

// Parts are written in a fixed order, whatever order they were read in, which matters because
// KTimeZone::rulesHash hashes this text. The last Sunday of March each year becomes
// "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU".
std::string RRule::getRRule() const {
    if (!valid) return "";
    std::string out = "FREQ=";
    if (freq >= 0 && freq < 7) out += kFrequencyNames[freq];
    std::string text = xUntil.toIsoString(0);
    if (!text.empty()) out += ";X-UNTIL=" + text;
    // An UNTIL that has no text form is written as none, so that the text
    // reads back to itself.
    text = until.toIsoString(0);
    // Only one limit is written, and the end date wins over the count.
    if (!text.empty()) {
        out += ";UNTIL=" + text;
    } else if (count > 0) {
        utils::sprintf(out, ";COUNT=%i", count);
    }
    // An interval of 1 is what clear sets, so leaving it out still reads back the same.
    if (interval > 1) utils::sprintf(out, ";INTERVAL=%i", interval);
    for (const NamedList& list : kWrittenLists) {
        const std::vector<int>& entries = byLists[list.type];
        if (entries.empty()) continue;
        out += ';';
        out += list.name;
        // The separator turns into a comma only once an entry has been written, so a skipped
        // weekday entry leaves no stray comma.
        char separator = '=';
        for (int entry : entries) {
            if (list.type == CtWeekday) {
                int day = byDayWeekday(entry);
                if (day < 1 || day > 7) continue;
                out += separator;
                if (byDayOrdinal(entry) != 0) utils::sprintf(out, "%i", byDayOrdinal(entry));
                out += kDayNames[day];
            } else {
                out += separator;
                utils::sprintf(out, "%i", entry);
            }
            separator = ',';
        }
    }
    if (!bySetPos.empty()) {
        char separator = '=';
        out += ";BYSETPOS";
        for (int position : bySetPos) {
            out += separator;
            utils::sprintf(out, "%i", position);
            separator = ',';
        }
    }
    // Monday is the default after clear and is left out for the same reason as an interval of 1.
    if (wkst != KDateTime::Monday && wkst >= 1 && wkst <= 7) {
        out += ";WKST=";
        out += kDayNames[wkst];
    }
    return out;
}

std::string RRule::getSimpleRRule() const {
    if (!valid) return "";
    const char* code = nullptr;
    // Years and months have two codes each, and the filled lists decide between them: a yearly
    // rule with months is "YM", a monthly one with weekdays "MP". Hourly and secondly rules have
    // no code and give an empty text.
    switch (freq) {
        case TmYear:
            code = byLists[CtMonth].empty() ? "YD" : "YM";
            break;
        case TmMonth:
            code = byLists[CtWeekday].empty() ? "MD" : "MP";
            break;
        case TmWeek:
            code = "W";
            break;
        case TmDay:
            code = "D";
            break;
        case TmMinute:
            code = "M";
            break;
        default:
            return "";
    }
    std::string out = code;
    utils::sprintf(out, "%i", interval);
    for (CalendarTypes type : {CtMonth, CtWeekNumber, CtDayOfYear, CtDayOfMonth}) {
        for (int value : byLists[type]) utils::sprintf(out, " %i", value);
    }
    for (int entry : byLists[CtWeekday]) {
        int day = byDayWeekday(entry);
        int ordinal = byDayOrdinal(entry);
        if (day < 1 || day > 7) continue;
        // The sign follows the number in this form, so -1 with Sunday is written " 1- SU" and 2
        // with Monday " 2+ MO".
        if (ordinal < 0) utils::sprintf(out, " %i-", -ordinal);
        if (ordinal > 0) utils::sprintf(out, " %i+", ordinal);
        out += ' ';
        out += kDayNames[day];
    }
    std::string untilText = until.toIsoString(0);
    if (!untilText.empty()) {
        // The limit comes last, because readVCalendar stops at a "#" token; as in getRRule, an end
        // date takes the place of the count.
        out += ' ' + untilText;
    } else if (count == -1) {
        out += " #0";
    } else {
        utils::sprintf(out, " #%i", count);
    }
    return out;
}

RRule::iterator RRule::begin(const KDateTime& start, bool includeStart) const {
    return iterator(this, start, includeStart);
}

RRule::iterator RRule::end() const {
    // A default-built iterator serves as the end mark; begin comparing equal to it means that the
    // rule has no occurrence from that start, which agreesAroundChange tests.
    return iterator();
}

}  // namespace lumvo::mail

// Zones of the built-in tables by display name, Unix TZID, offset and CDO
// number, and the Unix TZID that suits a zone.
#include <climits>
#include <locale>

#include "calendar/ZoneRows.h"
#include "core/Exception.h"
#include "core/StringFunctions.h"

namespace lumvo::mail {

namespace {

const char* const kFallbackUnixTzid = "Etc/GMT";
// The onset of a zone without daylight time: one second into 1970.
constexpr long long kFixedOnset = 1;

bool contains(const std::string& text, const std::string& pattern) {
    // The classic locale keeps the match independent of the locale the process has set.
    return utils::iFind(text, pattern, std::locale::classic()) != text.end();
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The leading integer of a TZID as seconds, stopping at the ends of the
// range rather than wrapping.
long long leadingSeconds(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        // As long as value is at or below this bound, value * 10 + 9 still fits, so the step below
        // cannot overflow. The test has to come before the multiplication, since signed overflow
        // is undefined.
        if (value > (LLONG_MAX - 9) / 10) {
            value = LLONG_MAX;
            break;
        }
        value = value * 10 + (text[i] - '0');
    }
    // Negating is fine even at the stop, because -LLONG_MAX is in range. "-3600abc" gives -3600,
    // and a text without leading digits gives 0.
    return negative ? -value : value;
}

bool isSecondsText(const std::string& text) {
    if (text.empty()) return false;
    if (isDigit(text[0])) return true;
    // A sign counts only with a digit behind it: "+3600" passes, "+" and "-x" do not. What follows
    // the first digit is not looked at.
    return (text[0] == '+' || text[0] == '-') && text.size() > 1 && isDigit(text[1]);
}

}  // namespace

KDateTime wallClockOnset(const std::string& text) {
    std::int64_t earliest;
    std::int64_t latest;
    bool dateOnly;
    // latest is dropped, because an onset is the start of whatever span the text names.
    if (!KDateTime::parseIsoString(text, earliest, latest, dateOnly, nullptr)) earliest = 0;
    return KDateTime::from64(earliest);
}

void partsOfRow(const TimeZone& row, TZProp& standard, TZProp& daylight) {
    // Both parts are reset first, so a caller may pass parts that were filled from another row.
    standard = TZProp();
    daylight = TZProp();
    daylight.kind = TZPropDaylight;
    standard.valid = true;
    KTimeSpan stdOffset = offsetFromString(row.stdOffset);
    if (row.dstOffset.empty()) {
        standard.dtStart = KDateTime::from64(kFixedOnset);
        standard.tzOffsetFrom = stdOffset;
        standard.tzOffsetTo = stdOffset;
        return;
    }
    KTimeSpan dstOffset = offsetFromString(row.dstOffset);
    standard.dtStart = wallClockOnset(row.stdStart);
    // The offsets cross over: with a standard offset of 3600 and a daylight offset of 7200
    // seconds, STANDARD leads from 7200 to 3600 and DAYLIGHT from 3600 to 7200.
    standard.tzOffsetFrom = dstOffset;
    standard.tzOffsetTo = stdOffset;
    standard.rrule.setRRule(row.stdRRule.c_str());
    daylight.valid = true;
    daylight.dtStart = wallClockOnset(row.dstStart);
    daylight.tzOffsetFrom = stdOffset;
    daylight.tzOffsetTo = dstOffset;
    daylight.rrule.setRRule(row.dstRRule.c_str());
}

KTimeZone KTimeZone::fillTZ(int index, const std::vector<TimeZone>& rows) {
    KTimeZone zone;
    // An index outside the rows gives a default zone. fromUnixTZID relies on this when it passes
    // -1 for no match.
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) return zone;
    const TimeZone& row = rows[static_cast<std::size_t>(index)];
    TZProp standard;
    TZProp daylight;
    partsOfRow(row, standard, daylight);
    zone.tzid = row.name;
    zone.addTZProp(standard);
    // A zone without daylight time gets a single part, whose offset KDateTime::gmTimeZoneOffset
    // then returns without searching for changes.
    if (daylight.valid) zone.addTZProp(daylight);
    zone.cdoTimeZoneIds = row.cdoIds;
    // Has to follow the parts, since the hash stands for their rules in the zone cache.
    zone.computeMD5Hash();
    return zone;
}

int KTimeZone::findTimeZoneIndexByTZID(const std::string& tzid, const std::vector<TimeZone>& rows) {
    int best = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!contains(tzid, rows[i].name)) continue;
        // The longest name wins, because one row's name may be contained in another's: with rows
        // "Europe" and "Eastern Europe", a TZID containing the latter takes the second row.
        // Between names of equal length the earlier row stays.
        if (best < 0 || rows[i].name.size() > rows[static_cast<std::size_t>(best)].name.size()) {
            best = static_cast<int>(i);
        }
    }
    return best;
}

KTimeZone KTimeZone::fromUnixTZID(const std::string& tzid) {
    const std::vector<TimeZone>& rows = TimeZoneKeeper::getInstance()->getUnixZones();
    const std::locale& classic = std::locale::classic();
    int best = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& name = rows[i].name;
        // A full match ends the search at once, even if an earlier row already matched as a
        // suffix.
        if (utils::iEqual(tzid, name, classic)) return fillTZ(static_cast<int>(i), rows);
        // A TZID with a prefix, such as "/mozilla.org/20070129_1/Europe/Berlin":
        // the row's name must be whole, after a "/", never inside a word.
        if (name.empty() || tzid.size() <= name.size()) continue;
        // In the example above, 37 characters less the 13 of "Europe/Berlin" give start 24, and
        // the character at 23 is the "/". The length test before this keeps start at 1 or more, so
        // start - 1 is a valid index.
        std::size_t start = tzid.size() - name.size();
        if (tzid[start - 1] != '/' || !utils::iEqual(tzid.substr(start), name, classic)) {
            continue;
        }
        if (best < 0 || name.size() > rows[static_cast<std::size_t>(best)].name.size()) {
            best = static_cast<int>(i);
        }
    }
    return fillTZ(best, rows);
}

KTimeZone KTimeZone::fromTZID(const std::string& tzid) {
    // Steps run from the most to the least specific: the local zone for an empty text or "server",
    // then display names, Unix TZIDs, a number of seconds, and at last the UTC row.
    if (tzid.empty() || utils::iEqual(tzid, std::string("server"), std::locale::classic())) {
        return getLocalMachineZone();
    }
    const std::vector<TimeZone>& rows = TimeZoneKeeper::getInstance()->getTimeZones();
    int index = findTimeZoneIndexByTZID(tzid, rows);
    if (index >= 0) return fillTZ(index, rows);
    KTimeZone unix = fromUnixTZID(tzid);
    if (unix.isValid()) return unix;

    bool byOffset = isSecondsText(tzid);
    KTimeZone local;
    if (byOffset) {
        long long seconds = leadingSeconds(tzid);
        local = getLocalMachineZone();
        TZProp standard = local.getStdProp();
        // Many zones can share an offset, so the machine's own zone is preferred when its standard
        // offset fits. Otherwise the first fitting row in table order is taken.
        if (standard.valid && standard.tzOffsetTo.toSecondCount64() == seconds) return local;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            KTimeSpan offset = offsetFromString(rows[i].stdOffset);
            if (!offset.isNull() && offset.toSecondCount64() == seconds) {
                return fillTZ(static_cast<int>(i), rows);
            }
        }
    }
    index = findTimeZoneIndexByTZID(kUtcZoneName, rows);
    if (index >= 0) return fillTZ(index, rows);
    // Reached when the table, which setTimeArrays can replace, has no UTC row. A number then gives
    // the local zone, other text the invalid zone from the Unix lookup.
    return byOffset ? local : unix;
}

KTimeZone KTimeZone::fromCdoTimeZoneId(int id) {
    // Negative and unlisted numbers throw here, whereas fromCdoIdUnixTimeZone turns numbers it
    // cannot map into the keeper's Etc/GMT.
    if (id < 0) throw utils::Exception("Requested CDO time zone id cannot be negative number.");
    const std::vector<TimeZone>& rows = TimeZoneKeeper::getInstance()->getTimeZones();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (int listed : rows[i].cdoIds) {
            if (listed == id) return fillTZ(static_cast<int>(i), rows);
        }
    }
    throw utils::Exception("Requested CDO time zone id was not found.");
}

KTimeZone KTimeZone::fromCdoIdUnixTimeZone(int id) {
    return fromUnixTZID(TimeZoneKeeper::getInstance()->getUnixTzidFromCdoId(id));
}

bool KTimeZone::unixNameMatch(const TimeZone& row) const {
    std::string city = row.name;
    std::size_t slash = city.rfind('/');
    // Keeps what follows the last slash, so "America/New_York" is sought as "New York" in the
    // TZID. A name without a slash, or ending in one, is used whole.
    if (slash != std::string::npos && slash + 1 < city.size()) city = city.substr(slash + 1);
    for (char& c : city) {
        if (c == '_') c = ' ';
    }
    return contains(tzid, city);
}

std::string KTimeZone::getUnixTZID() const {
    const std::vector<TimeZone>& rows = TimeZoneKeeper::getInstance()->getUnixZones();
    const std::string offset = getStdOffsetString();
    const std::string stdRule = getStdProp().rrule.getRRule();
    const std::string dstRule = getDstProp().rrule.getRRule();
    int best = -1;
    int bestScore = 0;
    int last = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TimeZone& row = rows[i];
        // A TZID that is already a row's name is returned as it is, before offsets or rules are
        // compared.
        if (row.name == tzid) return tzid;
        if (row.stdOffset != offset) continue;
        // One point each for the standard rule, the daylight rule and the city name; the standard
        // offset is a precondition, not a point. Three is the highest score, so the search can
        // stop there.
        int score = (stdRule == row.stdRRule) + (dstRule == row.dstRRule) + unixNameMatch(row);
        if (score == 3) return row.name;
        // The strict comparison keeps the first of several rows with equal scores. As bestScore
        // starts at 0, a row that shares nothing but the offset does not become best.
        if (score > bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
        last = static_cast<int>(i);
    }
    if (best >= 0) return rows[static_cast<std::size_t>(best)].name;
    // With no point scored anywhere, the last row with the same standard offset still gives the
    // right time outside daylight time.
    if (last >= 0) return rows[static_cast<std::size_t>(last)].name;
    return kFallbackUnixTzid;
}

}  // namespace lumvo::mail

/*
 * Finds the offset of a moment in a zone that switches between two recurring rules, and remembers
 * both changes per set of rules and UTC year. getOffset looks a key up under the mutex, computes a
 * missing row without holding it, then locks again to insert. When isSimple accepts both rules,
 * getSimpleDate works out the changes by weekday arithmetic; otherwise both come from
 * ruleChangeInYear. The map and the insertion list share the mutex and must hold the same keys.
 */
#include "calendar/KTimeZoneCache.h"

#include "calendar/KDateTime.h"
#include "calendar/KTimeZone.h"
#include "calendar/RRule.h"
#include "calendar/ZoneTransitions.h"
#include "core/CStringFunctions.h"

namespace lumvo::mail {

namespace {

// Ordinals of the weeks a month always has.
constexpr int kMaxSimpleOrdinal = 4;

int utcYear(std::int64_t t) {
    return KDateTime::gmTime(t).tm_year + 1900;
}

// The inner span is half open: the second of the first change already has offsetInside, and the
// second of the second change is back at offsetOutside.
const KTimeSpan& offsetAt(const KTimeZoneCache::CacheRow& row, std::int64_t t) {
    return row.firstChange <= t && t < row.secondChange ? row.offsetInside : row.offsetOutside;
}

}  // namespace

// An end, a count or a longer interval could leave a year without a change, and some months have
// no fifth weekday, so such rules are refused. Ordinal 0 stands for every such weekday and so
// names no single day.
bool isSimple(const RRule& rule) {
    if (rule.freq != TmYear || rule.interval != 1 || rule.count != -1 || !rule.until.isNull()) {
        return false;
    }
    const auto& lists = rule.byLists;
    if (lists[CtMonth].size() != 1 || lists[CtMonth][0] < 1 || lists[CtMonth][0] > 12) return false;
    if (lists[CtWeekday].size() != 1) return false;
    int ordinal = RRule::byDayOrdinal(lists[CtWeekday][0]);
    int weekday = RRule::byDayWeekday(lists[CtWeekday][0]);
    if (ordinal == 0 || ordinal < -kMaxSimpleOrdinal || ordinal > kMaxSimpleOrdinal) return false;
    if (weekday < 1 || weekday > 7) return false;
    for (CalendarTypes type :
         {CtWeekNumber, CtDayOfYear, CtDayOfMonth, CtHour, CtMinute, CtSecond}) {
        if (!lists[type].empty()) return false;
    }
    return rule.bySetPos.empty();
}

std::int64_t getSimpleDate(const RRule& rule, std::int64_t utcSeconds, const KTimeSpan& timeOfDay) {
    const KDateTime::DayOfWeek ws = KDateTime::Monday;
    KDateTime d = KDateTime::from64(utcSeconds);
    d.setItem(CtMonth, rule.byLists[CtMonth][0], ws);
    int entry = rule.byLists[CtWeekday][0];
    int c = RRule::byDayWeekday(entry);
    int n = RRule::byDayOrdinal(entry);
    int day;
    if (n > 0) {
        int e = d.setItem(CtDayOfMonth, 1, ws).getDayOfWeek();
        // e is the weekday of the 1st. In a month that starts on a Friday (5), the first Sunday
        // (7) is 7 - 5 + 7 - 6 = 3, and the first Monday (1), being less than 5, is 1 - 5 + 7 + 1
        // = 4.
        day = c < e ? c - e + 7 * n + 1 : c - e + 7 * n - 6;
    } else {
        int last = d.getItemCount(CtMonth, TmDay, ws);
        int e = d.setItem(CtDayOfMonth, last, ws).getDayOfWeek();
        // e is now the weekday of the last day. If the 31st is a Wednesday (3), the last Sunday is
        // 31 - 3 + 7 - 7 = 28; if it is a Sunday (7), the last Sunday is 31 - 7 + 7 - 7 + 7 = 31.
        day = c > e ? last - e + c + 7 * n : last - e + c + 7 * n + 7;
    }
    // The clock fields taken over from utcSeconds are cleared, so that timeOfDay counts from
    // midnight; a negative one leads into the day before.
    d.setItem(CtDayOfMonth, day, ws).setItem(CtHour, 0, ws).setItem(CtMinute, 0, ws);
    d.setItem(CtSecond, 0, ws);
    d += timeOfDay;
    return d.get64();
}

KTimeZoneCache::KTimeZoneCache(unsigned capacity_) : capacity(capacity_) {}

std::string KTimeZoneCache::getCacheKey(int year, const std::string& md5) {
    char digits[16];
    utils::snprintfx(digits, sizeof digits, "%04d", year);
    return digits + md5;
}

std::size_t KTimeZoneCache::rowCount() const {
    tiny::KMutexGuard guard(&mutex);
    return rows.size();
}

bool KTimeZoneCache::hasRow(const std::string& key) const {
    tiny::KMutexGuard guard(&mutex);
    return rows.count(key) != 0;
}

// Reads parts 0 and 1 unchecked, so the caller must have made sure of exactly two parts with valid
// rules, as getOffset does. On false the row is not filled and must not be stored.
bool KTimeZoneCache::computeRow(const KTimeZone& zone, int year, std::int64_t t, CacheRow& row) {
    const TZProp& a = zone.getTZProps()[0];
    const TZProp& b = zone.getTZProps()[1];
    std::int64_t changeA = 0;
    std::int64_t changeB = 0;
    if (isSimple(a.rrule) && isSimple(b.rrule)) {
        // An onset at 02:00 with +01:00 before it gives 01:00 UTC; with +10:00 before it the
        // result is -8 hours, 16:00 UTC on the previous day.
        for (const TZProp* part : {&a, &b}) {
            // The onset's wall-clock time of day less the offset before it.
            KTimeSpan timeOfDay = (part->dtStart - part->tzOffsetFrom) - part->dtStart.dayBegin();
            (part == &a ? changeA : changeB) = getSimpleDate(part->rrule, t, timeOfDay);
        }
    } else {
        KDateTime occurrenceA = ruleChangeInYear(a, year);
        KDateTime occurrenceB = ruleChangeInYear(b, year);
        if (occurrenceA.isNull() || occurrenceB.isNull()) return false;
        changeA = occurrenceA.get64();
        changeB = occurrenceB.get64();
    }
    // On a tie the second part's change comes first.
    bool aFirst = changeA < changeB;
    row.firstChange = aFirst ? changeA : changeB;
    row.secondChange = aFirst ? changeB : changeA;
    // The offset after the first change holds until the second, and the one after the second also
    // covers the start of the year. With +02:00 from March and +01:00 from October, inside is
    // +02:00 and outside +01:00.
    row.offsetInside = aFirst ? a.tzOffsetTo : b.tzOffsetTo;
    row.offsetOutside = aFirst ? b.tzOffsetTo : a.tzOffsetTo;
    return true;
}

KTimeSpan KTimeZoneCache::getOffset(std::int64_t t, const boost::shared_ptr<KTimeZone>& zone) {
    if (!zone) return KTimeSpan::null;
    const std::vector<TZProp>& parts = zone->getTZProps();
    if (parts.size() != 2 || !parts[0].rrule.valid || !parts[1].rrule.valid) return KTimeSpan::null;
    int year = utcYear(t);
    // A zone shared without its hash is hashed here, not changed: other
    // threads may be reading it.
    std::string key =
        getCacheKey(year, zone->getMD5Hash().empty() ? zone->rulesHash() : zone->getMD5Hash());
    {
        tiny::KMutexGuard guard(&mutex);
        auto found = rows.find(key);
        if (found != rows.end()) return offsetAt(found->second, t);
    }
    CacheRow row;
    if (!computeRow(*zone, year, t, row)) return KTimeSpan::null;
    tiny::KMutexGuard guard(&mutex);
    // The second lookup also keeps a key from entering the order list twice, which would let a
    // later eviction pop an entry whose row is already gone.
    auto found = rows.find(key);
    if (found != rows.end()) return offsetAt(found->second, t);  // another thread was quicker
    // The check for an empty list matters with capacity 0, where there is nothing to evict before
    // the first insertion; such a cache then holds one row.
    if (rows.size() >= capacity && !order.empty()) {
        rows.erase(order.front());
        order.pop_front();
    }
    rows.emplace(key, row);
    order.push_back(key);
    return offsetAt(row, t);
}

}  // namespace lumvo::mail

// The offset of a zone-bound moment, from its zone's parts.
#include <numeric>
#include <utility>
#include <vector>

#include "calendar/KTimeZone.h"
#include "calendar/KTimeZoneCache.h"
#include "calendar/ZoneTransitions.h"

namespace lumvo::mail {

KDateTime onsetBeforeChange(const TZProp& part, const KDateTime& onset) {
    KDateTime wall = onset;
    if (wall.getZoneKind() == KDateTime::InTimeZone) {
        std::int64_t moment = wall.get64();
        KTimeSpan local = KDateTime::from64(moment).gmLocalOffset(true);
        wall = KDateTime::from64(moment + local.toSecondCount64());
    }
    return part.tzOffsetFrom.isNull() ? wall.setAsLocalMachine()
                                      : wall.setGmtOffset(part.tzOffsetFrom);
}

namespace {

// More than any offset from UTC.
constexpr std::int64_t kMoveMargin = 2 * 86400;

std::int64_t unitSeconds(int freq) {
    switch (freq) {
        case TmWeek:
            return 604800;
        case TmDay:
            return 86400;
        case TmHour:
            return 3600;
        case TmMinute:
            return 60;
        case TmSecond:
            return 1;
        default:
            return 0;
    }
}

// Moves the start of a rule without COUNT forward by whole cycles of the
// rule, which give the same occurrences from there, to shortly before
// `year`; false when it cannot. A walk from there stays short whatever the
// frequency.
bool moveToCycle(const RRule& rule, KDateTime& start, int year) {
    KDateTime::DayOfWeek ws = static_cast<KDateTime::DayOfWeek>(rule.wkst);
    int startYear = start.getYear();
    if (rule.freq == TmYear || rule.freq == TmMonth) {
        // The last cycle of whole years that begins before the year before:
        // a cycle of n months repeats every lcm(n, 12) months.
        int years =
            rule.freq == TmYear ? rule.interval : rule.interval / std::gcd(rule.interval, 12);
        start.setItem(CtYear, startYear + (year - 1 - startYear) / years * years, ws);
        return true;
    }
    std::int64_t period = unitSeconds(rule.freq) * rule.interval;
    // Whole seconds move a wall-clock time only at a fixed offset; the
    // margin keeps the start before the year whatever the offset.
    if (period <= 0 || start.getZoneKind() != KDateTime::AtFixedOffset) return false;
    std::int64_t gap = KDateTime(1, 1, year, 0, 0, 0).get64() - kMoveMargin - start.get64();
    if (gap <= period) return false;
    start += KTimeSpan::fromSecondCount(gap / period * period);
    return true;
}

}  // namespace

KDateTime ruleChangeInYear(const TZProp& part, int year) {
    const RRule& rule = part.rrule;
    KDateTime start = onsetBeforeChange(part, part.dtStart);
    if (start.isNull() || start.isInfinity()) return KDateTime::null;
    KDateTime::DayOfWeek ws = static_cast<KDateTime::DayOfWeek>(rule.wkst);
    bool startCounts = true;
    int startYear = start.getYear();
    if (year < startYear) {
        start.setItem(CtYear, year - 1, ws);
    } else if (rule.count < 0 && rule.interval >= 1 && startYear < year - 1 &&
               moveToCycle(rule, start, year)) {
        // The moved start is no onset, so only what the rule itself gives
        // counts.
        startCounts = false;
    }
    int walked = 0;
    for (RRule::iterator it = rule.begin(start, startCounts), last = rule.end(); it != last; ++it) {
        if (++walked > kMaxTransitionWalk) break;
        int occurrenceYear = it->getYear();
        if (occurrenceYear > year) break;
        if (occurrenceYear == year) return *it;
    }
    return KDateTime::null;
}

KTimeSpan KDateTime::gmTimeZoneOffset() const {
    if (!zone || !zone->isValid()) return KTimeSpan::null;
    std::int32_t cached = zoneOffsetSeconds.load(std::memory_order_relaxed);
    if (cached != kNoOffset) return KTimeSpan::fromSecondCount(cached);
    const std::vector<TZProp>& parts = zone->getTZProps();
    if (parts.size() == 1) return parts[0].tzOffsetTo;
    if (parts.size() == 2) {
        KTimeSpan answer = timezoneCache.getOffset(seconds, zone);
        if (!answer.isNull()) return answer;
    }

    // The parts' changes in the moment's year and the year before (a rule
    // may have none in a year); the offset is the one after the latest change
    // up to the moment, else the one before the earliest change after it.
    int year = gmTime(seconds).tm_year + 1900;
    std::vector<std::pair<KDateTime, const TZProp*>> changes;
    for (const TZProp& part : parts) {
        if (!part.rrule.valid) {
            const KDateTime& onset = part.rdate.isNull() ? part.dtStart : part.rdate;
            changes.emplace_back(onsetBeforeChange(part, onset), &part);
            continue;
        }
        for (int y : {year - 1, year}) {
            KDateTime change = ruleChangeInYear(part, y);
            if (!change.isNull()) changes.emplace_back(change, &part);
        }
    }
    if (changes.empty()) return KTimeSpan::null;
    KDateTime moment = from64(seconds);
    const std::pair<KDateTime, const TZProp*>* latest = nullptr;
    const std::pair<KDateTime, const TZProp*>* earliest = nullptr;
    for (const auto& change : changes) {
        if (change.first <= moment) {
            if (latest == nullptr || latest->first < change.first) latest = &change;
        } else if (earliest == nullptr || change.first < earliest->first) {
            earliest = &change;
        }
    }
    bool before = latest == nullptr;
    const std::pair<KDateTime, const TZProp*>* candidate = before ? earliest : latest;
    KTimeSpan answer = before ? candidate->second->tzOffsetFrom : candidate->second->tzOffsetTo;
    if (!answer.isNull()) {
        zoneOffsetSeconds.store(static_cast<std::int32_t>(answer.toSecondCount()),
                                std::memory_order_relaxed);
    }
    return answer;
}

}  // namespace lumvo::mail

// The offset of a zone-bound moment, from its zone's parts.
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

KDateTime ruleChangeInYear(const TZProp& part, int year) {
    const RRule& rule = part.rrule;
    KDateTime start = onsetBeforeChange(part, part.dtStart);
    if (start.isNull() || start.isInfinity()) return KDateTime::null;
    KDateTime::DayOfWeek ws = static_cast<KDateTime::DayOfWeek>(rule.wkst);
    bool startCounts = true;
    int startYear = start.getYear();
    if (year < startYear) {
        start.setItem(CtYear, year - 1, ws);
    } else if (rule.freq == TmYear && rule.count < 0 && rule.interval >= 1 &&
               startYear < year - 1) {
        // The same cycle, from its last year before the wanted one. The moved
        // start is no onset, so only what the rule itself gives counts.
        start.setItem(CtYear, startYear + (year - 1 - startYear) / rule.interval * rule.interval,
                      ws);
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

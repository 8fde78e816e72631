// Expansion of a recurrence rule into its occurrences, one period at a time.
#include <algorithm>
#include <set>

#include "calendar/CalendarMath.h"
#include "calendar/RRule.h"

namespace lumvo::mail {

namespace {

constexpr int kMaxInterval = 1024;
// A search that finds nothing for this many years finds nothing at all (the
// 30th of February), except for leap days, which come every 4 or 8 years.
constexpr int kHorizonYears = 8;
// The search stops once the cursor's year passes this one, while kLastMoment trims single
// occurrences from a period that runs over the end.
constexpr int kLastYear = 9999;
constexpr long long kLastMoment = 253402300799LL;  // 9999-12-31T23:59:59Z
constexpr long long kWeek = 7 * 86400;

// Indexed by TimeMeasures from year to second. Weekly rules step by week number and daily rules by
// day of month. The steps add the interval to the field's value, so December + 1 asks setItem for
// month 13 and needs it to carry into the next year.
CalendarTypes periodField(int freq) {
    static const CalendarTypes kFields[7] = {CtYear, CtMonth,  CtWeekNumber, CtDayOfMonth,
                                             CtHour, CtMinute, CtSecond};
    return freq >= 0 && freq < 7 ? kFields[freq] : CtYear;
}

bool isTimeField(CalendarTypes type) {
    return type == CtHour || type == CtMinute || type == CtSecond;
}

// The values of a BY list that mean something for its field.
bool inRange(CalendarTypes type, int value) {
    switch (type) {
        case CtMonth:
            return value >= 1 && value <= 12;
        case CtWeekNumber:
            return value != 0 && value >= -53 && value <= 53;
        case CtDayOfYear:
            return value != 0 && value >= -366 && value <= 366;
        case CtDayOfMonth:
            return value != 0 && value >= -31 && value <= 31;
        case CtWeekday: {
            // The entry is split before it is tested: -251 gives weekday ((-251 % 256) + 256) %
            // 256 = 5 and ordinal (-251 - 5) / 256 = -1, the last Friday. Ordinal 0 passes, since
            // a plain "FR" has none.
            int ordinal = RRule::byDayOrdinal(value);
            int day = RRule::byDayWeekday(value);
            return day >= 1 && day <= 7 && ordinal >= -53 && ordinal <= 53;
        }
        case CtHour:
            return value >= 0 && value <= 23;
        case CtMinute:
        case CtSecond:
            return value >= 0 && value <= 59;
        default:
            return false;
    }
}

// A value N of a level counted within a unit of n (negative N from its
// end); whether it names a place in that unit.
bool placeInUnit(CalendarTypes level, int value, int n, int& place) {
    // With n = 30, -1 becomes place 30, while -31 becomes 0 and 31 stays 31, so both are refused.
    // Time fields count from 0 and run to n - 1; the other levels run from 1 to n.
    place = value < 0 ? value + n + 1 : value;
    return isTimeField(level) ? place >= 0 && place < n : place > 0 && place <= n;
}

}  // namespace

void applyBySetPos(std::vector<KDateTime>& set, const std::vector<int>& positions) {
    if (positions.empty()) return;
    // The 64-bit size keeps n + d + 1 from overflowing for a position near the int limits.
    long long n = static_cast<long long>(set.size());
    // Marking first and compacting afterwards keeps the set's order and makes repeated positions
    // harmless: for five elements, 1, -1 and 5 mark the first and the fifth, and two elements
    // remain.
    std::vector<char> keep(set.size(), 0);
    for (int d : positions) {
        long long p = d > 0 ? d : d < 0 ? n + d + 1 : 0;
        if (p >= 1 && p <= n) keep[p - 1] = 1;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (keep[i]) set[kept++] = set[i];
    }
    set.resize(kept);
}

// This is the end state: an empty list with delivered above 0 is what ended() tests for. finish()
// brings a running iterator to the same values.
RRule::iterator::iterator() : rule(nullptr), index(0), delivered(1), dstShift(0), monthDay(0) {}

// The start is planted as the sole occurrence and delivered set to -1, so that the first ++ takes
// it as the cursor and searches the start's own period without stepping.
RRule::iterator::iterator(const RRule* rule_, const KDateTime& start, bool includeStart)
    : rule(rule_), occurrences(1, start), index(0), delivered(-1), dstShift(0), monthDay(0) {
    if (rule == nullptr || start.isNull() || start.isInfinity()) {
        finish();
        return;
    }
    bool anyList = !rule->bySetPos.empty();
    for (int t = CtMonth; t < kCalendarTypeCount; ++t) {
        CalendarTypes type = static_cast<CalendarTypes>(t);
        anyList = anyList || !rule->byLists[t].empty();
        std::set<int> seen;
        for (int value : rule->byLists[t]) {
            // Duplicates are dropped here, but pass looks at the rule's raw lists to see whether a
            // level applies. A list with nothing but out-of-range values therefore still applies,
            // and lets no candidate through.
            if (inRange(type, value) && seen.insert(value).second) values[t].push_back(value);
        }
    }
    // Set for a monthly rule without BY lists, so that a rule started on the 31st remembers that
    // day after passing through shorter months.
    if (rule->freq == TmMonth && !anyList) monthDay = start.getDay();
    ++*this;
    if (includeStart && (occurrences.empty() || occurrences.front() != start)) {
        // pass has dropped whatever lies before the start, so inserting at the front keeps the
        // list ascending.
        occurrences.insert(occurrences.begin(), start);
        index = 0;
        delivered += 1;
    }
    // An empty list with delivered at 0 does not count as ended, and the next ++ would call back()
    // on an empty vector.
    if (occurrences.empty() && delivered <= 0) finish();
}

void RRule::iterator::finish() {
    occurrences.clear();
    index = 0;
    delivered = 1;
}

KDateTime::DayOfWeek RRule::iterator::weekStart() const {
    return static_cast<KDateTime::DayOfWeek>(rule->wkst);
}

RRule::iterator& RRule::iterator::operator++() {
    if (rule == nullptr) return *this;
    if (!rule->valid || ended() || rule->interval < 1 || rule->interval > kMaxInterval) {
        finish();
        return *this;
    }
    // One period's occurrences are handed out by moving the index; a new period is computed when
    // the last of them has been passed.
    if (!occurrences.empty() && index + 1 < static_cast<int>(occurrences.size())) {
        ++index;
        return *this;
    }
    computeNextPeriod();
    return *this;
}

// The copy takes the period's occurrences and the BY value lists with it, so the prefix form is
// cheaper in loops.
RRule::iterator RRule::iterator::operator++(int) {
    iterator before = *this;
    ++*this;
    return before;
}

RRule::iterator& RRule::iterator::operator+=(int n) {
    for (int i = 0; i < n; ++i) ++*this;
    return *this;
}

const KDateTime& RRule::iterator::operator*() const {
    // An ended iterator yields the null value instead of reading outside the list. Otherwise the
    // reference points into the current period's list and does not outlive the step to the next
    // period.
    if (index < 0 || index >= static_cast<int>(occurrences.size())) return KDateTime::null;
    return occurrences[index];
}

bool RRule::iterator::operator==(const iterator& other) const {
    // Iterators can end with different delivered counts, 12 after a COUNT of 12 or 1 after
    // finish(), so two ended ones are equal before any field is compared.
    if (ended() && other.ended()) return true;
    if (delivered != other.delivered || index != other.index) return false;
    if (occurrences.empty()) return true;
    return index < static_cast<int>(other.occurrences.size()) && **this == *other;
}

void RRule::iterator::computeNextPeriod() {
    // The last occurrence is copied before the list is cleared; the next period is counted from
    // it, not from the start.
    KDateTime cursor = occurrences.back();
    int horizon = cursor.getYear() + kHorizonYears;
    occurrences.clear();
    index = 0;
    for (int passes = 0; passes < kMaxPasses; ++passes) {
        int year = cursor.getYear();
        // The horizon year itself is still searched: from 29 February 2096 the limit is 2104, the
        // next leap year, because 2100 is not one.
        if (year > horizon || year > kLastYear) break;
        KDateTime before = cursor;
        bool firstPeriod = delivered == -1;
        // A false result means finish() has already run, so its state must stay untouched.
        if (!pass(cursor)) return;
        if (!occurrences.empty()) break;
        if (!firstPeriod && !(before < cursor)) break;  // the cursor no longer moves
    }
    if (delivered == -1) delivered = 0;
    std::size_t kept = 0;
    // Relies on ascending order, since the first occurrence past a limit ends the period. UNTIL
    // itself is included. With COUNT 5, 3 delivered and 4 found, the test stops at 3 + 2, so two
    // are kept; the next period then keeps none and the iterator ends.
    while (kept < occurrences.size()) {
        const KDateTime& v = occurrences[kept];
        if (!rule->until.isNull() && v > rule->until) break;
        if (rule->count >= 0 && delivered + static_cast<long long>(kept) >= rule->count) break;
        if (v.get64() > kLastMoment) break;
        ++kept;
    }
    occurrences.resize(kept);
    delivered += static_cast<int>(kept);
}

// One period from the cursor: false when the iterator has ended. Leaves the
// period's occurrences after the cursor, or none and the cursor moved on.
bool RRule::iterator::pass(KDateTime& cursor) {
    const RRule& r = *rule;
    KDateTime::DayOfWeek ws = weekStart();
    CalendarTypes field = periodField(r.freq);
    bool weekNumbered = !r.byLists[CtWeekNumber].empty() && (r.freq == TmYear || r.freq == TmMonth);
    KDateTime c = cursor;
    // The first pass searches the period the start lies in, so there is no step yet.
    if (delivered != -1) {
        int next = periodValue(cursor) + r.interval;
        KDateTime frozen = c;
        // Setting the offset explicitly pins the copy to the one in force at the cursor, whatever
        // the zone does at the new date.
        frozen.setGmtOffset(frozen.gmtOffset());
        frozen.setItem(field, next, ws);
        c.setItem(field, next, ws);
        if (c.isNull()) {
            finish();
            return false;
        }
        if (dstShift < 0) {
            c += KTimeSpan::fromSecondCount(dstShift);
            dstShift = 0;
        }
        // A wall-clock time in the gap of a change to daylight time lands
        // later at the frozen moment; the next period goes back by as much.
        if (frozen == c) {
            // For a daily 02:30 when clocks go from +1 to +2 at 02:00, the frozen copy is 02:30 at
            // +1 and c becomes 03:30 at +2, the same moment. The shift is 3600 - 7200 = -3600,
            // which takes the following day's 03:30 back to 02:30.
            dstShift = static_cast<int>(frozen.gmtOffset().toSecondCount64() -
                                        c.gmtOffset().toSecondCount64());
        }
        // After a skipped short month the cursor may carry a smaller day; the next month that is
        // long enough gets the remembered day back.
        if (monthDay != 0 && monthDay != c.getDay()) {
            if (c.getItemCount(CtMonth, TmDay, ws) < monthDay) {
                cursor.setItem(field, next, ws);  // a month without that day is skipped
                return true;
            }
            c.setItem(CtDayOfMonth, monthDay, ws);
        }
    }
    occurrences.assign(1, c);
    // Week rules keep the cursor's weekday, since the same date falls on another weekday in the
    // next year. The week level then changes the week and leaves the weekday alone.
    if (weekNumbered) occurrences[0].setItem(CtWeekday, cursor.getItem(CtWeekday, ws), ws);
    bool filled = true;
    // The levels run in CalendarTypes order, each taking the previous level's results as its
    // candidates, so a later list works inside what the earlier ones chose.
    for (int t = CtMonth; t < kCalendarTypeCount && filled; ++t) {
        if (r.byLists[t].empty()) continue;
        std::vector<KDateTime> candidates;
        candidates.swap(occurrences);
        if (!applyLevel(static_cast<CalendarTypes>(t), candidates)) return false;
        filled = !occurrences.empty();
    }
    if (filled) {
        // Expansion follows the order of the lists and can find a day twice, as "MO" and "1MO" do.
        // BYSETPOS counts places, so sorting and removing duplicates must come first.
        std::sort(occurrences.begin(), occurrences.end());
        occurrences.erase(std::unique(occurrences.begin(), occurrences.end()), occurrences.end());
        applyBySetPos(occurrences, r.bySetPos);
        filled = !occurrences.empty();
    }
    bool firstPeriod = delivered == -1;
    if (filled) {
        // Past values go after BYSETPOS, because its positions count over the whole period: with a
        // start on the 10th, position 1 still means the month's first candidate, which is then
        // dropped. A value equal to the cursor is new in the first period and already delivered in
        // later ones.
        occurrences.erase(std::remove_if(occurrences.begin(), occurrences.end(),
                                         [&](const KDateTime& v) {
                                             return v < cursor || (v == cursor && !firstPeriod);
                                         }),
                          occurrences.end());
        filled = !occurrences.empty();
    }
    if (!filled) {
        if (firstPeriod) {
            delivered = 0;
        } else {
            // The cursor moves to the period just searched, and the next pass adds the interval
            // again. An empty first period was the cursor's own, so there it stays put.
            moveCursor(cursor);
        }
    }
    return true;
}

void RRule::iterator::moveCursor(KDateTime& cursor) const {
    KDateTime::DayOfWeek ws = weekStart();
    // Read before the step, which can change the weekday, and put back for week rules as pass
    // does.
    int weekday = cursor.getItem(CtWeekday, ws);
    cursor.setItem(periodField(rule->freq), periodValue(cursor) + rule->interval, ws);
    if (!rule->byLists[CtWeekNumber].empty() && (rule->freq == TmYear || rule->freq == TmMonth)) {
        cursor.setItem(CtWeekday, weekday, ws);
    }
}

int RRule::iterator::periodValue(const KDateTime& value) const {
    if (rule->freq == TmWeek) return periodWeek(value);
    return value.getItem(periodField(rule->freq), weekStart());
}

// The week number counted in the year the day lies in: January days of the
// year before's last week are week 0, December days of the next year's first
// week one more than the week before.
int RRule::iterator::periodWeek(const KDateTime& value) const {
    int week = value.getItem(CtWeekNumber, weekStart());
    int month = value.getMonth();
    if (month == 1 && week > 50) return 0;
    if (month == 12 && week <= 1) {
        // With weeks from Monday, 30 December 2024 lies in week 1 of 2025; a week earlier is week
        // 52, so the result is 53. Weekly steps and week loops thus keep rising at the year's end.
        return (value - KTimeSpan::fromSecondCount(kWeek)).getItem(CtWeekNumber, weekStart()) + 1;
    }
    return week;
}

int RRule::iterator::emptyRange(CalendarTypes level) const {
    if (rule == nullptr || level < CtMonth || level >= kCalendarTypeCount) return -1;
    int coarser = getTimeMeasure(level << 1);
    // The level's parent unit is coarser than the period, so the list can only filter: BYMONTH in
    // a monthly rule.
    if (coarser < rule->freq) return -1;
    int t = level;
    // Walks towards coarser levels until one has a list or is no finer than the frequency. Yearly
    // BYMONTHDAY thus ranges over the year, or over the month when BYMONTH is given.
    while (rule->byLists[t - 1].empty()) {
        if (rule->freq >= getTimeMeasure(static_cast<CalendarTypes>(t - 1)) || t <= 1) break;
        --t;
    }
    int range = t - 1;
    // A range finer than the parent unit means that an earlier list has already picked the days,
    // so this one filters them, as BYDAY=FR does after BYMONTHDAY=13.
    return coarser >= getTimeMeasure(static_cast<CalendarTypes>(range)) ? range : -1;
}

bool RRule::iterator::applyLevel(CalendarTypes level, std::vector<KDateTime>& candidates) {
    int found = emptyRange(level);
    if (found == -1) {
        limit(level, candidates);
        return true;
    }
    CalendarTypes range = static_cast<CalendarTypes>(found);
    // For the time fields every day field is the same range: the day.
    if (isTimeField(level) && (range == CtDayOfYear || range == CtWeekday)) range = CtDayOfMonth;
    if (range < (level << 2)) {
        finish();  // it would take two expansions in a row
        return false;
    }
    if (level == CtWeekday) {
        expandWeekdays(range, candidates);
    } else if (range < (level << 1)) {
        expandThrough(level, range, candidates);
    } else {
        setField(level, candidates);
    }
    return true;
}

bool RRule::iterator::add(const KDateTime& value) {
    // At the cap the expanding loops stop, and the period goes on with what has been collected.
    if (occurrences.size() >= kMaxPeriodSize) return false;
    occurrences.push_back(value);
    return true;
}

void RRule::iterator::limit(CalendarTypes level, const std::vector<KDateTime>& candidates) {
    KDateTime::DayOfWeek ws = weekStart();
    const std::vector<int>& list = values[level];
    bool weekInMonth =
        level == CtWeekNumber && (rule->freq == TmMonth || !rule->byLists[CtMonth].empty());
    for (const KDateTime& c : candidates) {
        if (weekInMonth) {
            // A candidate stands in just one week of its month, so its own week number would not
            // do. It is moved to the listed week and kept if that leaves it in the same month and
            // year.
            int weeks = c.getItemCount(CtYear, TmWeek, ws);
            for (int n : list) {
                KDateTime moved = c;
                moved.setItem(CtWeekNumber, n < 0 ? n + weeks + 1 : n, ws);
                if (moved.getMonth() == c.getMonth() && moved.getYear() == c.getYear()) {
                    if (!add(moved)) return;
                    break;
                }
            }
            continue;
        }
        int actual = c.getItem(level, ws);
        // The size of the parent unit resolves negative values: in April, -1 becomes -1 + 30 + 1 =
        // 30, so a daily rule passes on the 30th.
        int n = level == CtWeekday ? 0 : c.getItemCount(level << 1, getTimeMeasure(level), ws);
        for (int value : list) {
            // An ordinal plays no part here, and a negative one matches nothing.
            bool match = level == CtWeekday
                             ? byDayOrdinal(value) >= 0 && byDayWeekday(value) == actual
                             : (value < 0 ? value + n + 1 : value) == actual;
            if (match) {
                if (!add(c)) return;
                break;
            }
        }
    }
}

void RRule::iterator::expandWeekdays(CalendarTypes range,
                                     const std::vector<KDateTime>& candidates) {
    KDateTime::DayOfWeek ws = weekStart();
    for (const KDateTime& c : candidates) {
        int first = 1;
        int last = 1;
        if (range == CtMonth || range == CtYear) {
            // The weeks that touch the month or year, its edges included.
            CalendarTypes day = range == CtMonth ? CtDayOfMonth : CtDayOfYear;
            KDateTime edge = c;
            // periodWeek keeps first at or below last: 1 January 2021 belongs to week 53 of 2020
            // but counts as week 0 here.
            first = periodWeek(edge.setItem(day, 1, ws));
            last = periodWeek(edge.setItem(day, c.getItemCount(range, TmDay, ws), ws));
        } else if (range == CtWeekNumber) {
            first = last = periodWeek(c);
        }
        int rangeValue = c.getItem(range, ws);
        std::vector<KDateTime> days[8];
        bool built[8] = {};
        for (int entry : values[CtWeekday]) {
            int weekday = byDayWeekday(entry);
            std::vector<KDateTime>& list = days[weekday];
            // Entries such as 1MO and -1MO share one list per weekday, built at first use. Slot 0
            // stays empty, as weekdays run from 1 to 7.
            if (!built[weekday]) {
                built[weekday] = true;
                for (int w = first; w <= last; ++w) {
                    KDateTime v = c;
                    v.setItem(CtWeekNumber, w, ws).setItem(CtWeekday, weekday, ws);
                    // Drops edge-week days of the neighbouring month or year, so that ordinals
                    // count correctly. May 2024 touches weeks 18 to 22; the Monday of week 18 is
                    // 29 April, which leaves the 6th, 13th, 20th and 27th. 1MO is the 6th, and
                    // -1MO becomes -1 + 4 + 1 = 4, the 27th.
                    if (v.getItem(range, ws) == rangeValue) list.push_back(v);
                }
            }
            int n = byDayOrdinal(entry);
            int size = static_cast<int>(list.size());
            if (n == 0) {
                for (const KDateTime& v : list) {
                    if (!add(v)) return;
                }
                continue;
            }
            if (n < 0) n += size + 1;
            // An ordinal the range does not reach, such as 5MO in a month with four Mondays, adds
            // nothing.
            if (n >= 1 && n <= size && !add(list[n - 1])) return;
        }
    }
}

void RRule::iterator::expandThrough(CalendarTypes level, CalendarTypes range,
                                    const std::vector<KDateTime>& candidates) {
    KDateTime::DayOfWeek ws = weekStart();
    CalendarTypes parent = level << 1;
    for (const KDateTime& c : candidates) {
        std::vector<KDateTime> units;
        if (parent == CtDayOfMonth && range == CtWeekNumber) {
            for (int i = 0; i < 7; ++i) {
                KDateTime v = c;
                // A week can cross a month's end, so its days are set by weekday, beginning at the
                // week start: for wkst 7 the order is 7, 1, 2 up to 6.
                units.push_back(v.setItem(CtWeekday, (rule->wkst - 1 + i) % 7 + 1, ws));
            }
        } else {
            // Months and days count from 1, hours and minutes from 0.
            int n = c.getItemCount(range, getTimeMeasure(parent), ws);
            int base = isTimeField(parent) ? 0 : 1;
            for (int l = 0; l < n; ++l) {
                KDateTime v = c;
                units.push_back(v.setItem(parent, base + l, ws));
            }
        }
        for (const KDateTime& v : units) {
            // Measured for each unit, as months differ in length: yearly BYMONTHDAY=31 gives the
            // seven long months, -1 the last day of all twelve.
            int n = v.getItemCount(parent, getTimeMeasure(level), ws);
            for (int value : values[level]) {
                int place;
                if (!placeInUnit(level, value, n, place)) continue;
                KDateTime w = v;
                if (!add(w.setItem(level, place, ws))) return;
            }
        }
    }
}

// The parent unit is already fixed by the period or an earlier list, so each candidate gives one
// result per value that fits.
void RRule::iterator::setField(CalendarTypes level, const std::vector<KDateTime>& candidates) {
    KDateTime::DayOfWeek ws = weekStart();
    for (const KDateTime& c : candidates) {
        int n = c.getItemCount(level << 1, getTimeMeasure(level), ws);
        for (int value : values[level]) {
            int place;
            if (!placeInUnit(level, value, n, place)) continue;
            KDateTime w = c;
            if (!add(w.setItem(level, place, ws))) return;
        }
    }
}

KDateTime RRule::getUntil(const KDateTime& start, bool includeStart, int maxCount) const {
    if (!until.isNull()) return until;
    if (count == -1 && maxCount == -1) return KDateTime::null;
    int n = count != -1 ? count : maxCount;
    iterator it = begin(start, includeStart);
    iterator last = end();
    KDateTime result = *it;
    for (int i = 0; i < n && it != last; ++i, ++it) {
        if (i >= kMaxWalk) return KDateTime::null;
        // Copied at every step, so a rule that ends before n occurrences gives its last one.
        result = *it;
    }
    return result;
}

int RRule::getCount(const KDateTime& start, bool includeStart, KDateTime limit) const {
    // COUNT is answered without a walk and without looking at limit.
    if (count >= 0) return count;
    if (until.isNull() && limit.isNull()) return -1;
    // The rule's own UNTIL replaces the caller's limit, and a moment equal to it is counted.
    if (!until.isNull()) limit = until;
    int n = 0;
    for (iterator it = begin(start, includeStart), last = end(); it != last && *it <= limit; ++it) {
        if (++n > kMaxWalk) return -1;
    }
    return n;
}

}  // namespace lumvo::mail

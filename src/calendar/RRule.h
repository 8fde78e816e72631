// One recurrence rule, read from and written as an RFC 5545 RRULE value or a
// vCalendar 1.0 basic rule, and its expansion into occurrences.
//
// The model: freq (a TimeMeasures, -1 unset), interval, until and xUntil
// (the private "X-UNTIL", kept but not used) as wall-clock values at offset
// 0, count (-1 none), the BY lists indexed by CalendarTypes (entry 0 unused),
// bySetPos, wkst (a DayOfWeek) and valid. A BYDAY entry is ordinal * 256 +
// weekday ("1SU" 263, "-1FR" -251, "MO" 1); byDayEntry/byDayWeekday/
// byDayOrdinal convert. The lists keep what the text says; values outside a
// field's range are ignored by the expansion.
//
// setRRule(text) replaces the rule by the text's (never null). An iCalendar
// text is a ";"-separated list of NAME=value parts, names and values in any
// case; a text whose first part holds no "=" is read as vCalendar ("MP1 1+ MO
// #0"). Numbers read like atoi (a malformed one counts as 0; huge ones stop
// at the int range); BYDAY items whose day is unknown, or whose ordinal lies
// outside -53..53, are dropped; an unknown WKST keeps Monday. The rule is
// valid when it has a frequency and BYSETPOS comes with another BY list.
// getRRule and getSimpleRRule write the two forms (empty for an invalid
// rule; getSimpleRRule also for the frequencies vCalendar lacks); what they
// write reads back to the same text.
//
// Expansion (RRuleIterator.cpp): begin(start, includeStart) walks the
// occurrences at or after start in ascending order, with no moment twice;
// includeStart counts the start as the first occurrence even when the rule
// does not produce it. The iterator steps one period (interval units of the
// frequency) at a time and narrows or multiplies the candidates by each BY
// list; the rule must outlive it and stay unchanged meanwhile. The search for
// the next occurrence gives up after 8 years without one, at the end of the
// year 9999, after kMaxPasses periods in one step, and for an interval
// outside 1..1024; a period holds at most kMaxPeriodSize occurrences.
// getUntil is the rule's UNTIL or its n-th occurrence (n = COUNT or
// maxCount), getCount the number of occurrences up to UNTIL or limit; both
// walk at most kMaxWalk occurrences and give null or -1 beyond.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "calendar/CalendarFields.h"
#include "calendar/KDateTime.h"

namespace lumvo::mail {

class RRule {
public:
    // Periods searched for one step of an iterator: a rule that limits a fine
    // frequency to rare days (every minute of 29 February) ends instead of
    // stepping through years of empty periods.
    static constexpr int kMaxPasses = 100000;
    // Occurrences of one period: a year holds fewer than 9,000 hours.
    static constexpr std::size_t kMaxPeriodSize = 10000;
    // Occurrences getUntil and getCount walk through before they give up.
    static constexpr int kMaxWalk = 100000;

    class iterator {
    public:
        iterator();
        iterator(const RRule* rule, const KDateTime& start, bool includeStart);

        iterator& operator++();
        iterator operator++(int);
        iterator& operator+=(int n);
        const KDateTime& operator*() const;
        const KDateTime* operator->() const { return &**this; }
        bool operator==(const iterator& other) const;
        bool operator!=(const iterator& other) const { return !(*this == other); }

        // The field a BY level is expanded over, or -1 when it limits.
        int emptyRange(CalendarTypes level) const;

    private:
        friend class RRule;
        bool ended() const { return occurrences.empty() && delivered > 0; }
        void finish();
        void computeNextPeriod();
        bool pass(KDateTime& cursor);
        void moveCursor(KDateTime& cursor) const;
        int periodValue(const KDateTime& value) const;
        int periodWeek(const KDateTime& value) const;
        bool applyLevel(CalendarTypes level, std::vector<KDateTime>& candidates);
        void limit(CalendarTypes level, const std::vector<KDateTime>& candidates);
        void expandWeekdays(CalendarTypes range, const std::vector<KDateTime>& candidates);
        void expandThrough(CalendarTypes level, CalendarTypes range,
                           const std::vector<KDateTime>& candidates);
        void setField(CalendarTypes level, const std::vector<KDateTime>& candidates);
        bool add(const KDateTime& value);
        KDateTime::DayOfWeek weekStart() const;

        const RRule* rule;
        std::vector<KDateTime> occurrences;
        int index;
        int delivered;
        int dstShift;
        int monthDay;
        // The BY values the expansion uses: in range, each once.
        std::array<std::vector<int>, kCalendarTypeCount> values;
    };

    RRule();

    void clear();
    void setRRule(const char* text);
    std::string getRRule() const;
    std::string getSimpleRRule() const;
    char* setByVal(char* text, CalendarTypes type);

    iterator begin(const KDateTime& start, bool includeStart) const;
    iterator end() const;
    KDateTime getUntil(const KDateTime& start, bool includeStart, int maxCount) const;
    int getCount(const KDateTime& start, bool includeStart, KDateTime limit) const;

    static int byDayEntry(int weekday, int ordinal) { return ordinal * 256 + weekday; }
    static int byDayWeekday(int entry) { return ((entry % 256) + 256) % 256; }
    static int byDayOrdinal(int entry) { return (entry - byDayWeekday(entry)) / 256; }

    int freq;
    int interval;
    KDateTime until;
    KDateTime xUntil;
    int count;
    std::array<std::vector<int>, kCalendarTypeCount> byLists;
    std::vector<int> bySetPos;
    int wkst;
    bool valid;

private:
    void readVCalendar(char* rule);
};

// "MO" 1 .. "SU" 7 in any case; anything else, and null, 0.
int fromDayName(const char* name);

// Keeps the elements at the 1-based positions (negative ones count from the
// end); positions outside the set and 0 select nothing; order is kept.
void applyBySetPos(std::vector<KDateTime>& set, const std::vector<int>& positions);

}  // namespace lumvo::mail

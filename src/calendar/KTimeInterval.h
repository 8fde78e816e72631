// A pair of date-times, and lists of them.
//
// Intervals order by the moment of their start alone. intersect narrows this
// interval to its overlap with another (a start equal to the end is an
// overlap) and returns true; without one both ends become null and it
// returns false. On ties the other's start and this interval's own end are
// kept.
//
// list += interval appends a copy; a + b merges two lists in start order,
// sorting both arguments in place first; an interval with the same start and
// end in both lists occurs once, and of intervals that only share a start
// b's come first.
#pragma once

#include <list>

#include "calendar/KDateTime.h"

namespace lumvo::mail {

class KTimeInterval {
public:
    KTimeInterval() = default;
    KTimeInterval(const KDateTime& start_, const KDateTime& end_) : start(start_), end(end_) {}

    bool operator<(const KTimeInterval& other) const { return start < other.start; }
    bool intersect(const KTimeInterval& other);

    KDateTime start;
    KDateTime end;
};

std::list<KTimeInterval>& operator+=(std::list<KTimeInterval>& list, const KTimeInterval& interval);
std::list<KTimeInterval> operator+(std::list<KTimeInterval>& a, std::list<KTimeInterval>& b);

}  // namespace lumvo::mail

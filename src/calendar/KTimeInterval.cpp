/*
 * Narrows an interval to its overlap with another, and collects intervals in lists that are merged
 * by their start.
 */
#include "calendar/KTimeInterval.h"

namespace lumvo::mail {

bool KTimeInterval::intersect(const KTimeInterval& other) {
    const KDateTime& newStart = start > other.start ? start : other.start;
    const KDateTime& newEnd = other.end < end ? other.end : end;
    if (newEnd < newStart) {
        start = KDateTime::null;
        end = KDateTime::null;
        return false;
    }
    // newStart and newEnd may refer to this interval's own members, so both are copied before
    // either is assigned.
    KDateTime keptStart = newStart;
    KDateTime keptEnd = newEnd;
    start = keptStart;
    end = keptEnd;
    return true;
}

std::list<KTimeInterval>& operator+=(std::list<KTimeInterval>& list,
                                     const KTimeInterval& interval) {
    list.push_back(interval);
    return list;
}

std::list<KTimeInterval> operator+(std::list<KTimeInterval>& a, std::list<KTimeInterval>& b) {
    a.sort();
    b.sort();
    std::list<KTimeInterval> merged;
    auto x = a.begin();
    auto y = b.begin();
    while (x != a.end() && y != b.end()) {
        // Only b's entry is skipped; a's stays in place to be compared with b's next one and is
        // appended later.
        if (x->start == y->start && x->end == y->end) {
            ++y;
        } else if (x->start >= y->start) {
            merged.push_back(*y++);
        } else {
            merged.push_back(*x++);
        }
    }
    merged.insert(merged.end(), x, a.end());
    merged.insert(merged.end(), y, b.end());
    return merged;
}

}  // namespace lumvo::mail

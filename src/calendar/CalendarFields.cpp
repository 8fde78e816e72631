/*
 * Converts calendar fields to time units and walks between coarser and finer fields. Both shift
 * operators go through step, which applies coarser or finer one field at a time and swaps them for
 * a negative count.
 */
#include "calendar/CalendarFields.h"

namespace lumvo::mail {

namespace {

// Every chain reaches year or second within five steps; more steps change
// nothing, so a huge count needs no huge loop.
constexpr int kLongestChain = 8;

CalendarTypes coarser(CalendarTypes t) {
    switch (t) {
        case CtSecond:
            return CtMinute;
        case CtMinute:
            return CtHour;
        case CtHour:
            return CtDayOfMonth;
        case CtDayOfMonth:
            return CtMonth;
        case CtWeekday:
            return CtWeekNumber;
        default:
            return CtYear;
    }
}

// Not an exact inverse of coarser: a weekday goes down to the hour, but the hour goes up to the
// day of the month. The default keeps seconds at seconds and treats values below CtYear like the
// year.
CalendarTypes finer(CalendarTypes t) {
    switch (t) {
        case CtYear:
            return CtMonth;
        case CtMonth:
            return CtDayOfMonth;
        case CtWeekNumber:
            return CtWeekday;
        case CtDayOfYear:
        case CtDayOfMonth:
        case CtWeekday:
            return CtHour;
        case CtHour:
            return CtMinute;
        default:
            return t < CtYear ? CtMonth : CtSecond;
    }
}

CalendarTypes step(CalendarTypes t, long long n, CalendarTypes (*one)(CalendarTypes),
                   CalendarTypes (*back)(CalendarTypes)) {
    if (n < 0) {
        one = back;
        // n is a long long, so even the lowest int can be negated without overflow. For example,
        // CtHour << -2 becomes two finer steps and gives CtSecond.
        n = -n;
    }
    if (n > kLongestChain) n = kLongestChain;
    for (long long i = 0; i < n; ++i) t = one(t);
    return t;
}

}  // namespace

TimeMeasures getTimeMeasure(CalendarTypes type) {
    switch (type) {
        case CtMonth:
            return TmMonth;
        case CtWeekNumber:
            return TmWeek;
        case CtDayOfYear:
        case CtDayOfMonth:
        case CtWeekday:
            return TmDay;
        case CtHour:
            return TmHour;
        case CtMinute:
            return TmMinute;
        case CtSecond:
            return TmSecond;
        default:
            return TmYear;
    }
}

CalendarTypes operator<<(CalendarTypes type, int steps) {
    return step(type, steps, coarser, finer);
}

CalendarTypes operator>>(CalendarTypes type, int steps) {
    return step(type, steps, finer, coarser);
}

}  // namespace lumvo::mail

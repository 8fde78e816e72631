// Calendar fields and time units, and the steps between them.
//
// CalendarTypes numbers the fields of a date-time (they index a recurrence
// rule's BY lists); TimeMeasures numbers the units (they are also a rule's
// frequencies). getTimeMeasure gives the unit one field counts in (the three
// day fields all count in days; anything unknown counts as years).
//
// t << n steps n times to the coarser field, t >> n n times to the finer one;
// a negative n steps the other way. The chains are second > minute > hour >
// day of the month > month > year, weekday > week number > year and day of
// the year > year; the year is its own coarser field and the second its own
// finer field, so long chains saturate there.
#pragma once

namespace lumvo::mail {

enum CalendarTypes {
    CtYear = 0,
    CtMonth = 1,
    CtWeekNumber = 2,
    CtDayOfYear = 3,
    CtDayOfMonth = 4,
    CtWeekday = 5,
    CtHour = 6,
    CtMinute = 7,
    CtSecond = 8,
};
constexpr int kCalendarTypeCount = 9;

enum TimeMeasures {
    TmYear = 0,
    TmMonth = 1,
    TmWeek = 2,
    TmDay = 3,
    TmHour = 4,
    TmMinute = 5,
    TmSecond = 6,
};

TimeMeasures getTimeMeasure(CalendarTypes type);

CalendarTypes operator<<(CalendarTypes type, int steps);
CalendarTypes operator>>(CalendarTypes type, int steps);

}  // namespace lumvo::mail

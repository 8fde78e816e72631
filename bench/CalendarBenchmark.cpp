// Speed of the calendar's hot paths: zone offsets answered by the cache and
// by the transition search, wall-clock placement in a zone, recurrence
// expansion, and the slowest step an iterator may take (a rule that finds
// nothing until its pass limit). Prints one line per case.
//
// Usage: bench_calendar
#include <chrono>
#include <cstdio>
#include <functional>

#include "CalendarTestSupport.h"
#include "calendar/RRule.h"

using namespace lumvo::mail;

namespace {

void run(const char* name, long count, const char* unit, const std::function<void(long)>& body) {
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) body(i);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-48s %12.0f %s/s  (%.3f s)\n", name, count / seconds, unit, seconds);
}

}  // namespace

int main() {
    auto twoParts = calendartest::berlin();
    auto threeParts = calendartest::zone(
        "three", {calendartest::part(TZPropStandard, "19700101T000000", "+0100", "+0100"),
                  twoParts->getTZProps()[0], twoParts->getTZProps()[1]});
    const long long year2024 = 1704067200;
    volatile long long sink = 0;

    run("offset, two parts (cache)", 1000000, "lookups", [&](long i) {
        KDateTime t = KDateTime::from64(year2024 + i * 31).overwriteTimeZone(twoParts);
        sink = sink + t.gmtOffset().toSecondCount64();
    });
    run("offset, three parts (transition search)", 20000, "lookups", [&](long i) {
        KDateTime t = KDateTime::from64(year2024 + i * 1553).overwriteTimeZone(threeParts);
        sink = sink + t.gmtOffset().toSecondCount64();
    });
    run("setItem(hour) in a two-part zone", 200000, "calls", [&](long i) {
        KDateTime t = KDateTime::from64(year2024 + i * 3600).overwriteTimeZone(twoParts);
        t.setItem(CtHour, static_cast<int>(i % 24), KDateTime::Monday);
        sink = sink + t.get64();
    });
    RRule workdays;
    workdays.setRRule("FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1");
    RRule::iterator lastWorkday = workdays.begin(KDateTime::from64(year2024), false);
    run("MONTHLY;BYDAY=MO..FR;BYSETPOS=-1, UTC", 20000, "occurrences", [&](long) {
        sink = sink + lastWorkday->get64();
        ++lastWorkday;
    });
    RRule daily;
    daily.setRRule("FREQ=DAILY");
    RRule::iterator day =
        daily.begin(KDateTime::from64(year2024).overwriteTimeZone(twoParts), false);
    run("DAILY in a two-part zone", 100000, "occurrences", [&](long) {
        sink = sink + day->get64();
        ++day;
    });
    RRule never;
    never.setRRule("FREQ=SECONDLY;BYMONTH=2");
    run("SECONDLY;BYMONTH=2 from March (pass limit)", 5, "steps", [&](long) {
        sink = sink + never.begin(KDateTime::from64(year2024 + 60 * 86400), false)->get64();
    });
    return sink == 42 ? 1 : 0;
}

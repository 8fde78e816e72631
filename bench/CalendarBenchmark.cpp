// Speed of the calendar's hot paths: zone offsets answered by the cache and
// by the transition search, wall-clock placement in a zone, recurrence
// expansion, the slowest step an iterator may take (a rule that finds
// nothing until its pass limit), the search for the machine's zone, zone
// lookups, VTIMEZONE reading, and the content-line tree over an object of
// very many properties. Prints one line per case.
//
// Usage: bench_calendar
#include <chrono>
#include <cstdio>
#include <functional>

#include "CalendarTestSupport.h"
#include "calendar/RRule.h"
#include "calendar/TimeZoneKeeper.h"

using namespace lumvo::mail;
using lumvo::testsupport::berlin;
using lumvo::testsupport::loadIconvOnce;
using lumvo::testsupport::part;
using lumvo::testsupport::readTree;
using lumvo::testsupport::writeTree;
using lumvo::testsupport::zone;

namespace {

// Calls body with the indexes 0 to count - 1 and divides count by the elapsed time for the printed
// rate. A case that handles all its items in one go passes their number as count and works at
// index 0; the empty calls that follow cost little beside it.
void run(const char* name, long count, const char* unit, const std::function<void(long)>& body) {
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) body(i);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-48s %12.0f %s/s  (%.3f s)\n", name, count / seconds, unit, seconds);
}

}  // namespace

int main() {
    auto twoParts = berlin();
    // Berlin's two parts behind a third that starts in 1970 and has +0100 for both offsets. The
    // indexes 0 and 1 need berlin() to supply at least two parts.
    auto threeParts = zone("three", {part(TZPropStandard, "19700101T000000", "+0100", "+0100"),
                                     twoParts->getTZProps()[0], twoParts->getTZProps()[1]});
    // 2024-01-01T00:00:00Z in Unix seconds.
    const long long year2024 = 1704067200;
    // Volatile, so the compiler must carry out each store and cannot drop the measured calls as
    // having no effect.
    volatile long long sink = 0;

    // Steps of 31 s take the million lookups through about 359 days, nearly the whole of 2024,
    // rather than asking for one instant again and again.
    run("offset, two parts (cache)", 1000000, "lookups", [&](long i) {
        KDateTime t = KDateTime::from64(year2024 + i * 31).overwriteTimeZone(twoParts);
        sink = sink + t.gmtOffset().toSecondCount64();
    });
    // The wider step of 1553 s spreads 20,000 lookups over about the same 359 days as the case
    // above.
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
    // The iterator lives outside the body, so each call goes on from the last one's position. The
    // rule has no COUNT or UNTIL; 20,000 monthly occurrences lead from January 2024 to about the
    // year 3690.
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
    // Day 60 after 1 January of a leap year is 1 March, so the next February is 337 days off, or
    // 29,116,800 candidate seconds. Each step makes a new iterator and so pays for the whole
    // search again.
    run("SECONDLY;BYMONTH=2 from March (pass limit)", 5, "steps", [&](long) {
        sink = sink + never.begin(KDateTime::from64(year2024 + 60 * 86400), false)->get64();
    });

    loadIconvOnce();
    // A single call, since a second one in this process would no longer be a first search.
    run("first search for the machine's zone", 1, "searches",
        [&](long) { sink = sink + KTimeZone::getLocalMachineZone().getTZProps().size(); });
    // The keeper is built and destroyed within the body, so both are timed.
    run("a keeper's copies of the tables", 200, "keepers", [&](long) {
        TimeZoneKeeper keeper;
        sink = sink + keeper.getUnixZones().size();
    });
    run("fromTZID, display name with a prefix", 20000, "lookups", [&](long) {
        sink = sink +
               KTimeZone::fromTZID("(GMT-05:00) Eastern Time (US & Canada)").getTZProps().size();
    });
    run("fromTZID, Unix TZID with a prefix", 20000, "lookups", [&](long) {
        sink =
            sink + KTimeZone::fromTZID("/mozilla.org/20070129_1/Europe/Berlin").getTZProps().size();
    });
    const std::string vtimezone = KTimeZone::fromTZID("Europe/Berlin").toString();
    run("KTimeZone::fromString of a two-part VTIMEZONE", 20000, "zones",
        [&](long) { sink = sink + KTimeZone::fromString(vtimezone).getTZProps().size(); });
    const long properties = 100000;
    std::string card = "BEGIN:VCARD\r\n";
    for (long i = 0; i < properties; ++i) card += "X-P" + std::to_string(i) + ":value\r\n";
    card += "END:VCARD\r\n";
    vcNode tree;
    // The whole card is read at index 0. The tree stays alive for the write case below, which must
    // therefore come second.
    run("read 100,000 distinct properties", properties, "properties", [&](long i) {
        if (i == 0) tree = readTree(card);
    });
    run("write 100,000 distinct properties", properties, "properties", [&](long i) {
        if (i == 0) sink = sink + writeTree(tree).size();
    });
    return sink == 42 ? 1 : 0;
}

// The display zone found for the machine's own zone. The build runs this
// file in UTC and once under each POSIX TZ text of CMakeLists.txt, each in
// a process of its own (the search runs once per process); POSIX texts need
// no zone files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "calendar/KTimeZone.h"
#include "calendar/TZLocation.h"

#ifndef MACHINE_ZONE_SUITE
#define MACHINE_ZONE_SUITE MachineZone_utc
#endif

using namespace lumvo::mail;

namespace {

struct Expected {
    const char* tz;
    const char* zone;
    std::size_t parts;
};

// UTC0: no row with daylight time passes, and the first row at +0000
// without it is Danmarkshavn's.
const Expected kExpected[] = {
    {"UTC0", "Greenland (Danmarkshavn)", 1},
    {"CET-1CEST,M3.5.0,M10.5.0/3",
     "Amsterdam, Belgrade, Berlin, Brussels, Budapest, Madrid, Paris, Prague, Stockholm", 2},
    // "Baghdad" comes first but keeps daylight time in the table.
    {"<+03>-3", "Kuwait, Riyadh", 1},
    {"EST5EDT,M3.2.0,M11.1.0", "Eastern Time (US & Canada)", 2},
    {"<+0545>-5:45", "Kathmandu", 1},
    {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Canberra, Melbourne, Sydney", 2},
    // No display row has this offset.
    {"<+0017>-0:17", "", 0},
};

const Expected& expected() {
    const char* tz = std::getenv("TZ");
    for (const Expected& e : kExpected) {
        if (tz != nullptr && std::string(tz) == e.tz) return e;
    }
    ADD_FAILURE() << "no expectation for TZ=" << (tz ? tz : "(unset)");
    return kExpected[0];
}

TEST(MACHINE_ZONE_SUITE, FindsTheDisplayZone) {
    const Expected& want = expected();
    KTimeZone zone = KTimeZone::getLocalMachineZone();
    EXPECT_EQ(want.zone, zone.getTZId());
    EXPECT_EQ(want.parts, zone.getTZProps().size());
    EXPECT_EQ(*want.zone != '\0', zone.isValid());
    KTimeZone again = KTimeZone::getLocalMachineZone();
    EXPECT_EQ(zone.getTZId(), again.getTZId());
    EXPECT_EQ(zone.getMD5Hash(), again.getMD5Hash());
    EXPECT_EQ(want.zone, KTimeZone::fromTZID("server").getTZId());
}

// Threads racing on the first call wait for its one answer.
TEST(MACHINE_ZONE_SUITE, RacingFirstCallsAgree) {
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = KTimeZone::getLocalMachineZone().getTZId() + "|" +
                      std::to_string(getTZLocations()->size());
        });
    }
    for (auto& t : threads) t.join();
    for (const std::string& s : seen) EXPECT_EQ(std::string(expected().zone) + "|86", s);
}

TEST(MACHINE_ZONE_SUITE, CandidatesFollowTheDisplayTable) {
    const std::vector<TZLocation>* locations = getTZLocations();
    ASSERT_EQ(86u, locations->size());
    EXPECT_EQ(locations, getTZLocations());
    const TZLocation& baker = locations->front();
    EXPECT_EQ("Baker Is., Howland Is.", baker.name);
    EXPECT_EQ(-43200, baker.fixedOffset.toSecondCount64());
    EXPECT_TRUE(baker.standard.valid);
    EXPECT_FALSE(baker.daylight.valid);
    EXPECT_EQ(TZPropDaylight, baker.daylight.kind);
    const TZLocation& alaska = (*locations)[4];
    EXPECT_TRUE(alaska.fixedOffset.isNull());
    EXPECT_EQ(-32400, alaska.standard.tzOffsetTo.toSecondCount64());  // AKST
    EXPECT_EQ(-28800, alaska.daylight.tzOffsetTo.toSecondCount64());  // AKDT
    EXPECT_EQ((std::vector<int>{14}), alaska.cdoIds);
    auto zone = alaska.mkTimeZone();
    EXPECT_EQ("Alaska", zone->getTZId());
    EXPECT_EQ(2u, zone->getTZProps().size());
    TZLocation invalid;
    EXPECT_FALSE(invalid.mkTimeZone()->isValid());
}

}  // namespace

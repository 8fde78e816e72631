/*
 * Checks time zones held as lists of standard and daylight parts, together with the offset texts
 * those parts use. It converts offsets both ways, looks up the standard and daylight part of full,
 * partial and empty zones, and then follows the MD5 hash that identifies a zone by its rules. A
 * zone built part by part has no stored hash until computeMD5Hash runs, and clearing parts drops
 * it again. One test compares digests with Python's hashlib.
 */
#include "calendar/KTimeZone.h"

#include <gtest/gtest.h>

#include "CalendarTestSupport.h"

using namespace lumvo::mail;
using lumvo::testsupport::berlin;
using lumvo::testsupport::newYork;
using lumvo::testsupport::part;
using lumvo::testsupport::python;
using lumvo::testsupport::zone;

namespace {

TEST(KTimeZone, OffsetTexts) {
    struct Written {
        KTimeSpan offset;
        const char* text;
    } const written[] = {
        {KTimeSpan(0, 5, 30, 0, false), "+0530"},
        {KTimeSpan(0, 8, 0, 0, true), "-0800"},
        {KTimeSpan(0, 1, 30, 15, false), "+013015"},
        {KTimeSpan(0, 0, 0, 0, false), "+0000"},
        {KTimeSpan::null, "+0000"},
        {KTimeSpan(0, 0, 19, 32, false), "+001932"},
    };
    for (const auto& w : written) {
        // The free function and the static member have to give the same text; a null offset is
        // written like zero.
        EXPECT_EQ(w.text, offset2String(w.offset));
        EXPECT_EQ(w.text, KTimeZone::offset2String(w.offset));
    }
    struct Read {
        const char* text;
        long long seconds;
    } const read[] = {
        {"+0530", 19800}, {"-0330", -12600}, {"+013015", 5415}, {"", 0},          {"+1", 0},
        {"+01:00", 1},    {"0100", 3600},    {"-000030", -30},  {"+12345678", 0}, {"junk", 0},
    };
    for (const auto& r : read) {
        KTimeSpan span = string2Offset(r.text);
        // Text that cannot be read gives a zero offset, not null, so callers cannot detect bad
        // input from the result. A missing sign means plus: "0100" is 3600.
        EXPECT_FALSE(span.isNull()) << r.text;
        EXPECT_EQ(r.seconds, span.toSecondCount64()) << r.text;
        EXPECT_EQ(r.seconds, KTimeZone::string2Offset(r.text).toSecondCount64()) << r.text;
    }
    KDateTime east(1, 1, 2007, 12, 0, 0, KTimeSpan(0, 5, 45, 0, false));
    EXPECT_EQ(20700, KTimeZone::getTZOffset(east).toSecondCount64());
    EXPECT_EQ("+0545", KTimeZone::getTZOffsetString(east));
}

TEST(KTimeZone, ModelAndParts) {
    KTimeZone empty;
    EXPECT_FALSE(empty.isValid());
    // Even an empty zone returns a part, so callers must look at valid before they use its fields.
    EXPECT_FALSE(empty.getStdProp().valid);
    EXPECT_EQ(TZPropStandard, empty.getStdProp().kind);
    EXPECT_EQ("+0000", empty.getStdOffsetString());

    KTimeZone daylightOnly;
    daylightOnly.setTZId("only daylight");
    daylightOnly.addTZProp(part(TZPropDaylight, "20070311T020000", "-0500", "-0400",
                                "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU"));
    EXPECT_TRUE(daylightOnly.isValid());
    TZProp standard = daylightOnly.getStdProp();
    EXPECT_FALSE(standard.valid);
    EXPECT_EQ(TZPropDaylight, standard.kind);  // the last part's fields
    // With no standard part, the offset comes from the daylight part: the first of its two
    // offsets, -0500, which applies before the change.
    EXPECT_EQ("-0500", daylightOnly.getStdOffsetString());
    EXPECT_TRUE(daylightOnly.getDstProp().valid);

    auto york = newYork();
    EXPECT_EQ("-0500", york->getStdOffsetString());
    EXPECT_EQ(-14400, york->getDstProp().tzOffsetTo.toSecondCount64());
    TZProp invalid = part(TZPropStandard, "20000101T000000", "+0100", "+0100");
    // The invalid part stands first, so the lookup gives +0200 only if it passes over parts that
    // are not valid.
    invalid.valid = false;
    KTimeZone skipping;
    skipping.setTZId("x");
    skipping.addTZProps({invalid, part(TZPropStandard, "20000101T000000", "+0200", "+0200")});
    EXPECT_EQ("+0200", skipping.getStdOffsetString());
}

TEST(KTimeZone, HashFollowsTheRules) {
    KTimeZone zone = *berlin();
    ASSERT_FALSE(zone.getMD5Hash().empty());  // a copy carries its hash
    std::string hash = zone.getMD5Hash();
    // Id, URL, modification time and CDO ids are no part of the rules, so changing them must leave
    // the stored hash as it is.
    zone.setTZId("another name");
    zone.setTZUrl("http://example.org/tz");
    zone.setLastMod(KDateTime(1, 1, 2007));
    zone.setCdoTimeZoneIds({3, 4});
    EXPECT_EQ(hash, zone.getMD5Hash());
    EXPECT_EQ((std::vector<int>{3, 4}), zone.getCdoTimeZoneIds());
    EXPECT_EQ("another name", zone.getTZId());
    EXPECT_EQ("http://example.org/tz", zone.getTZUrl());
    EXPECT_EQ(KDateTime(1, 1, 2007).get64(), zone.getLastMod().get64());

    // One flag alone leaves both parts of this zone in place but still drops the hash; recomputing
    // gives the same value. It takes both bits, 3, to empty the list.
    for (unsigned flags : {1u, 2u}) {
        KTimeZone copy = zone;
        copy.clearTZProps(flags);
        EXPECT_EQ(2u, copy.getTZProps().size());
        EXPECT_TRUE(copy.getMD5Hash().empty());
        copy.computeMD5Hash();
        EXPECT_EQ(hash, copy.getMD5Hash());
    }
    KTimeZone cleared = zone;
    cleared.clearTZProps(3);
    EXPECT_TRUE(cleared.getTZProps().empty());
    EXPECT_FALSE(cleared.isValid());

    KTimeZone swapped;
    swapped.setTZId("swapped");
    // The parts go in reversed. The hash still matches because the strings are sorted before they
    // are digested.
    swapped.addTZProp(zone.getTZProps()[1]);
    EXPECT_TRUE(swapped.getMD5Hash().empty());
    swapped.addTZProp(zone.getTZProps()[0]);
    swapped.computeMD5Hash();
    EXPECT_EQ(hash, swapped.getMD5Hash());
    EXPECT_EQ(hash, swapped.rulesHash());
    swapped.clearMD5Hash();
    EXPECT_TRUE(swapped.getMD5Hash().empty());

    KTimeZone assigned;
    assigned = swapped;
    EXPECT_EQ(hash, assigned.getMD5Hash());
    EXPECT_NE(hash, newYork()->getMD5Hash());
}

// The digest of the sorted strings, as Python's hashlib computes it.
TEST(KTimeZone, HashMatchesPython) {
    // A part adds three strings, its start, one offset and its rule, each prefixed with its kind.
    // The first six strings are Berlin's two parts; the last three show that a part without a rule
    // still adds a bare "STD:".
    auto expected = python(R"(
import hashlib
parts = ['STD:19961027T030000', 'STD:+0100', 'STD:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU',
         'DST:19810329T020000', 'DST:+0200', 'DST:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU',
         'STD:19700101T000000', 'STD:+001932', 'STD:']
print(hashlib.md5(''.join(sorted(parts[:6])).encode()).hexdigest())
print(hashlib.md5(''.join(sorted(parts[6:])).encode()).hexdigest())
)");
    ASSERT_EQ(2u, expected.size());
    EXPECT_EQ(expected[0], berlin()->getMD5Hash());
    EXPECT_EQ(
        expected[1],
        zone("odd", {part(TZPropStandard, "19700101T000000", "+001932", "+001932")})->getMD5Hash());
    // With no parts the hash is an empty string, not the MD5 of empty input.
    EXPECT_EQ("", KTimeZone().rulesHash());
}

}  // namespace

// Zones from the built-in tables by name, Unix TZID, seconds and CDO
// number, offsets in the tables' loose forms, and the Unix TZID of a zone.
// The process runs in UTC, whose display zone is "Greenland (Danmarkshavn)".
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <climits>

#include "CalendarTestSupport.h"
#include "calendar/KTimeZone.h"
#include "calendar/TimeZoneKeeper.h"
#include "core/Exception.h"

using namespace lumvo::mail;
using lumvo::testsupport::part;
using lumvo::testsupport::python;
using lumvo::testsupport::zone;

namespace {

// The name of the display row that several tests expect, whether it is reached by an offset of
// 3600 seconds or by a CDO number.
const char* const kBerlinRow =
    "Amsterdam, Belgrade, Berlin, Brussels, Budapest, Madrid, Paris, Prague, Stockholm";

// One or two digits are hours, four are hours and minutes, and from five on the last four are
// minutes and seconds. At most seven digits count, so "12345678" is read as 123 h 45 min 67 s,
// with no range check on the groups. Without a sign the offset is positive. Known abbreviations
// match in any case, but only whole: "CES" is null. LLONG_MIN marks null because 0 is a real
// offset, that of UTC.
TEST(ZoneLookup, OffsetFromString) {
    struct Case {
        const char* text;
        long long seconds;  // LLONG_MIN: null
    } const cases[] = {
        {"+5", 5 * 3600},    {"+05:30", 19800},
        {"-0330", -12600},   {"0545", 20700},
        {"+013015", 5415},   {"12345678", 123 * 3600 + 45 * 60 + 67},
        {"CEST", 7200},      {"cest", 7200},
        {"EST5EDT", -18000}, {"ChST", 36000},
        {"NST", -12600},     {"UTC", 0},
        {"CES", LLONG_MIN},  {"+A", LLONG_MIN},
        {"-", LLONG_MIN},    {"", LLONG_MIN},
        {"XYZ", LLONG_MIN},  {"+99999999999999999999", 999 * 3600 + 99 * 60 + 99},
    };
    for (const auto& c : cases) {
        KTimeSpan span = offsetFromString(c.text);
        if (c.seconds == LLONG_MIN) {
            EXPECT_TRUE(span.isNull()) << c.text;
        } else {
            EXPECT_EQ(c.seconds, span.toSecondCount64()) << c.text;
        }
    }
}

// A kind other than TZPropStandard selects the daylight part.
std::string ruleOf(const KTimeZone& zone, int kind) {
    return (kind == TZPropStandard ? zone.getStdProp() : zone.getDstProp()).rrule.getRRule();
}

// A "(GMT-05:00)" in front and the letter case don't matter; the zone takes the row's own spelling
// as its TZID. The offsets of the two parts mirror each other: standard time goes from -14400 to
// -18000, daylight time back again.
TEST(ZoneLookup, ByDisplayName) {
    for (const char* tzid : {"Eastern Time (US & Canada)", "(GMT-05:00) Eastern Time (US & Canada)",
                             "eastern time (us & canada)"}) {
        SCOPED_TRACE(tzid);
        KTimeZone zone = KTimeZone::fromTZID(tzid);
        ASSERT_TRUE(zone.isValid());
        EXPECT_EQ("Eastern Time (US & Canada)", zone.getTZId());
        ASSERT_EQ(2u, zone.getTZProps().size());
        TZProp standard = zone.getStdProp();
        TZProp daylight = zone.getDstProp();
        EXPECT_EQ(-18000, standard.tzOffsetTo.toSecondCount64());
        EXPECT_EQ(-14400, standard.tzOffsetFrom.toSecondCount64());
        EXPECT_EQ("FREQ=YEARLY;BYMONTH=11;BYDAY=1SU", ruleOf(zone, TZPropStandard));
        EXPECT_EQ(-14400, daylight.tzOffsetTo.toSecondCount64());
        EXPECT_EQ(-18000, daylight.tzOffsetFrom.toSecondCount64());
        EXPECT_EQ("FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", ruleOf(zone, TZPropDaylight));
        EXPECT_EQ("20071104T020000", standard.dtStart.toIsoString(12));
        EXPECT_EQ((std::vector<int>{10}), zone.getCdoTimeZoneIds());
        // An MD5 digest in hexadecimal is 32 characters long, so this shows that the hash was
        // filled.
        EXPECT_EQ(32u, zone.getMD5Hash().size());
    }
    // The longest row name wins; only whole names count.
    EXPECT_EQ("Greenland (Pituffik)", KTimeZone::fromTZID("Greenland (Pituffik)").getTZId());
    // A row name may stand anywhere in the text, as long as it is a whole word there. With
    // "Greenland (Pituffik)" the shorter "Greenland" would fit as well, which is why length
    // decides.
    EXPECT_EQ("Greenland", KTimeZone::fromTZID("x Greenland y").getTZId());
    KTimeZone abbreviated = KTimeZone::fromTZID("Midway Island, Samoa");
    EXPECT_EQ(-39600, abbreviated.getStdProp().tzOffsetTo.toSecondCount64());  // SST
    EXPECT_EQ(1u, abbreviated.getTZProps().size());
    // A zone without change dates gets moment 1 as its onset, one second into 1970. The hash test
    // below spells the same onset as 19700101T000001.
    EXPECT_EQ(1, abbreviated.getStdProp().dtStart.get64());
}

// A path in front of the name is skipped, whatever it holds, but the name must begin after a slash
// or at the start and run to the end of the text. The zone takes the table's spelling, so
// "asia/kolkata" comes back capitalised. An unknown name gives an invalid zone here, whereas
// fromTZID falls back to UTC.
TEST(ZoneLookup, ByUnixTzid) {
    struct Case {
        const char* tzid;
        const char* zone;  // "" for an invalid zone
    } const cases[] = {
        {"Asia/Kolkata", "Asia/Kolkata"},
        {"asia/kolkata", "Asia/Kolkata"},
        {"/mozilla.org/20070129_1/Europe/Berlin", "Europe/Berlin"},
        {"/softwarestudio.org/Olson_20011030_5/America/New_York", "America/New_York"},
        {"Europe/Budapest", "Europe/Budapest"},
        {"/x/Europe/Budapest", "Europe/Budapest"},
        // Never a row's name inside a word.
        {"GMT Standard Time", ""},
        {"MyEST", ""},
        {"xEurope/Berlin", ""},
        {"Europe/Berlinx", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        KTimeZone zone = KTimeZone::fromUnixTZID(c.tzid);
        EXPECT_EQ(c.zone, zone.getTZId()) << c.tzid;
        EXPECT_EQ(*c.zone != '\0', zone.isValid()) << c.tzid;
    }
    KTimeZone kolkata = KTimeZone::fromTZID("Asia/Kolkata");
    ASSERT_EQ(1u, kolkata.getTZProps().size());
    EXPECT_EQ(19800, kolkata.getStdProp().tzOffsetTo.toSecondCount64());
    EXPECT_EQ(TZPropStandard, kolkata.getTZProps()[0].kind);
    // A Windows name that holds "GMT" is no fixed zone of that name.
    EXPECT_EQ(kUtcZoneName, KTimeZone::fromTZID("GMT Standard Time").getTZId());
    EXPECT_EQ("Europe/Berlin", KTimeZone::fromCdoIdUnixTimeZone(4).getTZId());
    // The Unix zones have CDO numbers of their own: 52 is found here, but fromCdoTimeZoneId throws
    // for the same number.
    EXPECT_EQ("Etc/GMT", KTimeZone::fromCdoIdUnixTimeZone(52).getTZId());
}

// A text that starts with a number is taken as an offset in seconds, with or without a plus sign,
// and words after it are ignored. A number too large to hold ends at UTC like an unknown name. An
// empty text and "server" in any case mean the local zone.
TEST(ZoneLookup, BySecondsAndFallbacks) {
    struct Case {
        const char* tzid;
        const char* zone;
    } const cases[] = {
        {"3600", kBerlinRow},
        {"+3600", kBerlinRow},
        {"-18000", "Bogota, Lima, Quito, Navassa Is."},
        {"-18000 seconds", "Bogota, Lima, Quito, Navassa Is."},
        {"0", "Greenland (Danmarkshavn)"},  // the local zone (UTC) has that offset
        {"12", kUtcZoneName},               // no row at 12 seconds
        {"99999999999999999999999", kUtcZoneName},
        {"-", kUtcZoneName},
        {"no such zone", kUtcZoneName},
        {"server", "Greenland (Danmarkshavn)"},
        {"SERVER", "Greenland (Danmarkshavn)"},
        {"", "Greenland (Danmarkshavn)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.zone, KTimeZone::fromTZID(c.tzid).getTZId()) << c.tzid;
}

// A null zone marks a row that must throw. Negative numbers and unknown ones have separate
// messages, and 0 is a valid number that stands for UTC.
TEST(ZoneLookup, ByCdoNumber) {
    struct Case {
        int id;
        const char* zone;
        const char* error;
    } const cases[] = {
        {0, kUtcZoneName, nullptr},
        {15, "Hawaii", nullptr},
        {4, kBerlinRow, nullptr},
        {77, "Chihuahua, La Paz, Mazatlan", nullptr},
        {-1, nullptr, "Requested CDO time zone id cannot be negative number."},
        {52, nullptr, "Requested CDO time zone id was not found."},
        {78, nullptr, "Requested CDO time zone id was not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        if (c.zone != nullptr) {
            EXPECT_EQ(c.zone, KTimeZone::fromCdoTimeZoneId(c.id).getTZId());
            continue;
        }
        try {
            KTimeZone::fromCdoTimeZoneId(c.id);
            // Reached only when the call above returned normally, so a missing exception does not
            // pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const lumvo::utils::Exception& e) {
            EXPECT_STREQ(c.error, e.what());
        }
    }
}

TEST(ZoneLookup, RowsByIndex) {
    const std::vector<TimeZone>& rows = TimeZoneKeeper::getInstance()->getTimeZones();
    // Any index outside the rows gives an invalid zone, not an out-of-range access. That includes
    // -1, which is what findTimeZoneIndexByTZID returns when nothing matches, so its result can be
    // passed on unchecked.
    for (int index : {-1, 86, 1 << 30}) EXPECT_FALSE(KTimeZone::fillTZ(index, rows).isValid());
    EXPECT_EQ("Baker Is., Howland Is.", KTimeZone::fillTZ(0, rows).getTZId());
    // "Sydney" is only one of the cities in row 70's name, and part of a row name does not count.
    EXPECT_EQ(-1, KTimeZone::findTimeZoneIndexByTZID("Sydney", rows));
    EXPECT_EQ(70, KTimeZone::findTimeZoneIndexByTZID("Canberra, Melbourne, Sydney", rows));
}

TEST(ZoneLookup, UnixTzidOfAZone) {
    EXPECT_EQ("Canada/Eastern", KTimeZone::fromTZID("Eastern Time (US & Canada)").getUnixTZID());
    EXPECT_EQ("Europe/Prague", KTimeZone::fromTZID("Europe/Prague").getUnixTZID());
    // No row lies at 17 minutes, so the search ends at its last resort, Etc/GMT.
    auto odd = zone("odd", {part(TZPropStandard, "19700101T000000", "+0017", "+0017")});
    EXPECT_EQ("Etc/GMT", odd->getUnixTZID());
    // Without daylight time: the first row at the offset without rules whose
    // city is in the name, else the first at the offset without rules.
    auto kolkata =
        zone("My Kolkata office", {part(TZPropStandard, "19700101T000000", "+0530", "+0530")});
    EXPECT_EQ("Asia/Kolkata", kolkata->getUnixTZID());
    auto plain = zone("plain", {part(TZPropStandard, "19700101T000000", "+0530", "+0530")});
    EXPECT_EQ("Asia/Colombo", plain->getUnixTZID());  // the first row at +0530
    // "Hong Kong" matches "Asia/Hong_Kong".
    TimeZone hongKong("Asia/Hong_Kong", "+0800", "", "", "", "", "", 45, -1, -1, -1);
    EXPECT_TRUE(zone("HONG KONG time", {})->unixNameMatch(hongKong));
    EXPECT_FALSE(zone("Hong_Kong", {})->unixNameMatch(hongKong));
    TimeZone bare("UTC", "+0000", "", "", "", "", "", 0, -1, -1, -1);
    EXPECT_TRUE(zone("about utc", {})->unixNameMatch(bare));
}

// The hash of a table zone is the digest of its sorted rule strings.
TEST(ZoneLookup, HashOfATableZone) {
    // Each part gives three strings: onset, target offset and rule, each with STD or DST in front.
    // Sorting them before joining makes the order of the parts irrelevant. A zone without a rule
    // still adds the bare "STD:".
    auto expected = python(R"(
import hashlib
parts = ['STD:20071104T020000', 'STD:-0500', 'STD:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU',
         'DST:20070311T020000', 'DST:-0400', 'DST:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU']
print(hashlib.md5(''.join(sorted(parts)).encode()).hexdigest())
print(hashlib.md5(''.join(sorted(['STD:19700101T000001', 'STD:+0530', 'STD:'])).encode()).hexdigest())
)");
    ASSERT_EQ(2u, expected.size());
    KTimeZone eastern = KTimeZone::fromTZID("Eastern Time (US & Canada)");
    EXPECT_EQ(expected[0], eastern.getMD5Hash());
    // The name is not hashed, so two rows with equal rules share one digest.
    EXPECT_EQ(expected[0], KTimeZone::fromTZID("Indiana (East)").getMD5Hash());
    EXPECT_EQ(expected[1], KTimeZone::fromTZID("Asia/Kolkata").getMD5Hash());
}

// The value remembers the number it was given, next to the zone. The remembered number is returned
// as long as the zone lists it; otherwise the zone's first number is.
TEST(ZoneLookup, CdoNumberOfADateTime) {
    KDateTime value(15, 7, 2008, 12, 0, 0);
    EXPECT_EQ(-1, value.getCdoTimeZoneId());  // no zone
    EXPECT_TRUE(value.setCdoTimeZoneId(4));
    EXPECT_EQ(kBerlinRow, value.getTimeZone()->getTZId());
    EXPECT_EQ(4, value.getCdoTimeZoneId());
    EXPECT_EQ(12, value.getHour());  // the wall-clock time stays
    EXPECT_EQ(7200, value.gmtOffset().toSecondCount64());
    EXPECT_TRUE(value.setCdoTimeZoneId(6));  // the same row lists 3, 4 and 6
    // Without the remembered number this could not be 6: the row behind 4 and 6 is the same, and
    // its zone alone can't tell which was set.
    EXPECT_EQ(6, value.getCdoTimeZoneId());

    KDateTime unknown(15, 7, 2008, 12, 0, 0);
    // A failed call still changes the value: it gets the UTC zone and number 0. A negative number
    // returns false here too, where fromCdoTimeZoneId would throw.
    EXPECT_FALSE(unknown.setCdoTimeZoneId(52));
    EXPECT_EQ(kUtcZoneName, unknown.getTimeZone()->getTZId());
    EXPECT_EQ(0, unknown.getCdoTimeZoneId());
    EXPECT_FALSE(unknown.setCdoTimeZoneId(-7));
    EXPECT_EQ(0, unknown.getCdoTimeZoneId());

    // A zone whose numbers do not hold the remembered one: its first number.
    KDateTime moved(15, 7, 2008, 12, 0, 0);
    moved.setCdoTimeZoneId(15);
    EXPECT_EQ("Hawaii", moved.getTimeZone()->getTZId());
    // The remembered 15 belongs to Hawaii and is not among the new zone's numbers, so 20 is
    // returned below.
    moved.setTimeZone(boost::make_shared<KTimeZone>(KTimeZone::fromTZID("Asia/Tokyo")));
    EXPECT_EQ(20, moved.getCdoTimeZoneId());
    moved.clearTimeZone();
    EXPECT_EQ(-1, moved.getCdoTimeZoneId());
}

}  // namespace

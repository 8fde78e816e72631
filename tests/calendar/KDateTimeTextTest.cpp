/*
 * Checks the text side of KDateTime: reading ISO texts into a range of moments with an optional
 * offset, and writing values as ISO and RFC 1123 text. parseIsoString reports the range and
 * fromIsoString builds a value from the same text, so the reading tests run both and expect them
 * to agree. Fixed tables cover the edges, and Python scripts supply the expected results for
 * generated texts and for RFC 1123 dates.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "CalendarTestSupport.h"
#include "calendar/KDateTime.h"

using namespace lumvo::mail;
using lumvo::testsupport::part;
using lumvo::testsupport::python;
using lumvo::testsupport::utc;
using lumvo::testsupport::zone;

namespace {

const boost::shared_ptr<KTimeZone> kNoZone;
// Marks a row whose text yields no offset. Offsets that are read stay below a day, so LLONG_MIN
// cannot be one of them.
constexpr long long kNoOffset = LLONG_MIN;

TEST(KDateTimeText, ParsePrecisionAndOffsets) {
    // earliest and latest bound the moments that the text allows: 20071104T0200 names a minute, so
    // they are 02:00:00 and 02:00:59. With seconds given, both are equal. An offset is taken only
    // after seconds, so the Z of 20071104T0200Z is passed over. It is subtracted from the fields:
    // 02:00 at -05:30 is 07:30 UTC. A trailing T is enough to make a text no longer date-only.
    struct Case {
        const char* text;
        bool ok;
        long long earliest;
        long long latest;
        bool dateOnly;
        long long offset;  // kNoOffset: none read
    } const cases[] = {
        {"2007", true, utc(2007, 1, 1), utc(2007, 12, 31, 23, 59, 59), false, kNoOffset},
        {"2007-04", true, utc(2007, 4, 1), utc(2007, 4, 30, 23, 59, 59), false, kNoOffset},
        {"2008-02", true, utc(2008, 2, 1), utc(2008, 2, 29, 23, 59, 59), false, kNoOffset},
        {"1900-02", true, utc(1900, 2, 1), utc(1900, 2, 28, 23, 59, 59), false, kNoOffset},
        {"2000-02", true, utc(2000, 2, 1), utc(2000, 2, 29, 23, 59, 59), false, kNoOffset},
        {"20071104", true, utc(2007, 11, 4), utc(2007, 11, 4, 23, 59, 59), true, kNoOffset},
        {"2007-11-04", true, utc(2007, 11, 4), utc(2007, 11, 4, 23, 59, 59), true, kNoOffset},
        {"20071104X", true, utc(2007, 11, 4), utc(2007, 11, 4, 23, 59, 59), true, kNoOffset},
        {"20071104T", true, utc(2007, 11, 4), utc(2007, 11, 4, 23, 59, 59), false, kNoOffset},
        {"20071104T02", true, utc(2007, 11, 4, 2), utc(2007, 11, 4, 2, 59, 59), false, kNoOffset},
        {"20071104T0200", true, utc(2007, 11, 4, 2), utc(2007, 11, 4, 2, 0, 59), false, kNoOffset},
        {"20071104T0200Z", true, utc(2007, 11, 4, 2), utc(2007, 11, 4, 2, 0, 59), false, kNoOffset},
        {"20071104T020000Z", true, utc(2007, 11, 4, 2), utc(2007, 11, 4, 2), false, 0},
        {"20071104T020000 +0100", true, utc(2007, 11, 4, 1), utc(2007, 11, 4, 1), false, 3600},
        {"20071104T020000-05:30", true, utc(2007, 11, 4, 7, 30), utc(2007, 11, 4, 7, 30), false,
         -19800},
        {"20071104T020000+05", true, utc(2007, 11, 3, 21), utc(2007, 11, 3, 21), false, 18000},
        {"2007-11-04T02:00:00.000Z", true, utc(2007, 11, 4, 2), utc(2007, 11, 4, 2), false, 0},
        {"2007-11-04T02:00:00.5+01:00", true, utc(2007, 11, 4, 1), utc(2007, 11, 4, 1), false,
         3600},
        {"20071104T020000+2359", true, utc(2007, 11, 3, 2, 1), utc(2007, 11, 3, 2, 1), false,
         86340},
        // Faults of the field reader: the month must be a month; an offset of
        // a day or more is no offset.
        {"2007-1x-04", false, 0, 0, false, kNoOffset},
        {"2007-13", false, 0, 0, false, kNoOffset},
        {"200700", false, 0, 0, false, kNoOffset},
        {"20071104T020000+2400", false, 0, 0, false, kNoOffset},
        {"20071104T020000-9999", false, 0, 0, false, kNoOffset},
        // Other malformations end the reading at the last complete field.
        {"2007-11-xy", true, utc(2007, 11, 1), utc(2007, 11, 30, 23, 59, 59), false, kNoOffset},
        {"20071104T02:m0", true, utc(2007, 11, 4, 2), utc(2007, 11, 4, 2, 59, 59), false,
         kNoOffset},
        {"20071104T020000+ab", true, utc(2007, 11, 4, 2), utc(2007, 11, 4, 2), false, kNoOffset},
        {"207", false, 0, 0, false, kNoOffset},
        {"20a7", false, 0, 0, false, kNoOffset},
        {"", false, 0, 0, false, kNoOffset},
        {"9999-12-31T23:59:59Z", true, 253402300799LL, 253402300799LL, false, 0},
        {"1899-12-31", true, utc(1899, 12, 31), utc(1899, 12, 31, 23, 59, 59), true, kNoOffset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The outputs start with values that a failed reading must replace too: both bounds are
        // then 0 and dateOnly is false. The offset is looked at only after success, where a text
        // without one must turn the preset span into null.
        std::int64_t earliest = -1;
        std::int64_t latest = -1;
        bool dateOnly = true;
        KTimeSpan offset = KTimeSpan::fromSecondCount(12345);
        EXPECT_EQ(c.ok, KDateTime::parseIsoString(c.text, earliest, latest, dateOnly, &offset));
        EXPECT_EQ(c.earliest, earliest);
        EXPECT_EQ(c.latest, latest);
        EXPECT_EQ(c.dateOnly, dateOnly);
        if (c.ok) {
            if (c.offset == kNoOffset) {
                EXPECT_TRUE(offset.isNull());
            } else {
                EXPECT_EQ(c.offset, offset.toSecondCount64());
            }
        }
        // fromIsoString must return null exactly where parseIsoString fails.
        EXPECT_EQ(c.ok, !KDateTime::fromIsoString(c.text, kNoZone).isNull());
    }
}

// Python's datetime reads every well-formed text the same way.
TEST(KDateTimeText, WellFormedTextsMatchPython) {
    auto cases = python(R"(
import random
from datetime import datetime, timezone, timedelta
random.seed(1104)
offsets = ['Z', '+05', '-05:30', '+0100', '-0800', '+13:45', '+00:00', '-0000']
for i in range(400):
    y = random.choice([1900, 1999, 2000, 2038, 9999, random.randint(1900, 9999)])
    d = datetime(y, 1, 1) + timedelta(seconds=random.randint(0, 365 * 86400 - 1))
    if d.year != y: continue
    o = random.choice(offsets)
    ext = random.random() < 0.5
    text = d.strftime('%Y-%m-%dT%H:%M:%S' if ext else '%Y%m%dT%H%M%S')
    if random.random() < 0.3: text += ' '
    text += o
    aware = datetime.fromisoformat(text.replace(' ', '').replace('Z', '+00:00'))
    print(text.replace(' ', '_'), int(aware.timestamp()), int(aware.utcoffset().total_seconds()))
)");
    ASSERT_GT(cases.size(), 300u);
    for (const std::string& line : cases) {
        std::istringstream in(line);
        std::string text;
        long long seconds, offset;
        in >> text >> seconds >> offset;
        // The script wrote an underscore for the space before an offset, since the stream would
        // have ended the text at a space.
        std::replace(text.begin(), text.end(), '_', ' ');
        SCOPED_TRACE(text);
        std::int64_t earliest, latest;
        bool dateOnly;
        KTimeSpan read;
        ASSERT_TRUE(KDateTime::parseIsoString(text, earliest, latest, dateOnly, &read));
        // These texts carry full seconds, so the range shrinks to one moment.
        EXPECT_EQ(seconds, earliest);
        EXPECT_EQ(seconds, latest);
        EXPECT_EQ(offset, read.toSecondCount64());
        KDateTime value = KDateTime::fromIsoString(text, kNoZone);
        EXPECT_EQ(offset, value.gmtOffset().toSecondCount64());
        // Written back in the extended form, the text reads the same moment.
        KDateTime again =
            KDateTime::fromIsoString(value.toIsoString(KDateTime::IsoExtended), kNoZone);
        EXPECT_EQ(seconds, again.get64());
    }
}

TEST(KDateTimeText, WrittenForms) {
    KDateTime utcValue(4, 11, 2007, 2, 0, 0);
    KDateTime east(4, 11, 2007, 3, 0, 0, KTimeSpan(0, 1, 0, 0, false));  // 02:00Z
    KDateTime west = KDateTime(4, 11, 2007, 2, 0, 0, KTimeSpan(0, 5, 30, 0, true));
    // The text has no offset and no zone is given, so the value is later written without an offset
    // or Z.
    KDateTime local = KDateTime::fromIsoString("20071104T020000", kNoZone);
    KDateTime date(4, 11, 2007);
    using K = KDateTime;
    struct Case {
        const char* name;
        const KDateTime& value;
        // A zero offset is written as Z, and IsoForceOffset turns that into +0000. IsoNoOffset
        // drops the digits of another offset and keeps the local clock, so east gives 030000, but
        // it leaves the Z. Both flags together remove the Z as well. A date is written as a date
        // unless IsoDateAndTime asks for its midnight.
        unsigned flags;
        const char* text;
    } const cases[] = {
        {"utc", utcValue, 0, "20071104T020000Z"},
        {"extended millis east", east, K::IsoExtended | K::IsoMilliseconds,
         "2007-11-04T03:00:00.000+01:00"},
        {"forced zero", utcValue, K::IsoForceOffset, "20071104T020000+0000"},
        {"forced zero extended", utcValue, K::IsoForceOffset | K::IsoExtended,
         "2007-11-04T02:00:00+00:00"},
        {"no digits east", east, K::IsoNoOffset, "20071104T030000"},
        {"no digits zero", utcValue, K::IsoNoOffset, "20071104T020000Z"},
        {"onset form", utcValue, K::IsoForceOffset | K::IsoNoOffset, "20071104T020000"},
        {"west", west, 0, "20071104T020000-0530"},
        {"local", local, 0, "20071104T020000"},
        {"date", date, 0, "20071104"},
        {"date extended", date, K::IsoExtended, "2007-11-04"},
        {"date as date-time", date, K::IsoDateAndTime, "20071104T000000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.value.toIsoString(c.flags)) << c.name;

    // Only the years 1900 to 9999 are written. 253402300799 is the last second of 9999; the next
    // one gives an empty text, as do the last second of 1899, null and infinity.
    struct Edge {
        long long seconds;
        const char* text;
    } const edges[] = {
        {utc(1899, 12, 31, 23, 59, 59), ""},
        {utc(1900, 1, 1), "19000101T000000Z"},
        {253402300799LL, "99991231T235959Z"},
        {253402300800LL, ""},
    };
    for (const auto& e : edges) EXPECT_EQ(e.text, KDateTime::from64(e.seconds).toIsoString(0));
    EXPECT_EQ("", KDateTime::null.toIsoString(0));
    EXPECT_EQ("", KDateTime::infinity().toIsoString(0));
}

TEST(KDateTimeText, ZonedTextsReadTheWrittenTimeInTheZone) {
    auto plusOne = zone("plus one", {part(TZPropStandard, "19700101T000000", "+0100", "+0100")});
    // With a zone given, the written clock reading counts and the Z is passed over: 10:00 in a
    // zone one hour east is 09:00 UTC, the same as without the Z. The value is then written with
    // the zone's offset.
    KDateTime value = KDateTime::fromIsoString("20070101T100000Z", plusOne);
    EXPECT_EQ(utc(2007, 1, 1, 9), value.get64());
    EXPECT_EQ(KDateTime::InTimeZone, value.getZoneKind());
    EXPECT_EQ(utc(2007, 1, 1, 9), KDateTime::fromIsoString("20070101T100000", plusOne).get64());
    EXPECT_EQ("20070101T100000+0100", value.toIsoString(0));
}

// email.utils is the oracle; it pads the day with a zero, the RFC 1123 form
// written here does not.
TEST(KDateTimeText, Rfc1123) {
    // Among these are the epoch, February 29, 2000, the first second of 1900, the last of 9999 and
    // the last of February 29, 2024.
    std::vector<long long> moments = {784111777,      0,         951782400, 1194141600, -2208988800,
                                      253402300799LL, 1709251199};
    // 3651 days leave a remainder of 4 when divided by 7, so the seven steps fall on seven
    // different weekdays; the 37 extra seconds per step vary the time.
    for (int i = 0; i < 7; ++i) moments.push_back(86400LL * 3651 * i + 37 * i);
    std::vector<std::string> args;
    for (long long t : moments) args.push_back(std::to_string(t));
    // The moments go in as arguments and come back one line each in the same order, so the loop
    // can pair them by index. The substitution turns "Sun, 06 Nov" into "Sun, 6 Nov".
    auto expected = python(R"(
import re, sys
from email.utils import formatdate
for a in sys.argv[1:]: print(re.sub(r'^(\w+, )0', r'\1', formatdate(int(a), usegmt=True)))
)",
                           args);
    // A shorter answer has to stop the test here, because the loop indexes expected by the size of
    // moments.
    ASSERT_EQ(moments.size(), expected.size());
    for (std::size_t i = 0; i < moments.size(); ++i) {
        EXPECT_EQ(expected[i], KDateTime::from64(moments[i]).toRfc1123String()) << moments[i];
    }
    EXPECT_EQ("Sun, 6 Nov 1994 08:49:37 GMT", KDateTime::from64(784111777).toRfc1123String());
    EXPECT_EQ("", KDateTime::null.toRfc1123String());
    EXPECT_EQ("", KDateTime::infinity().toRfc1123String());
}

}  // namespace

// Zones read from and written as VTIMEZONE components; what we write is
// read back by dateutil's tzical, whose offsets must be ours.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>

#include "CalendarTestSupport.h"
#include "calendar/KTimeZone.h"

using namespace lumvo::mail;
using lumvo::testsupport::loadIconvOnce;
using lumvo::testsupport::part;
using lumvo::testsupport::python;
using lumvo::testsupport::utc;

namespace {

// Several tests rely on details of this text: DAYLIGHT stands before STANDARD, BYDAY stands before
// BYMONTH, and the TZID carries a path in front of the city. The VTIMEZONE also sits inside a
// VCALENDAR, so the reader has to find it below the root.
const std::string kBerlin =
    "BEGIN:VCALENDAR\r\nPRODID:test\r\n"
    "BEGIN:VTIMEZONE\r\n"
    "TZID:/mozilla.org/20070129_1/Europe/Berlin\r\n"
    "X-LIC-LOCATION:Europe/Berlin\r\n"
    "LAST-MOD:20070129T120000Z\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
    "COMMENT:Central European\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\nEND:VCALENDAR\r\n";

// Tests that parse text go through here, so that the iconv setup has run before fromString needs
// it.
KTimeZone read(const std::string& text) {
    loadIconvOnce();
    return KTimeZone::fromString(text);
}

TEST(VTimeZone, ReadsAZone) {
    KTimeZone zone = read(kBerlin);
    ASSERT_TRUE(zone.isValid());
    EXPECT_EQ("/mozilla.org/20070129_1/Europe/Berlin", zone.getTZId());
    EXPECT_EQ(utc(2007, 1, 29, 12), zone.getLastMod().get64());
    ASSERT_EQ(2u, zone.getTZProps().size());
    // Parts keep the order of the text, so index 0 is DAYLIGHT here. getStdProp finds its part by
    // kind instead.
    const TZProp& daylight = zone.getTZProps()[0];
    EXPECT_EQ(TZPropDaylight, daylight.kind);
    EXPECT_TRUE(daylight.valid);
    EXPECT_EQ("19700329T020000", daylight.dtStart.toIsoString(12));
    EXPECT_EQ(3600, daylight.tzOffsetFrom.toSecondCount64());
    EXPECT_EQ(7200, daylight.tzOffsetTo.toSecondCount64());
    EXPECT_EQ("CEST", daylight.tzName);
    // The rule comes back in the writer's order, with BYMONTH before BYDAY, though the text had
    // them the other way round.
    EXPECT_EQ("FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", daylight.rrule.getRRule());
    TZProp standard = zone.getStdProp();
    EXPECT_EQ("Central European", standard.comment);
    EXPECT_EQ("STANDARD", standard.node.name);
    EXPECT_EQ("+0100", zone.getStdOffsetString());
    EXPECT_EQ("Europe/Berlin", zone.getUnixTZID());  // its city is in the TZID
    // The hash of the rules is filled, the same as for the table's zone.
    EXPECT_EQ(zone.rulesHash(), zone.getMD5Hash());
    auto shared = boost::make_shared<KTimeZone>(zone);
    // The first of July lies between the last Sundays of March and October, so the DAYLIGHT part's
    // offset of 7200 applies.
    EXPECT_EQ(
        7200,
        KDateTime::from64(utc(2008, 7, 1)).overwriteTimeZone(shared).gmtOffset().toSecondCount64());
}

// A zone is valid when it has a TZID and at least one part; the parts themselves are accepted with
// almost nothing in them. Missing or unreadable offsets become zero rather than null, and a
// missing or unreadable DTSTART becomes moment 0. Without a TZID the part is still read, but the
// zone is invalid. Component names match in any case.
TEST(VTimeZone, LenientReading) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
        std::vector<int> kinds;
        long long firstOffsetFrom;
        long long firstOnset;
    } const cases[] = {
        {"a STANDARD part without TZOFFSETFROM",
         "BEGIN:VTIMEZONE\r\nTZID:x\r\nBEGIN:STANDARD\r\nDTSTART:20000101T000000\r\n"
         "TZOFFSETTO:+0300\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n",
         true,
         {TZPropStandard},
         0,
         utc(2000, 1, 1)},
        {"an X- component is a DAYLIGHT part",
         "BEGIN:VTIMEZONE\r\nTZID:x\r\nBEGIN:X-ODD\r\nTZOFFSETFROM:+0100\r\nEND:X-ODD\r\n"
         "END:VTIMEZONE\r\n",
         true,
         {TZPropDaylight},
         3600,
         0},
        {"no DTSTART and unreadable offsets",
         "BEGIN:VTIMEZONE\r\nTZID:x\r\nBEGIN:standard\r\nDTSTART:junk\r\nTZOFFSETFROM:+1\r\n"
         "END:standard\r\nEND:VTIMEZONE\r\n",
         true,
         {TZPropStandard},
         0,
         0},
        {"no VTIMEZONE at all", "BEGIN:VCALENDAR\r\nX:1\r\nEND:VCALENDAR\r\n", false, {}, 0, 0},
        {"a VTIMEZONE without parts",
         "BEGIN:VTIMEZONE\r\nTZID:x\r\nEND:VTIMEZONE\r\n",
         false,
         {},
         0,
         0},
        {"a VTIMEZONE without TZID",
         "BEGIN:VTIMEZONE\r\nBEGIN:STANDARD\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n",
         false,
         {TZPropStandard},
         0,
         0},
        {"empty text", "", false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KTimeZone zone = read(c.text);
        EXPECT_EQ(c.valid, zone.isValid());
        // This has to stop the test on a mismatch, because the loop below indexes the zone's parts
        // by the expected count.
        ASSERT_EQ(c.kinds.size(), zone.getTZProps().size());
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            const TZProp& part = zone.getTZProps()[i];
            EXPECT_TRUE(part.valid);
            EXPECT_EQ(c.kinds[i], part.kind);
            // A null offset would differ from zero: code that computes with the part needs a real
            // span even where the text gave none.
            EXPECT_FALSE(part.tzOffsetTo.isNull());
        }
        // Rows without parts have no element 0 to look at.
        if (c.kinds.empty()) continue;
        EXPECT_EQ(c.firstOffsetFrom, zone.getTZProps()[0].tzOffsetFrom.toSecondCount64());
        EXPECT_EQ(c.firstOnset, zone.getTZProps()[0].dtStart.get64());
    }
    // A node of another name changes nothing.
    vcNode other;
    other.name = "VEVENT";
    // insertNode returns the node it stored, so the name is set on the child inside other and not
    // on the temporary. The STANDARD child shows that parts are not collected from under a wrong
    // parent.
    other.insertNode(vcNode()).name = "STANDARD";
    EXPECT_TRUE(KTimeZone::fromNode(other).getTZProps().empty());
}

// Two things are checked: the fields survive a round trip, and writing the reread zone gives
// exactly the same text. The second also catches changes in order or in lines that no field
// comparison looks at.
TEST(VTimeZone, WritesAndReadsBack) {
    KTimeZone zone = read(kBerlin);
    std::string written = zone.toString();
    EXPECT_NE(std::string::npos, written.find("X-LIC-LOCATION:Europe/Berlin\r\n"));  // kept
    EXPECT_NE(std::string::npos, written.find("LAST-MOD:20070129T120000Z\r\n"));
    EXPECT_NE(std::string::npos, written.find("COMMENT:Central European\r\n"));
    EXPECT_EQ(std::string::npos, written.find("TZURL"));  // empty: not written
    KTimeZone again = read(written);
    EXPECT_EQ(zone.getTZId(), again.getTZId());
    // The sizes must agree before both vectors are walked with one index.
    ASSERT_EQ(zone.getTZProps().size(), again.getTZProps().size());
    for (std::size_t i = 0; i < zone.getTZProps().size(); ++i) {
        const TZProp& a = zone.getTZProps()[i];
        const TZProp& b = again.getTZProps()[i];
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.dtStart.get64(), b.dtStart.get64());
        EXPECT_EQ(a.tzOffsetFrom.toSecondCount64(), b.tzOffsetFrom.toSecondCount64());
        EXPECT_EQ(a.tzOffsetTo.toSecondCount64(), b.tzOffsetTo.toSecondCount64());
        EXPECT_EQ(a.rrule.getRRule(), b.rrule.getRRule());
        EXPECT_EQ(a.tzName, b.tzName);
    }
    // The hash is made from the rules, so equal hashes confirm that offsets, onsets and rules came
    // through together.
    EXPECT_EQ(zone.getMD5Hash(), again.getMD5Hash());
    EXPECT_EQ(written, again.toString());

    // Outlook's onsets of 1601 are written in the same form.
    KTimeZone outlook = read(
        "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\nBEGIN:STANDARD\r\n"
        "DTSTART:16010101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
        "RDATE:20080101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");
    std::string outlookText = outlook.toString();
    // The search includes the line end, so an onset written with a trailing Z or in another form
    // would not be found.
    EXPECT_NE(std::string::npos, outlookText.find("DTSTART:16010101T000000\r\n")) << outlookText;
    EXPECT_NE(std::string::npos, outlookText.find("RDATE:20080101T000000\r\n")) << outlookText;

    // A zone built from the tables: its parts become components.
    KTimeZone eastern = KTimeZone::fromTZID("Eastern Time (US & Canada)");
    vcNode node = eastern.toNode();
    EXPECT_EQ("VTIMEZONE", node.name);
    ASSERT_EQ(2u, node.nodes.size());
    // For a table zone the STANDARD part comes first. Its onset is 4 November 2007, the first
    // Sunday of that month, and its TZOFFSETFROM is -0400, the daylight offset in force until
    // then. The second node is the DAYLIGHT part with the March rule.
    EXPECT_EQ("STANDARD", node.nodes[0].name);
    EXPECT_EQ("20071104T020000", node.nodes[0].getItem("DTSTART").value());
    EXPECT_EQ("-0400", node.nodes[0].getItem("TZOFFSETFROM").value());
    EXPECT_EQ("FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", node.nodes[1].getItem("RRULE").value());
    EXPECT_EQ(2u, eastern.toNode().nodes.size());  // written again, not appended
}

// The offsets we write, as icalendar's vUTCOffset reads them: signs, minutes
// and seconds.
TEST(VTimeZone, IcalendarReadsTheOffsetTexts) {
    KTimeZone zone;
    zone.setTZId("odd offsets");
    // The values cover what a plain hour offset misses: +001932 is 19 * 60 + 32 = 1172 seconds,
    // -0330 is -12600, +0545 is 20700 and -1200 is -43200. With a negative offset the sign must
    // apply to the minutes as well as to the hours.
    zone.addTZProps({part(TZPropStandard, "19700101T000000", "+001932", "-0330"),
                     part(TZPropDaylight, "19700601T000000", "-0330", "+0545"),
                     part(TZPropStandard, "19800101T000000", "+0545", "-1200")});
    // The script reads the zone's text on its standard input and prints one number per line, which
    // comes back as one string per line. It parses a bare VTIMEZONE, since toString writes no
    // VCALENDAR around it.
    auto expected = python(R"(
import sys
from icalendar import Calendar
cal = Calendar.from_ical(sys.stdin.read())
for part in cal.subcomponents:
    for name in ('TZOFFSETFROM', 'TZOFFSETTO'):
        print(int(part[name].td.total_seconds()))
)",
                           {}, zone.toString());
    // The order must follow the script's: part by part, TZOFFSETFROM before TZOFFSETTO. The two
    // lists are compared as text, element by element.
    std::vector<std::string> ours;
    for (const TZProp& part : zone.getTZProps()) {
        ours.push_back(std::to_string(part.tzOffsetFrom.toSecondCount64()));
        ours.push_back(std::to_string(part.tzOffsetTo.toSecondCount64()));
    }
    EXPECT_EQ(ours, expected) << zone.toString();
}

// Offsets of the zones we write, as dateutil reads the text: the 15th of
// every month of 2009..2030 and twice a day through 2009, after every onset
// of the tables' zones (before its onsets a part's rule counts for us and
// not for dateutil); dateutil misreads the repeated hour of a change back,
// which these moments stay clear of.
TEST(VTimeZone, DateutilReadsTheOffsetsWeWrite) {
    // Display names and Unix TZIDs stand side by side, as fromTZID takes both. The list mixes both
    // hemispheres, offsets that are not whole hours and zones without daylight time.
    std::vector<std::string> zones = {
        "Eastern Time (US & Canada)",
        "Canberra, Melbourne, Sydney",
        "Auckland, Wellington",
        "Santiago",
        "Tehran",
        "Jerusalem",
        "Casablanca, Monrovia",
        "Chennai, Kolkata, Mumbai, New Delhi",
        "Brasilia",
        "Europe/London",
        "America/Havana",
        "Newfoundland",
    };
    std::vector<long long> moments;
    for (int year = 2009; year <= 2030; ++year) {
        for (int month = 1; month <= 12; ++month) moments.push_back(utc(year, month, 15, 12));
    }
    // Starting at 01:00 UTC with a step of 43200 seconds gives 01:00 and 13:00 of each day, 730
    // moments for 2009. With the 22 * 12 = 264 monthly ones, each zone is compared at 994 moments.
    for (long long t = utc(2009, 1, 1, 1); t < utc(2010, 1, 1); t += 43200) {
        moments.push_back(t);
    }
    // The script's input is line based: the first line holds all moments, and each later line is
    // one zone. The moments are sent once and reused for every zone.
    std::string input;
    for (long long t : moments) input += std::to_string(t) + " ";
    input += "\n";
    std::vector<boost::shared_ptr<KTimeZone>> built;
    for (const std::string& name : zones) {
        KTimeZone zone = KTimeZone::fromTZID(name);
        ASSERT_TRUE(zone.isValid()) << name;
        std::string text = zone.toString();
        // A zone's own line ends would break that layout, so CR becomes a space and LF a bar. The
        // script turns each " |" back into CRLF before parsing.
        for (char& c : text) {
            if (c == '\r') c = ' ';
            if (c == '\n') c = '|';
        }
        input += text + "\n";
        // Stored in the order of the names, so that one index serves zones, built and the script's
        // output lines.
        built.push_back(boost::make_shared<KTimeZone>(zone));
    }
    auto expected = python(R"(
import sys
from io import StringIO
from datetime import datetime
from dateutil.tz import tzical
lines = sys.stdin.read().split('\n')
moments = [int(t) for t in lines[0].split()]
for text in lines[1:]:
    if not text:
        continue
    zone = tzical(StringIO(text.replace(' |', '\r\n').replace('|', '\n'))).get()
    print(' '.join(str(int(datetime.fromtimestamp(t, zone).utcoffset().total_seconds())) for t in moments))
)",
                           {}, input);
    // Fewer lines than zones, for example after the script failed midway, must end the test before
    // expected is indexed.
    ASSERT_EQ(zones.size(), expected.size());
    for (std::size_t z = 0; z < zones.size(); ++z) {
        std::istringstream offsets(expected[z]);
        int mismatches = 0;
        for (long long t : moments) {
            // The offsets on a line stand in the order of moments, so one is taken for each turn
            // of the loop, even when it matches.
            long long want;
            offsets >> want;
            long long ours =
                KDateTime::from64(t).overwriteTimeZone(built[z]).gmtOffset().toSecondCount64();
            // The counter goes up only on a mismatch, because && stops before it otherwise. The
            // first three are reported in full, while the later ones are still counted for the
            // check after the loop.
            if (ours != want && mismatches++ < 3)
                ADD_FAILURE() << zones[z] << " at " << t << ": " << ours << " vs " << want;
        }
        EXPECT_EQ(0, mismatches) << zones[z];
    }
}

}  // namespace

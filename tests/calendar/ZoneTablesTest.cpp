// The built-in zone tables as committed, and the keeper of their working
// copies. The tables are generated: one test runs the generator on the
// committed inputs into a folder of its own and compares; the others check
// the committed tables themselves.
#include "calendar/TimeZoneKeeper.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "CalendarTestSupport.h"
#include "calendar/KTimeZone.h"
#include "calendar/RRule.h"
#include "support/Process.h"
#include "support/TempDir.h"

using namespace lumvo::mail;
using lumvo::testsupport::python;

namespace {

// Reads a generator input from the source tree. The check is an EXPECT because ASSERT can only be
// used in functions returning void; a file that cannot be opened gives an empty list, which the
// caller's comparison of sizes then shows.
std::vector<std::string> lines(const std::string& file) {
    std::ifstream in(std::string(LUMVO_SOURCE_DIR) + "/src/calendar/zonedata/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The keeper hands out a pointer and a count; the tests take a copy to work on as a vector.
std::vector<TimeZone> unixRows() {
    unsigned long count = 0;
    const TimeZone* rows = TimeZoneKeeper::getInstance()->getDefaultUnixZones(&count);
    return std::vector<TimeZone>(rows, rows + count);
}

std::vector<TimeZone> displayRows() {
    unsigned long count = 0;
    const TimeZone* rows = TimeZoneKeeper::getInstance()->getDefaultTimeZones(&count);
    return std::vector<TimeZone>(rows, rows + count);
}

// The static copy lives until the program ends, so the pointer returned stays valid for the
// caller. A name that is not in the table gives null, which the callers check before they use the
// row.
const TimeZone* unixRow(const std::string& name) {
    static const std::vector<TimeZone> rows = unixRows();
    for (const TimeZone& row : rows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

bool isHhmm(const std::string& text) {
    // The length is checked first, which makes the later accesses valid. The minutes compare as
    // text, which works because both sides have two digits: "+0545" passes and "+0560" does not.
    // The hours have no upper limit here.
    return text.size() == 5 && (text[0] == '+' || text[0] == '-') &&
           std::all_of(text.begin() + 1, text.end(), ::isdigit) && text.substr(3) < "60";
}

TEST(ZoneTables, UnixNamesInOrder) {
    std::vector<std::string> names = lines("unix-names.txt");
    std::vector<TimeZone> rows = unixRows();
    ASSERT_EQ(563u, rows.size());
    ASSERT_EQ(names.size(), rows.size());
    // The position matters as well as the name, since fillTZ picks its row by index.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(names[i], rows[i].name) << i;
    EXPECT_EQ("Africa/Abidjan", rows.front().name);
    EXPECT_EQ("Mideast/Riyadh89", rows.back().name);
    // The first 426 rows, up to WET at index 425, are in byte order. The names from index 426 on
    // form a tail outside that order, so the sort check must stop before them.
    EXPECT_TRUE(
        std::is_sorted(rows.begin(), rows.begin() + 426,
                       [](const TimeZone& a, const TimeZone& b) { return a.name < b.name; }));
    EXPECT_EQ("WET", rows[425].name);
    EXPECT_EQ("Antarctica/South_Pole", rows[426].name);
}

// The rows given as they stand, field by field.
TEST(ZoneTables, GivenUnixRows) {
    // Each of these arrays holds the standard onset, the daylight onset, the standard rule and the
    // daylight rule, in the order the loop below reads them.
    const std::string a[] = {"20071104T020000", "20070311T020000",
                             "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU", "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU"};
    // 22:00 on Saturday 28 March 1981 at -0300 is 01:00 UTC on the Sunday, the same moment as in
    // the two arrays with Sunday rules. On this clock the weekday is Saturday, so the rules say
    // SA.
    const std::string i[] = {"19961026T230000", "19810328T220000",
                             "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SA",
                             "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SA"};
    const std::string p[] = {"20070916T020000", "20060331T020000",
                             "FREQ=YEARLY;BYMONTH=9;BYMONTHDAY=16",
                             "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=26,27,28,29,30,31;BYDAY=FR"};
    // The onsets are wall-clock times in the offset being left: 03:45 at +1345 and 02:45 at +1245
    // are both 14:00 UTC on the day before.
    const std::string y[] = {"20080406T034500", "20070930T024500",
                             "FREQ=YEARLY;BYMONTH=4;BYDAY=1SU", "FREQ=YEARLY;BYMONTH=9;BYDAY=-1SU"};
    // The same moments as in the next array, read on a clock one hour behind: 02:00 at +0100 and
    // 03:00 at +0200 are both 01:00 UTC.
    const std::string l[] = {"19961027T020000", "19810329T010000",
                             "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
                             "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU"};
    const std::string m[] = {"19961027T030000", "19810329T020000",
                             "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
                             "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU"};
    const std::string none[] = {"", "", "", ""};
    // A rules pointer to the empty set demands four empty fields, while a null one would leave
    // them unchecked. The numbers in cdo are compared in order.
    struct Given {
        const char* name;
        const char* stdOffset;
        const char* dstOffset;
        const std::string* rules;
        std::vector<int> cdo;
    } const given[] = {
        {"Africa/Abidjan", "+0000", "", none, {31}},
        {"Africa/Addis_Ababa", "+0300", "", none, {56, 74}},
        {"America/Caracas", "-0430", "", none, {33}},
        {"America/New_York", "-0500", "-0400", a, {10}},
        {"America/Godthab", "-0300", "-0200", i, {60}},
        {"Asia/Jerusalem", "+0200", "+0300", p, {27}},
        {"Pacific/Chatham", "+1245", "+1345", y, {17}},
        {"Etc/GMT+12", "-1200", "", none, {39}},
        {"Etc/GMT-14", "+1400", "", none, {67}},
        {"Etc/GMT-3", "+0300", "", none, {56, 74}},
        {"WET", "+0000", "+0100", l, {2}},
        {"Europe/Vatican", "+0100", "+0200", m, {3, 4, 6}},
        {"UTC", "+0000", "", none, {0}},
        {"GMT", "+0000", "", none, {1}},
        {"Mideast/Riyadh87", "+0307", "", none, {56, 74}},
        // Names the zone database no longer has.
        {"Asia/Riyadh88", "+0307", "", none, {56, 74}},
    };
    // The Etc names count hours west of Greenwich, so their sign is the reverse of the offset:
    // Etc/GMT+12 has -1200 and Etc/GMT-14 has +1400.
    for (const auto& g : given) {
        SCOPED_TRACE(g.name);
        const TimeZone* row = unixRow(g.name);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(g.stdOffset, row->stdOffset);
        EXPECT_EQ(g.dstOffset, row->dstOffset);
        if (g.rules != nullptr) {
            EXPECT_EQ(g.rules[0], row->stdStart);
            EXPECT_EQ(g.rules[1], row->dstStart);
            EXPECT_EQ(g.rules[2], row->stdRRule);
            EXPECT_EQ(g.rules[3], row->dstRRule);
        }
        EXPECT_EQ(g.cdo, row->cdoIds);
    }
    // The other two are copies of the rows of the zones they were links to.
    for (auto pair : {std::make_pair("Canada/East-Saskatchewan", "America/Regina"),
                      std::make_pair("US/Pacific-New", "America/Los_Angeles")}) {
        const TimeZone* alias = unixRow(pair.first);
        const TimeZone* zone = unixRow(pair.second);
        ASSERT_TRUE(alias != nullptr && zone != nullptr) << pair.first;
        // All the offset and rule fields are joined into one text on each side; the name is left
        // out, since it is the one field that must differ.
        EXPECT_EQ(zone->stdOffset + zone->dstOffset + zone->stdStart + zone->dstStart +
                      zone->stdRRule + zone->dstRRule,
                  alias->stdOffset + alias->dstOffset + alias->stdStart + alias->dstStart +
                      alias->stdRRule + alias->dstRRule);
        EXPECT_EQ(zone->cdoIds, alias->cdoIds);
    }
}

// What every row must hold, and a daylight-row count near the one of the
// tables' own era (the zone database has changed since, so not exactly).
TEST(ZoneTables, UnixRowsAreWellFormed) {
    int daylightRows = 0;
    for (const TimeZone& row : unixRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(isHhmm(row.stdOffset)) << row.stdOffset;
        EXPECT_GE(row.cdoIds.size(), 1u);
        EXPECT_LE(row.cdoIds.size(), 3u);
        for (int id : row.cdoIds) {
            EXPECT_GE(id, 0);
            EXPECT_LE(id, 77);
            EXPECT_NE(TimeZoneKeeper::kUnusedCdoId, id);
        }
        // Without a daylight offset the row describes a fixed zone, so the joined text of the four
        // rule fields must be empty. The remaining checks apply only to daylight rows.
        if (row.dstOffset.empty()) {
            EXPECT_EQ("", row.stdStart + row.dstStart + row.stdRRule + row.dstRRule);
            continue;
        }
        ++daylightRows;
        EXPECT_TRUE(isHhmm(row.dstOffset)) << row.dstOffset;
        for (const std::string* start : {&row.stdStart, &row.dstStart}) {
            std::int64_t earliest, latest;
            bool dateOnly;
            EXPECT_TRUE(KDateTime::parseIsoString(*start, earliest, latest, dateOnly, nullptr));
            // Fifteen characters are eight digits, a T and six digits, which leaves no room for a
            // Z: the onset is local time. Equal bounds mean that the text names one moment and not
            // a span.
            EXPECT_EQ(15u, start->size()) << *start;
            EXPECT_EQ(earliest, latest) << *start;
        }
        for (const std::string* text : {&row.stdRRule, &row.dstRRule}) {
            RRule rule;
            rule.setRRule(text->c_str());
            EXPECT_TRUE(rule.valid) << *text;
            // Reading a rule and writing it again must give the same text, so the order of the
            // fields and the spelling in the table count, not just the meaning.
            EXPECT_EQ(*text, rule.getRRule());  // getUnixTZID compares the texts
        }
    }
    EXPECT_GE(daylightRows, 230);
    EXPECT_LE(daylightRows, 280);
}

// The row named for CDO number n lists n.
TEST(ZoneTables, CdoMap) {
    unsigned long count = 0;
    const std::string* map = TimeZoneKeeper::getInstance()->getDefaultCdoToUnix(&count);
    // 78 entries for the numbers 0 to 77, the same range that UnixRowsAreWellFormed allows in a
    // row.
    ASSERT_EQ(78u, count);
    EXPECT_EQ("", map[TimeZoneKeeper::kUnusedCdoId]);
    for (unsigned long n = 0; n < count; ++n) {
        // This one slot holds no name, so there is no row to look up for it.
        if (n == TimeZoneKeeper::kUnusedCdoId) continue;
        SCOPED_TRACE(map[n]);
        const TimeZone* row = unixRow(map[n]);
        ASSERT_NE(nullptr, row);
        // Several rows can list the same number, as Africa/Addis_Ababa and Etc/GMT-3 both list 56
        // and 74, but the map names just one of them. So the check runs from the map to the row
        // and not back.
        EXPECT_NE(row->cdoIds.end(),
                  std::find(row->cdoIds.begin(), row->cdoIds.end(), static_cast<int>(n)));
    }
}

TEST(ZoneTables, DisplayRowsAndAbbreviations) {
    std::vector<TimeZone> rows = displayRows();
    ASSERT_EQ(86u, rows.size());
    EXPECT_EQ("Baker Is., Howland Is.", rows.front().name);
    EXPECT_EQ("(GMT) Greenwich Mean Time", rows.back().name);
    const TimeZone& eastern = rows[17];
    EXPECT_EQ("Eastern Time (US & Canada)", eastern.name);
    EXPECT_EQ("FREQ=YEARLY;BYMONTH=11;BYDAY=1SU", eastern.stdRRule);
    EXPECT_EQ((std::vector<int>{3, 4, 6}), rows[35].cdoIds);
    EXPECT_EQ("Antarctica (Dumont D'Urville)", rows[73].name);

    const std::vector<TimeAbbr>& abbrs = TimeZoneKeeper::getInstance()->getTimeAbbrs();
    ASSERT_EQ(168u, abbrs.size());
    // Two abbreviations that differ only in case pass the strict byte order check in the loop but
    // collide here once they are in lower case.
    std::set<std::string> folded;
    for (std::size_t i = 0; i < abbrs.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(abbrs[i - 1].abbr, abbrs[i].abbr);
        }
        std::string lower = abbrs[i].abbr;
        for (char& c : lower) c = static_cast<char>(tolower(c));
        EXPECT_TRUE(folded.insert(lower).second) << abbrs[i].abbr;
        EXPECT_FALSE(KTimeSpan::fromIsoString(abbrs[i].offset).isNull()) << abbrs[i].abbr;
    }
    // Returns a copy of the record. The name must be in the table, since the result of the search
    // is dereferenced directly.
    auto find = [&abbrs](const char* name) {
        return *std::find_if(abbrs.begin(), abbrs.end(),
                             [name](const TimeAbbr& a) { return a.abbr == name; });
    };
    EXPECT_EQ("+PT10H00M", find("ChST").offset);
    EXPECT_EQ("+PT05H30M", find("IST").offset);
    EXPECT_EQ("-PT04H00M", find("AST").offset);
    EXPECT_TRUE(find("CEST").isDst);
    EXPECT_FALSE(find("CET").isDst);

    // Every offset of a display row reads, and daylight rows carry all four
    // rule fields.
    for (const TimeZone& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(offsetFromString(row.stdOffset).isNull());
        bool daylight = !row.dstOffset.empty();
        if (daylight) {
            EXPECT_FALSE(offsetFromString(row.dstOffset).isNull());
        }
        for (const std::string* field :
             {&row.stdStart, &row.dstStart, &row.stdRRule, &row.dstRRule}) {
            // Each of the four fields is filled exactly when the row has a daylight offset, so a
            // row that is only half filled fails in either direction.
            EXPECT_EQ(daylight, !field->empty());
        }
    }
}

// Each Unix row, as fillTZ builds its zone, keeps the offsets the zone
// database gives its name in the reference year: mid-January, mid-July and
// an hour either side of each change. Rows taken as they stand (of the
// tables' own era) and names the database has lost may differ.
TEST(ZoneTables, UnixRowsAgreeWithTheZoneDatabaseIn2008) {
    // The set is compared for equality at the end: a row that begins to differ fails the test, and
    // so does a listed one that begins to agree. A change in either direction means this list must
    // change too.
    const std::set<std::string> differing = {
        // Taken as they stand, or lost by the database.
        "Asia/Jerusalem",
        "Asia/Riyadh87",
        "Asia/Riyadh88",
        "Asia/Riyadh89",
        "Mideast/Riyadh87",
        "Mideast/Riyadh88",
        "Mideast/Riyadh89",
        "Canada/East-Saskatchewan",
        "US/Pacific-New",
        // Zones whose offset or rules changed during 2008: a row holds the
        // zone as it stood on 1 July.
        "America/Argentina/San_Luis",
        "America/Eirunepe",
        "America/Porto_Acre",
        "America/Rio_Branco",
        "America/Santarem",
        "Brazil/Acre",
        "Asia/Gaza",
        "Indian/Mauritius",
    };
    // The list has 17 names now, which leaves room for three more.
    ASSERT_LE(differing.size(), 20u);  // the generator should not drift from the database
    std::vector<TimeZone> rows = unixRows();
    std::vector<std::string> names;
    for (const TimeZone& row : rows) names.push_back(row.name);
    // For each of the 366 days of 2008 the script compares the offset at the start and at the end,
    // and halves a day that differs down to the second of the change. It then adds the moments one
    // hour before and after, next to noon on 15 January and 15 July.
    auto expected = python(R"(
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo, available_timezones
known = available_timezones()
def offset(zone, t):
    return int(datetime.fromtimestamp(t, zone).utcoffset().total_seconds())
start = int(datetime(2008, 1, 1, tzinfo=timezone.utc).timestamp())
for name in sys.stdin.read().split():
    if name not in known:
        print(name, 'missing')
        continue
    zone = ZoneInfo(name)
    moments = [int(datetime(2008, m, 15, 12, tzinfo=timezone.utc).timestamp()) for m in (1, 7)]
    for day in range(start, start + 366 * 86400, 86400):
        low, high = day, day + 86400
        if offset(zone, low) == offset(zone, high):
            continue
        while high - low > 1:
            mid = (low + high) // 2
            low, high = (mid, high) if offset(zone, mid) == offset(zone, low) else (low, mid)
        moments += [high - 3600, high + 3600]
    print(name, ' '.join('%d:%d' % (t, offset(zone, t)) for t in moments))
)",
                           {}, [&names] {
                               std::string all;
                               // One name per line, which the script splits at white space.
                               for (const auto& n : names) all += n + "\n";
                               return all;
                           }());
    ASSERT_EQ(rows.size(), expected.size());
    std::set<std::string> failing;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::istringstream line(expected[i]);
        std::string name;
        line >> name;
        // Rows and output lines are paired by index; the name at the front of the line confirms
        // that the pair belongs together.
        ASSERT_EQ(rows[i].name, name);
        // fillTZ gets the whole table and the index of the row. The zone is put behind a shared
        // pointer because that is how a time takes its zone.
        auto zone = boost::make_shared<KTimeZone>(KTimeZone::fillTZ(static_cast<int>(i), rows));
        ASSERT_TRUE(zone->isValid()) << name;
        std::string pair;
        bool agrees = true;
        while (line >> pair) {
            if (pair == "missing") {
                // A name the database lacks has no offsets to compare and counts as differing
                // straight away.
                agrees = false;
                break;
            }
            auto colon = pair.find(':');
            long long t = std::stoll(pair.substr(0, colon));
            long long offset = std::stoll(pair.substr(colon + 1));
            // After the first mismatch the zone is no longer asked, since one wrong offset is
            // enough to put the name in the failing set.
            agrees = agrees &&
                     KDateTime::from64(t).overwriteTimeZone(zone).gmtOffset().toSecondCount64() ==
                         offset;
        }
        if (!agrees) failing.insert(name);
    }
    EXPECT_EQ(differing, failing);
}

// The first line where two texts part, counted from 1; 0 when they agree.
std::size_t firstDifferingLine(const std::string& a, const std::string& b) {
    if (a == b) return 0;
    std::istringstream left(a), right(b);
    std::string l, r;
    for (std::size_t line = 1;; ++line) {
        // Both texts are read in step, and one that ends early counts as different at that line:
        // "a\nb" against "a" gives 2.
        bool moreLeft = static_cast<bool>(std::getline(left, l));
        bool moreRight = static_cast<bool>(std::getline(right, r));
        if (moreLeft != moreRight || l != r) return line;
    }
}

// A hand edit of a table, or a change of the generator or of an input (the
// zone database among them) without a new run, shows here.
TEST(ZoneTables, AreWhatTheGeneratorMakesOfTheCommittedInputs) {
    // The generator writes to a temporary folder, so a run of the test leaves the committed tables
    // as they are.
    lumvo::testsupport::TempDir out;
    const std::string root = LUMVO_SOURCE_DIR;
    auto run = lumvo::testsupport::runCommand(
        {"python3", root + "/scripts/generate-zone-tables", "--out=" + out.path()});
    // Checked before the comparison, since a failed run may leave no tables to compare; the
    // message carries what the generator wrote to its error output.
    ASSERT_EQ(0, run.exitCode) << run.err;
    for (const char* table : {"ZoneTables.cpp", "UnixZoneTable.cpp"}) {
        // Comparing line numbers keeps a failure short: it shows one number instead of two whole
        // tables.
        EXPECT_EQ(0u,
                  firstDifferingLine(lumvo::testsupport::readFile(root + "/src/calendar/" + table),
                                     lumvo::testsupport::readFile(out.file(table))))
            << table << " differs from the generator's output from this line on; run "
            << "scripts/generate-zone-tables";
    }
}

TEST(ZoneTables, RowsAndAbbreviationRecords) {
    TimeZone row("n", "+0100", "", "", "", "", "", 56, -1, 74, -1);
    // Negative numbers after the first are left out and the rest keep their order: 56, -1, 74, -1
    // becomes 56, 74. A first number of -1 is kept, as the next check shows, so such a row still
    // lists one number.
    EXPECT_EQ((std::vector<int>{56, 74}), row.cdoIds);
    EXPECT_EQ((std::vector<int>{-1}), TimeZone("n", "", "", "", "", "", "", -1, -1, -1, -1).cdoIds);
    EXPECT_EQ((std::vector<int>{1, 2, 3}),
              TimeZone("n", "", "", "", "", "", "", 1, 2, -5, 3).cdoIds);
    TimeZone copy = row;
    EXPECT_EQ("+0100", copy.stdOffset);
    copy.clear();
    EXPECT_TRUE(copy.name.empty() && copy.stdOffset.empty() && copy.cdoIds.empty());
    // Built with true, so that the false checked after clear shows that the flag was really reset.
    TimeAbbr abbr("CET", "+PT01H00M", true);
    abbr.clear();
    EXPECT_TRUE(abbr.abbr.empty() && abbr.offset.empty() && !abbr.isDst);
}

TEST(TimeZoneKeeper, ReplacesTablesUntilFirstRead) {
    // A keeper of its own, so that the replaced tables do not reach the tests that use the shared
    // instance.
    TimeZoneKeeper keeper;
    std::vector<TimeAbbr> abbrs = {TimeAbbr("XT", "+PT01H00M", false)};
    std::vector<TimeZone> zones = {TimeZone("Only", "+0100", "", "", "", "", "", 7, -1, -1, -1)};
    std::vector<std::string> map = {"A/B", "C/D"};
    EXPECT_TRUE(keeper.setTimeArrays(abbrs, zones, zones, map));
    EXPECT_TRUE(keeper.setTimeArrays(abbrs, zones, zones, map));
    // Looking up a name by number uses the current map but does not fix the tables, so the
    // replacement in the next line is still accepted.
    EXPECT_EQ("C/D", keeper.getUnixTzidFromCdoId(1));  // no freezing
    EXPECT_TRUE(keeper.setTimeArrays(abbrs, zones, zones, {"E/F"}));
    EXPECT_EQ("E/F", keeper.getUnixTzidFromCdoId(0));
    // This is the first call that hands out a table by reference. From here on setTimeArrays must
    // return false and change nothing, or a reference already given out would see its table
    // replaced.
    ASSERT_EQ(1u, keeper.getTimeZones().size());
    EXPECT_FALSE(keeper.setTimeArrays({}, {}, {}, {}));
    EXPECT_EQ("Only", keeper.getTimeZones()[0].name);
    EXPECT_EQ(1u, keeper.getTimeAbbrs().size());
    EXPECT_EQ(1u, keeper.getUnixZones().size());
    EXPECT_EQ(1u, keeper.getCdoToUnix().size());
    unsigned long count = 0;
    // The default tables stay the built-in ones even in a keeper whose working copies have been
    // replaced.
    EXPECT_EQ("Baker Is., Howland Is.", keeper.getDefaultTimeZones(&count)->name);
    EXPECT_EQ(86u, count);
    EXPECT_EQ("Africa/Abidjan", keeper.getDefaultUnixZones(&count)->name);
    EXPECT_EQ(563u, count);
    keeper.getDefaultCdoToUnix(&count);
    EXPECT_EQ(78u, count);

    // A replacement racing with the first read: once a reader has its
    // reference, the tables stay as it saw them.
    TimeZoneKeeper raced;
    std::thread writer([&raced, &zones] {
        for (int i = 0; i < 1000; ++i) raced.setTimeArrays({}, zones, zones, {});
    });
    // Which tables the reader meets depends on how far the writer has come, so the test does not
    // fix the size. It only asks that the size is the same after all the later attempts to replace
    // them.
    const std::vector<TimeZone>& seen = raced.getTimeZones();
    std::size_t size = seen.size();
    // Joined before the last read, so that every attempt to replace the tables has been made by
    // then.
    writer.join();
    EXPECT_EQ(size, raced.getTimeZones().size());
}

TEST(TimeZoneKeeper, UnixTzidOfCdoNumber) {
    // Numbers outside 0 to 77 answer Etc/GMT, and so does 52 within that range. Number 1 gives the
    // same name, so the answer alone does not tell a refused number from a mapped one.
    struct Case {
        int id;
        const char* tzid;
    } const cases[] = {
        {-1, "Etc/GMT"},           {0, "Etc/UTC"},  {1, "Etc/GMT"},       {52, "Etc/GMT"},
        {77, "America/Chihuahua"}, {78, "Etc/GMT"}, {1 << 30, "Etc/GMT"}, {23, "Asia/Calcutta"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.tzid, TimeZoneKeeper::getInstance()->getUnixTzidFromCdoId(c.id)) << c.id;
    }
    TimeZoneKeeper replaced;
    // Sixty entries, so that 52 and 53 both lie inside the map: 52 is refused for its number and
    // not for want of an entry, while its neighbour is answered from the map.
    std::vector<std::string> map(60, "X/Y");
    replaced.setTimeArrays({}, {}, {}, map);
    EXPECT_EQ("Etc/GMT", replaced.getUnixTzidFromCdoId(52));  // refused whatever the map holds
    EXPECT_EQ("X/Y", replaced.getUnixTzidFromCdoId(53));
}

}  // namespace

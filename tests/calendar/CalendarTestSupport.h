// Helpers of the calendar tests: Python oracles, UTC moments, zones built
// by hand from literal parts, and content-line trees read from text.
#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/ContentLineLex.h"
#include "calendar/ContentLineTree.h"
#include "calendar/KTimeZone.h"
#include "charset/KIconv.h"
#include "support/Process.h"

namespace lumvo::testsupport {

// python3 code args...; its output split into lines.
inline std::vector<std::string> python(const std::string& code,
                                       const std::vector<std::string>& args = {},
                                       const std::string& input = "") {
    auto result = runPython(code, args, input);
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::vector<std::string> out;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

inline long long utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return mail::KDateTime(day, month, year, hour, minute, second).get64();
}

// A part: onset as local wall-clock text, offsets as "+hhmm", a rule text.
inline mail::TZProp part(int kind, const std::string& onset, const std::string& from,
                         const std::string& to, const std::string& rule = "") {
    mail::TZProp p;
    p.valid = true;
    p.kind = kind;
    std::int64_t earliest, latest;
    bool dateOnly;
    mail::KDateTime::parseIsoString(onset, earliest, latest, dateOnly, nullptr);
    p.dtStart = mail::KDateTime::from64(earliest);
    p.tzOffsetFrom = mail::string2Offset(from);
    p.tzOffsetTo = mail::string2Offset(to);
    if (!rule.empty()) p.rrule.setRRule(rule.c_str());
    return p;
}

inline boost::shared_ptr<mail::KTimeZone> zone(const std::string& id,
                                               const std::vector<mail::TZProp>& parts) {
    mail::KTimeZone z;
    z.setTZId(id);
    z.addTZProps(parts);
    return boost::make_shared<mail::KTimeZone>(z);
}

// The zones of the tests, with the rules the zone database gives them today.
inline boost::shared_ptr<mail::KTimeZone> newYork() {
    return zone("America/New_York", {part(mail::TZPropStandard, "20071104T020000", "-0400", "-0500",
                                          "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU"),
                                     part(mail::TZPropDaylight, "20070311T020000", "-0500", "-0400",
                                          "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU")});
}

inline boost::shared_ptr<mail::KTimeZone> berlin() {
    return zone("Europe/Berlin", {part(mail::TZPropStandard, "19961027T030000", "+0200", "+0100",
                                       "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"),
                                  part(mail::TZPropDaylight, "19810329T020000", "+0100", "+0200",
                                       "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU")});
}

inline boost::shared_ptr<mail::KTimeZone> sydney() {
    return zone("Australia/Sydney", {part(mail::TZPropStandard, "20080406T030000", "+1100", "+1000",
                                          "FREQ=YEARLY;BYMONTH=4;BYDAY=1SU"),
                                     part(mail::TZPropDaylight, "20081005T020000", "+1000", "+1100",
                                          "FREQ=YEARLY;BYMONTH=10;BYDAY=1SU")});
}

inline boost::shared_ptr<mail::KTimeZone> auckland() {
    return zone("Pacific/Auckland", {part(mail::TZPropStandard, "20080406T030000", "+1300", "+1200",
                                          "FREQ=YEARLY;BYMONTH=4;BYDAY=1SU"),
                                     part(mail::TZPropDaylight, "20070930T020000", "+1200", "+1300",
                                          "FREQ=YEARLY;BYMONTH=9;BYDAY=-1SU")});
}

// The lexers recode every name and value through the iconv library, which
// the program loads at start-up.
inline void loadIconvOnce() {
    static const bool loaded = lumvo::utils::KIconv::init(
        "", std::string(LUMVO_BINARY_DIR) + "/dorvy.app/Contents/Libraries");
    ASSERT_TRUE(loaded);
}

// The tree of a text as vcNode::read gives it (wanted: the component to
// find, any when empty).
inline mail::vcNode readTree(const std::string& text, const std::string& wanted = "",
                             std::string* method = nullptr, bool* entered = nullptr) {
    loadIconvOnce();
    std::istringstream in(text);
    mail::vcIStreamLex lexer(in, "utf-8");
    mail::vcNode node;
    bool inside = node.read(lexer, wanted, method, false);
    if (entered != nullptr) *entered = inside;
    return node;
}

inline std::string writeTree(const mail::vcNode& node) {
    std::string out;
    node.write(out);
    return out;
}

}  // namespace lumvo::testsupport

// Component and property filters, alone and as the tree writer uses them.
#include "calendar/CalendarFilters.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "CalendarTestSupport.h"
#include "calendar/ContentLineTree.h"

using namespace lumvo::mail;
using lumvo::testsupport::readTree;

namespace {

using ComponentFilter = boost::shared_ptr<CalendarComponentFilter>;

// A VTODO stands between two VEVENTs, so the expected texts also show that matches keep their
// order in the tree. The VALARM inside the first event shows whether a filter reaches below the
// second level.
const char* const kCalendar =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:test\r\n"
    "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:first\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VTODO\r\nUID:2\r\nEND:VTODO\r\n"
    "BEGIN:VEVENT\r\nUID:3\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

ComponentFilter component(const std::string& name) {
    return boost::make_shared<CalendarComponentFilter>(name);
}

// Needs at least one name, because the first goes to the constructor unchecked and the rest are
// added after it.
boost::shared_ptr<CalendarPropertyFilter> properties(std::initializer_list<const char*> names) {
    auto filter = boost::make_shared<CalendarPropertyFilter>(*names.begin());
    for (auto it = names.begin() + 1; it != names.end(); ++it) filter->addPropertyName(*it);
    return filter;
}

TEST(CalendarFilters, Matching) {
    CalendarPropertyFilter any;
    EXPECT_TRUE(any.match("SUMMARY"));
    auto two = properties({"UID", "SUMMARY"});
    EXPECT_TRUE(two->match("UID"));
    EXPECT_TRUE(two->match("SUMMARY"));
    EXPECT_FALSE(two->match("summary"));
    EXPECT_FALSE(two->match("DTSTART"));
    // Without a name a property filter matches anything, as SUMMARY did above. The first added
    // name turns it into a list, so that with UID added SUMMARY no longer matches.
    CalendarPropertyFilter extended;
    extended.addPropertyName("UID");
    EXPECT_FALSE(extended.match("SUMMARY"));

    CalendarComponentFilter every;
    EXPECT_TRUE(every.match("VEVENT"));
    EXPECT_TRUE(every.match(""));
    CalendarComponentFilter events("VEVENT");
    EXPECT_TRUE(events.match("VEVENT"));
    EXPECT_FALSE(events.match("vevent"));
    // A null child is dropped rather than stored, so code walking the children does not meet a
    // null pointer from here.
    events.addComponentFilter(ComponentFilter());
    EXPECT_EQ(events.begin(), events.end());
    auto uid = properties({"UID"});
    events.setPropertyFilter(uid);
    EXPECT_EQ(uid, events.getPropertyFilter());

    CalendarDataFilter data;
    EXPECT_FALSE(data.getComponentFilter());
    auto top = component("VCALENDAR");
    data.setComponentFilter(top);
    EXPECT_EQ(top, data.getComponentFilter());
}

TEST(CalendarFilters, ChooseWhatIsWritten) {
    // The tree is read once and shared by the cases, so writing through one filter must leave it
    // unchanged for the next.
    vcNode tree = readTree(kCalendar);
    std::string everything;
    tree.write(everything);

    struct Case {
        const char* what;
        ComponentFilter filter;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"a default filter writes the whole tree",
                     boost::make_shared<CalendarComponentFilter>(), everything});
    cases.push_back({"another top component writes nothing", component("VCARD"), ""});

    // VCALENDAR has no property filter, so VERSION and PRODID stay. Its one child filter lets
    // VEVENT through and keeps VTODO out. That child has neither properties nor children set, so
    // it passes an event whole, VALARM included.
    auto eventsOnly = component("VCALENDAR");
    eventsOnly->addComponentFilter(component("VEVENT"));
    cases.push_back({"the calendar's properties and its events", eventsOnly,
                     "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\n"
                     "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:first\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                     "END:VALARM\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:3\r\nEND:VEVENT\r\n"
                     "END:VCALENDAR\r\n"});

    // Equal child filters are not merged: the single VTODO with UID 2 comes out twice, one copy
    // for each filter.
    auto twice = component("VCALENDAR");
    twice->addComponentFilter(component("VTODO"));
    twice->addComponentFilter(component("VTODO"));
    cases.push_back({"once for each child filter that names it", twice,
                     "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\n"
                     "BEGIN:VTODO\r\nUID:2\r\nEND:VTODO\r\nBEGIN:VTODO\r\nUID:2\r\nEND:VTODO\r\n"
                     "END:VCALENDAR\r\n"});

    // Setting a property filter changes what a missing child list means. With neither set, as for
    // VEVENT above, sub-components are written; with only properties set, both events and the
    // VTODO are left out.
    auto propertiesOnly = component("VCALENDAR");
    propertiesOnly->setPropertyFilter(properties({"PRODID"}));
    cases.push_back({"a property filter without child filters keeps sub-components out",
                     propertiesOnly, "BEGIN:VCALENDAR\r\nPRODID:test\r\nEND:VCALENDAR\r\n"});

    // The inner filter reduces each event to its UID, so the first one loses SUMMARY and its
    // VALARM. No property is called NOTHING, so VERSION and PRODID go too, yet the BEGIN and END
    // lines of the calendar remain around the events.
    auto uids = component("VEVENT");
    uids->setPropertyFilter(properties({"UID"}));
    auto calendarOfUids = component("VCALENDAR");
    calendarOfUids->setPropertyFilter(properties({"NOTHING"}));
    calendarOfUids->addComponentFilter(uids);
    cases.push_back({"nested property filters; empty components vanish", calendarOfUids,
                     "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\n"
                     "BEGIN:VEVENT\r\nUID:3\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"});

    auto lowerCase = component("vcalendar");
    cases.push_back({"component names match case-sensitively", lowerCase, ""});

    for (const Case& c : cases) {
        // A fresh string for each case, so that an expected "" really means that nothing was
        // written.
        std::string out;
        tree.write(out, c.filter);
        EXPECT_EQ(c.expected, out) << c.what;
    }
}

}  // namespace

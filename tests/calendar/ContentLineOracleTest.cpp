// What the tree writes, read by other parsers: Python's icalendar and
// vobject, and libical. Each reads our output; its view of the object must
// be our tree (compared as structure and values, not as bytes).
#include <gtest/gtest.h>

#include <libical/ical.h>

#include <algorithm>
#include <sstream>

#include "CalendarTestSupport.h"
#include "core/StringFunctions.h"

using namespace lumvo::mail;
using lumvo::testsupport::python;
using lumvo::testsupport::readTree;
using lumvo::testsupport::writeTree;

namespace {

// "\\n", "\\," and "\\;" are escapes as they stand in a content line: the C++ literal yields a
// backslash and the sign after it. The non-ASCII characters take two, three and four bytes in
// UTF-8.
const std::string kLongText =
    "A description long enough to be folded more than once, with UTF-8: "
    "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xF0\x9F\x93\x85 and a line break\\nhere, "
    "a comma\\, a semicolon\\; and a backslash \\\\ all escaped.";

// Built from kLongText, so it must stay below it: objects like these are initialised in the order
// of their definition within a source file. The DESCRIPTION is folded by hand after 60 bytes, just
// before "UTF-8", so the cut splits no character. "\xBC" and "ber" are separate literals because a
// hex escape would take in the "be" as further digits.
const std::string kCalendar =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//Lumvo//Calendar test//EN\r\n"
    "METHOD:REQUEST\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19961027T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "TZNAME:CET\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:20080701-1@example.org\r\n"
    "DTSTAMP:20080601T101500Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20080701T120000\r\n"
    "SUMMARY;LANGUAGE=de:Sommerfest \xC3\xBC"
    "ber alles\r\n"
    "DESCRIPTION:" +
    kLongText.substr(0, 60) + "\r\n " + kLongText.substr(60) +
    "\r\n"
    "ATTENDEE;CN=\"Doe, John\";ROLE=REQ-PARTICIPANT;X-NOTE=\"a:b;c\":mailto:john@example.org\r\n"
    "ATTENDEE;CN=Jane:mailto:jane@example.org\r\n"
    "EXDATE;VALUE=DATE:20080708,20080715\r\n"
    "X-LUMVO-EMPTY-PARAM;X-P=:kept\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// The PHOTO value is 120 base64 digits, a multiple of four, so decoding it to 90 bytes and
// encoding it again gives the same text. The vobject test relies on that.
const std::string kCard =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "N:Doe\\;Smith;John;Q.;Dr.;\r\n"
    "FN:Dr. John Q. Doe\r\n"
    "ORG:Acme\\, Inc.;Sales\r\n"
    "ADR;TYPE=WORK,POSTAL:;;1 Main St.;Springfield;;12345;USA\r\n"
    "TEL;TYPE=WORK,VOICE:+1 555 0100\r\n"
    "TEL;TYPE=CELL:+1 555 0101\r\n"
    "EMAIL;TYPE=INTERNET:john@example.org\r\n"
    "NOTE:Two lines\\nof \xC3\xA9 text\\, escaped\\; twice\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:" +
    std::string(120, 'Q') +
    "\r\n"
    "END:VCARD\r\n";

// One line per component boundary and per content line that is written:
// NAME|PARAM=v1,v2;...|value, names upper-cased, parameters sorted.
void dump(const vcNode& node, std::vector<std::string>& out) {
    // toupper() needs a value in the range of unsigned char; a UTF-8 byte passed as a negative
    // char would be undefined behaviour.
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    };
    out.push_back("BEGIN " + upper(node.name));
    for (const vcItem& item : node.getItems()) {
        for (const vcLine& line : item.lines) {
            // A value that is empty or made of semicolons is not written, so the other parser
            // cannot report it and the dump has to skip it too.
            if (vcValue(line.value).empty()) continue;
            std::vector<std::string> params;
            for (const vcParam& param : line.getParams()) {
                std::string joined;
                for (const vcValue& v : param.getValues()) {
                    // "X-P=" in kCalendar ends up with nothing joined and is then left out, as
                    // params() in kPythonDump does with an empty string.
                    if (v.value.empty()) continue;
                    joined += (joined.empty() ? "" : ",") + v.value;
                }
                if (!joined.empty()) params.push_back(upper(param.getName()) + "=" + joined);
            }
            // Sorting takes the order of the parameters out of the comparison; params() sorts the
            // same NAME=values strings.
            std::sort(params.begin(), params.end());
            std::string joined;
            for (const std::string& p : params) joined += (joined.empty() ? "" : ";") + p;
            // An item holds the lines of one name, so repeated properties come out together. The
            // EXDATE of kCalendar gives EXDATE|VALUE=DATE|20080708,20080715.
            out.push_back(upper(item.getName()) + "|" + joined + "|" + line.value);
        }
    }
    // Sub-components follow the properties, the order in which both Python walks print them.
    for (const vcNode& child : node.nodes) dump(child, out);
    out.push_back("END " + upper(node.name));
}

std::vector<std::string> dump(const vcNode& node) {
    std::vector<std::string> out;
    dump(node, out);
    return out;
}

// Lines of the dump may hold line breaks: the Python side escapes them.
std::vector<std::string> escaped(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        std::string out;
        // "<LF>" must match what show() in kPythonDump puts in; a real line break would split one
        // entry into two lines of output.
        for (char c : line) out += c == '\n' ? std::string("<LF>") : std::string(1, c);
        line = out;
    }
    return lines;
}

// A raw string, so the \n in show() reaches Python as an escape and becomes a line break there.
// params() takes a single string or a list for a name, and has to keep the rules of dump(): names
// upper-cased, empty values dropped, entries sorted.
const char* const kPythonDump = R"(
def params(p):
    out = []
    for name in p:
        v = p[name]
        values = [x for x in (v if isinstance(v, list) else [v]) if x != '']
        if values:
            out.append(name.upper() + '=' + ','.join(values))
    return ';'.join(sorted(out))
def show(text):
    return text.replace('\n', '<LF>')
)";

// vText and vCalAddress are strings holding decoded text, so str() gives what the tree holds.
// Other types are turned back into their content-line form by to_ical(), which yields the two
// EXDATE dates as one comma-separated value. A property that occurs more than once comes as a
// list, hence the isinstance test on v.
TEST(ContentLineOracle, IcalendarReadsWhatWeWrite) {
    vcNode tree = readTree(kCalendar);
    std::string written = writeTree(tree);
    auto theirs = python(std::string(kPythonDump) + R"(
import sys
from icalendar import Calendar
from icalendar.prop import vText, vCalAddress
def walk(c):
    print('BEGIN', c.name)
    for name in c:
        v = c[name]
        for x in (v if isinstance(v, list) else [v]):
            value = str(x) if isinstance(x, (vText, vCalAddress)) else x.to_ical()
            if isinstance(value, bytes):
                value = value.decode()
            print(name + '|' + params(x.params) + '|' + show(value))
    for sub in c.subcomponents:
        walk(sub)
    print('END', c.name)
walk(Calendar.from_ical(sys.stdin.read()))
)",
                         {}, written);
    EXPECT_EQ(escaped(dump(tree)), theirs) << written;
}

TEST(ContentLineOracle, VobjectReadsWhatWeWrite) {
    for (const std::string& text : {kCard, kCalendar}) {
        // getChildren() gives lines and sub-components mixed, so the script goes over it twice to
        // print the properties first.
        vcNode tree = readTree(text);
        std::string written = writeTree(tree);
        // Without its transformations vobject decodes the escapes of text
        // values and keeps those of structured ones, as the tree does; a
        // base64 value comes back as bytes.
        auto theirs = python(std::string(kPythonDump) + R"(
import base64, sys, vobject
def walk(c):
    print('BEGIN', c.name)
    lines = [x for x in c.getChildren() if not isinstance(x, vobject.base.Component)]
    for x in lines:
        value = x.value
        if isinstance(value, bytes):
            value = base64.b64encode(value).decode()
        print(x.name + '|' + params(x.params) + '|' + show(value))
    for sub in c.getChildren():
        if isinstance(sub, vobject.base.Component):
            walk(sub)
    print('END', c.name)
walk(vobject.readOne(sys.stdin.read(), transform=False))
)",
                             {}, written);
        EXPECT_EQ(escaped(dump(tree)), theirs) << written;
    }
}

// libical's view: the components, the property names in order, the
// parameters it knows and every text value.
void libicalDump(icalcomponent* c, std::vector<std::string>& out) {
    out.push_back(std::string("BEGIN ") + icalcomponent_kind_to_string(icalcomponent_isa(c)));
    // libical keeps the position of this walk inside the component, so no second walk over the
    // properties of c may start within the loop.
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
        std::string line = icalproperty_get_property_name(p);
        icalvalue* value = icalproperty_get_value(p);
        // Values of other types, such as dates, are held in libical's own form, so they add
        // nothing to the name here.
        if (value != nullptr && icalvalue_isa(value) == ICAL_TEXT_VALUE) {
            line += "|" + std::string(icalvalue_get_text(value));
        }
        // Null when the property has no CN. The string belongs to libical, so it is copied at once
        // and not freed.
        if (const char* cn = icalproperty_get_parameter_as_string(p, "CN"))
            line += "|CN=" + std::string(cn);
        out.push_back(line);
    }
    for (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT);
         sub != nullptr; sub = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
        libicalDump(sub, out);
    }
    out.push_back(std::string("END ") + icalcomponent_kind_to_string(icalcomponent_isa(c)));
}

void ourView(const vcNode& node, std::vector<std::string>& out) {
    // The properties of kCalendar that libical gives a text value. Another text property added
    // there has to be added here, or libicalDump() shows a value that this view lacks.
    static const std::vector<std::string> text = {"SUMMARY", "DESCRIPTION", "UID",    "PRODID",
                                                  "TZID",    "TZNAME",      "VERSION"};
    // Names are taken as they stand, not upper-cased as in dump(), so the fixture must use the
    // upper-case names libical prints.
    out.push_back("BEGIN " + node.name);
    for (const vcItem& item : node.getItems()) {
        for (const vcLine& line : item.lines) {
            if (item.getName() == "EXDATE") {
                // libical holds each date of the list as a property.
                for (std::size_t i = 0; i < lumvo::utils::tokenise(line.value, ",").size(); ++i) {
                    // 20080708,20080715 gives two entries, by name alone.
                    out.push_back("EXDATE");
                }
                continue;
            }
            std::string view = item.getName();
            if (std::find(text.begin(), text.end(), item.getName()) != text.end()) {
                view += "|" + line.value;
            }
            // getParam() returns the shared vcParam::null when there is no such parameter, so the
            // address tells absence from an empty value. The order name, value, CN must match
            // libicalDump().
            const vcParam& cn = line.getParam("CN");
            if (&cn != &vcParam::null) view += "|CN=" + cn.firstValue().value;
            out.push_back(view);
        }
    }
    for (const vcNode& child : node.nodes) ourView(child, out);
    out.push_back("END " + node.name);
}

TEST(ContentLineOracle, LibicalReadsWhatWeWrite) {
    vcNode tree = readTree(kCalendar);
    std::string written = writeTree(tree);
    icalcomponent* parsed = icalparser_parse_string(written.c_str());
    ASSERT_NE(nullptr, parsed);
    std::vector<std::string> theirs;
    libicalDump(parsed, theirs);
    // libicalDump() has copied the strings it needs, so the parsed object can go before the
    // comparison.
    icalcomponent_free(parsed);
    std::vector<std::string> ours;
    ourView(tree, ours);
    EXPECT_EQ(ours, theirs) << written;
}

}  // namespace

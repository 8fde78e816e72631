// Reading and writing a zone as an iCalendar VTIMEZONE component.
#include <sstream>

#include "calendar/ContentLineLex.h"
#include "calendar/KTimeZone.h"
#include "calendar/ZoneRows.h"
#include "core/StringFunctions.h"

namespace lumvo::mail {

namespace {

const char* const kZoneComponent = "VTIMEZONE";
// The basic form without an offset, as onsets are written.
constexpr unsigned kOnsetForm = KDateTime::IsoForceOffset | KDateTime::IsoNoOffset;
// toIsoString writes nothing outside 1900..9999; onsets before that (Outlook
// writes 16010101T000000) are still written, in the same form.
constexpr int kLastFourDigitYear = 9999;

const std::string& valueOf(const vcNode& node, const char* name) {
    return node.getItem(name).value();
}

std::string onsetText(const KDateTime& onset) {
    std::string text = onset.toIsoString(kOnsetForm);
    if (!text.empty() || onset.isNull() || onset.isInfinity()) return text;
    // Adding the offset turns the moment into the wall-clock fields at that offset, which is what
    // the form without an offset has to show.
    struct tm f = KDateTime::gmTime(onset.get64() + onset.gmtOffset().toSecondCount64());
    int year = f.tm_year + 1900;
    // Outside 0..9999 the year would not fit the four digits of the form, so the text stays empty.
    if (year < 0 || year > kLastFourDigitYear) return text;
    utils::sprintf(text, "%04d%02d%02dT%02d%02d%02d", year, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                   f.tm_min, f.tm_sec);
    return text;
}

void setValue(vcNode& node, const char* name, const std::string& text) {
    node.fetchItem(name).value(text);
}

}  // namespace

TZProp TZProp::fromNode(const vcNode& component) {
    TZProp part;
    // The name is compared with STANDARD alone; a component with another name becomes a daylight
    // part.
    part.kind = vcEqual(component.name, "STANDARD") ? TZPropStandard : TZPropDaylight;
    part.dtStart = wallClockOnset(valueOf(component, "DTSTART"));
    part.tzOffsetTo = string2Offset(valueOf(component, "TZOFFSETTO"));
    part.tzOffsetFrom = string2Offset(valueOf(component, "TZOFFSETFROM"));
    part.comment = valueOf(component, "COMMENT");
    part.rdate =
        KDateTime::fromIsoString(valueOf(component, "RDATE"), boost::shared_ptr<KTimeZone>());
    part.rrule.setRRule(valueOf(component, "RRULE").c_str());
    part.tzName = valueOf(component, "TZNAME");
    part.valid = true;
    // The whole component is kept so that toNode can write into it, and properties without a field
    // here come out again as they were read.
    part.node = component;
    return part;
}

vcNode TZProp::toNode() const {
    node.name = kind == TZPropStandard ? "STANDARD" : "DAYLIGHT";
    vcLine& start = node.fetchItem("DTSTART").fetchLine();
    start.setDateTime(dtStart, kOnsetForm);
    // For an onset in 1601 setDateTime leaves the value empty, and onsetText supplies
    // 16010101T000000 instead.
    if (start.value.empty()) start.value = onsetText(dtStart);
    setValue(node, "TZOFFSETTO", offset2String(tzOffsetTo));
    setValue(node, "TZOFFSETFROM", offset2String(tzOffsetFrom));
    if (!comment.empty()) setValue(node, "COMMENT", comment);
    std::string rdateText = rdate.toIsoString(kOnsetForm);
    // An empty text adds no item, so a part without an RDATE does not gain an empty RDATE line.
    // COMMENT, RRULE and TZNAME follow the same rule.
    if (!rdateText.empty()) setValue(node, "RDATE", rdateText);
    std::string ruleText = rrule.getRRule();
    if (!ruleText.empty()) setValue(node, "RRULE", ruleText);
    if (!tzName.empty()) setValue(node, "TZNAME", tzName);
    return node;
}

void KTimeZone::fromInnerNode() {
    // A component of another kind leaves the zone without parts; nothing is reported to the
    // caller.
    if (!vcEqual(node.name, kZoneComponent)) return;
    tzid = valueOf(node, "TZID");
    tzurl = valueOf(node, "TZURL");
    lastMod = KDateTime::fromIsoString(valueOf(node, "LAST-MOD"), boost::shared_ptr<KTimeZone>());
    for (const vcNode& component : node.nodes) tzProps.push_back(TZProp::fromNode(component));
    // From here on tzProps is the one place that holds the parts; toNode builds the sub-nodes from
    // it again.
    node.clearSubNodes();
    // The parts changed: a hash of the old ones would find the old rules'
    // cache rows.
    computeMD5Hash();
}

KTimeZone KTimeZone::fromNode(const vcNode& component) {
    KTimeZone zone;
    zone.node = component;
    zone.fromInnerNode();
    return zone;
}

KTimeZone KTimeZone::fromString(const std::string& text) {
    std::istringstream in(text);
    vcIStreamLex lexer(in, "utf-8");
    vcNode component;
    // Text that does not read as a VTIMEZONE gives a default zone rather than an error, so callers
    // have to test the zone they get.
    if (!component.read(lexer, kZoneComponent, nullptr, false)) return KTimeZone();
    return fromNode(component);
}

vcNode KTimeZone::toNode() {
    node.name = kZoneComponent;
    setValue(node, "TZID", tzid);
    setValue(node, "TZURL", tzurl);
    node.fetchItem("LAST-MOD").fetchLine().setDateTime(lastMod, 0);
    // Sub-nodes left by an earlier toNode must go first, or a second call would write the parts
    // twice.
    node.clearSubNodes();
    for (const TZProp& part : tzProps) node.insertNode(part.toNode());
    return node;
}

std::string KTimeZone::toString() {
    // Brings the member node up to date before it is written. After reading, the node has no
    // sub-nodes, so without this call the text would lack the STANDARD and DAYLIGHT parts.
    toNode();
    std::ostringstream out;
    node.write(out);
    return out.str();
}

}  // namespace lumvo::mail

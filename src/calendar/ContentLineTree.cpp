// The tree's values, parameters, lines, items and nodes, and their lookups.
#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdlib>

#include "calendar/ContentLineTree.h"
#include "calendar/KTimeZone.h"
#include "core/StringFunctions.h"

namespace lumvo::mail {

// Built in this order at start-up.
const vcNode vcNode::null;
// Lookups that find nothing return references to these shared objects, so a chain such as
// getParam("VALUE").firstValue().value needs no check in between.
const vcItem vcItem::null;
const vcLine vcLine::null;
const vcParam vcParam::null;
const vcValue vcValue::null;

namespace {

// Serves both as a value in the TYPE list and as the name of a bare parameter; isTypeParam accepts
// either form.
const char* const kPreferred = "PREF";
const char* const kTypeParam = "TYPE";
// The basic form without an offset, as zoned values are written.
constexpr unsigned kLocalTimeForm = KDateTime::IsoForceOffset | KDateTime::IsoNoOffset;

// Only A to Z change. Bytes of multi-byte UTF-8 characters pass through as they are, whatever the
// locale.
char foldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Makes the index keys. It must fold exactly as vcEqual does, or an indexed lookup and a direct
// comparison would disagree.
std::string folded(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = foldCase(c);
    return out;
}

// This and the next two functions tell vcNameIndex which text of an element is its key, for both
// finding and rebuilding.
const std::string& nameOfParam(const vcParam& p) {
    return p.getName();
}
const std::string& nameOfValue(const vcValue& v) {
    return v.value;
}
const std::string& nameOfItem(const vcItem& i) {
    return i.getName();
}

}  // namespace

bool vcEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    }
    return true;
}

// The reader passes this answer to getContent as keepEscapes: in "a\;b;c" the backslash must
// survive, or the escaped semicolon would look like a separator.
bool vcIsStructured(const std::string& propertyName) {
    return vcEqual(propertyName, "ADR") || vcEqual(propertyName, "N") ||
           vcEqual(propertyName, "ORG");
}

bool vcIsText(const std::string& propertyName) {
    // RFC 5545 and RFC 6350 properties of one TEXT value (not lists such as
    // CATEGORIES, whose commas separate values).
    static const char* const kTextProperties[] = {
        "COMMENT", "CONTACT", "DESCRIPTION", "FN",         "LABEL", "LOCATION",
        "MAILER",  "NOTE",    "PRODID",      "RELATED-TO", "ROLE",  "SORT-STRING",
        "SUMMARY", "TITLE",   "TZID",        "TZNAME",     "UID",
    };
    for (const char* text : kTextProperties) {
        if (vcEqual(propertyName, text)) return true;
    }
    return false;
}

// emplace leaves an existing key alone, so with duplicate names the first position stays the one
// that is found.
void vcNameIndex::add(const std::string& name, std::size_t position) const {
    first_.emplace(folded(name), position);
}

// The early return saves folding the name when nothing is indexed.
std::size_t vcNameIndex::lookup(const std::string& name) const {
    if (first_.empty()) return npos;
    auto found = first_.find(folded(name));
    return found == first_.end() ? npos : found->second;
}

// Follows atoi: "12abc" gives 12 and text without a leading number gives 0. The number must fit an
// int.
int vcValue::getInteger() const {
    return std::atoi(value.c_str());
}

// The case does not matter, but any other text, "1" or "TRUE " with a blank included, is false.
bool vcValue::getBoolean() const {
    return vcEqual(value, "TRUE");
}

// Separators alone count as empty, so ";;;;", a structured value whose fields are all blank, is
// empty too.
bool vcValue::empty() const {
    return value.find_first_not_of(';') == std::string::npos;
}

void vcValue::setInteger(int number) {
    value = std::to_string(number);
}

void vcValue::setBoolean(bool flag) {
    value = flag ? "TRUE" : "FALSE";
}

vcParam::vcParam(std::string name_) : name(std::move(name_)) {}

// Returns a reference into `values`, or to the shared null value when there is none; do not hold
// it while values are added or removed.
const vcValue& vcParam::firstValue() const {
    return values.empty() ? vcValue::null : values.front();
}

std::size_t vcParam::position(const std::string& text) const {
    return index.find(values, text, nameOfValue);
}

const vcValue& vcParam::findValue(const std::string& text) const {
    std::size_t at = position(text);
    return at == vcNameIndex::npos ? vcValue::null : values[at];
}

bool vcParam::isValue(const std::string& text) const {
    return position(text) != vcNameIndex::npos;
}

// Erasing shifts the later positions: without PREF, the list HOME, PREF, WORK has WORK at 1
// instead of 2. The index is therefore rebuilt, while addValue, which appends, only adds one
// entry.
void vcParam::delValue(const std::string& text) {
    std::size_t at = position(text);
    if (at == vcNameIndex::npos) return;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
    index.rebuild(values, nameOfValue);
}

// Values form a set without regard to ASCII case. Adding "home" to a list that holds "HOME"
// changes nothing and returns the stored "HOME".
const vcValue& vcParam::addValue(const vcValue& value) {
    std::size_t at = position(value.value);
    if (at != vcNameIndex::npos) return values[at];
    values.push_back(value);
    index.add(value.value, values.size() - 1);
    return values.back();
}

void vcParam::clearValues() {
    values.clear();
    index.clear();
}

// For PREF,HOME the answer is HOME, in its stored spelling; for a list of only PREF, or an empty
// one, it is an empty string.
std::string vcParam::getTypeWithoutPref() const {
    for (const vcValue& v : values) {
        if (!vcEqual(v.value, kPreferred)) return v.value;
    }
    return "";
}

vcLine::Params::const_iterator vcLine::findParam(const std::string& name) const {
    std::size_t at = index.find(params, name, nameOfParam);
    return at == vcNameIndex::npos ? params.end()
                                   : params.begin() + static_cast<std::ptrdiff_t>(at);
}

bool vcLine::isParam(const std::string& name) const {
    return findParam(name) != params.end();
}

const vcParam& vcLine::getParam(const std::string& name) const {
    auto found = findParam(name);
    return found == params.end() ? vcParam::null : *found;
}

// A missing parameter needs no test of its own: getParam then gives the null parameter, which
// holds no values.
bool vcLine::isParam(const std::string& name, const std::string& text) const {
    return getParam(name).isValue(text);
}

// Returns the existing parameter when the name is already there, so TYPE=HOME;TYPE=VOICE on one
// line ends up as a single TYPE with two values. Do not keep the reference while parameters are
// added or removed.
vcParam& vcLine::newParam(const std::string& name) {
    std::size_t at = index.find(params, name, nameOfParam);
    if (at != vcNameIndex::npos) return params[at];
    params.emplace_back(name);
    index.add(name, params.size() - 1);
    return params.back();
}

vcParam& vcLine::addParam(const std::string& name, const std::string& text) {
    vcParam& param = newParam(name);
    param.addValue(vcValue(text));
    return param;
}

// Replaces the whole list of values, where addParam extends it.
vcParam& vcLine::setParam(const std::string& name, const std::string& text) {
    vcParam& param = newParam(name);
    param.clearValues();
    param.addValue(vcValue(text));
    return param;
}

bool vcLine::deleteParam(const std::string& name) {
    auto found = findParam(name);
    if (found == params.end()) return false;
    erase(found);
    return true;
}

void vcLine::delParamValue(const std::string& name, const std::string& text) {
    std::size_t at = index.find(params, name, nameOfParam);
    if (at != vcNameIndex::npos) params[at].delValue(text);
}

void vcLine::clearParams() {
    params.clear();
    index.clear();
}

// The common way to remove a parameter, since each position after the erased one moves down and
// the index has to follow.
void vcLine::erase(Params::const_iterator at) {
    params.erase(at);
    index.rebuild(params, nameOfParam);
}

// Without a VALUE parameter the comparison is made with the null value's text, so the answer is
// false.
bool vcLine::valueIsDate() const {
    return vcEqual(getParam("VALUE").firstValue().value, "DATE");
}

KDateTime vcLine::parseDateTime(const std::string& text, const boost::shared_ptr<KTimeZone>& zone,
                                bool dateOnly) {
    KDateTime parsed = KDateTime::fromIsoString(text, zone);
    // For a date-only value the GMT offset is set to zero before toDate is applied, so the offset
    // that came with `zone` is replaced first.
    if (dateOnly) parsed = parsed.setGmtOffset(KTimeSpan::fromSecondCount(0)).toDate();
    return parsed;
}

// Three outcomes: no TZID value gives a null pointer, a known TZID shares the zone from the map,
// and an unknown one gets a new zone made from kUtcZoneName.
boost::shared_ptr<KTimeZone> vcLine::getTzFromTzid(const vcZoneMap& zones) const {
    const vcParam& tzid = getParam("TZID");
    if (tzid.getValues().empty()) return boost::shared_ptr<KTimeZone>();
    auto found = zones.find(tzid.firstValue().value);
    if (found != zones.end()) return found->second;
    return boost::make_shared<KTimeZone>(KTimeZone::fromTZID(kUtcZoneName));
}

KDateTime vcLine::getDateTime(const vcZoneMap& zones) const {
    return parseDateTime(value, getTzFromTzid(zones), valueIsDate());
}

// Appends to `out` without clearing it. The zone and the date flag belong to the line, so they are
// looked up once and hold for each piece between commas.
void vcLine::getDateTimeVector(std::vector<KDateTime>& out, const vcZoneMap& zones) const {
    boost::shared_ptr<KTimeZone> zone = getTzFromTzid(zones);
    bool dateOnly = valueIsDate();
    for (const std::string& piece : utils::tokenise(value, ",")) {
        out.push_back(parseDateTime(piece, zone, dateOnly));
    }
}

void vcLine::setDateTime(const KDateTime& dateTime, unsigned flags) {
    // Old parameters go first; otherwise a TZID or VALUE=DATE of the former value could stay
    // beside the new one. Other parameters, TYPE included, are lost as well.
    clearParams();
    if (dateTime.isDateOnly()) setParam("VALUE", "DATE");
    if (dateTime.getTimeZone()) {
        setParam("TZID", dateTime.getTimeZone()->getTZId());
        // The caller's flags count only for a value without a zone. With TZID on the line, the
        // text is written as local time with no offset.
        flags = kLocalTimeForm;
    }
    value = dateTime.toIsoString(flags);
}

// The other types stay, and since addValue refuses duplicates, a second call changes nothing.
void vcLine::setPreferred() {
    addParam(kTypeParam, kPreferred);
}

void vcLine::cleanPreferred() {
    delParamValue(kTypeParam, kPreferred);
}

std::string vcLine::getTypeWithoutPref() const {
    return getParam(kTypeParam).getTypeWithoutPref();
}

bool vcLine::isTypeEmpty() const {
    return getTypeWithoutPref().empty();
}

bool vcLine::isTypeParam(const std::string& type) const {
    // An empty type asks for lines whose TYPE list holds nothing but PREF, or nothing at all.
    if (type.empty()) return isTypeEmpty();
    // Matches both notations, "TYPE=HOME" and a bare "HOME" parameter.
    return isParam(kTypeParam, type) || isParam(type);
}

bool vcLine::isPreferred() const {
    return isTypeParam(kPreferred);
}

vcItem::vcItem(std::string name_) : name(std::move(name_)) {}

const std::string& vcItem::value() const {
    return lines.empty() ? vcValue::null.value : lines.front().value;
}

// Writes the first line only, creating it when the item has none; further lines keep their values.
void vcItem::value(const std::string& text) {
    fetchLine().value = text;
}

const vcLine& vcItem::getLine() const {
    return lines.empty() ? vcLine::null : lines.front();
}

vcLine& vcItem::fetchLine() {
    return fetchLineIndex(0);
}

// Fills any gap with empty lines: asking for index 2 of an item with one line leaves it with
// three. Growing may move the lines and invalidate earlier references to them.
vcLine& vcItem::fetchLineIndex(std::size_t at) {
    if (lines.size() <= at) lines.resize(at + 1);
    return lines[at];
}

vcLine& vcItem::newLine() {
    lines.emplace_back();
    return lines.back();
}

// Each existing line moves up by one, so indexes and references taken before no longer fit.
vcLine& vcItem::newLineToBegin() {
    return *lines.emplace(lines.begin());
}

vcLine& vcItem::addLine(const vcLine& line) {
    lines.push_back(line);
    return lines.back();
}

vcLine& vcItem::addLineToBegin(const vcLine& line) {
    return *lines.insert(lines.begin(), line);
}

bool vcItem::deleteLineByIndex(std::size_t at) {
    if (at >= lines.size()) return false;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

void vcItem::erase(std::vector<vcLine>::iterator at) {
    lines.erase(at);
}

void vcItem::clearLines() {
    lines.clear();
}

// The first match in stored order wins, which makes the order of the lines matter when several
// share a type.
const vcLine& vcItem::findLineByType(const std::string& type) const {
    for (const vcLine& line : lines) {
        if (line.isTypeParam(type)) return line;
    }
    return vcLine::null;
}

vcNode::Items::const_iterator vcNode::findItem(const std::string& itemName) const {
    std::size_t at = index.find(items, itemName, nameOfItem);
    return at == vcNameIndex::npos ? items.end() : items.begin() + static_cast<std::ptrdiff_t>(at);
}

const vcItem& vcNode::getItem(const std::string& itemName) const {
    auto found = findItem(itemName);
    return found == items.end() ? vcItem::null : *found;
}

// Creates the item when it is missing. The reader calls this for each property line and then
// newLine, so repeated properties gather as lines of one item.
vcItem& vcNode::fetchItem(const std::string& itemName) {
    std::size_t at = index.find(items, itemName, nameOfItem);
    if (at != vcNameIndex::npos) return items[at];
    return insertItem(vcItem(itemName));
}

// Does not look for an item of the same name. A second one is stored, but the index keeps pointing
// at the first; fetchItem avoids such duplicates.
vcItem& vcNode::insertItem(const vcItem& item) {
    items.push_back(item);
    index.add(item.getName(), items.size() - 1);
    return items.back();
}

void vcNode::eraseItem(Items::const_iterator at) {
    items.erase(at);
    // Positions after the erased item have shifted. Rebuilding also makes a later item of the same
    // name findable.
    index.rebuild(items, nameOfItem);
}

void vcNode::eraseItem(const std::string& itemName) {
    auto found = findItem(itemName);
    if (found != items.end()) eraseItem(found);
}

// The new line goes after those the item already has. The returned reference is lost once another
// line makes the vector grow.
std::string& vcNode::addValue(const std::string& itemName, const std::string& text) {
    vcLine& line = fetchItem(itemName).newLine();
    line.value = text;
    return line.value;
}

// Sub-nodes are searched in order without an index: the reader names a node only after it is in
// the list, and inserting or erasing nodes needs no rebuild.
vcNode::Nodes::const_iterator vcNode::findNode(const std::string& nodeName) const {
    return std::find_if(nodes.begin(), nodes.end(),
                        [&nodeName](const vcNode& n) { return vcEqual(n.name, nodeName); });
}

// Gives the first of several nodes with the same name; iterate over the nodes to reach the others.
const vcNode& vcNode::getNode(const std::string& nodeName) const {
    auto found = findNode(nodeName);
    return found == nodes.end() ? null : *found;
}

vcNode& vcNode::insertNode(const vcNode& node) {
    nodes.push_back(node);
    return nodes.back();
}

vcNode& vcNode::insertNodeToBegin(const vcNode& node) {
    return *nodes.insert(nodes.begin(), node);
}

void vcNode::eraseNode(Nodes::const_iterator at) {
    nodes.erase(at);
}

void vcNode::clearSubNodes() {
    nodes.clear();
}

// The index must be emptied together with the items, or it would point at positions that no longer
// exist. read starts with this unless its caller is already inside a component.
void vcNode::clean() {
    name.clear();
    items.clear();
    index.clear();
    nodes.clear();
}

bool vcNode::isClean() const {
    return name.empty() && items.empty() && nodes.empty();
}

}  // namespace lumvo::mail

// The content-line tree of a vCard or iCalendar object, its reader over a
// content-line lexer and its writer.
//
// A component (vcNode) has a name, its properties (vcItem, one per name, in
// order of first appearance) and its sub-components in input order; a
// property has one content line (vcLine) per occurrence; a line has its
// value and its parameters (vcParam, one per name, in order), each with its
// values (vcValue, each once). Names keep the case they were read in and
// every lookup and merge by name, and by parameter value, ignores ASCII
// case; an index keeps those lookups constant-time, so that an object with
// very many properties, parameters or values reads in linear time. All five
// are plain values: a copy copies the subtree. Read-only lookups that find
// nothing return the class's static empty instance (vcNode::null...), which
// callers compare by address; fetch, new and add operations create what is
// missing. References returned stay valid until the container they point
// into is erased from (properties also while more are added).
//
// read(lexer, wanted, method, inside): a top-level call (inside false)
// empties the node, then passes over lines up to a BEGIN of the wanted
// component (any, when wanted is empty), at any depth, and reads it: its
// properties, with their parameters merged by name, and its sub-components
// recursively, until its END, whatever END names, or the end of the input.
// It returns whether a component was entered. Outside the component a
// METHOD value is stored through `method` when given. A BEGIN whose value is
// not a name (letters, digits, "-", "_") is passed over, so that no text can
// reach the BEGIN and END lines the writer writes; a component nested deeper
// than kMaxDepth is passed over whole. ENCODING=QUOTED-PRINTABLE (or a bare
// QUOTED-PRINTABLE) decodes the value and is not stored; any other ENCODING
// is stored, since its value stays encoded. ADR, N and ORG keep the escapes
// of their structure ("\;", "\,").
//
// write: "BEGIN:name", the properties, the sub-components and "END:name",
// each content line ending in CR LF and folded ("\r\n ") after 56 and then
// every 76 bytes of its value (the parameters before it are not folded),
// never inside a UTF-8 character; lines whose
// value is empty or only ";" are left out, and so is a component that writes
// nothing else. Parameter values holding ":", ";", ",", a blank or a TAB are
// quoted, a double quote becomes "'", LF "\n" and CR is dropped; a
// parameter without values is left out. Values escape LF as "\n", TAB as
// "\t" and a backslash as "\\" (kept single in ADR, N and ORG), and in the
// properties whose value is one TEXT also "," and ";", which readers would
// take for separators; CR and the other control bytes are dropped. A
// component filter (CalendarFilters.h) chooses what is written.
//
// Date-times: getTzFromTzid resolves the TZID parameter in the given map
// (exact match), else to the "(UTC) Universal Coordinated Time" zone;
// setDateTime writes a value with VALUE=DATE for dates and TZID for zoned
// values (then always as local time, KDateTime's flags 12).
//
// One thread at a time per tree; the null instances are never changed.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "calendar/KDateTime.h"

namespace lumvo::utils {
class KStream;
}

namespace lumvo::mail {

class CalendarComponentFilter;
class CalendarPropertyFilter;
class KTimeZone;
class vcLex;

using vcZoneMap = std::map<std::string, boost::shared_ptr<KTimeZone>>;

// Names compared as the tree compares them: ASCII letters in either case.
bool vcEqual(const std::string& a, const std::string& b);
// ADR, N and ORG: values whose structure escapes stay escaped.
bool vcIsStructured(const std::string& propertyName);
// Properties whose value is one TEXT (SUMMARY, DESCRIPTION, NOTE, FN...).
bool vcIsText(const std::string& propertyName);

// The first position of each name in a sequence. An entry that no longer
// names its element (the element was replaced through a reference) makes
// the index rebuild itself.
class vcNameIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    template <class Seq, class NameOf>
    std::size_t find(const Seq& seq, const std::string& name, NameOf nameOf) const {
        std::size_t at = lookup(name);
        if (at != npos && (at >= seq.size() || !vcEqual(nameOf(seq[at]), name))) {
            rebuild(seq, nameOf);
            at = lookup(name);
        }
        return at;
    }
    template <class Seq, class NameOf>
    void rebuild(const Seq& seq, NameOf nameOf) const {
        first_.clear();
        for (std::size_t i = 0; i < seq.size(); ++i) add(nameOf(seq[i]), i);
    }
    // Keeps an earlier position of the same name.
    void add(const std::string& name, std::size_t position) const;
    void clear() { first_.clear(); }

private:
    std::size_t lookup(const std::string& name) const;

    mutable std::unordered_map<std::string, std::size_t> first_;
};

class vcValue {
public:
    static const vcValue null;

    vcValue() = default;
    explicit vcValue(std::string text) : value(std::move(text)) {}

    int getInteger() const;
    bool getBoolean() const;
    // Empty, or only ";" (an empty structured value).
    bool empty() const;
    void setInteger(int number);
    void setBoolean(bool flag);

    void write(std::string& out) const;
    void write(utils::KStream& out) const;
    void write(std::ostream& out) const;

    std::string value;
};

class vcParam {
public:
    static const vcParam null;

    vcParam() = default;
    explicit vcParam(std::string name);

    const std::string& getName() const { return name; }
    const std::vector<vcValue>& getValues() const { return values; }

    const vcValue& firstValue() const;
    const vcValue& findValue(const std::string& text) const;
    bool isValue(const std::string& text) const;
    void delValue(const std::string& text);
    const vcValue& addValue(const vcValue& value);
    void clearValues();
    std::string getTypeWithoutPref() const;

    void write(std::string& out) const;
    void write(utils::KStream& out) const;
    void write(std::ostream& out) const;

private:
    std::size_t position(const std::string& text) const;

    std::string name;
    std::vector<vcValue> values;
    vcNameIndex index;
};

class vcLine {
public:
    using Params = std::vector<vcParam>;

    static const vcLine null;

    const Params& getParams() const { return params; }
    Params::const_iterator findParam(const std::string& name) const;
    bool isParam(const std::string& name) const;
    const vcParam& getParam(const std::string& name) const;
    bool isParam(const std::string& name, const std::string& value) const;
    vcParam& newParam(const std::string& name);
    vcParam& addParam(const std::string& name, const std::string& value);
    vcParam& setParam(const std::string& name, const std::string& value);
    bool deleteParam(const std::string& name);
    void delParamValue(const std::string& name, const std::string& value);
    void clearParams();
    void erase(Params::const_iterator at);

    bool valueIsDate() const;
    static KDateTime parseDateTime(const std::string& text,
                                   const boost::shared_ptr<KTimeZone>& zone, bool dateOnly);
    boost::shared_ptr<KTimeZone> getTzFromTzid(const vcZoneMap& zones) const;
    KDateTime getDateTime(const vcZoneMap& zones) const;
    void getDateTimeVector(std::vector<KDateTime>& out, const vcZoneMap& zones) const;
    void setDateTime(const KDateTime& dateTime, unsigned flags);

    void setPreferred();
    void cleanPreferred();
    std::string getTypeWithoutPref() const;
    bool isTypeEmpty() const;
    bool isTypeParam(const std::string& type) const;
    bool isPreferred() const;

    // Writes the line after the property name: parameters, ":", the value
    // and CR LF. `text`: the value is one TEXT, whose "," and ";" are
    // escaped.
    void write(std::string& out, bool quotedPrintable, bool structured, bool text = false) const;
    void write(utils::KStream& out, bool quotedPrintable, bool structured, bool text = false) const;
    void write(std::ostream& out, bool quotedPrintable, bool structured, bool text = false) const;

    std::string value;

private:
    Params params;
    vcNameIndex index;
};

class vcItem {
public:
    static const vcItem null;

    vcItem() = default;
    explicit vcItem(std::string name);

    const std::string& getName() const { return name; }

    const std::string& value() const;
    void value(const std::string& text);
    const vcLine& getLine() const;
    vcLine& fetchLine();
    vcLine& fetchLineIndex(std::size_t at);
    vcLine& newLine();
    vcLine& newLineToBegin();
    vcLine& addLine(const vcLine& line);
    vcLine& addLineToBegin(const vcLine& line);
    bool deleteLineByIndex(std::size_t at);
    void erase(std::vector<vcLine>::iterator at);
    void clearLines();
    const vcLine& findLineByType(const std::string& type) const;

    void write(std::string& out, const boost::shared_ptr<CalendarPropertyFilter>& filter) const;
    void write(utils::KStream& out, const boost::shared_ptr<CalendarPropertyFilter>& filter) const;
    void write(std::ostream& out, const boost::shared_ptr<CalendarPropertyFilter>& filter) const;

    std::vector<vcLine> lines;

private:
    std::string name;
};

class vcNode {
public:
    using Items = std::deque<vcItem>;
    using Nodes = std::vector<vcNode>;

    // iCalendar nests four deep (a calendar, an event, an alarm, ...).
    static constexpr int kMaxDepth = 32;

    static const vcNode null;

    const Items& getItems() const { return items; }
    Items::const_iterator findItem(const std::string& itemName) const;
    const vcItem& getItem(const std::string& itemName) const;
    vcItem& fetchItem(const std::string& itemName);
    // Appends a copy even when an item of that name exists.
    vcItem& insertItem(const vcItem& item);
    void eraseItem(Items::const_iterator at);
    void eraseItem(const std::string& itemName);
    // A new line of the named item with that value; returns the value.
    std::string& addValue(const std::string& itemName, const std::string& text);

    Nodes::const_iterator findNode(const std::string& nodeName) const;
    const vcNode& getNode(const std::string& nodeName) const;
    vcNode& insertNode(const vcNode& node);
    vcNode& insertNodeToBegin(const vcNode& node);
    void eraseNode(Nodes::const_iterator at);
    void clearSubNodes();
    void clean();
    bool isClean() const;

    bool read(vcLex& lexer, const std::string& wanted, std::string* method, bool inside);

    void write(std::string& out,
               const boost::shared_ptr<CalendarComponentFilter>& filter = {}) const;
    void write(utils::KStream& out,
               const boost::shared_ptr<CalendarComponentFilter>& filter = {}) const;
    void write(std::ostream& out,
               const boost::shared_ptr<CalendarComponentFilter>& filter = {}) const;

    std::string name;
    Nodes nodes;

private:
    bool readLines(vcLex& lexer, const std::string& wanted, std::string* method, bool inside,
                   int depth);

    Items items;
    vcNameIndex index;
};

void writeStream(utils::KStream& out, const std::string& text);
void writeStream(utils::KStream& out, const char* text);
void writeStream(std::ostream& out, const std::string& text);
void writeStream(std::ostream& out, const char* text);
void writeStream(std::string& out, const std::string& text);
void writeStream(std::string& out, const char* text);

// Append the written forms of a parameter value and of a content value.
bool mime_encode_value(const std::string& text, std::string& out);
bool mime_encode_content(const std::string& text, std::string& out, bool quotedPrintable,
                         bool structured, bool textValue = false);

}  // namespace lumvo::mail

// Writing the content-line tree: encoding, folding and the filters.
#include <boost/shared_ptr.hpp>

#include "calendar/CalendarFilters.h"
#include "calendar/ContentLineTree.h"
#include "core/KStream.h"

namespace lumvo::mail {

namespace {

// Input bytes of a value on its first physical line (after the name and the
// parameters) and on each continuation line.
constexpr std::size_t kFirstSegment = 56;
constexpr std::size_t kLaterSegment = 76;
// A UTF-8 character has at most three continuation bytes: the fold waits no
// longer than that, so that bytes that are no UTF-8 still fold.
constexpr int kMaxFoldWait = 3;
const char* const kFold = "\r\n ";

// True for bytes 0x80 to 0xBF, whose top two bits are 10. In "é" (C3 A9) the first byte gives
// false and the second true, so a fold may come before C3 but not between the two.
bool isContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The stream forms write the string form at once.
template <class Out, class T, class... Args>
void writeThrough(Out& out, const T& object, const Args&... args) {
    // The whole text is built in memory before the stream gets any of it, so each stream form
    // gives exactly the bytes of the string form, and the rules about what to leave out live in
    // one place.
    std::string text;
    object.write(text, args...);
    writeStream(out, text);
}

}  // namespace

void writeStream(utils::KStream& out, const std::string& text) {
    if (!text.empty()) out.puts(text);
}

void writeStream(utils::KStream& out, const char* text) {
    // The null test must come first, since the second test reads the first character. Null and
    // empty text both leave the stream untouched.
    if (text != nullptr && *text != '\0') out.puts(text);
}

void writeStream(std::ostream& out, const std::string& text) {
    out << text;
}

void writeStream(std::ostream& out, const char* text) {
    if (text != nullptr) out << text;
}

void writeStream(std::string& out, const std::string& text) {
    out += text;
}

void writeStream(std::string& out, const char* text) {
    // Appending a null pointer to a std::string is undefined, so null counts as empty text here.
    if (text != nullptr) out += text;
}

// Parameter values are read literally, between double quotes or up to the
// next ",", ":" or ";": a backslash and a TAB are written as they are (the
// TAB quoted, a leading one would be skipped), so that a value reads back
// the same. Only what a value cannot hold is replaced.
bool mime_encode_value(const std::string& text, std::string& out) {
    // Quoting is decided once for the whole text, because the opening quote goes out before the
    // first character. A text of a"b,c has a comma and comes out as "a'b,c" with the outer quotes
    // added; without the comma it would be a'b, unquoted.
    bool quoted = text.find_first_of(":;, \t") != std::string::npos;
    if (quoted) out += '"';
    for (char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '"':
                // A double quote inside the value would end a quoted value early, so an apostrophe
                // takes its place whether or not this value is quoted.
                out += '\'';
                break;
            case '\r':
                break;
            default:
                out += c;
        }
    }
    if (quoted) out += '"';
    return true;
}

bool mime_encode_content(const std::string& text, std::string& out, bool /*quotedPrintable*/,
                         bool structured, bool textValue) {
    out.reserve(out.size() + text.size());
    // Room counts input bytes, not written ones: an escape such as "\n" uses up one, and so does a
    // control byte that is dropped. The physical line can therefore be longer or shorter than the
    // segment size.
    std::size_t room = kFirstSegment;
    int waited = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The unsigned form matters for the range test below: where char is signed, UTF-8 bytes
        // from 0x80 up would be negative, fail the test against 32 and be dropped.
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The fold is made only when a further byte arrives, so a value of exactly 56 bytes gets
        // none and one of 57 ASCII bytes folds before its last. As it comes before the byte is
        // encoded, it can't split a two-character escape.
        if (room == 0) {
            if (isContinuationByte(c) && waited < kMaxFoldWait) {
                // Room stays 0 while the rest of a character is let through, so the next byte asks
                // again. If "é" starts at byte 56, its second byte still goes on this line and the
                // fold follows it.
                ++waited;
            } else {
                out += kFold;
                room = kLaterSegment;
                waited = 0;
            }
        }
        if (room > 0) --room;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            // Structured values still carry the escapes they were read with. Doubling the
            // backslash would turn "\;" into "\\;", where the semicolon separates again.
            out += structured ? "\\" : "\\\\";
        } else if (textValue && (c == ',' || c == ';')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 32 && c != 127) {
            // CR has no branch of its own and is dropped by this range test, so a CR LF pair in
            // the value leaves just the escaped "\n".
            out += static_cast<char>(c);
        }
    }
    return true;
}

void vcValue::write(std::string& out) const {
    mime_encode_value(value, out);
}

void vcValue::write(utils::KStream& out) const {
    writeThrough(out, *this);
}

void vcValue::write(std::ostream& out) const {
    writeThrough(out, *this);
}

void vcParam::write(std::string& out) const {
    if (name.empty()) return;
    // The values are collected apart from the output, since the name and "=" may go out only once
    // some value has proved to have text. Values HOME, an empty one and WORK under TYPE give
    // TYPE=HOME,WORK.
    std::string joined;
    for (const vcValue& v : values) {
        std::string encoded;
        v.write(encoded);
        if (encoded.empty()) continue;
        if (!joined.empty()) joined += ',';
        joined += encoded;
    }
    if (joined.empty()) return;
    mime_encode_value(name, out);
    out += '=';
    out += joined;
}

void vcParam::write(utils::KStream& out) const {
    writeThrough(out, *this);
}

void vcParam::write(std::ostream& out) const {
    writeThrough(out, *this);
}

void vcLine::write(std::string& out, bool quotedPrintable, bool structured, bool text) const {
    for (const vcParam& param : params) {
        // Each parameter is written to its own string first, so that one without values leaves no
        // stray ";" on the line.
        std::string written;
        param.write(written);
        if (written.empty()) continue;
        out += ';';
        out += written;
    }
    out += ':';
    mime_encode_content(value, out, quotedPrintable, structured, text);
    out += "\r\n";
}

void vcLine::write(utils::KStream& out, bool quotedPrintable, bool structured, bool text) const {
    writeThrough(out, *this, quotedPrintable, structured, text);
}

void vcLine::write(std::ostream& out, bool quotedPrintable, bool structured, bool text) const {
    writeThrough(out, *this, quotedPrintable, structured, text);
}

void vcItem::write(std::string& out,
                   const boost::shared_ptr<CalendarPropertyFilter>& filter) const {
    // The filter decides on the property's name once, for all its lines. Without a filter the
    // property passes.
    if (filter && !filter->match(name)) return;
    bool structured = vcIsStructured(name);
    bool text = vcIsText(name);
    for (const vcLine& line : lines) {
        if (vcValue(line.value).empty()) continue;
        bool quotedPrintable = line.getParam("ENCODING").firstValue().value == "QUOTED-PRINTABLE";
        // The name is repeated for each line, since every occurrence of a property is a content
        // line of its own.
        mime_encode_value(name, out);
        line.write(out, quotedPrintable, structured, text);
    }
}

void vcItem::write(utils::KStream& out,
                   const boost::shared_ptr<CalendarPropertyFilter>& filter) const {
    writeThrough(out, *this, filter);
}

void vcItem::write(std::ostream& out,
                   const boost::shared_ptr<CalendarPropertyFilter>& filter) const {
    writeThrough(out, *this, filter);
}

void vcNode::write(std::string& out,
                   const boost::shared_ptr<CalendarComponentFilter>& filter) const {
    if (filter && !filter->match(name)) return;
    boost::shared_ptr<CalendarPropertyFilter> propertyFilter;
    if (filter) propertyFilter = filter->getPropertyFilter();
    // Properties and sub-components go to strings of their own because BEGIN stands before them
    // but is written only if one of them has text. The same test runs at each level, so a
    // component holding only empty components disappears as well.
    std::string properties;
    for (const vcItem& item : items) item.write(properties, propertyFilter);

    std::string children;
    // Three cases follow. With child filters, each sub-component is offered to each of them, and
    // their own name match decides. With only a property filter, sub-components are left out. With
    // neither, they are written whole and unfiltered.
    bool childFilters = filter && filter->begin() != filter->end();
    for (const vcNode& node : nodes) {
        if (childFilters) {
            for (const auto& child : *filter) node.write(children, child);
        } else if (!propertyFilter) {
            node.write(children);
        }
    }
    if (properties.empty() && children.empty()) return;
    out += "BEGIN:" + name + "\r\n";
    out += properties;
    out += children;
    out += "END:" + name + "\r\n";
}

void vcNode::write(utils::KStream& out,
                   const boost::shared_ptr<CalendarComponentFilter>& filter) const {
    writeThrough(out, *this, filter);
}

void vcNode::write(std::ostream& out,
                   const boost::shared_ptr<CalendarComponentFilter>& filter) const {
    writeThrough(out, *this, filter);
}

}  // namespace lumvo::mail

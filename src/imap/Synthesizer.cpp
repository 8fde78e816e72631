/*
 * Turns parameter texts into the bytes of an IMAP command line and keeps track of the literals in
 * it. The members that take text hand the matching caller-line function to grow, which runs it on
 * line_ and then lets noteLiterals scan only the bytes just added. Texts are checked before the
 * first byte is appended, so after a refusal the line and the literal list still agree. literals_
 * holds offsets into line_, so the line may only grow at its end or be cleared together with the
 * list.
 */
#include "imap/Synthesizer.h"

#include "imap/ImapException.h"

namespace lumvo::mail {

std::string escapeQuotationMarks(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string literalPlus(const std::string& text) {
    // The count is in bytes, not characters: "é" in UTF-8 gives {2+}.
    return "{" + std::to_string(text.size()) + "+}\r\n" + text;
}

}  // namespace lumvo::mail

namespace simpleimapclient {

namespace {

void refuseLineBreaks(const std::string& text) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare pointer, the set
    // would end before it.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw ImapException("Parameter holds CR, LF or NUL", IMAP_ERROR_NONE);
}

bool isSevenBit(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127) return false;
    return true;
}

std::string quoted(const std::string& text) {
    refuseLineBreaks(text);
    if (!isSevenBit(text)) {
        if (text.find('\0') != std::string::npos)
            throw ImapException("Parameter holds NUL", IMAP_ERROR_NONE);
        return lumvo::mail::literalPlus(text);
    }
    if (text.find_first_of("\"\\") == std::string::npos) return "\"" + text + "\"";
    return "\"" + lumvo::mail::escapeQuotationMarks(text) + "\"";
}

}  // namespace

template <class Add>
void Synthesizer::grow(Add&& add) {
    const std::size_t from = line_.size();
    add(line_);
    noteLiterals(from);
}

void Synthesizer::addParam(const std::string& text) {
    grow([&](std::string& line) { addParam(line, text); });
}

void Synthesizer::addParamString(const std::string& text) {
    grow([&](std::string& line) { addParamString(line, text); });
}

void Synthesizer::addParamStringEx(const std::string& text) {
    grow([&](std::string& line) { addParamStringEx(line, text); });
}

void Synthesizer::addParamVector(const std::string& text) {
    grow([&](std::string& line) { addParamVector(line, text); });
}

void Synthesizer::addParamVector(const std::vector<std::string>& items) {
    grow([&](std::string& line) { addParamVector(line, items); });
}

void Synthesizer::addParamVectorString(const std::vector<std::string>& items) {
    grow([&](std::string& line) { addParamVectorString(line, items); });
}

void Synthesizer::append(const std::string& text) {
    // An announcement has to arrive whole in one call, since the scan does not look back before
    // the text just added.
    grow([&](std::string& line) { line += text; });
}

void Synthesizer::clear() {
    line_.clear();
    literals_.clear();
}

// Within what one operation added, every CRLF ends an announcement
// "{digits+}" (literal bytes are skipped by their count); any other CRLF is
// the one that ends the command line.
void Synthesizer::noteLiterals(std::size_t from) {
    // With "a LOGIN" (7 bytes) on the line, adding the literal "pass" appends a blank, {4+}, CRLF
    // and the 4 bytes: from is 7, open 8 and crlf 12, the entry is {8, 14, 4}, and at moves to 18,
    // the line's end.
    std::size_t at = from;
    while (at < line_.size()) {
        const std::size_t crlf = line_.find("\r\n", at);
        if (crlf == std::string::npos || crlf < from + 3 || line_.compare(crlf - 2, 2, "+}") != 0)
            return;
        const std::size_t open = line_.rfind('{', crlf - 2);
        if (open == std::string::npos || open < from || open + 1 == crlf - 2) return;
        std::size_t size = 0;
        for (std::size_t i = open + 1; i < crlf - 2; ++i) {
            if (line_[i] < '0' || line_[i] > '9') return;
            size = size * 10 + static_cast<std::size_t>(line_[i] - '0');
        }
        literals_.push_back({open, crlf + 2, size});
        // Jumping by the count keeps a CRLF inside a literal from being read as an announcement.
        // When the bytes follow the line instead of standing in it, at passes the end and the loop
        // stops.
        at = crlf + 2 + size;
    }
}

void Synthesizer::addSpace(std::string& line) {
    if (!line.empty()) line += ' ';
}

void Synthesizer::addParam(unsigned n) {
    // Digits cannot hold a CRLF, so there is nothing for grow to scan.
    addSpace(line_);
    line_ += std::to_string(n);
}

void Synthesizer::addParam(std::string& line, const std::string& text) {
    refuseLineBreaks(text);
    addSpace(line);
    line += text;
}

void Synthesizer::addParamString(std::string& line, const std::string& text) {
    // quoted may throw, so it runs before the blank is added.
    std::string item = quoted(text);
    addSpace(line);
    line += item;
}

void Synthesizer::addParamStringEx(std::string& line, const std::string& text) {
    if (text.find('\0') != std::string::npos)
        throw ImapException("Parameter holds NUL", IMAP_ERROR_NONE);
    addSpace(line);
    line += lumvo::mail::literalPlus(text);
}

void Synthesizer::addParamVector(std::string& line, const std::string& text) {
    refuseLineBreaks(text);
    addSpace(line);
    line += "(" + text + ")";
}

void Synthesizer::addParamVector(std::string& line, const std::vector<std::string>& items) {
    // Built apart from the line, since a later item can still be refused after earlier ones
    // passed.
    std::string group = "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
        refuseLineBreaks(items[i]);
        if (i) group += ' ';
        group += items[i];
    }
    group += ')';
    addSpace(line);
    line += group;
}

void Synthesizer::addParamVectorString(std::string& line, const std::vector<std::string>& items) {
    std::string group = "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) group += ' ';
        group += quoted(items[i]);
    }
    group += ')';
    addSpace(line);
    line += group;
}

}  // namespace simpleimapclient

/*
 * Splits a MIME parameter list into parts with a small recursive-descent parser and joins those
 * parts into values. GRuleP reads one parameter and passes it down the other GRule methods, which
 * fill an AttrPart; a syntax error travels up as an Ape and becomes an entry in errors. The token
 * methods and readAnyString share position and the one-token lookahead in fetched, so a raw value
 * can be read only while no token is waiting. attrParse and namedAttrParse collect parts in a
 * list, sort it, and let getRejoinedValue take the sections of one name from the front.
 */
#include "mime/AttrParser.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "charset/CharsetConverter.h"
#include "core/CStringFunctions.h"
#include "mime/HeaderEncoding.h"

namespace lumvo::mime::impl {

namespace {

const char* const kTooLong = "String token is longer than 1023 bytes.";
const char* const kEqualsOrStar = "'=' or '*' expected.";
const char* const kOtherToken = "Read other token than expected";

// The characters a token is made of: bytes of 128 and above and the visible
// ASCII characters other than "*", ";" and "=".
bool isRight(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 128 || (u >= 33 && u <= 126 && u != '*' && u != ';' && u != '=');
}

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexValue(char c) {
    return utils::hexToNibbleTable[static_cast<unsigned char>(c)];
}

bool isBoundary(const char* name) {
    return strcasecmp(name, "boundary") == 0;
}

}  // namespace

void AttrParser::AttrPart::clear() {
    name[0] = '\0';
    value[0] = '\0';
    // -1 sorts before section 0 and also marks a part that is joined with no other.
    section = -1;
    extended = 0;
}

void AttrParser::AttrPart::setName(const char* text) {
    utils::strncpys(name, text, kTextSize);
}

void AttrParser::AttrPart::setValue(const char* text) {
    utils::strncpys(value, text, kTextSize);
}

// Sections compare as numbers, so 2 comes before 10. Parts with equal name and section keep their
// input order, since list::sort is stable.
bool AttrParser::AttrPart::operator<(const AttrPart& other) const {
    const int order = strcasecmp(name, other.name);
    return order != 0 ? order < 0 : section < other.section;
}

// Compares names only, so that all sections of a parameter count as equal; two parts can be equal
// here and still be ordered by operator<.
bool AttrParser::AttrPart::operator==(const AttrPart& other) const {
    return strcasecmp(name, other.name) == 0;
}

AttrParser::AttrParser(const char* input)
    : tokenStart(input ? input : ""), position(tokenStart), inputStart(tokenStart) {
    token[0] = '\0';
    fixBug20265();
}

AttrParser::~AttrParser() {
    std::free(text);
}

// Removes the blanks and line ends that follow an encoded word in a value,
// up to the next ";" or word, so that words folded apart read as one value.
void AttrParser::fixBug20265() {
    // The scan copies everything up to the first ";" as it stands and takes "=" as the start of a
    // value only after that. In =?utf-8?B?YQ==?= =?utf-8?B?Yg==?= the blank is dropped; otherwise
    // readAnyString would end the unquoted value there and lose the second word.
    enum { BeforeFirst, InName, InValue } state = BeforeFirst;
    bool quoted = false;
    bool inWord = false;
    bool afterWord = false;
    bool removed = false;
    std::string copy;
    copy.reserve(std::strlen(inputStart));
    for (const char* p = inputStart; *p != '\0'; ++p) {
        const char c = *p;
        if (state == BeforeFirst || state == InName) {
            if (c == ';') state = InName;
            if (c == '=' && state == InName) {
                state = InValue;
                quoted = inWord = afterWord = false;
            }
            copy += c;
            continue;
        }
        if (c == '"' && (p == inputStart || p[-1] != '\\')) {
            quoted = !quoted;
        } else if (!inWord && c == '=' && p[1] == '?') {
            inWord = true;
            afterWord = false;
            copy += "=?";
            // Both characters are consumed, so the "?" of "=?" cannot also begin a "?=" and close
            // the word at once.
            ++p;
            continue;
        } else if (inWord && c == '?' && p[1] == '=') {
            inWord = false;
            afterWord = true;
            copy += "?=";
            ++p;
            continue;
        } else if (!quoted && c == ';') {
            state = InName;
            afterWord = false;
        } else if (!quoted && afterWord && (c == ' ' || c == '\t' || isCrLf(c))) {
            removed = true;
            continue;
        }
        copy += c;
    }
    if (!removed) return;
    text = strdup(copy.c_str());
    if (text == nullptr) return;
    inputStart = text;
    setInput(text);
}

void AttrParser::setInput(const char* input) {
    position = input;
    tokenStart = input;
    fetched = false;
}

const char* AttrParser::getInput() const {
    return fetched ? tokenStart : position;
}

void AttrParser::skipWhitespace() {
    while (isWhitespace(*position)) ++position;
}

// Filling stops at 1023 characters to leave room for the NUL. The next character records the error
// and raises stored to 1024, so further ones match neither branch; the callers then put the NUL at
// index 1023.
void AttrParser::store(char* target, std::size_t& stored, char c) {
    if (stored < kTextSize - 1) {
        target[stored++] = c;
    } else if (stored == kTextSize - 1) {
        errors.push_back(kTooLong);
        ++stored;  // recorded once; the rest is read and dropped
    }
}

// Quotes are dropped and may open or close anywhere, so a"b c"d gives ab cd. A byte that no token
// can start with gives kEmptyString without moving position, so the caller must step past it.
AttrParser::Tokens AttrParser::readString() {
    bool quoted = false;
    std::size_t stored = 0;
    for (; *position != '\0'; ++position) {
        const char c = *position;
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted || isRight(c)) {
            store(token, stored, c);
        } else {
            break;
        }
    }
    token[stored < kTextSize ? stored : kTextSize - 1] = '\0';
    return token[0] != '\0' ? kString : kEmptyString;
}

AttrParser::Tokens AttrParser::readNextToken() {
    skipWhitespace();
    tokenStart = position;
    switch (*position) {
        case '\0':
            return kEnd;
        case '*':
            ++position;
            return kStar;
        case ';':
            ++position;
            return kSemicolon;
        case '=':
            ++position;
            return kEquals;
        default:
            return readString();
    }
}

AttrParser::Tokens AttrParser::getNextToken() {
    if (fetched) {
        fetched = false;
        return fetchedToken;
    }
    return readNextToken();
}

void AttrParser::fetchNextToken() {
    if (fetched) return;
    fetchedToken = readNextToken();
    fetched = true;
}

// A token the grammar did not expect is left unread, so that reading after
// the error starts at it.
void AttrParser::refuse(Tokens token, const char* message) {
    fetched = true;
    fetchedToken = token;
    throw Ape(message);
}

void AttrParser::readToken(Tokens expected) {
    const Tokens t = getNextToken();
    if (t != expected) refuse(t, kOtherToken);
}

void AttrParser::readAnyString(bool boundary, AttrPart& part) {
    if (fetched) throw Ape("Logic error: fetched in readAnyString()");
    skipWhitespace();
    bool quoted = false;
    bool allRight = true;
    std::size_t copied = 0;
    std::size_t stored = 0;
    for (; *position != '\0'; ++position) {
        const char c = *position;
        if (c == '"') {
            // A quoted boundary ends at its closing quote; in other values the quote only switches
            // the mode and reading continues.
            if (quoted && boundary) {
                ++position;
                break;
            }
            quoted = !quoted;
            continue;
        }
        if (!quoted) {
            if (isWhitespace(c) || c == ';') break;
            // Characters such as "=" end a value that began with ordinary ones, so a=b gives a. A
            // value that starts with one clears allRight and keeps them all, which lets
            // =?utf-8?B?YQ==?= come through whole.
            const bool plainWrong = static_cast<unsigned char>(c) < 128 && !isRight(c);
            if (plainWrong && copied > 0 && allRight) break;
            if (plainWrong) allRight = false;
        }
        store(part.value, stored, c);
        ++copied;
    }
    part.value[stored < kTextSize ? stored : kTextSize - 1] = '\0';
}

// For ;name*0*=x the path is GRuleP, GRuleA, GRuleC, GRuleE, GRuleF: the name, "*", section 0, "*"
// and "=", then the value. After -1 the part may be half filled and must be dropped.
int AttrParser::GRuleP(AttrPart& part) {
    try {
        Tokens t = getNextToken();
        if (t == kSemicolon) t = getNextToken();
        if (t != kString) refuse(t, kOtherToken);
        // token is overwritten by the next string read, so the name is copied first.
        part.setName(token);
        GRuleA(part);
        return 0;
    } catch (const Ape& e) {
        errors.push_back(e.message);
        return -1;
    }
}

void AttrParser::GRuleA(AttrPart& part) {
    const Tokens t = getNextToken();
    if (t == kEquals) return GRuleB(part);
    if (t == kStar) return GRuleC(part);
    refuse(t, kEqualsOrStar);
}

void AttrParser::GRuleB(AttrPart& part) {
    readAnyString(isBoundary(part.name), part);
}

void AttrParser::GRuleC(AttrPart& part) {
    const Tokens t = getNextToken();
    if (t == kEquals) {
        part.extended = 1;
        return GRuleF(part);
    }
    if (t != kString) refuse(t, "<string> or '=' expected.");
    long long section = 0;
    for (const char* p = token; *p >= '0' && *p <= '9'; ++p) {
        section = section * 10 + (*p - '0');
        if (section > INT32_MAX) throw Ape("Section number is too large.");
    }
    part.section = static_cast<int32_t>(section);
    GRuleE(part);
}

void AttrParser::GRuleE(AttrPart& part) {
    const Tokens t = getNextToken();
    if (t == kEquals) return readAnyString(isBoundary(part.name), part);
    if (t != kStar) refuse(t, kEqualsOrStar);
    readToken(kEquals);
    part.extended = 1;
    GRuleF(part);
}

void AttrParser::GRuleF(AttrPart& part) {
    readToken(kString);
    part.setValue(token);
}

bool AttrParser::attrParse(std::vector<mail_attr>& out) {
    errors.clear();
    std::list<AttrPart> parts;
    for (;;) {
        fetchNextToken();
        if (fetchedToken == kEnd) break;
        const char* passStart = getInput();
        parts.emplace_back();
        parts.back().clear();
        if (GRuleP(parts.back()) == 0) continue;
        parts.pop_back();
        // getInput gives the start of a refused token, so a refused ";" is itself found here and
        // starts the next pass.
        const char* semicolon = std::strchr(getInput(), ';');
        if (semicolon != nullptr) {
            setInput(semicolon);
        } else if (getNextToken() != kEnd) {
            setInput(tokenStart + 1);
        }
        // A pass that did not move skips one byte, so that reading always
        // ends.
        if (getInput() <= passStart && *passStart != '\0') setInput(passStart + 1);
    }
    // Sorting brings the sections of one name together, so out gets its entries in name order, not
    // input order.
    parts.sort();
    for (auto it = parts.begin(); it != parts.end();) {
        const AttrPart& first = *it;
        std::string value;
        // The call advances it past the parts it used, which is what drives the loop; first stays
        // valid because list nodes do not move.
        getRejoinedValue(it, parts.end(), value);
        out.emplace_back(first.name, value.c_str());
    }
    return errors.empty();
}

void AttrParser::getNamedAttrList(std::list<AttrPart>& list, const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == 0) return;
    bool quoted = false;
    for (const char* p = inputStart; *p != '\0'; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || strncasecmp(p, name, length) != 0) continue;
        // A word character before the match means the text is only the tail of a longer word, as
        // name in filename.
        if (p > inputStart && isRight(p[-1])) continue;
        // A try at each occurrence: one that is not this parameter records
        // nothing.
        const std::size_t errorCount = errors.size();
        setInput(p);
        AttrPart part;
        part.clear();
        // The prefix match also hits longer names, as name in names, so the parsed name is
        // compared in full.
        if (GRuleP(part) == 0 && strcasecmp(part.name, name) == 0) {
            list.push_back(part);
        } else {
            errors.resize(errorCount);
        }
    }
}

bool AttrParser::namedAttrParse(const char* name, char* out, unsigned long outSize) {
    errors.clear();
    if (name == nullptr || *name == '\0' || out == nullptr || outSize == 0) return false;
    const char* saved = position;
    const char* savedStart = tokenStart;
    const bool savedFetched = fetched;
    std::list<AttrPart> list;
    getNamedAttrList(list, name);
    position = saved;
    tokenStart = savedStart;
    fetched = savedFetched;
    if (list.empty()) {
        errors.push_back("Parameter not found in input.");
        return false;
    }
    list.sort();
    // Only the first group is returned. A plain value sorts ahead of sections, so it wins when
    // both are present.
    auto first = list.begin();
    std::string value;
    getRejoinedValue(first, list.end(), value);
    utils::strncpys(out, value.c_str(), outSize);
    return errors.empty() && value.size() < outSize;
}

// For utf-8'en'abc the quotes stand at 5 and 8, so charset becomes utf-8 and the result is 9, the
// offset of abc. With no second quote the text starts right after the first.
int AttrParser::getCharset(const char* value, std::string& charset) {
    const char* first = std::strchr(value, '\'');
    if (first == nullptr) {
        errors.push_back("Charset wasn't found.");
        return 0;
    }
    charset.assign(value, static_cast<std::size_t>(first - value));
    const char* second = std::strchr(first + 1, '\'');
    return static_cast<int>((second != nullptr ? second + 1 : first + 1) - value);
}

void AttrParser::decodeHvalue(const char* hvalue, std::string& out) {
    for (const char* p = hvalue; *p != '\0'; ++p) {
        // %4A becomes 4 << 4 | 10, the letter J. A "%" without two hex digits after it is kept as
        // it is. p[2] is read only once p[1] proved to be a digit, so a "%" at the end does not
        // lead past the NUL.
        if (*p == '%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
            out += static_cast<char>(hexValue(p[1]) << 4 | hexValue(p[2]));
            p += 2;
        } else {
            out += *p;
        }
    }
}

void AttrParser::getRejoinedValue(std::list<AttrPart>::iterator& first,
                                  const std::list<AttrPart>::iterator& end, std::string& out) {
    const AttrPart& head = *first;
    std::string charset;
    std::string joined;
    // The bytes of consecutive extended sections, recoded together so that
    // a character split between two sections survives.
    std::string pending;
    // For name*0*=utf-8''%E2%82 and name*1*=%AC, pending collects E2 82 AC before one recoding
    // yields the euro sign; neither half is valid alone.
    auto flush = [&]() {
        if (pending.empty()) return;
        std::string recoded;
        if (!utils::charsetRecode(charset, "utf-8", pending, recoded, false)) {
            errors.push_back("Charset recode failed : " + charset + " => utf-8, text=" + pending);
            // A byte the charset leaves undefined is left out, not the rest
            // of the value with it.
            utils::charsetRecode(charset, "utf-8", pending, recoded, true);
        }
        joined += recoded;
        pending.clear();
    };
    auto take = [&](const AttrPart& part) {
        if (!part.extended) {
            // Bytes still waiting belong before this plain section.
            flush();
            joined += part.value;
        } else if (!charset.empty()) {
            decodeHvalue(part.value, pending);
        }
    };
    if (head.extended) {
        const int offset = getCharset(head.value, charset);
        if (!charset.empty()) decodeHvalue(head.value + offset, pending);
    } else {
        joined = head.value;
    }
    ++first;
    // A part without a section number stands alone, even when others share its name.
    if (head.section != -1) {
        for (; first != end && *first == head; ++first) take(*first);
    }
    flush();
    if (isBoundary(head.name)) {
        out = joined;
    } else if (joined.find("=?") != std::string::npos) {
        // Text that already holds an encoded word is not encoded a second time.
        out.clear();
        for (const char c : joined) {
            if (!isCrLf(c)) out += c;
        }
    } else {
        plainOrEncode(out, joined, "utf-8");
    }
}

}  // namespace lumvo::mime::impl

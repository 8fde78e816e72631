/*
 * Turns physical lines from a stream into names, parameters and contents by peeking at one
 * character at a time. Readers go through getChar, which decides at a line's end whether the next
 * line is a fold, a soft-break continuation or a new logical line, and they consume what they
 * accept with advance. Deciding that means loading the next line, so at the end of a logical line
 * `line` already holds its successor, and lineEnded_ keeps readers off it until getName or
 * isHeaderEnd clears the flag. Names and parameter values pass through recode, which keeps one
 * converter between calls.
 */
#include "calendar/ContentLineLex.h"

#include <strings.h>

#include <algorithm>

#include "charset/CharsetConverter.h"
#include "charset/Charsets.h"
#include "core/StringFunctions.h"
#include "mime/EncodedWords.h"
#include "mime/Quoted.h"

namespace lumvo::mail {

namespace {

// KStream lines are read into a buffer of this size; a longer line cannot be
// delivered and ends the input.
constexpr unsigned kKStreamLineBuffer = 4096;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Plain byte ranges keep the test independent of the locale; bytes from 0x80 up end a name.
bool isNameCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '-' || u == '_' || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
           (u >= 'a' && u <= 'z');
}

// Hands back a reference to the argument itself when it is not empty, so the result must not
// outlive that string.
const std::string& charsetOrUtf8(const std::string& charset) {
    return charset.empty() ? utils::cp::UTF_8 : charset;
}

}  // namespace

HeaderLex::HeaderLex() = default;
// Defined here, where CharsetConverter is a complete type: the unique_ptr member cannot be
// destroyed with the header's forward declaration alone.
HeaderLex::~HeaderLex() = default;

// `c` is set only when true is returned. False means the end of the logical line or of the input;
// `eof` tells them apart.
bool HeaderLex::getChar(char& c, what_to_do_with_crlf mode, bool quotedPrintable) {
    if (eof || lineEnded_) return false;
    if (pos < 0) {
        // pos -2 reads the CR in pushback[1] and -1 the LF in pushback[0]; one more advance gives
        // 0, the start of the loaded line.
        c = pushback[-pos - 1];
        return true;
    }
    bool softBreak = false;
    for (;;) {
        if (static_cast<std::size_t>(pos) < line.size()) {
            const char here = line[static_cast<std::size_t>(pos)];
            const std::size_t nextIndex = static_cast<std::size_t>(pos) + 1;
            if (quotedPrintable && here == '=' && nextIndex < line.size() &&
                (line[nextIndex] == '\r' || line[nextIndex] == '\n')) {
                // The "=" is not handed out. The flag outlives the loading below, so that a next
                // line without a leading blank still joins.
                softBreak = true;
            } else if (mode == crlf_return || (here != '\r' && here != '\n')) {
                c = here;
                return true;
            }
        }
        // Whatever was left of the old line is dropped here. Before the first line is loaded
        // `line` is empty, which leads here too.
        if (!getLine()) {
            eof = true;
            return false;
        }
        if (!line.empty() && isBlank(line[0])) {
            if (mode == crlf_keep_fold) {
                // The caller's advance reaches the LF at -1, the next one the
                // blank at 0; a second peek here sees the CR again.
                c = '\r';
                pushback[0] = '\n';
                pushback[1] = '\r';
                pos -= 2;
                return true;
            }
            // getLine left pos at 0, so 1 steps over the blank that marks the fold: "ab" followed
            // by " cd" reads as "abcd", or as "ab cd" with foldMode 1.
            if (foldMode != 1) pos = 1;
            softBreak = false;
            continue;
        }
        if (softBreak) {
            softBreak = false;
            continue;
        }
        lineEnded_ = true;
        return false;
    }
}

// On true the first non-blank character is still unread. Blanks that run across a fold are skipped
// as well.
bool HeaderLex::skipBlanks() {
    char c;
    while (getChar(c, crlf_unfold_skip, false)) {
        if (!isBlank(c)) return true;
        advance();
    }
    return false;
}

bool HeaderLex::isHeaderEnd() {
    lineEnded_ = false;
    char c;
    // This peek fails when the current line is used up or none was loaded yet, but it loads the
    // next one, whose first character the second peek then sees.
    if (!getChar(c, crlf_return, false)) {
        lineEnded_ = false;
        if (!getChar(c, crlf_return, false)) return false;
    }
    return c == '\r' || c == '\n';
}

bool HeaderLex::recode(const std::string& in, std::string& out) {
    // `charset` is a public field that may change between calls, so the cached converter is
    // compared with it each time.
    if (!converter_ || converterCharset_ != charset) {
        std::string mapped;
        converter_ = utils::openRemapped(charsetOrUtf8(charset), utils::cp::UTF_8, true, &mapped);
        converterCharset_ = charset;
        convertsAsciiUnchanged_ = strcasecmp(mapped.c_str(), "utf-8") == 0;
    }
    if (!converter_->isOpen()) {
        converter_.reset();  // tried again next time: the library may be loaded by then
        return false;
    }
    // ASCII reads the same in UTF-8: most names and values need no library
    // call.
    if (convertsAsciiUnchanged_ && std::all_of(in.begin(), in.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
        })) {
        out = in;
        return true;
    }
    // A conversion that finished but could not carry over each character reversibly counts as
    // failed too.
    return converter_->convert(in, out) && converter_->irreversibleCount() == 0;
}

bool HeaderLex::readNameCharacters(std::string& name) {
    std::string raw;
    raw.reserve(128);
    char c;
    while (getChar(c, crlf_unfold, false) && isNameCharacter(c)) {
        raw += c;
        advance();
    }
    if (raw.empty()) return false;
    return recode(raw, name);
}

bool HeaderLex::getName(std::string& name) {
    lineEnded_ = false;
    char c;
    // On the first call nothing is loaded: the peek loads the first line and reports a line end,
    // the flag is cleared, and the second pass reads the name.
    for (;;) {
        skipBlanks();
        if (getChar(c, crlf_unfold, false)) break;
        if (eof) return false;
        // The end of the line before, or a blank line: a new line is loaded.
        lineEnded_ = false;
    }
    return readNameCharacters(name);
}

std::string HeaderLex::readUntilCRLF(bool quotedPrintable, bool keepEscapes) {
    std::string text;
    text.reserve(1024);
    char c;
    while (getChar(c, crlf_unfold, quotedPrintable)) {
        advance();
        // Escapes are resolved before getContent decodes quoted-printable, so a backslash written
        // as "=5C" comes too late to start one.
        if (!escapes || c != '\\') {
            text += c;
            continue;
        }
        char escaped;
        if (!getChar(escaped, crlf_unfold, quotedPrintable)) {
            // A backslash with nothing after it is doubled under keepEscapes, which gives it the
            // same form as an escaped backslash.
            text += keepEscapes ? "\\\\" : "\\";
            break;
        }
        advance();
        switch (escaped) {
            case 'r':
            case 'R':
                text += '\r';
                break;
            case 't':
            case 'T':
                text += '\t';
                break;
            case 'n':
            case 'N':
                text += '\n';
                break;
            default:
                // With the backslash kept, "a\;b" can still be told from two fields; without it
                // the text becomes "a;b".
                if (keepEscapes) text += '\\';
                text += escaped;
        }
    }
    return text;
}

bool HeaderLex::getContent(std::string& content, bool quotedPrintable, bool keepEscapes) {
    if (!skipBlanks()) return false;
    char c;
    // The colon is optional and only the first is taken: ":a:b" gives "a:b".
    if (getChar(c, crlf_unfold, quotedPrintable) && c == ':') advance();
    if (!skipBlanks()) return false;
    std::string text = readUntilCRLF(quotedPrintable, keepEscapes);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.empty()) return false;
    if (quotedPrintable) {
        std::string decoded;
        utils::decodeQuoted(text, decoded);
        text.swap(decoded);
    } else if (text.find("=?") != std::string::npos) {
        // The plain text around the words is in the lexer's charset, not
        // in the cp1252 of raw mail headers: "x=?é" in a UTF-8 card stays.
        content = mime::decodeMimeHeaderFrom(text, charsetOrUtf8(charset));
        return true;
    }
    return recode(text, content);
}

bool HeaderLex::getRawContent(std::string& content) {
    // Unlike in getContent, the output is emptied even when nothing is read.
    content.clear();
    content.reserve(256);
    if (!skipBlanks()) return false;
    char c;
    if (getChar(c, crlf_unfold, false) && c == ':') advance();
    if (!skipBlanks()) return false;
    // The CR and LF of a fold come from pushback, so a line that ended in a lone LF yields both as
    // well.
    while (getChar(c, crlf_keep_fold, false)) {
        content += c;
        advance();
    }
    return !content.empty();
}

// Called for its side effect: reading to the end of the logical line leaves the next one loaded
// for getName.
bool HeaderLex::skipContent() {
    std::string scratch;
    return getRawContent(scratch);
}

bool HeaderLex::readLine(utils::KStream& stream) {
    char buffer[kKStreamLineBuffer];
    const int length = stream.gets(buffer, sizeof buffer, true);
    if (length <= 0) {
        eof = true;
        return false;
    }
    // Copying by length keeps any NUL byte inside the line.
    line.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

HeaderStreamLex::HeaderStreamLex(utils::KStream& stream, const std::string& charsetName)
    : stream_(stream) {
    charset = charsetOrUtf8(charsetName);
}

bool HeaderStreamLex::getLine() {
    pos = 0;
    if (readLine(stream_)) return true;
    line.clear();
    return false;
}

vcLex::vcLex() {
    escapes = true;
}

bool vcLex::getLine() {
    static const std::string kByteOrderMark = "\xEF\xBB\xBF";
    pos = 0;
    do {
        // On failure the old text may stay in `line` with pos at 0; the eof that getChar then sets
        // keeps it from being read again.
        if (!getRawLine()) return false;
        if (firstLine_) {
            firstLine_ = false;
            // Done before the loop test, so a first line of only the mark and CR LF is skipped
            // like an empty one.
            if (line.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
                line.erase(0, kByteOrderMark.size());
            }
        }
    } while (line == "\r\n");
    return true;
}

// At ":" no name character comes, so the result is false and the colon stays unread for
// getContent. That is how a caller's parameter loop ends.
bool vcLex::getParamName(std::string& name) {
    name.clear();
    if (!skipBlanks()) return false;
    char c;
    if (getChar(c, crlf_unfold, false) && c == ';') advance();
    if (!skipBlanks()) return false;
    return readNameCharacters(name);
}

// From `=home,"a:b":x` this appends home and a:b, then stops at the last colon. A parameter
// without "=" appends nothing and still gives true.
bool vcLex::getParamList(std::vector<std::string>& values) {
    char c;
    if (!skipBlanks()) return false;
    if (getChar(c, crlf_unfold, false) && (c == '=' || c == ',')) advance();
    if (!skipBlanks()) return false;
    bool took = true;
    while (took && getChar(c, crlf_unfold, false) && c != ':' && c != ';') {
        if (!skipBlanks()) return false;
        if (getChar(c, crlf_unfold, false) && c == ',') advance();
        if (!skipBlanks()) return false;
        // skipBlanks peeks into a variable of its own, so `c` must be read again before the quote
        // test.
        getChar(c, crlf_unfold, false);
        std::string raw;
        raw.reserve(300);
        if (c != '"') {
            while (getChar(c, crlf_unfold, false) && c != ',' && c != ':' && c != ';') {
                raw += c;
                advance();
            }
            if (raw.empty()) break;
        } else {
            advance();
            bool closed = false;
            while (getChar(c, crlf_unfold, false)) {
                advance();
                if (c == '"') {
                    closed = true;
                    break;
                }
                raw += c;
            }
            if (!closed) break;
        }
        std::string value;
        recode(raw, value);
        values.push_back(value);
        took = !raw.empty();
    }
    return true;
}

bool vcLex::getTrimmedContent(std::string& content, bool quotedPrintable, bool keepEscapes) {
    std::string scratch;
    const bool found = getContent(scratch, quotedPrintable, keepEscapes);
    // Assigned whatever getContent returned, so the caller's old text never survives a failed
    // read.
    content = utils::trim(scratch, " \t");
    return found;
}

// Stops before the first ":" outside quotes: in `;X="a:b":v` that is the second colon, left unread
// for skipContent.
bool vcLex::skipParams() {
    if (!skipBlanks()) return !eof;
    bool quoted = false;
    char c;
    while (getChar(c, crlf_unfold, false)) {
        if (!quoted && c == ':') break;
        advance();
        if (c == '"') quoted = !quoted;
    }
    return !eof;
}

vcKStreamLex::vcKStreamLex(utils::KStream& stream, const std::string& charsetName)
    : stream_(stream) {
    charset = charsetOrUtf8(charsetName);
}

bool vcKStreamLex::getRawLine() {
    return readLine(stream_);
}

vcIStreamLex::vcIStreamLex(std::istream& stream, const std::string& charsetName) : stream_(stream) {
    charset = charsetOrUtf8(charsetName);
}

bool vcIStreamLex::getRawLine() {
    std::string text;
    char c;
    bool any = false;
    while (stream_.get(c)) {
        // An empty `text` alone could not tell an empty line from the end of the stream.
        any = true;
        if (c == '\n') break;
        // Tested after the LF, so a line of exactly 1048576 bytes before its LF still passes; one
        // byte more ends the input.
        if (text.size() == kMaxIStreamLine) {
            eof = true;
            return false;
        }
        text += c;
    }
    if (!any) {
        eof = true;
        return false;
    }
    line.swap(text);
    line += '\n';
    return true;
}

}  // namespace lumvo::mail

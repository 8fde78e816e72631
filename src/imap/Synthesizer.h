// Building IMAP command lines. Every adding operation appends one blank first
// when the line is not empty, then its text; each exists in a form that works
// on the Synthesizer's own line and in a form that appends to a line the
// caller passes. Quoted strings escape double quotes and backslashes; a text
// that holds a byte above 127 goes out as a literal instead, since a quoted
// string is 7-bit only. Literals are written in the non-synchronising form
// ("{n+}" CRLF and the bytes), and the line keeps a list of them (literals())
// so that the command can send a synchronising one ("{n}", then wait for the
// server's continuation) to a server that does not take the other form. The
// list covers every literal that reaches the own line, also through append()
// of a text built with the caller-line forms (a group in parentheses): in what
// those forms write, a CRLF only ever ends a literal's announcement. Texts are
// refused with an ImapException (IMAP_ERROR_NONE) before anything is appended
// when they hold CR, LF or NUL (quoted strings, atoms and lists) or NUL
// (literals), so no parameter can end a command line early or smuggle a second
// command onto the wire. append() alone writes its text unchecked: it is for
// the framing the command classes write themselves (a literal announcement, a
// parenthesised group built from checked parts).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lumvo::mail {

// A backslash before every double quote and every backslash.
std::string escapeQuotationMarks(const std::string& text);
// "{" + byte count + "+}\r\n" + text: a non-synchronising literal.
std::string literalPlus(const std::string& text);

}  // namespace lumvo::mail

namespace simpleimapclient {

class Synthesizer {
public:
    // One literal of the line: where its "{" stands, where its bytes begin
    // (after the announcement's CRLF; for the message of an APPEND, which
    // follows the line, that is the line's end) and how many there are.
    struct Literal {
        std::size_t open;
        std::size_t dataStart;
        std::size_t size;
    };

    void addParam(const std::string& text);
    void addParam(unsigned n);
    void addParamString(const std::string& text);
    void addParamStringEx(const std::string& text);
    void addParamVector(const std::string& text);
    void addParamVector(const std::vector<std::string>& items);
    void addParamVectorString(const std::vector<std::string>& items);

    static void addParam(std::string& line, const std::string& text);
    static void addParamString(std::string& line, const std::string& text);
    static void addParamStringEx(std::string& line, const std::string& text);
    static void addParamVector(std::string& line, const std::string& text);
    static void addParamVector(std::string& line, const std::vector<std::string>& items);
    static void addParamVectorString(std::string& line, const std::vector<std::string>& items);
    static void addSpace(std::string& line);

    void append(const std::string& text);
    void clear();
    const std::string& get() const { return line_; }
    const std::vector<Literal>& literals() const { return literals_; }

private:
    // Runs add on the own line, then records the literals of what it added.
    template <class Add>
    void grow(Add&& add);
    void noteLiterals(std::size_t from);

    std::string line_;
    std::vector<Literal> literals_;
};

}  // namespace simpleimapclient

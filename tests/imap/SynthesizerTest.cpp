/*
 * Checks the text that Synthesizer builds for IMAP command lines, both through an object that owns
 * its line and through static forms that append to a line the caller passes in. Table cases run a
 * small build function on a fresh object, then compare the finished line, or the literal positions
 * computed from it, with values written out by hand. Other tests cover the refusals, which must
 * leave the line as it was, and the free functions that escape quotes and write a literal. No
 * server or connection is involved.
 */
#include "imap/Synthesizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imap/ImapException.h"

using simpleimapclient::ImapException;
using simpleimapclient::Synthesizer;

namespace {

// The first parameter gets no space before it and later ones get exactly one, so "FETCH" followed
// by 7 gives "FETCH 7".
TEST(Synthesizer, WritesParameters) {
    struct Case {
        const char* name;
        std::function<void(Synthesizer&)> build;
        std::string line;
    } const cases[] = {
        {"atom and number",
         [](Synthesizer& s) {
             s.addParam("FETCH");
             s.addParam(7u);
         },
         "FETCH 7"},
        {"plain quoted", [](Synthesizer& s) { s.addParamString("INBOX"); }, "\"INBOX\""},
        {"quote escaped", [](Synthesizer& s) { s.addParamString("a\"b"); }, "\"a\\\"b\""},
        {"backslash escaped", [](Synthesizer& s) { s.addParamString("a\\b"); }, "\"a\\\\b\""},
        {"empty quoted", [](Synthesizer& s) { s.addParamString(""); }, "\"\""},
        // Written in the non-synchronising form; which form goes out is
        // the connection's choice by what the server takes (LiteralForms).
        {"8-bit text becomes a literal",
         [](Synthesizer& s) {
             // The announced length counts bytes, not characters: the four letters of the name
             // take five bytes in UTF-8, hence {5+}.
             s.addParam("LOGIN");
             s.addParamString("J\xc3\xb6rg");
         },
         "LOGIN {5+}\r\nJ\xc3\xb6rg"},
        {"literal", [](Synthesizer& s) { s.addParamStringEx("abc"); }, "{3+}\r\nabc"},
        {"empty literal", [](Synthesizer& s) { s.addParamStringEx(""); }, "{0+}\r\n"},
        {"literal may hold line breaks", [](Synthesizer& s) { s.addParamStringEx("a\r\nb"); },
         "{4+}\r\na\r\nb"},
        {"empty vector",
         [](Synthesizer& s) {
             s.addParam("X");
             // The vector type is spelled out because addParamVector also takes a plain string,
             // and bare braces could match either overload.
             s.addParamVector(std::vector<std::string>{});
         },
         "X ()"},
        {"vector",
         [](Synthesizer& s) {
             s.addParamVector(std::vector<std::string>{"a", "b"});
         },
         "(a b)"},
        {"vector text", [](Synthesizer& s) { s.addParamVector(std::string("MESSAGES GUID")); },
         "(MESSAGES GUID)"},
        {"vector of strings",
         [](Synthesizer& s) {
             s.addParamVectorString({"a", "b\"c"});
         },
         "(\"a\" \"b\\\"c\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Synthesizer s;
        c.build(s);
        EXPECT_EQ(c.line, s.get());
    }
}

// Where each literal of the line stands, so that the command can send it
// in the form the server takes: every literal the line holds, whichever way
// it got there, and nothing else that ends in "+}" or holds a CRLF.
TEST(Synthesizer, ListsTheLiteralsOfItsLine) {
    // Offsets count from the start of the line: open is where the brace stands, dataStart is the
    // first byte after the announcement's CRLF. In LOGIN "u" {5+} the brace is at 10, and the six
    // bytes of {5+} and CRLF put the data at 16.
    struct Literal {
        std::size_t open, dataStart, size;
        bool operator==(const Literal& o) const {
            return open == o.open && dataStart == o.dataStart && size == o.size;
        }
    };
    struct Case {
        const char* name;
        std::function<void(Synthesizer&)> build;
        std::vector<Literal> literals;
    } const cases[] = {
        {"none", [](Synthesizer& s) { s.addParamString("INBOX"); }, {}},
        {"8-bit quoted text",
         [](Synthesizer& s) {
             s.addParam("LOGIN");
             s.addParamString("u");
             s.addParamString("J\xc3\xb6rg");
         },
         {{10, 16, 5}}},
        {"literal holding what looks like another",
         [](Synthesizer& s) { s.addParamStringEx("{3+}\r\nabc"); },
         {{0, 6, 9}}},
        {"a group built on a line of its own",
         [](Synthesizer& s) {
             // Positions must refer to the final line, not to the group. Within the group the
             // braces stand at 5 and 21; the three bytes of "X (" in front move them to 8 and 24.
             std::string group;
             Synthesizer::addParam(group, "NAME");
             Synthesizer::addParamStringEx(group, "ab");
             Synthesizer::addParam(group, "DOMAIN");
             Synthesizer::addParamStringEx(group, "cd");
             s.addParam("X");
             s.append(" (" + group + ")");
         },
         {{8, 14, 2}, {24, 30, 2}}},
        {"announcement whose bytes follow the line",
         [](Synthesizer& s) {
             // Here dataStart equals the length of the line, 14, so code that uses the position
             // must not expect 42 bytes to follow in it.
             s.addParam("APPEND");
             s.append(" {42+}\r\n");
         },
         {{7, 14, 42}}},
        {"an atom ending in +} and the line's CRLF",
         [](Synthesizer& s) {
             // The joined text reads just like an announcement, yet none may be listed, because
             // the braces came in as an atom and the CRLF in a separate append.
             s.addParam("{5+}");
             s.append("\r\n");
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Synthesizer s;
        c.build(s);
        std::vector<Literal> got;
        for (const auto& l : s.literals()) got.push_back({l.open, l.dataStart, l.size});
        EXPECT_TRUE(c.literals == got) << s.get();
    }
    // The text is one byte above 127, the kind that becomes a literal. Clearing must forget its
    // position along with the text, or a stale offset would describe the next line.
    Synthesizer cleared;
    cleared.addParamString("\xe4");
    cleared.clear();
    EXPECT_TRUE(cleared.literals().empty());
}

TEST(Synthesizer, LineFormsAppendToTheGivenLine) {
    std::string line;
    Synthesizer::addParam(line, "NAME");
    Synthesizer::addParamStringEx(line, "u");
    Synthesizer::addParamString(line, "p");
    Synthesizer::addSpace(line);
    EXPECT_EQ("NAME {1+}\r\nu \"p\" ", line);
    std::string empty;
    Synthesizer::addSpace(empty);
    EXPECT_EQ("", empty);
}

TEST(Synthesizer, RefusesLineBreaksAndNul) {
    // The explicit length 3 keeps the NUL inside the string; built from the pointer alone it would
    // end after "a". In the last text, a raw CRLF would end the command and start a second one.
    const std::string bad[] = {"a\rb", "a\nb", std::string("a\0b", 3), "pw\r\nK9 DELETE INBOX"};
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        Synthesizer s;
        // The line is given some content first so that a partial append after a throw would show.
        s.addParam("K0 LOGIN");
        EXPECT_THROW(s.addParamString(text), ImapException);
        EXPECT_THROW(s.addParam(text), ImapException);
        EXPECT_THROW(s.addParamVector(text), ImapException);
        // The good element stands before the bad one, so a vector written element by element would
        // leave "ok" behind.
        EXPECT_THROW(s.addParamVector(std::vector<std::string>{"ok", text}), ImapException);
        EXPECT_THROW(s.addParamVectorString({text}), ImapException);
        EXPECT_EQ("K0 LOGIN", s.get()) << "nothing appended";
    }
    // Literals may hold line breaks but not NUL. The second text has an 8-bit byte, so the rule
    // must hold for quoted text that turns into a literal too.
    Synthesizer s;
    EXPECT_THROW(s.addParamStringEx(std::string("\0", 1)), ImapException);
    EXPECT_THROW(s.addParamString(std::string("\xe4\0", 2)), ImapException);
}

TEST(Synthesizer, TextHelpers) {
    EXPECT_EQ("", lumvo::mail::escapeQuotationMarks(""));
    EXPECT_EQ("a\\\\b\\\"", lumvo::mail::escapeQuotationMarks("a\\b\""));
    EXPECT_EQ(std::string("{3+}\r\nabc"), lumvo::mail::literalPlus("abc"));
    // Four bytes of announcement, two of CRLF and three of data make nine.
    EXPECT_EQ(9u, lumvo::mail::literalPlus("abc").size());
}

}  // namespace

/*
 * Checks how the content-line lexers split text into names, parameters and contents, covering
 * folds, quoting, escapes, charsets and line limits. Most tests go through describe, which calls
 * the lexer in the order it needs, name first, then parameters, then content, and flattens the
 * result into one string to compare. Others call single steps to see what a failed call leaves
 * behind. The last test compares the same flattened form with the output of Python libraries.
 */
#include "calendar/ContentLineLex.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <sstream>
#include <string>
#include <vector>

#include "MimeTestSupport.h"
#include "core/KStdIStream.h"

namespace lumvo::mail {
namespace {

using testsupport::pythonEach;

class ContentLines : public testsupport::WithIconv {};

// The encoding can be given as a bare parameter or as ENCODING=QUOTED-PRINTABLE, in either letter
// case. Only the first value counts, and the empty check protects values[0].
bool isQuotedPrintable(const std::string& name, const std::vector<std::string>& values) {
    if (strcasecmp(name.c_str(), "QUOTED-PRINTABLE") == 0) return true;
    return strcasecmp(name.c_str(), "ENCODING") == 0 && !values.empty() &&
           strcasecmp(values[0].c_str(), "QUOTED-PRINTABLE") == 0;
}

// Reads every content line the way the content-line tree does and writes
// each as NAME;PARAM=v1,v2:content, lines joined by "\x1e"; a content that
// could not be read shows as "<none>".
std::string describe(vcLex& lex, bool keepEscapes = false) {
    std::string out;
    std::string name;
    // Stops at the first failed getName, whether the input has ended or not, so tests that care
    // check lex.eof afterwards.
    while (lex.getName(name)) {
        if (!out.empty()) out += '\x1e';
        out += name;
        bool quotedPrintable = false;
        std::string param;
        while (lex.getParamName(param)) {
            std::vector<std::string> values;
            lex.getParamList(values);
            // Stays true once set, so parameters after the encoding do not cancel it.
            quotedPrintable = quotedPrintable || isQuotedPrintable(param, values);
            out += ";" + param;
            for (std::size_t i = 0; i < values.size(); ++i) out += (i == 0 ? "=" : ",") + values[i];
        }
        // A failed getContent leaves its argument alone, so this marker survives and sets a
        // missing content apart from an empty one.
        std::string content = "<none>";
        lex.getContent(content, quotedPrintable, keepEscapes);
        out += ":" + content;
    }
    return out;
}

std::string describeText(const std::string& text, const std::string& charset = "",
                         int foldMode = 0) {
    std::istringstream in(text);
    vcIStreamLex lex(in, charset);
    // Set before the first read, since the fold mode decides how characters are delivered.
    lex.foldMode = foldMode;
    return describe(lex);
}

struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

// Literals are split after \x1e and the byte order mark because a hex escape swallows the hex
// digits that follow it: "\x1eB" would be one character. By default a fold removes the line end
// and exactly one blank, so "ab", line end, two blanks, "cd" gives "ab cd". In
// EmptyQuotedValueEndsTheList the parameter gets one empty value and ",b:v" is left as the
// content.
const Case kCases[] = {
    {"FoldOneBlank", "A:ab\r\n cd\r\n", "A:abcd"},
    {"FoldKeepsSecondBlank", "A:ab\r\n  cd\r\n", "A:ab cd"},
    {"FoldWithTab", "A:ab\r\n\tcd\r\n", "A:abcd"},
    {"BareParameters", "TEL;WORK;VOICE:123\r\n", "TEL;WORK;VOICE:123"},
    {"TwoValues", "X;TYPE=a,b:v\r\n", "X;TYPE=a,b:v"},
    {"QuotedValueKeepsSeparators", "X;P=\"a:b;c,d\";Q=e:v\r\n", "X;P=a:b;c,d;Q=e:v"},
    {"EmptyQuotedValueEndsTheList", "X;P=\"\",b:v\r\n", "X;P=:,b:v"},
    {"EscapesDecoded", "N:a\\;b\\nc\\Nd\\\\e\\,f\r\n", "N:a;b\nc\nd\\e,f"},
    {"BlankValue", "A:   \r\nB:x\r\n",
     "A:<none>\x1e"
     "B:x"},
    {"BlankLinesPassedOver", "A:1\r\n\r\n\n\nB:2\r\n",
     "A:1\x1e"
     "B:2"},
    {"CrEndsThePhysicalLine", "A:ab\rcd\r\nB:2\r\n",
     "A:ab\x1e"
     "B:2"},
    {"QuotedPrintableSoftBreak", "N;ENCODING=QUOTED-PRINTABLE:caf=C3=A9=\r\nx=3D\r\nB:2\r\n",
     "N;ENCODING=QUOTED-PRINTABLE:caf\xC3\xA9x=\x1e"
     "B:2"},
    {"LineWithoutValueLendsNothing", "FOO\r\nBEGIN:VTIMEZONE\r\n",
     "FOO:<none>\x1e"
     "BEGIN:VTIMEZONE"},
    {"ParameterWithoutValue", "FOO;X=1\r\nBAR:2\r\n",
     "FOO;X=1:<none>\x1e"
     "BAR:2"},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "BEGIN:VCARD\r\nEND:VCARD\r\n",
     "BEGIN:VCARD\x1e"
     "END:VCARD"},
    {"EncodedWordsNotRecodedTwice", "X:=?utf-8?Q?caf=C3=A9?=\r\n", "X:caf\xC3\xA9"},
    // Text around words is the card's UTF-8, not the cp1252 of mail headers.
    {"Utf8BeforeAnUnfinishedWord", "X:\xC3\xA9=?x\r\n", "X:\xC3\xA9=?x"},
    {"Utf8AroundAWord", "X:\xC3\xA9 =?utf-8?Q?a?= \xC3\xA9\r\n", "X:\xC3\xA9 a \xC3\xA9"},
    {"LastLineWithoutLineEnd", "A:1\r\nB:2",
     "A:1\x1e"
     "B:2"},
};

TEST_F(ContentLines, Cases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeText(c.text), c.expected);
    }
}

// Mode 1 removes only the line end. The same two inputs give "abcd" and "ab cd" in mode 0.
TEST_F(ContentLines, FoldModeKeepsEveryBlank) {
    EXPECT_EQ(describeText("A:ab\r\n cd\r\n", "", 1), "A:ab cd");
    EXPECT_EQ(describeText("A:ab\r\n  cd\r\n", "", 1), "A:ab  cd");
}

TEST_F(ContentLines, ContentIsRecodedFromTheLexersCharset) {
    // The byte E9 is é in Latin-1 and becomes C3 A9 in UTF-8, in the parameter value as well as in
    // the content.
    EXPECT_EQ(describeText("X;P=\xE9:caf\xE9\r\n", "iso-8859-1"), "X;P=\xC3\xA9:caf\xC3\xA9");
    // Words already decoded to UTF-8 are not read as Latin-1 again.
    EXPECT_EQ(describeText("X:=?utf-8?Q?caf=C3=A9?= \xE9\r\n", "iso-8859-1"),
              "X:caf\xC3\xA9 \xC3\xA9");
}

TEST_F(ContentLines, KeepEscapes) {
    std::istringstream in("N:a\\;b\\nc\\\r\n");
    vcIStreamLex lex(in, "");
    // Keeping escapes is not a plain copy: "\;" keeps its backslash, "\n" still becomes a line
    // feed, and the lone backslash at the end is doubled.
    EXPECT_EQ(describe(lex, true), "N:a\\;b\nc\\\\");
}

TEST_F(ContentLines, TrimmedContentAndBlankValues) {
    std::istringstream in("BEGIN: VEVENT \r\nA:  \r\n");
    vcIStreamLex lex(in, "");
    std::string name, content = "old";
    ASSERT_TRUE(lex.getName(name));
    EXPECT_TRUE(lex.getTrimmedContent(content, false, false));
    EXPECT_EQ(content, "VEVENT");
    ASSERT_TRUE(lex.getName(name));
    // Reset to a known text to show that a value made only of blanks fails without touching the
    // output.
    content = "old";
    EXPECT_FALSE(lex.getContent(content, false, false));
    EXPECT_EQ(content, "old");
    EXPECT_FALSE(lex.getName(name));
    EXPECT_TRUE(lex.eof);
}

TEST_F(ContentLines, SkipParamsStopsAtTheColonAfterAQuotedValue) {
    // The colon inside the quotes must not end the parameters. The line holding a single blank
    // counts as a fold of the first line and adds nothing to "value".
    std::istringstream in("X;P=\"a:b\";Q=c:value\r\n \r\nY;Z=1\r\nBEGIN:V\r\n");
    vcIStreamLex lex(in, "");
    std::string name, content;
    ASSERT_TRUE(lex.getName(name));
    EXPECT_TRUE(lex.skipParams());
    ASSERT_TRUE(lex.getContent(content, false, false));
    EXPECT_EQ(content, "value");
    // A line without ":" neither loses the next line nor lends it as content.
    ASSERT_TRUE(lex.getName(name));
    EXPECT_EQ(name, "Y");
    EXPECT_TRUE(lex.skipParams());
    // Y has no colon, so there is no content to skip and the call reports false, but BEGIN must
    // still be there for the next getName.
    EXPECT_FALSE(lex.skipContent());
    ASSERT_TRUE(lex.getName(name));
    EXPECT_EQ(name, "BEGIN");
}

TEST_F(ContentLines, RawContentKeepsFolds) {
    std::istringstream in("X:ab\r\n cd\r\n\tef\r\nY:1\r\n");
    vcIStreamLex lex(in, "");
    std::string name, raw;
    ASSERT_TRUE(lex.getName(name));
    ASSERT_TRUE(lex.getRawContent(raw));
    // Line ends and blanks inside the folded value are kept, while the line end that closes the
    // value is not part of it.
    EXPECT_EQ(raw, "ab\r\n cd\r\n\tef");
    ASSERT_TRUE(lex.getName(name));
    EXPECT_EQ(name, "Y");
}

// The using declaration makes advance callable from the test, which has to step through the
// characters itself.
struct Probe : vcIStreamLex {
    using HeaderLex::advance;
    using vcIStreamLex::vcIStreamLex;
};

// A peek never moves: at a kept fold each character, the CR included, reads
// the same twice.
TEST_F(ContentLines, PeeksAtAKeptFoldAreStable) {
    std::istringstream in("X:a\r\n b\r\n");
    Probe lex(in, "");
    std::string name;
    ASSERT_TRUE(lex.getName(name));
    char c = 0;
    // getName leaves the colon unread, so the test peeks at it and steps over it before walking
    // the content.
    ASSERT_TRUE(lex.getChar(c, HeaderLex::crlf_unfold, false));
    EXPECT_EQ(c, ':');
    lex.advance();
    std::string seen;
    // The first line end is followed by a blank and is delivered as characters; the second is
    // followed by nothing, so it ends the loop.
    while (lex.getChar(c, HeaderLex::crlf_keep_fold, false)) {
        char again = 0;
        ASSERT_TRUE(lex.getChar(again, HeaderLex::crlf_keep_fold, false));
        EXPECT_EQ(again, c);
        seen += c;
        lex.advance();
    }
    EXPECT_EQ(seen, "a\r\n b");
}

TEST_F(ContentLines, KStreamLinesOf4096BytesEndTheInput) {
    // "B:" and 4094 letters make a line of 4096 bytes before its line end. Such a line is not cut
    // short or skipped: reading ends there, and C is never reached. The 4002-byte line further
    // down passes.
    const std::string text = "A:1\r\nB:" + std::string(4094, 'x') + "\r\nC:3\r\n";
    std::istringstream in(text);
    utils::KStdIStream stream(in);
    vcKStreamLex lex(stream, "");
    EXPECT_EQ(describe(lex), "A:1");
    EXPECT_TRUE(lex.eof);

    std::istringstream fits("A:1\r\nB:" + std::string(4000, 'x') + "\r\nC:3\r\n");
    utils::KStdIStream fitting(fits);
    vcKStreamLex whole(fitting, "");
    EXPECT_EQ(describe(whole),
              "A:1\x1e"
              "B:" +
                  std::string(4000, 'x') +
                  "\x1e"
                  "C:3");
}

TEST_F(ContentLines, IStreamLinesAreCapped) {
    // The line is longer than the cap even without "B:", and it ends the input instead of coming
    // out shortened.
    std::istringstream in("A:1\r\nB:" + std::string(vcIStreamLex::kMaxIStreamLine + 1, 'x'));
    vcIStreamLex lex(in, "");
    EXPECT_EQ(describe(lex), "A:1");
    EXPECT_TRUE(lex.eof);
}

TEST_F(ContentLines, HeaderStreamLexReadsHeadersUpToTheEmptyLine) {
    std::istringstream in("Subject: =?utf-8?Q?caf=C3=A9?=\r\n folded\r\nX-A: b\r\n\r\nbody\r\n");
    utils::KStdIStream stream(in);
    HeaderStreamLex lex(stream, "");
    lex.foldMode = 1;  // a MIME header keeps the blank of its fold
    std::string name, content;
    // Asked before each header, since the empty line is what separates the headers from the body
    // and "body" must not be read as a name.
    EXPECT_FALSE(lex.isHeaderEnd());
    ASSERT_TRUE(lex.getName(name));
    EXPECT_EQ(name, "Subject");
    ASSERT_TRUE(lex.getContent(content, false, false));
    EXPECT_EQ(content, "caf\xC3\xA9 folded");
    EXPECT_FALSE(lex.isHeaderEnd());
    ASSERT_TRUE(lex.getName(name));
    ASSERT_TRUE(lex.getContent(content, false, false));
    EXPECT_EQ(content, "b");
    EXPECT_TRUE(lex.isHeaderEnd());
}

TEST(ContentLinesWithoutIconv, RecodingFailsButParameterValuesStay) {
    // Pointing init at a missing folder leaves the process without iconv, so even the plain ASCII
    // name X cannot be delivered.
    ASSERT_FALSE(utils::KIconv::init("", std::string(LUMVO_BINARY_DIR) + "/no-such-folder"));
    std::istringstream in("X;P=a:b\r\n");
    vcIStreamLex lex(in, "");
    std::string name = "old";
    EXPECT_FALSE(lex.getName(name));
    EXPECT_EQ(name, "old");
    std::string param;
    EXPECT_FALSE(lex.getParamName(param));
    std::vector<std::string> values;
    // Unlike names, the list call still succeeds, but it yields one empty value instead of "a".
    EXPECT_TRUE(lex.getParamList(values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], "");
    // The library state is shared by the whole process, so it is loaded again for tests that run
    // after this one.
    EXPECT_TRUE(testsupport::loadIconvLibrary());
}

// vobject (and icalendar for the calendar) read the same lines: unfolding,
// parameters with quoted and several values, escapes, and vCard 2.1
// quoted-printable values continued over soft breaks.
const char* const kPythonReader = R"PY(
import io, quopri, vobject
from vobject.icalendar import stringToTextValues
from icalendar.parser import Contentlines
def read(data):
    text = data.decode('utf-8')
    out = []
    for line, n in vobject.base.getLogicalLines(io.StringIO(text), allowQP=True):
        name, params, value, group = vobject.base.parseLine(line)
        qp = any(p[0].upper() == 'QUOTED-PRINTABLE' or
                 (p[0].upper() == 'ENCODING' and p[1:2] and p[1].upper() == 'QUOTED-PRINTABLE')
                 for p in params)
        value = quopri.decodestring(value.encode()).decode() if qp else stringToTextValues(value, listSeparator='\0')[0]
        out.append(name + ''.join(';' + p[0] + ('=' + ','.join(p[1:]) if p[1:] else '') for p in params) + ':' + value)
    if text.startswith('BEGIN:VCALENDAR'):
        for cl, mine in zip([c for c in Contentlines.from_ical(text) if c], out):
            name, params, value = cl.parts()
            assert mine.startswith(name), (mine, name)
    return '\x1e'.join(out).encode()
)PY";

TEST_F(ContentLines, AgreesWithVobjectAndIcalendar) {
    // The first text starts with BEGIN:VCALENDAR, so the script also checks its names against
    // icalendar; the vCard is compared with vobject alone. Between them they cover quoted
    // separators, folds by blank and by tab, and a quoted-printable soft break.
    const std::vector<std::string> texts = {
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n"
        "SUMMARY;LANGUAGE=en;X-A=\"a:b;c\",d:Lunch\\, then\\nwork\r\n"
        "DESCRIPTION:A long description that goes on and on and on and on and on and on \r\n"
        " and continues\r\n\there\r\n"
        "ATTENDEE;CN=\"Doe, John\";ROLE=REQ-PARTICIPANT:mailto:john@example.com\r\n"
        "DTSTART;TZID=Europe/Zurich:20240102T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nTEL;WORK;VOICE:+1 555 0100\r\n"
        "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9 line=\r\ntwo=0D=0Athree\r\n"
        "ADR;TYPE=home,pref:;;Main St\\, 1;Town\r\nEND:VCARD\r\n",
    };
    const auto oracle = pythonEach(kPythonReader, "read(data)", texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The script joins names, parameters and contents just as describe does, so the two
        // strings can be compared directly.
        EXPECT_EQ(describeText(texts[i]), oracle[i]) << texts[i];
    }
}

}  // namespace
}  // namespace lumvo::mail

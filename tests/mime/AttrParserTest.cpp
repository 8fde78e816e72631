/*
 * Checks how MIME header parameters are split, joined from RFC 2231 sections, decoded and looked
 * up by name. A table runs each input through AttrParser and through Python's email package, with
 * a separate expected result for each, since the two differ on purpose in places. Further tests
 * cover malformed input, lookups into small caller buffers and the ownership of copied lists.
 * Parsing reports errors by its return value and a message list, and still delivers the parameters
 * it could read, so the tests check both.
 */
#include "mime/AttrParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MimeTestSupport.h"
#include "mime/EncodedWords.h"
#include "mime/MailAttr.h"

namespace lumvo::mime {
namespace {

using impl::AttrParser;
using testsupport::pythonEach;

class Parameters : public testsupport::WithIconv {};

// name=value pairs joined by "|", values decoded from the RFC 2047 word a
// parameter that is not plain ASCII comes back as.
std::string describe(const std::vector<mail_attr>& attrs) {
    std::string out;
    for (const mail_attr& attr : attrs) {
        if (!out.empty()) out += '|';
        // A null value is written as empty text, because building a string from a null pointer is
        // undefined.
        out += std::string(attr.name) + "=" + decodeMimeHeader(attr.value ? attr.value : "");
    }
    return out;
}

// The text/plain in front comes back from get_params as the first entry, which [1:] drops.
// Decoding as Latin-1 maps each input byte to one character, so bytes that are not valid UTF-8
// also reach the package.
const char* const kPythonParams =
    "import email.message, email.utils\n"
    "def params(data):\n"
    "    m = email.message.Message()\n"
    "    m['Content-Type'] = 'text/plain' + data.decode('latin-1')\n"
    "    return '|'.join(k + '=' + email.utils.collapse_rfc2231_value(v)\n"
    "                    for k, v in m.get_params()[1:]).encode()\n";

struct Case {
    const char* name;
    std::string input;
    std::string ours;
    const char* firstError;  // null: none recorded
    std::string python;
};

// Sections are joined before decoding: title has E2 82 in one section and AC in the next, and only
// the three bytes together form the euro sign. Results come back sorted by name, capitals first,
// so "b=2; A=1" gives A before b, while Python keeps the order and lower-cases the names. A token
// keeps at most 1,023 bytes.
const Case kCases[] = {
    {"QuotedBoundaryKeepsBlanks", "; boundary=\"a b;c\"", "boundary=a b;c", nullptr,
     "boundary=a b;c"},
    {"SectionsOutOfOrder", "; name*1=\"world\"; name*0=\"hello \"", "name=hello world", nullptr,
     "name=hello world"},
    {"PlainAndSectioned", "; name=\"plain\"; name*0=\"a\"; name*1=\"b\"", "name=plain|name=ab",
     nullptr, "name=plain|name=ab"},
    {"ExtendedLatin1", "; filename*=iso-8859-1''caf%E9.txt", "filename=caf\xC3\xA9.txt", nullptr,
     "filename=caf\xC3\xA9.txt"},
    {"CharacterSplitBetweenSections", "; title*0*=utf-8''%E2%82; title*1*=%AC",
     "title=\xE2\x82\xAC", nullptr, "title=\xE2\x82\xAC"},
    {"ExtendedAndPlainSections", "; a*0*=utf-8'en'%C3%A9; a*1=x; a*2*=%C3%A9",
     "a=\xC3\xA9x\xC3\xA9", nullptr, "a=\xC3\xA9x\xC3\xA9"},
    {"MissingSection", "; name*0=\"a\"; name*1=\"b\"; name*3=\"d\"", "name=abd", nullptr,
     "name=abd"},
    // The rejected byte is reported and left out, not the rest with it
    // (Python writes U+FFFD for it).
    {"ExtendedWithAnInvalidByte", "; filename*=utf-8''caf%FFe.txt", "filename=cafe.txt",
     "Charset recode failed : utf-8 => utf-8, text=caf\xFF"
     "e.txt",
     "filename=caf\ufffde.txt"},
    {"ExtendedWithoutCharset", "; name*=abc", "name=", "Charset wasn't found.", "name=abc"},
    {"ParameterWithoutEquals", "; foo; bar=1", "bar=1", "'=' or '*' expected.", "foo=|bar=1"},
    {"QuotedSemicolonsAndNames", "; filename=\"x; name=evil\"; name=good",
     "filename=x; name=evil|name=good", nullptr, "filename=x; name=evil|name=good"},
    {"EncodedWordsFoldedApart", "; name==?utf-8?Q?caf?=\r\n =?utf-8?Q?=C3=A9?=", "name=caf\xC3\xA9",
     nullptr, "name==?utf-8?Q?caf?=\r\n =?utf-8?Q?=C3=A9?="},
    {"SortedByName", "; b=2; A=1", "A=1|b=2", nullptr, "b=2|a=1"},
    {"TokenOf1023", "; n=" + std::string(1023, 'x'), "n=" + std::string(1023, 'x'), nullptr,
     "n=" + std::string(1023, 'x')},
    {"TokenOf1024IsCut", "; n=" + std::string(1024, 'x'), "n=" + std::string(1023, 'x'),
     "String token is longer than 1023 bytes.", "n=" + std::string(1024, 'x')},
};

TEST_F(Parameters, CasesAgainstPythonsEmailPackage) {
    std::vector<std::string> inputs;
    for (const Case& c : kCases) inputs.push_back(c.input);
    // All inputs go over in one call, and the answers are matched to the cases by index.
    const auto python = pythonEach(kPythonParams, "params(data)", inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        AttrParser parser(c.input.c_str());
        std::vector<mail_attr> attrs;
        // False means that an error was recorded, not that nothing was parsed: attrs is compared
        // in either case.
        EXPECT_EQ(parser.attrParse(attrs), c.firstError == nullptr);
        EXPECT_EQ(describe(attrs), c.ours);
        if (c.firstError != nullptr) {
            // Calling front on an empty list is undefined, so the test stops here if no message
            // was recorded.
            ASSERT_FALSE(parser.getErrorMsgList().empty());
            EXPECT_EQ(parser.getErrorMsgList().front(), c.firstError);
        }
        // Checks the table's claim about Python itself, so a change in the package's behaviour
        // shows up separately from one in the parser.
        EXPECT_EQ(python[i], c.python);
    }
}

TEST_F(Parameters, NonAsciiValuesBecomeOneEncodedWord) {
    AttrParser parser("; filename*=iso-8859-1''caf%E9.txt; boundary*=iso-8859-1''%E9");
    std::vector<mail_attr> attrs;
    ASSERT_TRUE(parser.attrParse(attrs));
    ASSERT_EQ(attrs.size(), 2u);
    // The boundary is second in the input but first in the result because of the sorting. Its
    // Latin-1 byte E9 becomes the UTF-8 bytes C3 A9 without an encoded word around them.
    EXPECT_STREQ(attrs[0].value, "\xC3\xA9");  // a boundary stays as it is
    EXPECT_STREQ(attrs[1].value, "=?utf-8?Q?caf=C3=A9=2Etxt?=");
}

// The inputs mix control bytes in a name, empty names, missing or oversized section numbers and an
// unclosed quote. The main check is that parsing returns at all; the bound of two also catches
// entries made up along the way.
TEST_F(Parameters, MalformedInputAlwaysEnds) {
    const std::string inputs[] = {
        "; \x01\x02=3; a=b", ";;;; =;*=; a=b",         "; a*x*=; a=b",
        "; \"\"=1; a=b",     "; a*99999999999=1; a=b", std::string("; a=\"unclosed ; a=b"),
    };
    for (const std::string& input : inputs) {
        AttrParser parser(input.c_str());
        std::vector<mail_attr> attrs;
        parser.attrParse(attrs);
        EXPECT_LE(attrs.size(), 2u) << input;
    }
    // A bad parameter makes the result false but does not cost the good one behind it.
    AttrParser parser("; \x01\x02=3; a=b");
    std::vector<mail_attr> attrs;
    EXPECT_FALSE(parser.attrParse(attrs));
    EXPECT_EQ(describe(attrs), "a=b");
}

TEST_F(Parameters, NamedLookup) {
    const char* header = "attachment; filename=\"x; name=evil\"; name=good; format=name";
    char out[64];
    // The name= inside the quoted filename must not match; the real parameter comes later. The
    // next lookup shows that case does not matter.
    EXPECT_TRUE(mail_attr_get(header, "name", out, sizeof out));
    EXPECT_STREQ(out, "good");
    EXPECT_TRUE(mail_attr_get(header, "FILENAME", out, sizeof out));
    EXPECT_STREQ(out, "x; name=evil");
    EXPECT_FALSE(mail_attr_get(header, "size", out, sizeof out));

    AttrParser parser("text/plain; name*0=\"ab\"; name*1=\"cd\"");
    // The value "abcd" needs five bytes with its terminator. With room for four the call fails but
    // still leaves the cut, terminated "abc"; with five it succeeds.
    EXPECT_FALSE(parser.namedAttrParse("name", out, 4));  // did not fit
    EXPECT_STREQ(out, "abc");
    EXPECT_TRUE(parser.namedAttrParse("name", out, 5));
    EXPECT_STREQ(out, "abcd");

    // The marker shows that a size of zero or less, or an empty name, leaves the buffer untouched.
    out[0] = 'z';
    EXPECT_FALSE(parser.namedAttrParse("name", out, 0));
    EXPECT_FALSE(mail_attr_get(header, "name", out, 0));
    EXPECT_FALSE(mail_attr_get(header, "name", out, -1));
    EXPECT_FALSE(mail_attr_get(header, "", out, 64));
    EXPECT_EQ(out[0], 'z');
}

TEST_F(Parameters, AttrListCopiesOwnTheirValues) {
    mail_attr_list list;
    list.parse("text/plain; charset=us-ascii; name=a.txt");
    mail_attr_list copy = list;
    // Clearing the original before reading the copy would expose values shared between the two
    // lists.
    list.clear();
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_STREQ(copy.find("CHARSET"), "us-ascii");
    EXPECT_STREQ(copy.find("name"), "a.txt");
    EXPECT_EQ(copy.find("size"), nullptr);
    // Names are cut to 31 characters. The temporary string is gone after this statement, so the
    // name read next must be the object's own copy.
    mail_attr long_name(std::string(40, 'n').c_str(), nullptr);
    EXPECT_EQ(std::strlen(long_name.name), 31u);
}

}  // namespace
}  // namespace lumvo::mime

/*
 * Parses whole messages into a tree of parts and checks its structure, byte offsets, counts and
 * lookups. Parsed keeps the text, its streams and the tree together, so bodyOf can cut a part's
 * body out of the text by its offsets, and checkTree verifies that the parts nest and add up. One
 * sample, kMixed, serves several tests, which address its parts by number. Python supplies a
 * second opinion on types and file names, and the uuencoded data. The later tests push line
 * length, sibling count, nesting and file position past their limits.
 */
#include "mime/MailStruct.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MessageChecks.h"
#include "MimeTestSupport.h"
#include "core/KStdIStream.h"
#include "mime/EncodedWords.h"

namespace lumvo::mime {
namespace {

using testsupport::pythonEach;

class MimeParser : public testsupport::WithIconv {};

// Gives null both when the parse failed and when no part has that number. Tests that dereference
// the result rely on the part being there.
const mail_struct* part(const Parsed& parsed, const char* number) {
    return parsed.root ? parsed.root->get_mime_part(number) : nullptr;
}

TEST_F(MimeParser, SinglePartDefaultsAndFoldedHeaders) {
    const std::string text =
        "Subject: a\r\n\tb  c\r\nX-Priority: 2 (High)\r\nContent-Transfer-Encoding: 8bit x\r\n"
        "\r\nline1\r\nline2\r\n";
    Parsed parsed(text);
    ASSERT_TRUE(parsed.root);
    const mail_struct& root = *parsed.root;
    EXPECT_STREQ(root.type, "text");
    EXPECT_STREQ(root.subtype, "plain");
    // With no Content-Type the part is text/plain, and the default charset is entered as if it had
    // been given.
    EXPECT_STREQ(root.type_params.find("charset"), "us-ascii");
    // Only the first word of the transfer encoding is kept.
    EXPECT_STREQ(root.encoding, "8bit");
    // Unfolding drops the line end but keeps the tab that began the next line.
    EXPECT_STREQ(root.envelope.subject, "a\tb  c");
    EXPECT_EQ(root.envelope.x_priority, 2);
    // The folded Subject counts as two lines and the empty line is not counted: 2 + 1 + 1 = 4.
    EXPECT_EQ(root.header_lines, 4);
    EXPECT_EQ(root.body_lines, 2);
    EXPECT_EQ(bodyOf(parsed, root), "line1\r\nline2\r\n");
    checkTree(parsed);

    // The default encoding is 7bit, and the single parameter is the default charset. The body has
    // no line end, yet its byte must still be counted for checkTree to pass.
    Parsed noContentType("From: a@b.c\r\n\r\nx");
    ASSERT_TRUE(noContentType.root);
    EXPECT_STREQ(noContentType.root->encoding, "7bit");
    EXPECT_EQ(noContentType.root->type_params.size(), 1u);
    checkTree(noContentType);
}

TEST_F(MimeParser, HeaderBlockWithoutEmptyLineLosesItsLastHeader) {
    Parsed parsed("Subject: a\r\nX-Priority: 2");
    ASSERT_TRUE(parsed.root);
    EXPECT_STREQ(parsed.root->envelope.subject, "a");
    EXPECT_EQ(parsed.root->envelope.x_priority, 0);
    // The unapplied header still counts in the size: 12 bytes for the Subject line with its line
    // end and 13 for "X-Priority: 2" make 25.
    EXPECT_EQ(parsed.root->bytes, 25);
    EXPECT_EQ(parsed.root->body_bytes, 0);
}

// Four parts: a text, an alternative (2.1 and 2.2), an embedded message whose own multipart holds
// 3.1 and 3.2, and a PDF. Irregular on purpose are the blank and tab after the second "--b1", the
// missing "--b2--", and the text before the first and after the last boundary. Tests depend on the
// exact bytes and part numbers, so a change here affects all of them.
const std::string kMixed =
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "hello\r\n"
    "\r\n"
    "--b1 \t\r\n"
    "Content-Type: multipart/alternative; boundary=b2\r\n"
    "\r\n"
    "--b2\r\n"
    "\r\n"
    "plain\r\n"
    "--b2\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>html</p>\r\n"
    "--b1\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: multipart/mixed; boundary=b3\r\n"
    "\r\n"
    "--b3\r\n"
    "\r\n"
    "inner text\r\n"
    "--b3\r\n"
    "Content-Type: image/png; name=\"i.png\"\r\n"
    "Content-Disposition: inline\r\n"
    "\r\n"
    "PNG\r\n"
    "--b3--\r\n"
    "--b1\r\n"
    "Content-Type: application/pdf; name=\"fallback.pdf\"\r\n"
    "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n"
    "\r\n"
    "%PDF\r\n"
    "--b1--\r\n"
    "epilogue\r\n";

TEST_F(MimeParser, MultipartTreeCountsAndOffsets) {
    Parsed parsed(kMixed);
    ASSERT_TRUE(parsed.root);
    checkTree(parsed);
    // The preamble and the epilogue belong to no child but are part of the root's size.
    EXPECT_EQ(parsed.root->bytes, static_cast<int32_t>(kMixed.size()));
    // The line end before a boundary line belongs to the multipart.
    EXPECT_EQ(bodyOf(parsed, *part(parsed, "1")), "hello\r\n");
    // The closing line of the inner alternative never came: the next outer
    // boundary ends it.
    EXPECT_EQ(bodyOf(parsed, *part(parsed, "2.2")), "<p>html</p>");
    EXPECT_STREQ(part(parsed, "2.2")->subtype, "html");
    EXPECT_EQ(bodyOf(parsed, *part(parsed, "3.2")), "PNG");
    EXPECT_EQ(bodyOf(parsed, *part(parsed, "4")), "%PDF");
    EXPECT_STREQ(part(parsed, "3.1")->type, "text");
    // The child of a message/rfc822 part is the embedded message, with its own envelope. It takes
    // no number of its own, so 3.1 is the first part inside it.
    EXPECT_STREQ(part(parsed, "3")->first_child->envelope.subject, "inner");
}

TEST_F(MimeParser, PartNumbers) {
    Parsed parsed(kMixed);
    ASSERT_TRUE(parsed.root);
    // The empty number is the root, and counting starts at 1. A part without children also answers
    // to a further ".1", so 1.1 is found and 1.2 is not. Empty pieces, letters and signs match
    // nothing. 4294967297 is 2^32 + 1 and would pass for part 1 if it were cut to 32 bits.
    const struct {
        const char* number;
        const char* type;  // null: no such part
        const char* subtype;
    } cases[] = {
        {"", "multipart", "mixed"},        {"1", "text", "plain"},
        {"2", "multipart", "alternative"}, {"2.1", "text", "plain"},
        {"3", "message", "rfc822"},        {"3.1", "text", "plain"},
        {"3.2", "image", "png"},           {"4", "application", "pdf"},
        {"5", nullptr, nullptr},           {"0", nullptr, nullptr},
        {"1.1", "text", "plain"},          {"1.2", nullptr, nullptr},
        {"2..1", nullptr, nullptr},        {"2.", nullptr, nullptr},
        {"a", nullptr, nullptr},           {"4294967297", nullptr, nullptr},
        {"-1", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const mail_struct* found = part(parsed, c.number);
        if (c.type == nullptr) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->type, c.type);
        EXPECT_STREQ(found->subtype, c.subtype);
    }
    Parsed single("Subject: x\r\n\r\nbody\r\n");
    // A message that is no multipart is its own part 1.
    EXPECT_EQ(part(single, "1"), single.root.get());
    EXPECT_EQ(part(single, "2"), nullptr);
}

TEST_F(MimeParser, LookupsByTypeAndName) {
    Parsed parsed(kMixed);
    ASSERT_TRUE(parsed.root);
    // Types match in any letter case, and the search goes down into embedded messages.
    EXPECT_EQ(parsed.root->find_content("IMAGE", "png"), part(parsed, "3.2"));
    EXPECT_EQ(parsed.root->find_content("text", "html"), part(parsed, "2.2"));
    EXPECT_EQ(parsed.root->find_content("video", "mp4"), nullptr);
    EXPECT_EQ(parsed.root->find_content(nullptr, "mp4"), nullptr);
    // The disposition of this part has no filename, so the name parameter of Content-Type is used.
    EXPECT_STREQ(part(parsed, "3.2")->find_filename(), "i.png");
    // Here the disposition's filename wins over "fallback.pdf". Its RFC 2231 form comes back as an
    // RFC 2047 encoded word: %C3%A9 turns into =C3=A9, and the dot into =2E.
    EXPECT_EQ(std::string(part(parsed, "4")->find_filename()),
              "=?utf-8?Q?r=C3=A9sum=C3=A9=2Epdf?=");
    EXPECT_EQ(part(parsed, "1")->find_filename(), nullptr);
    EXPECT_FALSE(parsed.root->has_uuencoded_part());
}

// Siblings are looped over and only children recurse, so each part is written before its children,
// in the order of Python's walk(). A missing name is written as empty, to match the `or ''` in the
// Python expression.
void walk(const mail_struct* part, std::string& out) {
    for (; part != nullptr; part = part->next_sibling) {
        const char* name = part->find_filename();
        out += std::string(part->type) + "/" + part->subtype + ":" +
               (name != nullptr ? decodeMimeHeader(name) : "") + "\n";
        walk(part->first_child, out);
    }
}

// Python's email package walks the same tree: types in document order and
// file names (RFC 2231 and RFC 2047 forms decoded).
TEST_F(MimeParser, TreeAgreesWithPythonsWalk) {
    // Adds two more ways to give a name: an encoded word inside a quoted name, and a filename in
    // numbered pieces that join to "longname.txt".
    const std::string attachment =
        "Content-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\n"
        "Content-Type: application/octet-stream; name=\"=?utf-8?Q?caf=C3=A9.bin?=\"\r\n\r\n"
        "x\r\n--q\r\nContent-Type: text/plain\r\nContent-Disposition: attachment;\r\n"
        " filename*0=\"long\"; filename*1=\"name.txt\"\r\n\r\ny\r\n--q--\r\n";
    const std::vector<std::string> messages = {kMixed, attachment};
    const auto python = pythonEach(
        "import email, email.policy",
        "''.join(p.get_content_type() + ':' + (p.get_filename() or '') + '\\n' "
        "for p in email.message_from_bytes(data, policy=email.policy.default).walk()).encode()",
        messages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Parsed parsed(messages[i]);
        ASSERT_TRUE(parsed.root);
        std::string ours;
        walk(parsed.root.get(), ours);
        EXPECT_EQ(ours, python[i]);
    }
}

TEST_F(MimeParser, UuencodedBodies) {
    std::string data;
    // The 200 bytes are all different, as 7 is odd and the values wrap at 256. A uuencoded line
    // holds at most 45 bytes, so they make four full lines and one of 20, followed by the backtick
    // line for zero bytes.
    for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 7);
    const std::string encoded = pythonEach(
        "import binascii",
        "b''.join(binascii.b2a_uu(data[i:i+45]) for i in range(0, len(data), 45)) + b'`\\n'",
        {data})[0];
    const std::string head = "Content-Type: text/plain\r\n\r\nSee the file:\r\n";
    Parsed whole(head + "begin 644 file.bin\n" + encoded + "end\n");
    ASSERT_TRUE(whole.root);
    EXPECT_TRUE(whole.root->uuencoded);
    EXPECT_TRUE(whole.root->has_uuencoded_part());

    // A line that is no uuencoded data stops the detection until the next
    // "begin".
    const std::size_t second = encoded.find('\n') + 1;
    const std::string broken = encoded.substr(0, second) + "Not data\n" + encoded.substr(second);
    Parsed stopped(head + "begin 644 f\n" + broken + "end\n");
    ASSERT_TRUE(stopped.root);
    EXPECT_FALSE(stopped.root->uuencoded);
    Parsed again(head + "begin 644 f\n" + broken + "end\nbegin 600 g\n" + encoded + "end\n");
    ASSERT_TRUE(again.root);
    EXPECT_TRUE(again.root->uuencoded);

    // Not scanned: an attachment type without an uuencode transfer encoding.
    Parsed octets("Content-Type: application/octet-stream\r\n\r\nbegin 644 f\n" + encoded +
                  "end\n");
    EXPECT_FALSE(octets.root->uuencoded);
    // The same content type is scanned once the transfer encoding names uuencode.
    Parsed xuue(
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode"
        "\r\n\r\nbegin 644 f\n" +
        encoded + "end\n");
    EXPECT_TRUE(xuue.root->uuencoded);
}

TEST_F(MimeParser, LongLinesAndNulBytesDoNotEndTheInput) {
    const std::string longLine(40000, 'x');
    // The length 8 is given because the text starts with a NUL byte, which would otherwise end it:
    // 1 + 5 + 2 bytes.
    const std::string text = "Subject: " + longLine + "\r\n\r\n" + longLine + "\r\n" +
                             std::string("\0after\r\n", 8) + "last\r\n";
    Parsed parsed(text);
    ASSERT_TRUE(parsed.root);
    checkTree(parsed);
    EXPECT_EQ(parsed.root->bytes, static_cast<int32_t>(text.size()));
    EXPECT_EQ(parsed.root->header_lines, 1);
    EXPECT_EQ(parsed.root->body_lines, 3);
    // The subject is cut, not dropped. The 10 fits a buffer of kHeaderSize that holds the 9 bytes
    // of "Subject: ", the text and a closing NUL.
    EXPECT_EQ(std::string(parsed.root->envelope.subject).size(), parse_status::kHeaderSize - 10);

    // If the "--b" at the end of the long line were taken for a boundary, an extra empty part
    // would follow and "end" would move to part 3.
    const std::string multipart = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" +
                                  longLine + "--b\r\n--b\r\n\r\nend\r\n--b--\r\n";
    Parsed pieces(multipart);
    ASSERT_TRUE(pieces.root);
    checkTree(pieces);
    // "--b" after 40000 bytes of one line is no boundary line.
    EXPECT_EQ(bodyOf(pieces, *part(pieces, "1")), longLine + "--b");
    EXPECT_EQ(bodyOf(pieces, *part(pieces, "2")), "end");
}

TEST_F(MimeParser, ManySiblingsAndDeepNesting) {
    std::string siblings = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    while (siblings.size() < (1u << 20)) siblings += "--b\r\n";
    Parsed wide(siblings);
    ASSERT_TRUE(wide.root);
    int count = 0;
    for (const mail_struct* p = wide.root->first_child; p != nullptr; p = p->next_sibling) ++count;
    // Each boundary line takes 5 bytes and opens an empty part, so 1 MiB gives about 209,700
    // siblings. Code that recursed from sibling to sibling, here or in the lookups below, would go
    // that deep on the stack.
    EXPECT_GT(count, 200000);
    EXPECT_EQ(wide.root->find_content("image", "gif"), nullptr);
    EXPECT_FALSE(wide.root->has_uuencoded_part());
    EXPECT_EQ(wide.root->bytes, static_cast<int32_t>(siblings.size()));

    std::string nested;
    // One level more than kMaxDepth makes the whole parse fail and return null.
    for (int i = 0; i <= mail_struct::kMaxDepth; ++i)
        nested += "Content-Type: message/rfc822\r\n\r\n";
    Parsed tooDeep(nested + "\r\nbody\r\n");
    EXPECT_FALSE(tooDeep.root);
    // Half the text keeps about half the levels, which is within the limit.
    Parsed deepEnough(nested.substr(nested.size() / 2) + "\r\nbody\r\n");
    EXPECT_TRUE(deepEnough.root);

    std::string levels;
    // Each level has its own boundary name, so no line can close or continue another level. Unlike
    // embedded messages, too many multiparts do not fail the parse: the tree stops growing and the
    // rest becomes the body of one text part, so checkTree still accounts for each byte.
    for (int i = 0; i < 70; ++i) {
        levels += "Content-Type: multipart/mixed; boundary=l" + std::to_string(i) + "\r\n\r\n--l" +
                  std::to_string(i) + "\r\n";
    }
    Parsed manyLevels(levels + "\r\ndeep\r\n");
    ASSERT_TRUE(manyLevels.root);
    checkTree(manyLevels);
    const mail_struct* p = manyLevels.root.get();
    int multiparts = 0;
    for (; p->first_child != nullptr; p = p->first_child) ++multiparts;
    EXPECT_EQ(multiparts, kMaxMultipartLevel + 1);
    EXPECT_STREQ(p->type, "text");  // the level beyond is read as text
}

// A KStdIStream whose device position starts 3 GiB in, as in a large mbox.
class FarStream : public utils::KStdIStream {
public:
    using KStdIStream::KStdIStream;
    // Only the reported position moves; reading still starts at the first byte of the memory text.
    long long i_tell64() override { return KStdIStream::i_tell64() + (3LL << 30); }
};

TEST_F(MimeParser, OffsetsBeyondTwoGigabytesAreClamped) {
    // Parsed builds its own plain stream, so the pieces are set up by hand here.
    std::istringstream in(kMixed);
    FarStream stream(in);
    std::unique_ptr<mail_struct> root(mail_struct::parse(&stream));
    ASSERT_TRUE(root);
    // The 64-bit offset is exact, while the 32-bit one stops at INT32_MAX. Cutting 3 GiB to its
    // low 32 bits would give -1073741824 instead.
    EXPECT_EQ(root->exact_start_offset, 3LL << 30);
    EXPECT_EQ(root->start_offset, INT32_MAX);
    EXPECT_EQ(root->body_offset, INT32_MAX);
    const mail_struct* first = root->get_mime_part("1");
    // Taking off the 3 GiB again gives the position in the text, where "hello" first occurs as the
    // body of part 1.
    EXPECT_EQ(first->exact_body_offset - (3LL << 30), static_cast<long long>(kMixed.find("hello")));
    // The lower end is clamped in the same way.
    EXPECT_EQ(clampCount(-(5LL << 30)), INT32_MIN);
}

}  // namespace
}  // namespace lumvo::mime

/*
 * Reads header text into an envelope and checks the fields, the derived priority and the
 * attachment flag. Most tests pass a literal message through parseEnvelope, which wraps it in a
 * stream and returns the finished envelope; the last one builds an envelope directly and feeds it
 * single headers. The envelope stands apart from the part tree: it answers has_attachment without
 * building mail_struct nodes, so its limits and its defaults for missing types are checked here.
 */
#include "mime/MailEnvelope.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "MimeTestSupport.h"
#include "core/KStdIStream.h"

namespace lumvo::mime {
namespace {

class Envelope : public testsupport::WithIconv {};

std::unique_ptr<mail_struct_envelope> parseEnvelope(const std::string& text) {
    // Both streams are locals and are gone when the caller looks at the envelope, so its fields
    // must not depend on them. The caller owns the result.
    std::istringstream in(text);
    utils::KStdIStream stream(in);
    return std::unique_ptr<mail_struct_envelope>(mail_struct_envelope::parse(&stream));
}

TEST_F(Envelope, HeaderFields) {
    auto envelope = parseEnvelope(
        "From: \"A\" <a@x.y>\r\nTo: b@x.y\r\nCc: c@x.y, d@x.y\r\nBcc: e@x.y\r\n"
        "Reply-To: f@x.y\r\nSender: g@x.y\r\nTo: h@x.y\r\n"
        "Date: Tue, 2 Jan 2024 09:00:00 +0100 (CET)\r\nSubject: hello\r\n"
        "Message-ID: <1@x.y>\r\nIn-Reply-To: <0@x.y>\r\nMessage-Context: voice\r\n"
        "Newsgroups: comp.mail\r\nDisposition-Notification-To: a@x.y\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n");
    EXPECT_STREQ(envelope->from->name, "A");
    EXPECT_STREQ(envelope->to->mailbox, "b");
    EXPECT_STREQ(envelope->to->next->mailbox, "h");  // a second To adds to the first
    EXPECT_STREQ(envelope->cc->next->mailbox, "d");
    EXPECT_STREQ(envelope->bcc->mailbox, "e");
    EXPECT_STREQ(envelope->reply_to->mailbox, "f");
    EXPECT_STREQ(envelope->sender->mailbox, "g");
    // The comment "(CET)" is cut off, but the space before it stays, so the expected text ends in
    // a blank.
    EXPECT_STREQ(envelope->date, "Tue, 2 Jan 2024 09:00:00 +0100 ");
    EXPECT_STREQ(envelope->subject, "hello");
    EXPECT_STREQ(envelope->message_id, "<1@x.y>");
    EXPECT_STREQ(envelope->in_reply_to, "<0@x.y>");
    EXPECT_STREQ(envelope->message_context, "voice");
    EXPECT_STREQ(envelope->newsgroups, "comp.mail");
    EXPECT_STREQ(envelope->notification_to, "a@x.y");
    EXPECT_STREQ(envelope->type, "text");
    EXPECT_STREQ(envelope->subtype, "plain");
    EXPECT_STREQ(envelope->params.find("charset"), "utf-8");
    EXPECT_EQ(envelope->has_attachment, 0);
}

TEST_F(Envelope, Priority) {
    // A usable X-Priority wins, and text after its number is ignored. Out of range, as with 7, it
    // gives way to Importance, where high is 1, normal is 3 and low is 5 in either letter case.
    // With neither usable the result is 3, also for a number too large for 32 bits.
    const struct {
        const char* headers;
        int priority;
    } cases[] = {
        {"", 3},
        {"X-Priority: 1 (Highest)\r\n", 1},
        {"X-Priority: 5\r\n", 5},
        {"X-Priority: 7\r\nImportance: high\r\n", 1},
        {"Importance: Low\r\n", 5},
        {"Importance: normal\r\n", 3},
        {"X-Priority: 99999999999999\r\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        // The added line end is the empty line that closes the header block; for the first case it
        // is the whole input.
        EXPECT_EQ(parseEnvelope(std::string(c.headers) + "\r\n")->priority, c.priority);
    }
}

TEST_F(Envelope, Attachments) {
    // Mixed and image types count from the header alone, as their texts stop right after it. An
    // alternative is decided by its parts: text parts leave 0, and an image makes it 1. A missing
    // Content-Type means 0 for the message itself but 1 for a part inside an alternative.
    const struct {
        const char* name;
        std::string text;
        int expected;
    } cases[] = {
        {"Text", "Content-Type: text/plain\r\n\r\nx\r\n", 0},
        {"NoContentType", "Subject: x\r\n\r\nx\r\n", 0},
        {"MixedWithoutReadingParts", "Content-Type: multipart/mixed; boundary=b\r\n\r\n", 1},
        {"Image", "Content-Type: image/png\r\n\r\n", 1},
        {"AlternativeOfTexts",
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>\r\n"
         "--b--\r\n",
         0},
        {"AlternativeWithImage",
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: image/gif\r\n\r\nGIF\r\n"
         "--b--\r\n",
         1},
        {"AlternativePartWithoutType",
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n", 1},
        {"AlternativeClosedAtOnce",
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b--\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseEnvelope(c.text)->has_attachment, c.expected);
    }
}

// Nested alternatives each get their own reading state; the nesting stops
// at the parser's multipart limit, so neither the stack nor the time runs
// out.
TEST_F(Envelope, DeeplyNestedAlternativesEnd) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "Content-Type: multipart/alternative; boundary=b" + std::to_string(i) +
                "\r\n\r\n--b" + std::to_string(i) + "\r\n";
    }
    // The innermost part is plain text, which would give 0 if it were reached. The expected 1
    // therefore shows that giving up at the limit counts as having an attachment.
    auto envelope = parseEnvelope(text + "Content-Type: text/plain\r\n\r\nx\r\n");
    EXPECT_EQ(envelope->has_attachment, 1);
}

TEST_F(Envelope, SetParameterIgnoresWhatItDoesNotKnow) {
    mail_struct_envelope envelope;
    // A null name, an unknown name and a known name with a null value must all leave the fields at
    // their initial null or 0.
    envelope.set_parameter(nullptr, nullptr);
    char value[] = "whatever";
    envelope.set_parameter("X-Unknown", value);
    envelope.set_parameter("Importance", nullptr);
    envelope.set_parameter("Subject", nullptr);
    EXPECT_EQ(envelope.subject, nullptr);
    EXPECT_EQ(envelope.importance, 0);
    // Without a value, type and subtype become empty strings rather than null, so they can be
    // compared as text.
    envelope.parse_content_type(nullptr);
    EXPECT_STREQ(envelope.type, "");
    EXPECT_STREQ(envelope.subtype, "");
    // With no slash, the word before the semicolon is the type, without its trailing blank. The
    // subtype stays empty and the parameters are still read.
    envelope.parse_content_type("application ; name=x");
    EXPECT_STREQ(envelope.type, "application");
    EXPECT_STREQ(envelope.subtype, "");
    EXPECT_STREQ(envelope.params.find("name"), "x");
}

}  // namespace
}  // namespace lumvo::mime

#include "mime/Subject.h"

#include <gtest/gtest.h>

#include <string>

#include "MimeTestSupport.h"

namespace lumvo::mime {
namespace {

class Subjects : public testsupport::WithIconv {};

// The base subject of RFC 5256, section 2.1, as far as its steps go here:
// trailing "(fwd)", leading "re", "fw" and "fwd" markers with an optional
// bracketed count, bracketed blocks before them, and a "[fwd: ...]" wrapping.
TEST_F(Subjects, BaseSubjects) {
    const struct {
        const char* name;
        const char* subject;
        const char* base;
        int count;
    } cases[] = {
        {"Reply", "Re: hello", "hello", 1},
        {"ReplyAnyCase", "rE: hello", "hello", 1},
        {"BracketedCount", "Re[3]: hello", "hello", 3},
        {"CountZeroCountsOne", "Re[0]: hello", "hello", 1},
        {"BracketsWithoutDigits", "Re[ab]: hello", "hello", 1},
        {"BlanksAroundMarker", "  Re :  hello  ", "hello", 1},
        {"ListNameBeforeMarker", "[list] Re: hello", "hello", 1},
        {"BlockAloneStays", "Re: [list]", "[list]", 1},
        {"ForwardsAndReplies", "Fwd: Fw: re: hello (fwd)", "hello", 4},
        {"WrappedForward", "[Fwd: hello]", "hello", 1},
        {"WrappedForwardOfReply", "[fwd: Re: hello] (fwd)", "hello", 3},
        {"WordBeginningWithRe", "Reply to all", "Reply to all", 0},
        {"NoMarker", "hello", "hello", 0},
        {"EncodedMarker", "=?utf-8?Q?Re=3A_caf=C3=A9?=", "caf\xC3\xA9", 1},
        {"HugeCount", "Re[99999999999999999999]: x", "x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int count = 0;
        EXPECT_EQ(normalizeSubject(c.subject, &count), c.base);
        EXPECT_EQ(count, c.count);
    }
    EXPECT_EQ(normalizeSubject("Re: x", nullptr), "x");
    EXPECT_EQ(normalizeSubject(nullptr, nullptr), "");
}

}  // namespace
}  // namespace lumvo::mime

// A message parsed from memory, and the checks every parsed tree must pass:
// each part's bytes are its headers and body, children lie inside their
// parent's body one after the other, and the root covers the whole text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/KStdIStream.h"
#include "mime/MailStruct.h"

namespace lumvo::mime {

struct Parsed {
    explicit Parsed(const std::string& message)
        : text(message), in(message), stream(in), root(mail_struct::parse(&stream)) {}
    std::string text;
    std::istringstream in;
    utils::KStdIStream stream;
    std::unique_ptr<mail_struct> root;
};

inline std::string bodyOf(const Parsed& parsed, const mail_struct& part) {
    return parsed.text.substr(static_cast<std::size_t>(part.exact_body_offset),
                              static_cast<std::size_t>(part.totals.body_bytes));
}

inline void checkPart(const mail_struct& part, long long from, long long to) {
    EXPECT_GE(part.exact_start_offset, from);
    EXPECT_EQ(part.totals.bytes,
              part.exact_body_offset - part.exact_start_offset + part.totals.body_bytes);
    EXPECT_LE(part.exact_start_offset + part.totals.bytes, to);
    EXPECT_GE(part.totals.body_lines, 0);
    long long next = part.exact_body_offset;
    for (const mail_struct* child = part.first_child; child != nullptr;
         child = child->next_sibling) {
        checkPart(*child, next, part.exact_body_offset + part.totals.body_bytes);
        next = child->exact_start_offset + child->totals.bytes;
    }
}

inline void checkTree(const Parsed& parsed) {
    ASSERT_TRUE(parsed.root);
    EXPECT_EQ(parsed.root->exact_start_offset, 0);
    EXPECT_EQ(parsed.root->totals.bytes, static_cast<long long>(parsed.text.size()));
    checkPart(*parsed.root, 0, static_cast<long long>(parsed.text.size()));
}

}  // namespace lumvo::mime

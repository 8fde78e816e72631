// Whole messages from memory: the part tree covers every byte, every part's
// bytes are its headers and body, and the lookups and the light envelope
// reading end on whatever the text holds.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "core/KStdIStream.h"
#include "mime/MailStruct.h"

using lumvo::fuzz::require;
using lumvo::mime::mail_struct;

namespace {

void check(const mail_struct* part) {
    for (; part != nullptr; part = part->next_sibling) {
        require(part->totals.bytes ==
                part->exact_body_offset - part->exact_start_offset + part->totals.body_bytes);
        // Headers may be missing or malformed, but these three must still be set, because callers
        // use them as text without a null test.
        require(part->type != nullptr && part->subtype != nullptr && part->encoding != nullptr);
        check(part->first_child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumvo::fuzz::loadIconvOnce();
    // Built with its length, so NUL bytes in the input stay in the message.
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(text);
        lumvo::utils::KStdIStream stream(in);
        std::unique_ptr<mail_struct> root(mail_struct::parse(&stream));
        // Null is a permitted outcome, for instance when embedded messages nest too deep.
        if (root) {
            require(root->totals.bytes == static_cast<long long>(size));
            check(root.get());
            // The results are ignored; what counts is that each lookup returns, also for a number
            // beyond 32 bits.
            for (const char* number : {"1", "2", "1.1", "2.1", "1.2.3", "3.1.1", "99999999999"}) {
                root->get_mime_part(number);
            }
            // The input's own first bytes serve as a part number, up to a NUL if there is one.
            root->get_mime_part(text.substr(0, 8).c_str());
            root->find_content("image", "png");
            root->find_filename();
            root->has_uuencoded_part();
        }
    }
    // The envelope reader gets a new stream over the same text, as the first one has been
    // consumed.
    std::istringstream in(text);
    lumvo::utils::KStdIStream stream(in);
    std::unique_ptr<lumvo::mime::mail_struct_envelope> envelope(
        lumvo::mime::mail_struct_envelope::parse(&stream));
    // Whatever the headers say, the priority must end up between 1 and 5. An envelope is expected
    // even for empty input.
    require(envelope->priority >= 1 && envelope->priority <= 5);
    return 0;
}

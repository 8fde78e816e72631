/*
 * Sorts header fields into an envelope and decides whether a message carries attachments without
 * building a tree of parts. parseAt reads one header block, whose lines reach set_parameter
 * through process_header. When the Content-Type leaves the question open, findAttachments skips to
 * the first boundary and calls parseAt for one part after another on the same stream, until a part
 * settles the answer or the boundary closes. The priority is worked out last, from the numbers the
 * headers left.
 */
#include "mime/MailEnvelope.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/CStringFunctions.h"

namespace lumvo::mime {

namespace {

bool startsWithNoCase(const char* text, const char* prefix) {
    return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The decimal number at the start of a value (after blanks and a sign),
// saturating; 0 without digits.
int32_t leadingInteger(const char* text) {
    while (isSpace(*text)) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Digits stop being added once the value has passed INT32_MAX, so the 64-bit value cannot
        // overflow however long the number is: 99999999999 stops growing at 9999999999 and is then
        // cut to 2147483647.
        if (value <= INT32_MAX) value = value * 10 + (*text - '0');
    }
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

void replaceText(char** field, const char* value) {
    // The old text goes before the copy is made, so value must not point into *field.
    std::free(*field);
    *field = value != nullptr ? strdup(value) : nullptr;
}

mail_struct_envelope::~mail_struct_envelope() {
    for (char* text : {date, subject, in_reply_to, message_id, message_context, newsgroups,
                       notification_to, type, subtype}) {
        std::free(text);
    }
    for (mail_addr* list : {from, sender, reply_to, to, cc, bcc}) mail_addr_free(list);
}

void mail_struct_envelope::process_header(char* header) {
    char* name;
    char* value;
    if (splitHeader(header, &name, &value)) set_parameter(name, value);
}

void mail_struct_envelope::set_parameter(const char* name, char* value) {
    // Headers whose addresses are appended to a chain, and headers whose
    // value replaces a text.
    static const struct {
        const char* header;
        mail_addr* mail_struct_envelope::*field;
    } kAddressHeaders[] = {
        {"From", &mail_struct_envelope::from},
        {"Sender", &mail_struct_envelope::sender},
        {"Reply-To", &mail_struct_envelope::reply_to},
        {"To", &mail_struct_envelope::to},
        {"Cc", &mail_struct_envelope::cc},
        {"Bcc", &mail_struct_envelope::bcc},
    };
    static const struct {
        const char* header;
        char* mail_struct_envelope::*field;
    } kTextHeaders[] = {
        {"Subject", &mail_struct_envelope::subject},
        {"Newsgroups", &mail_struct_envelope::newsgroups},
        {"Disposition-Notification-To", &mail_struct_envelope::notification_to},
        {"In-Reply-To", &mail_struct_envelope::in_reply_to},
        {"Message-ID", &mail_struct_envelope::message_id},
        {"Message-Context", &mail_struct_envelope::message_context},
    };
    if (name == nullptr) return;
    auto is = [name](const char* header) { return strcasecmp(name, header) == 0; };
    for (const auto& entry : kAddressHeaders) {
        if (is(entry.header)) {
            mail_addr_parse(value, &(this->*entry.field));
            return;
        }
    }
    for (const auto& entry : kTextHeaders) {
        if (is(entry.header)) {
            replaceText(&(this->*entry.field), value);
            return;
        }
    }
    if (is("Importance")) {
        if (value == nullptr) return;
        // Only the start is compared, so text may follow the keyword; an unknown word leaves the
        // earlier number in place.
        if (startsWithNoCase(value, "low")) importance = 1;
        if (startsWithNoCase(value, "normal")) importance = 2;
        if (startsWithNoCase(value, "high")) importance = 3;
    } else if (is("Content-Type")) {
        // The flag is only ever set here, not cleared, so a later Content-Type cannot take it
        // back. A null value sets it too. multipart/mixed counts as an attachment from its header
        // alone, without a look at its parts.
        if (!startsWithNoCase(value, "text/") &&
            !startsWithNoCase(value, "multipart/alternative")) {
            has_attachment = 1;
        }
        parse_content_type(value);
    } else if (is("Date")) {
        if (value != nullptr) utils::strremovestr(value, '(', ')');
        replaceText(&date, value);
    } else if (is("X-Priority")) {
        x_priority = value != nullptr ? leadingInteger(value) : 0;
    }
}

void mail_struct_envelope::parse_content_type(const char* value) {
    // params.parse appends, so the parameters of an earlier Content-Type have to go first.
    params.clear();
    if (value == nullptr) {
        replaceText(&type, "");
        replaceText(&subtype, "");
        return;
    }
    std::size_t tokenEnd = 0;
    while (value[tokenEnd] != '\0' && !isSpace(value[tokenEnd]) && value[tokenEnd] != ';') {
        ++tokenEnd;
    }
    // The search ends with the token, so a slash among the parameters is not taken for the
    // separator. "multipart/alternative; boundary=x" has tokenEnd 21 and its slash at 9, giving
    // "multipart" and "alternative"; "text; name=a/b" has tokenEnd 4 and no slash, giving "text"
    // and an empty subtype.
    const char* slash = static_cast<const char*>(std::memchr(value, '/', tokenEnd));
    const std::size_t typeEnd =
        slash != nullptr ? static_cast<std::size_t>(slash - value) : tokenEnd;
    const std::string token(value, tokenEnd);
    replaceText(&type, token.substr(0, typeEnd).c_str());
    replaceText(&subtype, slash != nullptr ? token.substr(typeEnd + 1).c_str() : "");
    params.parse(value);
}

mail_struct_envelope* mail_struct_envelope::parse(utils::KFileStream* stream) {
    return parseAt(stream, 0);
}

mail_struct_envelope* mail_struct_envelope::parseAt(utils::KFileStream* stream, int level) {
    // The reading state is large; each nested level has its own.
    auto status = std::make_unique<parse_status>();
    auto envelope = std::make_unique<mail_struct_envelope>();
    envelope->level_ = level;
    envelope->process_headers(stream, status.get());
    // With has_attachment still 0, a multipart here can only be an alternative one, since
    // set_parameter flags the others.
    if (envelope->has_attachment == 0 && envelope->type != nullptr &&
        strcasecmp(envelope->type, "multipart") == 0 && level <= kMaxMultipartLevel) {
        const char* boundary = nullptr;
        for (const mail_attr& attr : envelope->params) {
            if (strcasecmp(attr.name, "boundary") == 0) {
                boundary = attr.value;
                break;
            }
        }
        if (boundary != nullptr && *boundary != '\0') {
            const std::string copy = boundary;
            envelope->findAttachments(stream, *status, copy.c_str());
        }
    }
    // An X-Priority outside 1 to 5, such as 7, is passed over: with importance 1 (low) the result
    // is then 5.
    if (envelope->x_priority >= 1 && envelope->x_priority <= 5) {
        envelope->priority = envelope->x_priority;
    } else {
        envelope->priority = envelope->importance == 1 ? 5 : envelope->importance == 3 ? 1 : 3;
    }
    envelope->publishCounts();
    return envelope.release();
}

void mail_struct_envelope::findAttachments(utils::KFileStream* stream, parse_status& status,
                                           const char* boundary) {
    const long length = static_cast<long>(std::strlen(boundary));
    for (;;) {
        if (!mime_get_line(stream, &status, nullptr)) return;
        // Later pieces of a long line cannot be boundary lines, whatever they hold.
        if (!status.line_start) continue;
        const BoundaryLine kind =
            boundaryLineKind(status.line, status.line_length, boundary, length);
        if (kind == BoundaryLine::Close) return;
        if (kind == BoundaryLine::Separator) break;
    }
    if (!status.push(boundary)) return;
    for (;;) {
        // The part's headers are read with a parse_status of its own; this level's status, which
        // holds the pushed boundary, takes over again to skip the part's body.
        std::unique_ptr<mail_struct_envelope> part(parseAt(stream, level_ + 1));
        has_attachment = part->has_attachment;
        if (has_attachment != 0) return;
        // A part can leave the flag at 0 and still count as an attachment: one without a
        // Content-Type, or a nested multipart/alternative, because its type is not "text".
        if (part->type == nullptr || strcasecmp(part->type, "text") != 0) {
            has_attachment = 1;
            return;
        }
        // Drops the rest of the part; the loop ends when mime_get_line meets a boundary or runs
        // out of input.
        while (mime_get_line(stream, &status, nullptr)) {
        }
        if (status.closed != 0) return;
    }
}

}  // namespace lumvo::mime

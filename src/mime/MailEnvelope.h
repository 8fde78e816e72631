// The top header fields of a message as the MIME parser keeps them, and a
// light reading of a message that tells only those fields, its priority and
// whether it carries attachments.
//
// set_parameter(name, value) stores one header (names in any case): the
// address headers append to their chains (MailAddress.h), "Date" loses its
// comments, "Subject", "Message-ID" and the like replace their field,
// "Content-Type" is split into type, subtype and params and sets
// has_attachment unless it is text/... or multipart/alternative,
// "Importance" and "X-Priority" set their numbers; other headers and a null
// name are ignored. The value may be changed in place. All texts are owned
// (malloc/free) and released with the envelope.
//
// parse(stream) reads the header block at the stream's position and returns
// a new envelope (the caller deletes it). A multipart/alternative message is
// read on to its parts: it has an attachment when one of them is not text.
// Nested multiparts are followed at most kMaxMultipartLevel levels deep.
// priority: X-Priority when it is 1 to 5, else 5 for low importance, 1 for
// high, 3 otherwise.
#pragma once

#include <cstdint>

#include "mime/MailAddress.h"
#include "mime/MailAttr.h"
#include "mime/MimeLines.h"

namespace lumvo::mime {

// Deeper multipart levels are read as text: the reading state is per level,
// and a message cannot make the parser recurse without end.
constexpr int kMaxMultipartLevel = 64;

class mail_struct_envelope : public common_mail_struct {
public:
    mail_struct_envelope() = default;
    ~mail_struct_envelope() override;

    void process_header(char* header) override;
    void set_parameter(const char* name, char* value);
    void parse_content_type(const char* value);
    static mail_struct_envelope* parse(utils::KFileStream* stream);
    void findAttachments(utils::KFileStream* stream, parse_status& status, const char* boundary);

    char* date = nullptr;
    char* subject = nullptr;
    char* in_reply_to = nullptr;
    char* message_id = nullptr;
    char* message_context = nullptr;
    int32_t priority = 3;
    int32_t has_attachment = 0;
    mail_addr* from = nullptr;
    mail_addr* sender = nullptr;
    mail_addr* reply_to = nullptr;
    mail_addr* to = nullptr;
    mail_addr* cc = nullptr;
    mail_addr* bcc = nullptr;
    char* newsgroups = nullptr;
    char* notification_to = nullptr;
    char* type = nullptr;
    char* subtype = nullptr;
    mail_attr_list params;
    int32_t x_priority = 0;
    int32_t importance = 0;

private:
    static mail_struct_envelope* parseAt(utils::KFileStream* stream, int level);

    int level_ = 0;  // multipart levels above this header block
};

// Replaces *field with a copy of value (null for a null value).
void replaceText(char** field, const char* value);

}  // namespace lumvo::mime

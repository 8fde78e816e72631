// The MIME parser: a stored message read line by line into a tree of parts,
// each with its content type, transfer encoding, disposition, byte and line
// counts and stream offsets, and lookups by IMAP part number, content type
// and file name.
//
// mail_struct::parse(stream) reads the message at the stream's position and
// returns its root part (the caller deletes it; deleting a part deletes
// everything below it), or null when parts are nested more than kMaxDepth
// deep. Nothing else fails: a part without Content-Type is text/plain with
// charset "us-ascii" and encoding "7bit"; a header block that ends without
// an empty line, a multipart without its boundary, or a multipart nested
// more than kMaxMultipartLevel levels deep is read as text/plain; a
// message/rfc822 part (not Base64 or quoted-printable) holds the parsed
// message as its first child. Headers the part does not keep go to its
// envelope (MailEnvelope.h).
//
// Counts: bytes and lines cover the whole part (headers, the empty line,
// the body); the line end before a boundary line belongs to the multipart,
// not to the part it ends. Offsets are stream positions (see
// streamPosition); a negative device position is stored as it is. The
// 32-bit fields hold the 64-bit `totals` and offsets clamped.
//
// get_mime_part(number): "1.2.3" style, positive decimals joined by single
// dots; "" is this part; a message/rfc822 part is entered from the second
// number on; anything else (zero, an empty number, another character, a
// number beyond the parts) gives null. find_content: the first part of that
// type and subtype (any case) in document order from this part along its
// following siblings. find_filename: the disposition's "filename", else the
// type's "name", else null. has_uuencoded_part: whether this part, a
// following sibling or any part below them holds uuencoded data.
#pragma once

#include <cstdint>

#include "mime/MailEnvelope.h"

namespace lumvo::mime {

class mail_struct : public common_mail_struct {
public:
    // Parts nested deeper make the whole parse fail.
    static constexpr int kMaxDepth = 200;

    mail_struct() = default;
    ~mail_struct() override;

    void process_header(char* header) override;
    void publishCounts() override;
    static mail_struct* parse(utils::KFileStream* stream);
    static mail_struct* do_parse(utils::KFileStream* stream, parse_status* status, int depth,
                                 int level);

    const mail_struct* get_mime_part(const char* number) const;
    const mail_struct* find_content(const char* type, const char* subtype) const;
    const char* find_filename() const;
    bool has_uuencoded_part() const;

    char* type = nullptr;
    char* subtype = nullptr;
    mail_attr_list type_params;
    char* encoding = nullptr;
    char* content_id = nullptr;
    char* description = nullptr;
    char* md5 = nullptr;
    char* location = nullptr;
    char* content_class = nullptr;
    char* disposition = nullptr;
    mail_attr_list disposition_params;
    bool uuencoded = false;
    int32_t start_offset = 0;
    int32_t body_offset = 0;
    int32_t body_bytes = 0;
    int32_t body_lines = 0;
    int32_t header_offset = 0;
    mail_struct_envelope envelope;
    mail_struct* first_child = nullptr;
    mail_struct* next_sibling = nullptr;

    long long exact_start_offset = 0;
    long long exact_body_offset = 0;

private:
    struct LineTally;
    enum class Uuencode { Off, Looking, Inside, Done };

    bool isType(const char* wantedType, const char* wantedSubtype) const;
    void makePlainText();
    void countLine(parse_status& status, LineTally& tally);
    void endBody(parse_status& status, const LineTally& tally);
    void readBody(utils::KFileStream* stream, parse_status* status, Uuencode scan);
    bool readMultipart(utils::KFileStream* stream, parse_status* status, int depth, int level,
                       const char* boundary);
};

}  // namespace lumvo::mime

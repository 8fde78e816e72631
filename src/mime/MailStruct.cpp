/*
 * Builds the tree of parts by recursive descent in one forward pass over the stream. do_parse
 * reads a part's headers, fills in defaults and chooses by content type: readMultipart calls it
 * again for each child, an embedded message calls it once, and other bodies go to readBody. All
 * levels share one parse_status, whose boundary fields and last_eol tell a parent which line ended
 * its child. Children add their 64-bit totals to the parent before the parent publishes its
 * clamped counts. The lookups then walk the finished tree without changing it.
 */
#include "mime/MailStruct.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lumvo::mime {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool equalsNoCase(const char* a, const char* b) {
    // A null text equals nothing, not even another null.
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

bool isMissing(const char* text) {
    return text == nullptr || *text == '\0';
}

// A copy of the value up to its first white space (or ";" as well).
char* firstWord(const char* value, bool stopAtSemicolon) {
    std::size_t length = 0;
    while (value[length] != '\0' && !isSpace(value[length]) &&
           !(stopAtSemicolon && value[length] == ';')) {
        ++length;
    }
    return strndup(value, length);
}

bool beginsUuencode(const char* line, long length) {
    // The length test makes line[5] readable. "begin 644 a.txt" passes, with a blank at 5 and a
    // digit at 6; "beginning" fails at 5.
    if (length < 6 || strncasecmp(line, "begin", 5) != 0 || !isSpace(line[5])) return false;
    long p = 6;
    while (p < length && isSpace(line[p])) ++p;
    return p < length && line[p] >= '0' && line[p] <= '9';
}

bool isBlankLine(const char* line, long length) {
    for (long i = 0; i < length; ++i) {
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') return false;
    }
    return true;
}

// A uuencoded data line: its first character gives the bytes it holds, and
// four characters follow for every three of them.
bool isUuencodedLine(const char* line, long length) {
    // The line must hold at least one character; readBody sorts out blank lines before it asks.
    // For "M" (77) the count is 45 bytes, so 4 * (47 / 3) = 60 characters must follow, line end
    // not included.
    const auto count = static_cast<unsigned char>(line[0]);
    long rest = length - 1;
    while (rest > 0 && (line[rest] == '\r' || line[rest] == '\n')) --rest;
    return rest == 4 * ((count - 32 + 2) / 3);
}

}  // namespace

// Carries from countLine to endBody whether the latest line was nothing but its line end, which
// decides if taking that line end back also takes back a line.
struct mail_struct::LineTally {
    bool lastWasLineEndOnly = false;
};

mail_struct::~mail_struct() {
    for (char* text : {type, subtype, encoding, content_id, description, md5, location,
                       content_class, disposition}) {
        std::free(text);
    }
    // Siblings are deleted one after the other, so that a long chain of
    // parts does not nest destructors.
    for (mail_struct* child = first_child; child != nullptr;) {
        // A part's destructor releases its children but not its next sibling, so the link has to
        // be read before the delete.
        mail_struct* next = child->next_sibling;
        child->next_sibling = nullptr;
        delete child;
        child = next;
    }
}

void mail_struct::process_header(char* header) {
    char* name;
    char* value;
    if (!splitHeader(header, &name, &value)) return;
    if (strcasecmp(name, "Content-Transfer-Encoding") == 0) {
        std::free(encoding);
        encoding = firstWord(value, false);
    } else if (strcasecmp(name, "Content-Disposition") == 0) {
        std::free(disposition);
        disposition = firstWord(value, true);
        // parse appends, so a repeated header would otherwise mix its parameters with the old
        // ones.
        disposition_params.clear();
        disposition_params.parse(value);
    } else if (strcasecmp(name, "Content-Description") == 0) {
        replaceText(&description, value);
    } else if (strcasecmp(name, "Content-ID") == 0) {
        replaceText(&content_id, value);
    } else if (strcasecmp(name, "Content-MD5") == 0) {
        replaceText(&md5, value);
    } else if (strcasecmp(name, "Content-Location") == 0) {
        replaceText(&location, value);
    } else if (strcasecmp(name, "Content-Class") == 0) {
        replaceText(&content_class, value);
    } else if (strcasecmp(name, "Content-Type") == 0) {
        // The envelope does the splitting and the part copies the result. Defaults and
        // makePlainText later change only the part's copy, so the envelope keeps what the header
        // said.
        envelope.set_parameter(name, value);
        replaceText(&type, envelope.type);
        replaceText(&subtype, envelope.subtype);
        type_params = envelope.params;
    } else {
        envelope.set_parameter(name, value);
    }
}

// To be called once the totals are final: the public fields are copies and do not follow later
// changes.
void mail_struct::publishCounts() {
    common_mail_struct::publishCounts();
    body_bytes = clampCount(totals.body_bytes);
    body_lines = clampCount(totals.body_lines);
    start_offset = header_offset = clampCount(exact_start_offset);
    body_offset = clampCount(exact_body_offset);
}

bool mail_struct::isType(const char* wantedType, const char* wantedSubtype) const {
    return equalsNoCase(type, wantedType) &&
           (wantedSubtype == nullptr || equalsNoCase(subtype, wantedSubtype));
}

// The transfer encoding and the envelope stay as they were; the old parameters, boundary included,
// are dropped.
void mail_struct::makePlainText() {
    replaceText(&type, "text");
    replaceText(&subtype, "plain");
    type_params.clear();
    type_params.emplace_back("charset", "us-ascii");
}

void mail_struct::countLine(parse_status& status, LineTally& tally) {
    const long length = status.line_length;
    totals.body_bytes += length;
    totals.bytes += length;
    // mime_get_line hands out a long line in pieces: each piece adds its bytes, but only the first
    // adds a line.
    if (status.line_start) {
        ++totals.body_lines;
        ++totals.lines;
    }
    const int32_t eol = lineEndLength(status.line, length);
    tally.lastWasLineEndOnly = status.line_start && eol == length;
    status.last_eol = eol;
}

// At a boundary line the line end of the last body line belongs to the
// boundary (the enclosing multipart counts it); at the end of the input it
// stays.
void mail_struct::endBody(parse_status& status, const LineTally& tally) {
    if (status.boundary_met == 0) {
        status.last_eol = 0;
        return;
    }
    if (status.last_eol == 0) return;
    // With CR LF line ends, a body "a", empty line is 5 bytes and 2 lines; the boundary takes 2
    // bytes and the empty line, leaving 3 and 1. A body of just "a" goes from 3 bytes to 1 but
    // keeps its line. last_eol stays set, so that readMultipart can add those bytes to the parent.
    totals.body_bytes -= status.last_eol;
    totals.bytes -= status.last_eol;
    if (tally.lastWasLineEndOnly) {
        --totals.body_lines;
        --totals.lines;
    }
}

// Counts the body and, unless scan is Off, follows uuencoded data through it: a "begin" line leads
// to Inside, "end" to Done, and an ill-formed line back to Looking. Done is final, and data that
// never reaches its "end" line does not set uuencoded.
void mail_struct::readBody(utils::KFileStream* stream, parse_status* status, Uuencode scan) {
    LineTally tally;
    while (mime_get_line(stream, status, nullptr)) {
        countLine(*status, tally);
        if (!status->line_start) continue;  // a long line's later pieces
        const char* line = status->line;
        const long length = status->line_length;
        if (scan == Uuencode::Looking) {
            if (beginsUuencode(line, length)) scan = Uuencode::Inside;
        } else if (scan == Uuencode::Inside) {
            const auto first = static_cast<unsigned char>(line[0]);
            // This test has to precede the range test below: "e" is 101 and would be passed over
            // as a character above 95.
            if (std::strncmp(line, "end", 3) == 0) {
                scan = Uuencode::Done;
            } else if (isBlankLine(line, length) || first > 95) {
                // passed over
            } else if (first < 33 || !isUuencodedLine(line, length)) {
                // Ordinary text can look like a start: after "begin 3 tasks", the line "Hello"
                // would need 56 characters behind its "H" but has 4, so the search starts anew.
                scan = Uuencode::Looking;
            }
        }
    }
    endBody(*status, tally);
    uuencoded = scan == Uuencode::Done;
}

// False when a part below fails (too deep).
bool mail_struct::readMultipart(utils::KFileStream* stream, parse_status* status, int depth,
                                int level, const char* boundary) {
    const long length = static_cast<long>(std::strlen(boundary));
    LineTally preamble;
    for (;;) {
        // The boundary never came, so everything counted so far is a plain text body; that is not
        // a failure.
        if (!mime_get_line(stream, status, nullptr)) {
            makePlainText();
            endBody(*status, preamble);
            return true;
        }
        const BoundaryLine kind =
            status->line_start
                ? boundaryLineKind(status->line, status->line_length, boundary, length)
                : BoundaryLine::None;
        // The boundary line itself is counted too, as part of the multipart's body.
        countLine(*status, preamble);
        if (kind == BoundaryLine::None) continue;
        status->last_eol = 0;
        if (kind == BoundaryLine::Close) {
            readBody(stream, status, Uuencode::Off);
            return true;
        }
        break;
    }
    // The boundary is stacked only now, so the loop above had to recognise it by itself; from here
    // on mime_get_line stops at it.
    if (!status->push(boundary)) return true;
    mail_struct* tail = nullptr;
    for (;;) {
        std::unique_ptr<mail_struct> child(do_parse(stream, status, depth + 1, level + 1));
        if (!child) return false;
        totals.body_bytes += child->totals.bytes;
        totals.bytes += child->totals.bytes;
        totals.body_lines += child->totals.lines;
        totals.lines += child->totals.lines;
        const int32_t own = status->closed != 0 ? level : level + 1;
        if (status->boundary_count == own) {
            // The boundary line that ended the child is this part's.
            totals.body_lines += status->boundary_met;
            totals.lines += status->boundary_met;
            // last_eol is the line end that endBody took from the child; it is credited here
            // together with the boundary line.
            totals.body_bytes += status->boundary_line_length + status->last_eol;
            totals.bytes += status->boundary_line_length + status->last_eol;
            status->last_eol = 0;
        }
        // From here the tree owns the child, so if a later sibling fails, deleting this part
        // releases it as well.
        mail_struct* appended = child.release();
        if (tail != nullptr) {
            tail->next_sibling = appended;
        } else {
            first_child = appended;
        }
        tail = appended;
        // An enclosing part's boundary ended the child, and this multipart with it. last_eol is
        // left alone for the part that owns that line.
        if (status->boundary_count < own) return true;
        if (status->boundary_count == level && status->closed != 0) {
            readBody(stream, status, Uuencode::Off);  // the epilogue
            return true;
        }
    }
}

// depth counts every nesting, embedded messages included, and limits the recursion; level counts
// only the multiparts above, which is also how many boundaries they have stacked. On null, each
// caller gives up too, and its unique_ptr frees what was built.
mail_struct* mail_struct::do_parse(utils::KFileStream* stream, parse_status* status, int depth,
                                   int level) {
    if (depth > kMaxDepth) return nullptr;
    auto part = std::make_unique<mail_struct>();
    part->exact_start_offset = streamPosition(stream);
    // Clears what an earlier line left, so that a part without a body does not pass a stale line
    // end to its parent.
    status->last_eol = 0;
    const bool hasBody = part->process_headers(stream, status);
    // The defaults apply one by one, so a bare "image" becomes image/plain. Empty counts as
    // missing because parse_content_type stores "" where a piece is absent.
    if (isMissing(part->type)) replaceText(&part->type, "text");
    if (isMissing(part->subtype)) replaceText(&part->subtype, "plain");
    if (equalsNoCase(part->type, "text") && !part->type_params.has("charset")) {
        part->type_params.emplace_back("charset", "us-ascii");
    }
    if (isMissing(part->encoding)) replaceText(&part->encoding, "7bit");
    part->exact_body_offset = streamPosition(stream);

    if (!hasBody) {
        // The line that ended the headers is not this part's: its (empty)
        // body begins where its headers end.
        part->exact_body_offset = part->exact_start_offset + part->totals.bytes;
        part->makePlainText();
    } else if (part->isType("multipart", nullptr)) {
        const char* boundary = part->type_params.find("boundary");
        if (!isMissing(boundary) && level <= kMaxMultipartLevel) {
            // The found text lies inside type_params, which makePlainText may clear during the
            // call; the copy outlives that.
            const std::string copy = boundary;
            if (!part->readMultipart(stream, status, depth, level, copy.c_str())) return nullptr;
        } else {
            part->makePlainText();
            part->readBody(stream, status, Uuencode::Looking);
        }
    } else if (part->isType("message", "rfc822") && !equalsNoCase(part->encoding, "base64") &&
               !equalsNoCase(part->encoding, "quoted-printable")) {
        // An embedded message adds depth but no level, since it brings no boundary of its own.
        mail_struct* child = do_parse(stream, status, depth + 1, level);
        if (child == nullptr) return nullptr;
        part->first_child = child;
        part->totals.bytes += child->totals.bytes;
        part->totals.lines += child->totals.lines;
        // The body is exactly the child, headers included: 100 bytes of own headers and a 400-byte
        // message give bytes 500 and body_bytes 400.
        part->totals.body_bytes = child->totals.bytes;
        part->totals.body_lines = child->totals.lines;
    } else {
        const char* encoding = part->encoding;
        // Skipping "x-" lets "x-uuencode" and "uuencode" pass the same test.
        if (strncasecmp(encoding, "x-", 2) == 0) encoding += 2;
        const bool scan = part->isType("text", "plain") || strncasecmp(encoding, "uue", 3) == 0;
        part->readBody(stream, status, scan ? Uuencode::Looking : Uuencode::Off);
    }
    part->publishCounts();
    return part.release();
}

mail_struct* mail_struct::parse(utils::KFileStream* stream) {
    auto status = std::make_unique<parse_status>();
    return do_parse(stream, status.get(), 0, 0);
}

const mail_struct* mail_struct::get_mime_part(const char* number) const {
    if (number == nullptr) return nullptr;
    const mail_struct* part = this;
    const char* p = number;
    for (bool first = true; *p != '\0'; first = false) {
        long long k = 0;
        const char* digits = p;
        for (; *p >= '0' && *p <= '9'; ++p) {
            k = k * 10 + (*p - '0');
            // Checked after every digit, so k cannot overflow however many digits follow.
            if (k > INT_MAX) return nullptr;
        }
        if (p == digits || k == 0 || (*p != '\0' && *p != '.')) return nullptr;
        // Steps over the dot and rejects a number that ends with one; in "1..2" the next round
        // finds no digits and fails.
        if (*p == '.' && *++p == '\0') return nullptr;
        // "2" names the embedded message part itself, while "2.1" enters it first and then picks
        // the first part of its multipart.
        if (!first && part->isType("message", "rfc822") && part->first_child != nullptr) {
            part = part->first_child;
        }
        const bool multipart = part->isType("multipart", nullptr);
        // A part that is not a multipart answers to 1 with itself, so "1" on a plain text message
        // gives the root.
        if (k > 1 && !multipart) return nullptr;
        if (multipart) {
            part = part->first_child;
            for (long long i = 1; i < k && part != nullptr; ++i) part = part->next_sibling;
            if (part == nullptr) return nullptr;
        }
    }
    return part;
}

const mail_struct* mail_struct::find_content(const char* wantedType,
                                             const char* wantedSubtype) const {
    if (wantedType == nullptr || wantedSubtype == nullptr) return nullptr;
    // Siblings are walked in a loop and only children by recursion, so the call depth follows the
    // nesting and not the number of parts.
    for (const mail_struct* part = this; part != nullptr; part = part->next_sibling) {
        if (part->isType(wantedType, wantedSubtype)) return part;
        if (part->first_child != nullptr) {
            if (const mail_struct* found =
                    part->first_child->find_content(wantedType, wantedSubtype)) {
                return found;
            }
        }
    }
    return nullptr;
}

const char* mail_struct::find_filename() const {
    const char* name = disposition_params.find("filename");
    // A "filename" whose value is null counts as absent here and lets the type's "name" answer.
    if (name != nullptr) return name;
    if (type_params.has("name")) return type_params.find("name");
    return nullptr;
}

// Relies on the flag readBody leaves on each part, so the body is not read again.
bool mail_struct::has_uuencoded_part() const {
    for (const mail_struct* part = this; part != nullptr; part = part->next_sibling) {
        if (part->uuencoded) return true;
        if (part->first_child != nullptr && part->first_child->has_uuencoded_part()) return true;
    }
    return false;
}

}  // namespace lumvo::mime

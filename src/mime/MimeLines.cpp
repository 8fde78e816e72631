/*
 * Cuts a mail stream into line pieces and compares each piece that starts a line with a linked
 * list of open multipart boundaries, innermost first. A match unwinds the list, so reading a line
 * also changes which levels are open. The header loop draws on that same reader, glues folded
 * lines together in the status object and hands each finished header to a virtual handler. A
 * boundary has to be pushed before the lines it should match are read.
 */
#include "mime/MimeLines.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace lumvo::mime {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

parse_status::parse_status()
    : boundary_count(0),
      boundary_line_length(0),
      closed(0),
      boundary_met(0),
      line_length(0),
      last_eol(0),
      boundaries(nullptr),
      line_start(true),
      next_starts_line(true) {
    header[0] = '\0';
    line[0] = '\0';
}

parse_status::~parse_status() {
    freeBoundaries();
}

// Puts a copy of the boundary at the head of the list, so the level opened last is the first one
// compared. When either allocation fails, the list and boundary_count stay as they were.
bool parse_status::push(const char* boundary) {
    auto* node = static_cast<boundary_node*>(std::malloc(sizeof(boundary_node)));
    if (node == nullptr) return false;
    node->boundary = strdup(boundary);
    if (node->boundary == nullptr) {
        std::free(node);
        return false;
    }
    const std::size_t length = std::strlen(boundary);
    node->length = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    node->next = boundaries;
    boundaries = node;
    ++boundary_count;
    return true;
}

void parse_status::freeBoundaries() {
    while (boundaries != nullptr) {
        boundary_node* next = boundaries->next;
        std::free(boundaries->boundary);
        std::free(boundaries);
        boundaries = next;
    }
    boundary_count = 0;
}

int32_t clampCount(long long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t lineEndLength(const char* line, long length) {
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') return 2;
    if (length >= 1 && (line[length - 1] == '\r' || line[length - 1] == '\n')) return 1;
    return 0;
}

long long streamPosition(utils::KFileStream* stream) {
    const long long device = stream->i_tell64();
    // A negative offset goes back untouched, because the buffer counts could turn it into a
    // plausible position. With 4096 from the device and 1000 bytes still unread the result is
    // 3096, provided nothing waits to be written.
    if (device < 0) return device;
    return device - stream->readAvail + (utils::KStream::kBufferSize - stream->writeFree);
}

BoundaryLine boundaryLineKind(const char* line, long length, const char* boundary,
                              long boundaryLength) {
    if (length < boundaryLength + 2 || line[0] != '-' || line[1] != '-' ||
        std::memcmp(line + 2, boundary, static_cast<std::size_t>(boundaryLength)) != 0) {
        return BoundaryLine::None;
    }
    long p = boundaryLength + 2;
    BoundaryLine kind = BoundaryLine::Separator;
    if (length - p >= 2 && line[p] == '-' && line[p + 1] == '-') {
        kind = BoundaryLine::Close;
        p += 2;
    }
    // Transport padding (RFC 2046): blanks before the line end.
    while (p < length && isBlank(line[p])) ++p;
    // What is left must be a line end or nothing: with the boundary "ab", "--ab--" and CR LF
    // leaves 2 and closes, while "--abc" and CR LF leaves 3 and is no boundary line.
    const long rest = length - p;
    if (rest == 0 || (rest == 1 && (line[p] == '\n' || line[p] == '\r')) ||
        (rest == 2 && line[p] == '\r' && line[p + 1] == '\n')) {
        return kind;
    }
    return BoundaryLine::None;
}

bool mime_get_line(utils::KFileStream* stream, parse_status* status, const char* ignore) {
    // Taken before the read, since next_starts_line is overwritten below for the following piece.
    const bool startsLine = status->next_starts_line;
    const int length = stream->getstr(status->line, parse_status::kLineSize);
    if (length <= 0) {
        status->line[0] = '\0';
        status->line_length = 0;
        status->freeBoundaries();
        status->boundary_line_length = 0;
        status->closed = 1;
        status->boundary_met = 0;
        status->line_start = true;
        status->next_starts_line = true;
        return false;
    }
    status->line_length = length;
    status->line_start = startsLine;
    status->next_starts_line = status->line[length - 1] == '\n';
    // Content leaves closed, boundary_met and boundary_line_length at their earlier values, so
    // they describe this call only after a false return.
    if (!startsLine) return true;
    int32_t before = 0;
    for (boundary_node* node = status->boundaries; node != nullptr; node = node->next, ++before) {
        if (ignore != nullptr && strcasecmp(node->boundary, ignore) == 0) continue;
        const BoundaryLine kind =
            boundaryLineKind(status->line, length, node->boundary, node->length);
        if (kind == BoundaryLine::None) continue;
        // Levels inside the matched one end with it; a closing line ends the
        // matched level too.
        boundary_node* keep = kind == BoundaryLine::Close ? node->next : node;
        // With levels C, B, A from the inside out, a separator of B frees C and lowers the count
        // from 3 to 2; a closing line of B frees C and B and leaves 1. Ignored levels count too,
        // as they are freed when an outer one matches.
        int32_t freed = kind == BoundaryLine::Close ? before + 1 : before;
        while (status->boundaries != keep) {
            boundary_node* next = status->boundaries->next;
            std::free(status->boundaries->boundary);
            std::free(status->boundaries);
            status->boundaries = next;
        }
        status->boundary_count -= freed;
        status->closed = kind == BoundaryLine::Close ? 1 : 0;
        status->boundary_line_length = length;
        status->boundary_met = 1;
        return false;
    }
    return true;
}

// On false the text is untouched and neither pointer is set; an empty value points at the
// terminating NUL.
bool splitHeader(char* header, char** name, char** value) {
    char* colon = std::strchr(header, ':');
    if (colon == nullptr) return false;
    *colon = '\0';
    char* p = colon + 1;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    *name = header;
    *value = p;
    return true;
}

bool common_mail_struct::process_headers(utils::KFileStream* stream, parse_status* status) {
    std::size_t assembled = 0;
    status->header[0] = '\0';
    for (;;) {
        if (!mime_get_line(stream, status, nullptr)) return false;
        const char* line = status->line;
        const long length = status->line_length;
        const bool startsLine = status->line_start;
        // A line start without a blank is what shows that the previous header is complete, so each
        // header is delivered one line late and the piece just read begins the next one.
        if (startsLine && !isBlank(line[0])) {
            status->header[assembled] = '\0';
            if (assembled > 0) process_header(status->header);
            assembled = 0;
            status->header[0] = '\0';
        }
        totals.bytes += length;
        if (startsLine) ++totals.lines;
        // The empty line adds to bytes and lines but not to the two header counts.
        if (startsLine && (line[0] == '\r' || line[0] == '\n')) return true;
        if (startsLine) ++totals.header_lines;
        totals.header_bytes += length;
        std::size_t kept = static_cast<std::size_t>(length);
        if (kept > 0 && line[kept - 1] == '\n') --kept;
        if (kept > 0 && line[kept - 1] == '\r') --kept;
        // A piece that does not fit is left out whole, though it is already counted; the strict
        // comparison keeps one byte for the NUL.
        if (assembled + kept < parse_status::kHeaderSize) {
            std::memcpy(status->header + assembled, line, kept);
            assembled += kept;
            status->header[assembled] = '\0';
        }
    }
}

void common_mail_struct::publishCounts() {
    header_bytes = clampCount(totals.header_bytes);
    header_lines = clampCount(totals.header_lines);
    bytes = clampCount(totals.bytes);
    lines = clampCount(totals.lines);
}

}  // namespace lumvo::mime

// Line reading of the MIME parser: the reading state of one parse, the
// recognition of boundary lines of the multipart levels that are open, and
// the assembly of folded header lines.
//
// mime_get_line(stream, status, ignore) reads the next piece of a line into
// status->line (at most kLineSize - 1 bytes: a longer line comes in pieces,
// and only a piece that starts a line can be a boundary line). It is true
// for content, false for a boundary line of an open level (status->closed 1
// for a closing one, whose level goes too, 0 for a separating one; inner
// levels still open end with it; boundary_met 1) or for the end of the
// input (every level ends, closed 1, boundary_met 0). A boundary line is
// "--", the boundary, "--" when it closes, optional blanks and a line end;
// levels whose boundary equals `ignore` (any case) are passed over.
// boundaryLineKind applies the same rule to one boundary.
//
// common_mail_struct::process_headers reads a header block: each header,
// its folded lines joined without their line ends (kept while it stays below
// kHeaderSize bytes), goes to process_header; true when an empty line ended
// the block, false when a boundary line or the end of the input did (the
// header in progress is then dropped). Counts add up in 64 bits (`totals`);
// the 32-bit fields hold them clamped once publishCounts runs.
#pragma once

#include <boost/noncopyable.hpp>
#include <cstdint>

#include "core/KFileStream.h"

namespace lumvo::mime {

struct boundary_node {
    char* boundary;  // owned copy
    int32_t length;
    boundary_node* next;
};

struct parse_status : private boost::noncopyable {
    static constexpr unsigned kLineSize = 16384;
    static constexpr unsigned kHeaderSize = 16384;

    parse_status();
    ~parse_status();
    bool push(const char* boundary);
    void freeBoundaries();

    int32_t boundary_count;
    int32_t boundary_line_length;
    int32_t closed;
    int32_t boundary_met;
    char header[kHeaderSize];
    char line[kLineSize];
    int32_t line_length;
    int32_t last_eol;
    boundary_node* boundaries;
    bool line_start;  // the piece in `line` begins a line
    bool next_starts_line;
};

enum class BoundaryLine { None, Separator, Close };

BoundaryLine boundaryLineKind(const char* line, long length, const char* boundary,
                              long boundaryLength);
bool mime_get_line(utils::KFileStream* stream, parse_status* status, const char* ignore);
// The length of the line end at the end of the piece (2 for CR LF, 1 for a
// lone CR or LF, else 0).
int32_t lineEndLength(const char* line, long length);
// Where the stream stands for the parser: its device offset less the bytes
// read ahead, plus the bytes waiting to be written.
long long streamPosition(utils::KFileStream* stream);
int32_t clampCount(long long value);

class common_mail_struct : private boost::noncopyable {
public:
    struct Totals {
        long long header_bytes = 0;
        long long header_lines = 0;
        long long bytes = 0;
        long long lines = 0;
        long long body_bytes = 0;
        long long body_lines = 0;
    };

    virtual ~common_mail_struct() = default;
    virtual void process_header(char* header) = 0;
    bool process_headers(utils::KFileStream* stream, parse_status* status);
    virtual void publishCounts();

    int32_t header_bytes = 0;
    int32_t header_lines = 0;
    int32_t bytes = 0;
    int32_t lines = 0;
    Totals totals;
};

// Splits "Name: value" in place: the name (NUL-terminated at the ":") and
// the value from its first non-blank character; false without a ":".
bool splitHeader(char* header, char** name, char** value);

}  // namespace lumvo::mime

// Statements and result sets of the administration protocol.
//
// zuvodu_send_query sends one statement (a 12-byte header, the text and its
// NUL) on a logged-in session and parses the reply into `result`, which it
// zeroes first: 0 with a valid result, a client code (ZuvoduErrors.h), or
// the server's non-zero status (its error number then in the session's
// error field, zuvodu_get_error). A valid result owns the reply body and
// the row/column tables pointing into it; zuvodu_free_result releases them
// (harmless on an invalid or zeroed result). Pointers handed out by the
// accessors stay valid until then.
//
// Every length in a reply is checked against the body before it is used:
// a body over kMaxReplyBody is refused before anything is allocated, and a
// result set whose counts, descriptors, cells or list items run past the
// body, whose column names or text cells lack their NUL, or whose numeric
// cells are shorter than their type, is a bad reply (ZUVODU_ERR_BAD_REPLY).
// After a reply
// whose bytes could not all be read (a body over the cap, a refusal that
// announces a body, a read cut short) every further statement on the
// session fails with ZUVODU_ERR_SOCKET.
//
// zuvodu_read_result copies cell (row, column) into buffer (*length bytes
// available): 0 and *length := the value's length; ZUVODU_ERR_BUFFER and
// the needed length when it does not fit; ZUVODU_ERR_BAD_REPLY for an
// invalid result or index.
// zuvodu_sort_result orders the rows by one column (texts ignoring case,
// numbers unsigned; empty values last).
// zuvodu_getupdatedata reads one waiting update datagram without waiting;
// *length := 0 when there is none or it does not fit.
#pragma once

#include <cstdint>
#include <ostream>

namespace lumvo::zuvodu {

struct zuvodu_query_result {
    int32_t kind;
    int32_t columns;
    int32_t rows;
    int32_t extra;
    int32_t valid;
    char** rowTable;
    char** columnTable;
    char* body;
    char** indexBlock;
};

struct zuvodu_column_desc {
    int32_t type;
    int32_t attribute;
    const char* name;
};

// Result sets are small tables of settings and names; a body this large is
// a broken or hostile server, not data.
constexpr uint32_t kMaxReplyBody = 16u * 1024u * 1024u;

// Kind byte of a reply body that carries a result set.
constexpr int kResultSetKind = 0x73;

int zuvodu_send_query(void* handle, const char* statement, zuvodu_query_result* result);
int zuvodu_read_result(zuvodu_query_result* result, int row, int column, void* buffer, int* length);
int zuvodu_free_result(zuvodu_query_result* result);
int zuvodu_get_column_desc(zuvodu_query_result* result, int column,
                           zuvodu_column_desc* description);
int zuvodu_get_column_index(zuvodu_query_result* result, const char* name);
int zuvodu_sort_result(zuvodu_query_result* result, int column, int);
int zuvodu_get_error(void* handle);
int zuvodu_getupdatedata(void* handle, void* buffer, int* length);

// The calling thread's errno.
int getLastError();

// Writes a bare "\n"; a stream manipulator.
std::ostream& txtEndl(std::ostream& out);

namespace detail {
// Parses a reply body of `length` bytes (taking ownership of the malloc'd
// `body` whatever the outcome) into a zeroed `result`: 0, ZUVODU_ERR_MEMORY
// or ZUVODU_ERR_BAD_REPLY.
int parseReplyBody(char* body, uint32_t length, zuvodu_query_result* result);
}  // namespace detail

}  // namespace lumvo::zuvodu

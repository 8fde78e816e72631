// RFC 822 address lists ("From", "To" and the like) as chains of plain
// records, and their printed forms.
//
// mail_addr_parse(text, list) appends every address of a header value to
// the chain *list (null or empty starts one) and returns its head, also
// stored in *list when list is given. Display names and comments are read
// as phrases (quoted strings unquoted, runs of blanks and comments one
// blank), domains without blanks and with single dots; an address without
// angle brackets takes the comment after it as its name; a group gives one
// entry for its name (group 1) and entries for its members (group 2). An
// address that lacks a mailbox or a host, or had text after its domain
// inside the angle brackets, is not valid; a missing host reads
// "unspecified-domain". Each record's text is the address as it stood,
// without blanks, "," and ";" at either end. Texts are cut at 4095
// characters; nothing is reported. Records and their texts are malloc'd and
// owned by the chain: release it with mail_addr_free.
//
// addr_append links one record at *tail (taking the four texts); a failed
// allocation drops the texts and appends nothing. parse_phrase and
// parse_domain read one phrase or domain at *position and return the
// character that stopped them, moving *position past it (never past the
// end of the text).
//
// mail_addr_string appends the printed chain to the NUL-terminated text in
// dst (dstSize bytes in all): "mailbox@host", or "\"name\" <mailbox@host>"
// with the name decoded from RFC 2047 words when decode is set, joined by
// ", "; it stops before the first address (with its ", ") that does not fit
// whole, and writes nothing when dst holds no terminated text.
// getStrAddress(address, flags): the name in quotes (flags bit 1) and
// "<mailbox@host>"; empty for a null address, a missing mailbox (bit 2) or a
// missing host (bit 4).
#pragma once

#include <cstdint>
#include <string>

namespace lumvo::mime {

enum GroupInfo : int32_t {
    kNotInGroup = 0,
    kGroupName = 1,
    kGroupMember = 2,
};

struct mail_addr {
    char* name;
    char* adl;
    char* mailbox;
    char* host;
    mail_addr* next;
    bool valid;
    char* text;
    GroupInfo group;
};

// Printing flags of getStrAddress.
constexpr int kAddressWithName = 1;
constexpr int kAddressNeedsMailbox = 2;
constexpr int kAddressNeedsHost = 4;

mail_addr* mail_addr_parse(const char* text, mail_addr** list);
void addr_append(mail_addr** head, mail_addr** tail, char* name, char* adl, char* mailbox,
                 char* host, const char* source, unsigned long sourceLength, bool bad,
                 GroupInfo group);
char parse_phrase(const char** position, char** out, const char* stops);
char parse_domain(const char** position, char** out, char** comment);
void mail_addr_free(mail_addr* list);
void mail_addr_string(const mail_addr* list, char* dst, unsigned long dstSize, bool decode);
std::string getStrAddress(const mail_addr* address, int flags);

}  // namespace lumvo::mime

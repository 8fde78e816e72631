// Reading of MIME header texts that hold RFC 2047 encoded words
// ("=?charset?B?data?=" or "=?charset?Q?data?="), giving UTF-8.
//
// decodeMimeHeader(text): every encoded word decoded and recoded to UTF-8,
//   the bytes of consecutive words in one charset (only white space between
//   them) recoded together, so that a character split between two words
//   survives; the text between words recoded from cp1252 (the bytes cp1252 leaves
//   undefined read as ISO-8859-1), except white space alone between two
//   words or before the first one, which is dropped; an unfinished "=?"
//   sequence copied as it stands (from its "=?" up to the last character of
//   its charset name) and the rest read as plain text; NUL bytes removed. It
//   never fails and takes time linear in the text. Without the iconv library
//   words come out decoded but not recoded and the plain text is lost.
// decodeMimeHeaderFrom(text, plainCharset): the same with the plain text read
//   in the given charset (mapped through the alias rules) instead of
//   cp1252, for texts whose charset is known, such as vCard and iCalendar
//   values.
// decodeLine(data, charset, encoding): the data of one word: "_" read as a
//   blank, then Base64 ("B"/"b") or quoted-printable ("Q"/"q") decoded (any
//   other letter passes the data through), then recoded from the charset
//   (cut at "*", the RFC 2231 language suffix, and mapped through the alias
//   rules) to UTF-8, leaving out each sequence the charset rejects; a
//   charset that cannot be opened gives the decoded bytes unrecoded.
#pragma once

#include <string>

namespace lumvo::mime {

std::string decodeMimeHeader(const std::string& text);
std::string decodeMimeHeaderFrom(const std::string& text, const std::string& plainCharset);
std::string decodeLine(const std::string& data, const std::string& charset, char encoding);

}  // namespace lumvo::mime

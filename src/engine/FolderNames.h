// Target names for source folders, and the source server text split into
// host and port. Free functions without state or locks.
//
// fixFolderName(name, isTopLevel): `name` is one source name component in
// IMAP modified UTF-7, as the source listed it. It is decoded first, so that
// characters the encoding carries in base64 meet the same rules as plain
// ones; the decoded text is then repaired piece by piece between "/" (which
// divides levels on the target): fixForbiddenName, each of < > : * ? " |
// and backslash and every control character (U+0000-U+001F, U+007F) replaced by "_", and
// an empty piece made "_". A top-level name then passes fixSpecialFoldername.
// An empty name stays empty.
//
// fixForbiddenName(piece): "." becomes "_", a leading ".." becomes "_", and a
// piece that is one of the target store's reserved names (ASCII case
// ignored), alone or followed by "." and more, gets the reserved name as the
// table writes it and "_" in place of the end or of that ".": CON gives
// con_, Con.txt con_txt; com10 stays. The first table entry that applies
// decides.
//
// fixSpecialFoldername(name): a name equal (ASCII case ignored) to one of the
// target's special top-level folders gets "_Fixed" appended.
//
// replaceBadCharacters(text, from, to) replaces every `from` by `to`;
// replaceBadCharacters(text, bad) every character of `bad` by "_".
//
// parseImapServerString(server, host, port): the host is the text before the
// first ":" (an IPv6 address therefore cannot be given), the port the
// decimal digits after it; no ":" or nothing after it gives port 0, the IMAP
// client's default. False, with port 0, when what follows the ":" is not
// only digits or is above 65535.
#pragma once

#include <string>

namespace lumvo::migration {

std::wstring fixFolderName(const std::string& name, bool isTopLevel);
std::wstring fixForbiddenName(const std::wstring& name);
std::wstring fixSpecialFoldername(const std::wstring& name);
void replaceBadCharacters(std::wstring& text, wchar_t from, wchar_t to);
void replaceBadCharacters(std::wstring& text, const std::wstring& bad);

bool parseImapServerString(std::wstring server, std::wstring& host, unsigned& port);

}  // namespace lumvo::migration

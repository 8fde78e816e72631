// Charset names as the iconv library takes them, and the rules that turn a
// name found in outside data into one it converts well.
//
// haveCharset(name): true for the modified UTF-7 names, otherwise whether the
//   library opens a conversion from `name` to UTF-8 (false without it).
// remapCharset(out, name): out becomes the name to convert with; true when it
//   differs from `name` (a fixed alias, "windows-N" as "cpN", or "cp1252" for
//   a name the library does not know), false when `name` is kept as it is.
//   The three-argument form asks `known` in place of haveCharset, and only
//   when no fixed alias applies.
// charsetUnitSize(name): the size of one code unit of a charset as the
//   library reads it (4 for UCS-4 and UTF-32, 2 for UCS-2 and UTF-16, else 1),
//   which is how far a conversion moves past a sequence the library rejects.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lumvo::utils {

namespace cp {

extern const std::string ISO_8859_1, ISO_8859_2, ISO_8859_3, ISO_8859_4, ISO_8859_5, ISO_8859_6,
    ISO_8859_7, ISO_8859_8, ISO_8859_9, ISO_8859_10, ISO_8859_13, ISO_8859_14, ISO_8859_15,
    ISO_8859_16;
extern const std::string CP_1250, CP_1251, CP_1252, CP_1253, CP_1254, CP_1255, CP_1256, CP_1257;
extern const std::string EUC_JP, EUC_CN, EUC_KR, ISO_2022_JP, ISO_2022_CN, ISO_2022_KR, SHIFT_JIS;
extern const std::string UTF_7, UTF_7_IMAP, UTF_8, UTF_16, UTF_32;
extern const std::string UCS_2, UCS_2_LE, UCS_2_BE, UCS_4, UCS_4_LE, UCS_4_BE;

extern const std::string& UNICODE4;
extern const std::string& UNICODE2;
// The encoding of the system's wide strings.
extern const std::string& UNICODE_CURRENT_OS;
extern const std::string& UTF_7_M;
// Named after the ISO 8859 number, not the Latin alphabet: ISO_LATIN_5 is
// Cyrillic.
extern const std::string &ISO_LATIN_1, &ISO_LATIN_2, &ISO_LATIN_3, &ISO_LATIN_4, &ISO_LATIN_5,
    &ISO_LATIN_6, &ISO_LATIN_7, &ISO_LATIN_8, &ISO_LATIN_9, &ISO_LATIN_10, &ISO_LATIN_13,
    &ISO_LATIN_14, &ISO_LATIN_15, &ISO_LATIN_16;

}  // namespace cp

bool haveCharset(const std::string& name);
bool remapCharset(std::string& out, const std::string& name);
bool remapCharset(std::string& out, const std::string& name,
                  const std::function<bool(const std::string&)>& known);
std::size_t charsetUnitSize(const std::string& name);

}  // namespace lumvo::utils

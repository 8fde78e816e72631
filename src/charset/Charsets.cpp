#include "charset/Charsets.h"

#include <strings.h>
#include <cctype>
#include <cstring>

#include "charset/KIconv.h"
#include "charset/Utf7ImapConverter.h"

namespace lumvo::utils {

namespace cp {

const std::string ISO_8859_1 = "iso-8859-1";
const std::string ISO_8859_2 = "iso-8859-2";
const std::string ISO_8859_3 = "iso-8859-3";
const std::string ISO_8859_4 = "iso-8859-4";
const std::string ISO_8859_5 = "iso-8859-5";
const std::string ISO_8859_6 = "iso-8859-6";
const std::string ISO_8859_7 = "iso-8859-7";
const std::string ISO_8859_8 = "iso-8859-8";
const std::string ISO_8859_9 = "iso-8859-9";
const std::string ISO_8859_10 = "iso-8859-10";
const std::string ISO_8859_13 = "iso-8859-13";
const std::string ISO_8859_14 = "iso-8859-14";
const std::string ISO_8859_15 = "iso-8859-15";
const std::string ISO_8859_16 = "iso-8859-16";
const std::string CP_1250 = "cp1250";
const std::string CP_1251 = "cp1251";
const std::string CP_1252 = "cp1252";
const std::string CP_1253 = "cp1253";
const std::string CP_1254 = "cp1254";
const std::string CP_1255 = "cp1255";
const std::string CP_1256 = "cp1256";
const std::string CP_1257 = "cp1257";
const std::string EUC_JP = "euc-jp";
const std::string EUC_CN = "euc-cn";
const std::string EUC_KR = "euc-kr";
const std::string ISO_2022_JP = "iso-2022-jp";
const std::string ISO_2022_CN = "iso-2022-cn";
const std::string ISO_2022_KR = "iso-2022-kr";
const std::string SHIFT_JIS = "shift_jis";
const std::string UTF_7 = "utf-7";
const std::string UTF_7_IMAP = "utf-7-imap";
const std::string UTF_8 = "utf-8";
const std::string UTF_16 = "utf-16";
const std::string UTF_32 = "utf-32";
const std::string UCS_2 = "ucs-2";
const std::string UCS_2_LE = "ucs-2le";
const std::string UCS_2_BE = "ucs-2be";
const std::string UCS_4 = "ucs-4";
const std::string UCS_4_LE = "ucs-4le";
const std::string UCS_4_BE = "ucs-4be";

const std::string& UNICODE4 = UCS_4_LE;
const std::string& UNICODE2 = UCS_2_LE;
const std::string& UNICODE_CURRENT_OS = UCS_4_LE;
const std::string& UTF_7_M = UTF_7_IMAP;
const std::string& ISO_LATIN_1 = ISO_8859_1;
const std::string& ISO_LATIN_2 = ISO_8859_2;
const std::string& ISO_LATIN_3 = ISO_8859_3;
const std::string& ISO_LATIN_4 = ISO_8859_4;
const std::string& ISO_LATIN_5 = ISO_8859_5;
const std::string& ISO_LATIN_6 = ISO_8859_6;
const std::string& ISO_LATIN_7 = ISO_8859_7;
const std::string& ISO_LATIN_8 = ISO_8859_8;
const std::string& ISO_LATIN_9 = ISO_8859_9;
const std::string& ISO_LATIN_10 = ISO_8859_10;
const std::string& ISO_LATIN_13 = ISO_8859_13;
const std::string& ISO_LATIN_14 = ISO_8859_14;
const std::string& ISO_LATIN_15 = ISO_8859_15;
const std::string& ISO_LATIN_16 = ISO_8859_16;

}  // namespace cp

namespace {

struct Alias {
    const char* name;
    const char* target;
};

// "iso-8859-1" and "us-ascii" are read as cp1252 because mail that names them
// is commonly written in it.
const Alias kAliases[] = {
    {"ks_c_5601-1987", "cp949"}, {"iso-8859-1", "cp1252"}, {"ksc5601", "cp949"},
    {"us-ascii", "cp1252"},      {"none", "cp1252"},       {"iso-8859-8-i", "iso-8859-8"},
    {"gb2312", "gb18030"},
};

bool startsWithWindows(const std::string& name) {
    static const char kPrefix[] = "windows-";
    if (name.size() < sizeof kPrefix - 1) return false;
    for (size_t i = 0; i < sizeof kPrefix - 1; ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != kPrefix[i]) return false;
    }
    return true;
}

}  // namespace

bool haveCharset(const std::string& name) {
    if (Utf7ImapConverter::isUtf7Imap(name)) return true;
    KIconv iconv;
    return iconv.open(cp::UTF_8.c_str(), name.c_str());
}

bool remapCharset(std::string& out, const std::string& name) {
    return remapCharset(out, name, haveCharset);
}

bool remapCharset(std::string& out, const std::string& name,
                  const std::function<bool(const std::string&)>& known) {
    for (const Alias& alias : kAliases) {
        if (strcasecmp(name.c_str(), alias.name) == 0 && name.size() == strlen(alias.name)) {
            out = alias.target;
            return true;
        }
    }
    if (known(name)) {
        out = name;
        return false;
    }
    if (startsWithWindows(name)) {
        out = "cp" + name.substr(8);
        return true;
    }
    out = cp::CP_1252;
    return true;
}

std::size_t charsetUnitSize(const std::string& name) {
    auto startsWith = [&name](const char* prefix) {
        return strncasecmp(name.c_str(), prefix, strlen(prefix)) == 0;
    };
    if (startsWith("ucs-4") || startsWith("ucs4") || startsWith("utf-32") || startsWith("utf32")) {
        return 4;
    }
    if (startsWith("ucs-2") || startsWith("ucs2") || startsWith("utf-16") || startsWith("utf16")) {
        return 2;
    }
    return 1;
}

}  // namespace lumvo::utils

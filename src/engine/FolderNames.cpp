/*
 * Turns folder names from the source into names the target can store, and splits the source server
 * text into host and port. fixFolderName drives the name repair: it decodes, divides into pieces,
 * sends each through repairPiece, and checks a top-level result against the special names at the
 * end. The functions keep no state, so the same input gives the same name; making names unique is
 * left to the folder list.
 */
#include "engine/FolderNames.h"

#include <cstdint>
#include <locale>

#include "charset/TextConversions.h"
#include "core/StringFunctions.h"

namespace lumvo::migration {

namespace {

// Names the target's store keeps for itself in a folder, tried in this order.
const wchar_t* const kReservedNames[] = {
    L"authuser",
    L"anyone",
    L"settings.usr",
    L"settings.usr.new",
    L"stats.usr",
    L"filter.siv",
    L"filter.siv.new",
    L"sub.fld",
    L"vacation.adr",
    L"deleted.fld",
    L"index.fld",
    L"index.new",
    L"properties.fld",
    L"properties.fld.new",
    L"search.fld",
    L"sort.fld",
    L"status.fld",
    L"status.fld.new",
    L"sync.fld",
    L"acl.fld",
    L"usravail.vcf",
    L"usravail.vcf.new",
    L"con",
    L"prn",
    L"aux",
    L"nul",
    L"#msgs",
    L"#assoc",
    L"#sync",
    L"com1",
    L"com2",
    L"com3",
    L"com4",
    L"com5",
    L"com6",
    L"com7",
    L"com8",
    L"com9",
    L"lpt1",
    L"lpt2",
    L"lpt3",
    L"lpt4",
    L"lpt5",
    L"lpt6",
    L"lpt7",
    L"lpt8",
    L"lpt9",
};

// The target's own top-level folders of other classes.
const wchar_t* const kSpecialNames[] = {L"Contacts", L"Calendar", L"Tasks", L"Notes", L"Journal"};

const wchar_t kBadCharacters[] = L"<>:*?\"|\\";

// The highest TCP port.
constexpr unsigned long kMaxPort = 65535;

// The classic locale keeps the outcome independent of the process's locale settings.
bool equalsIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return utils::iEqual(a, b, std::locale::classic());
}

bool isControl(wchar_t c) {
    // wchar_t is signed on some platforms; without the cast a negative value would count as below
    // 0x20.
    const auto code = static_cast<std::uint32_t>(c);
    return code < 0x20 || code == 0x7f;
}

// For example, "a:b?" becomes "a_b_".
std::wstring repairPiece(const std::wstring& piece) {
    std::wstring out = fixForbiddenName(piece);
    replaceBadCharacters(out, kBadCharacters);
    for (wchar_t& c : out)
        if (isControl(c)) c = L'_';
    return out.empty() ? L"_" : out;
}

}  // namespace

// Table order matters. For "settings.usr.new" the entry "settings.usr" comes first and is followed
// by ".", so the result is "settings.usr_new" and the longer entry is not reached. For the dots,
// "..x" gives "_x" and "..." gives "_.".
std::wstring fixForbiddenName(const std::wstring& name) {
    std::wstring result = name;
    if (result == L".") result = L"_";
    if (result.compare(0, 2, L"..") == 0) result.replace(0, 2, L"_");
    for (const wchar_t* entry : kReservedNames) {
        const std::wstring reserved(entry);
        // Longer entries are passed over here and equal lengths return below, so reading
        // name[reserved.size()] stays within the text.
        if (reserved.size() > name.size()) continue;
        if (!equalsIgnoringCase(reserved, name.substr(0, reserved.size()))) continue;
        if (reserved.size() == name.size()) return reserved + L"_";
        if (name[reserved.size()] == L'.')
            return reserved + L"_" + name.substr(reserved.size() + 1);
    }
    return result;
}

std::wstring fixSpecialFoldername(const std::wstring& name) {
    for (const wchar_t* special : kSpecialNames)
        if (equalsIgnoringCase(name, special)) return name + L"_Fixed";
    return name;
}

void replaceBadCharacters(std::wstring& text, wchar_t from, wchar_t to) {
    for (wchar_t& c : text)
        if (c == from) c = to;
}

void replaceBadCharacters(std::wstring& text, const std::wstring& bad) {
    for (const wchar_t c : bad) replaceBadCharacters(text, c, L'_');
}

std::wstring fixFolderName(const std::string& name, bool isTopLevel) {
    const std::wstring decoded = utf7MToUnicode(name);
    std::wstring result;
    const std::vector<std::wstring> pieces = utils::tokenise(decoded, L"/");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) result += L'/';
        result += repairPiece(pieces[i]);
    }
    return isTopLevel ? fixSpecialFoldername(result) : result;
}

bool parseImapServerString(std::wstring server, std::wstring& host, unsigned& port) {
    port = 0;
    const std::wstring::size_type colon = server.find(L':');
    if (colon == std::wstring::npos) {
        host = server;
        return true;
    }
    host = server.substr(0, colon);
    const std::wstring digits = server.substr(colon + 1);
    unsigned long value = 0;
    for (const wchar_t c : digits) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned long>(c - L'0');
        // Checking after each digit keeps value at 65535 or less before the next step, so it
        // cannot exceed 655359 and cannot overflow, however many digits follow. "mail:993" gives
        // port 993; "mail:70000" fails at its last digit, with host already set.
        if (value > kMaxPort) return false;
    }
    port = static_cast<unsigned>(value);
    return true;
}

}  // namespace lumvo::migration

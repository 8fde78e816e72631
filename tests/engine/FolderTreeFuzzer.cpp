// Arbitrary listings as a folder tree: the first byte picks the delimiter,
// every further line is one listed name ("!" first: not selectable). Each
// built tree must hold only paths the target can take: no empty, "." or ".."
// level, no control or forbidden character, every path unique without regard
// to ASCII case and below its parent's.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "charset/KIconv.h"
#include "core/StringFunctions.h"
#include "engine/FolderListImpl.h"

using lumvo::mailserver::common::KUuid;
using lumvo::migration::IFolderList;

namespace {

const char kDelimiters[] = {'/', '.', '\\', '\0'};

void require(bool condition) {
    if (!condition) std::abort();
}

bool acceptable(const std::wstring& path) {
    for (const std::wstring& level : lumvo::utils::tokenise(path, L"/")) {
        if (level.empty() || level == L"." || level == L"..") return false;
        for (const wchar_t c : level)
            if (static_cast<std::uint32_t>(c) < 0x20 || c == 0x7f ||
                std::wstring(L"<>:*?\"|\\").find(c) != std::wstring::npos)
                return false;
    }
    return !path.empty();
}

void walk(IFolderList& list, const KUuid& parent, const std::wstring& parentPath,
          std::set<std::wstring>& folded) {
    std::list<KUuid> children;
    require(list.getSubfolders(parent, children));
    for (const KUuid& child : children) {
        std::wstring path, imapName;
        require(list.getFolderName(child, path, imapName));
        require(acceptable(path));
        if (!parentPath.empty())
            require(path.compare(0, parentPath.size() + 1, parentPath + L"/") == 0);
        require(folded.insert(lumvo::utils::strToLower(path, std::locale::classic())).second);
        walk(list, child, path, folded);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool loaded = lumvo::utils::KIconv::init("", LUMVO_ICONV_DIR);
    if (!loaded || size == 0) return 0;
    const char delimiter = kDelimiters[data[0] % sizeof kDelimiters];
    std::vector<simpleimapclient::FolderInfo> folders;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (std::string& line : lumvo::utils::tokenise(text, "\n")) {
        simpleimapclient::FolderInfo folder;
        folder.selectable = line.empty() || line[0] != '!';
        folder.name = folder.selectable ? line : line.substr(1);
        folders.push_back(folder);
    }
    boost::shared_ptr<lumvo::migration::Logger> logger(new lumvo::migration::Logger);
    boost::shared_ptr<IFolderList> list;
    if (!lumvo::migration::FolderListImpl::createList(logger, folders, list, delimiter)) return 0;
    std::set<std::wstring> folded;
    walk(*list, KUuid(), L"", folded);
    require(folded.size() == list->getSize());
    return 0;
}

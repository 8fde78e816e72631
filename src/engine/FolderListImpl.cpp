/*
 * Holds the folders of one migration in a container with three indexes: by identifier, by parent
 * and by target path. addFolder puts a folder in and settles its path there from the stored path
 * of its parent, so a parent has to be added before its children. The getters look a folder up by
 * identifier through find and copy out what they are asked for. After insertion just the status
 * and the access list change, in place, and neither is a key of an index.
 */
#include "engine/FolderListImpl.h"

#include <locale>

#include "charset/TextConversions.h"
#include "core/StringFunctions.h"

namespace lumvo::migration {

using FolderListDetail::ByGuid;
using FolderListDetail::ByName;
using FolderListDetail::ByParent;
using FolderListDetail::FolderType;

namespace FolderListDetail {

namespace {
// Folds A to Z and nothing else, so the order of paths does not depend on a locale and accented
// capitals stay distinct from their small letters.
wchar_t foldAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}
}  // namespace

// Both the unique name index and the lookup in uniquePath go by this order: for them "Mail/Foo"
// and "mail/foo" are one key.
bool TargetPathLess::operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](wchar_t x, wchar_t y) { return foldAscii(x) < foldAscii(y); });
}

// Keys must be written in lower case, because the lookup folds its argument first; a key with a
// capital letter would never match.
const std::map<std::wstring, unsigned long> folderClassMap = {
    {L"ipf.note", 0}, {L"ipf.contact", 1}, {L"ipf.appointment", 2},
    {L"ipf.task", 3}, {L"ipf.journal", 4}, {L"ipf.stickynote", 5},
};

// The whole class is compared, not a prefix: "IPF.Contact" gives 1, while "IPF.Contact.Custom" is
// not in the table and gives defaultFolderType, 0.
unsigned long lvxFolderTypeFromContainerClass(const std::wstring& containerClass) {
    const auto found =
        folderClassMap.find(utils::strToLower(containerClass, std::locale::classic()));
    return found == folderClassMap.end() ? defaultFolderType : found->second;
}

}  // namespace FolderListDetail

namespace {

std::wstring guidText(const IFolderList::KUuid& guid) {
    return utf8ToUnicode(guid.toString());
}

}  // namespace

// A null logger is replaced by a default one, so the other methods can dereference logger_ without
// a check.
FolderListImpl::FolderListImpl(boost::shared_ptr<Logger> logger)
    : logger_(logger ? std::move(logger) : boost::shared_ptr<Logger>(new Logger)) {}

// Gives an empty list for a caller that adds the folders itself through addFolder.
bool FolderListImpl::createList(boost::shared_ptr<Logger> logger,
                                boost::shared_ptr<IFolderList>& out) {
    out.reset(new FolderListImpl(std::move(logger)));
    return true;
}

// The pointer leads to the element inside the container. It stays valid while further folders are
// inserted, as the container is node based and this class erases nothing.
const FolderType* FolderListImpl::find(const KUuid& guid) const {
    const auto& index = folders_.get<ByGuid>();
    const auto found = index.find(guid);
    return found == index.end() ? nullptr : &*found;
}

// The number goes after the original path, not after the last attempt: with "Foo" and "foo1" in
// the list, "FOO" is tried as "FOO", then "FOO1", and becomes "FOO2".
std::wstring FolderListImpl::uniquePath(const std::wstring& path) const {
    const auto& names = folders_.get<ByName>();
    std::wstring candidate = path;
    for (unsigned n = 1; names.count(candidate) != 0; ++n) candidate = path + std::to_wstring(n);
    return candidate;
}

// The checks come before the insertion, so a false result leaves the list as it was.
bool FolderListImpl::addFolder(const KUuid& guid, const KUuid& parentGuid, const std::wstring& name,
                               const std::wstring& imapName, const std::wstring& containerClass,
                               bool nameIsPath, bool selectable, const std::string& sourceName) {
    if (guid.isNull() || name.empty()) return false;
    if (find(guid) != nullptr) {
        LUMVO_LOG_DEBUGF(*logger_, L"GUID of folder '%s' duplicated in folder list", logText(name));
        return false;
    }
    std::wstring path = name;
    if (!parentGuid.isNull()) {
        const FolderType* parent = find(parentGuid);
        if (parent == nullptr) {
            LUMVO_LOG_DEBUGF(*logger_, L"Parent of folder '%s' not found in folder list",
                             logText(name));
            return false;
        }
        // The parent's stored path already carries any number that uniquePath gave it, so "Bar"
        // under a folder kept as "Foo1" becomes "Foo1/Bar". With nameIsPath the parent must still
        // be in the list, but the name is taken as the full path.
        if (!nameIsPath) path = parent->lvxName_ + L"/" + name;
    }
    FolderType folder;
    folder.guid_ = guid;
    folder.parentGuid_ = parentGuid;
    folder.lvxName_ = uniquePath(path);
    folder.imapName_ = imapName;
    folder.sourceName_ = sourceName;
    folder.containerClass_ = containerClass;
    folder.selectable_ = selectable;
    // One refusal by either unique index rejects the whole element. The identifier and the path
    // were both checked above, so none is expected here.
    if (!folders_.insert(folder).second) {
        LUMVO_LOG_DEBUGF(*logger_, L"Can't add folder %s to folder list for unknown reason",
                         logText(name));
        return false;
    }
    return true;
}

// Gives direct children, not deeper ones. A null identifier gives the top-level folders, and an
// unknown one an empty list, also with true.
bool FolderListImpl::getSubfolders(const KUuid& parentGuid, std::list<KUuid>& out) {
    out.clear();
    const auto range = folders_.get<ByParent>().equal_range(parentGuid);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->guid_);
    return true;
}

bool FolderListImpl::getFolderName(const KUuid& guid, std::wstring& name, std::wstring& imapName) {
    name.clear();
    const FolderType* folder = find(guid);
    if (folder == nullptr) {
        LUMVO_LOG_DEBUGF(*logger_, L"Folder name '%s' not found", guidText(guid));
        return false;
    }
    name = folder->lvxName_;
    imapName = folder->imapName_;
    return true;
}

bool FolderListImpl::getFolderSourceName(const KUuid& guid, std::string& sourceName) {
    sourceName.clear();
    const FolderType* folder = find(guid);
    if (folder == nullptr) return false;
    sourceName = folder->sourceName_;
    return true;
}

// An unknown identifier also reads as not selectable, whether or not the caller looks at the
// result.
bool FolderListImpl::getIsFolderSelectable(const KUuid& guid, bool& selectable) {
    selectable = false;
    const FolderType* folder = find(guid);
    if (folder == nullptr) return false;
    selectable = folder->selectable_;
    return true;
}

// The outputs are emptied before the lookup, so an unknown identifier leaves nothing from an
// earlier call in them.
bool FolderListImpl::getFolderAttributes(const KUuid& guid, std::wstring& name,
                                         std::wstring& imapName, std::wstring& containerClass,
                                         std::list<std::wstring>& acls) {
    name.clear();
    imapName.clear();
    containerClass.clear();
    acls.clear();
    const FolderType* folder = find(guid);
    if (folder == nullptr) return false;
    name = folder->lvxName_;
    imapName = folder->imapName_;
    containerClass = folder->containerClass_;
    acls = folder->acls_;
    return true;
}

// A folder that was never added reads as one whose creation failed.
IFolderList::FolderStatus FolderListImpl::getFolderStatus(const KUuid& guid) {
    const FolderType* folder = find(guid);
    return folder == nullptr ? FolderCreationFailed : folder->status_;
}

void FolderListImpl::setFolderStatus(const KUuid& guid, const FolderStatus& status) {
    auto& index = folders_.get<ByGuid>();
    const auto found = index.find(guid);
    // Elements are constant through an index, hence modify. An unknown identifier is ignored
    // without a log line.
    if (found != index.end()) index.modify(found, [&](FolderType& f) { f.status_ = status; });
}

// Relies on the overload above for the lookup and turns the class text into a number. The type is
// set first, so it is defined on failure too.
bool FolderListImpl::getFolderAttributes(const KUuid& guid, std::wstring& name,
                                         std::wstring& imapName, unsigned long& folderType,
                                         std::list<std::wstring>& acls) {
    folderType = FolderListDetail::defaultFolderType;
    std::wstring containerClass;
    if (!getFolderAttributes(guid, name, imapName, containerClass, acls)) return false;
    folderType = FolderListDetail::lvxFolderTypeFromContainerClass(containerClass);
    return true;
}

bool FolderListImpl::getFolderAcls(const KUuid& guid, std::list<std::wstring>& acls) {
    const FolderType* folder = find(guid);
    if (folder == nullptr) {
        LUMVO_LOG_DEBUGF(*logger_, L"Folder '%s' can't be found in folder list", guidText(guid));
        return false;
    }
    acls = folder->acls_;
    return true;
}

bool FolderListImpl::resetFolderAcls(const KUuid& guid, const std::list<std::wstring>& acls) {
    auto& index = folders_.get<ByGuid>();
    const auto found = index.find(guid);
    if (found == index.end()) {
        LUMVO_LOG_DEBUGF(*logger_, L"Folder '%s' can't be found in folder list", guidText(guid));
        return false;
    }
    // In place, so that the folder keeps its status.
    index.modify(found, [&](FolderType& f) { f.acls_ = acls; });
    return true;
}

// Goes in path order, in which a path comes before those that extend it: "Mail" before "Mail/Old".
void FolderListImpl::dumpFolders() {
    for (const FolderType& folder : folders_.get<ByName>())
        LUMVO_LOG_DEBUGF(*logger_, L"Folder %s, guid: %s, parentGuid: %s", logText(folder.lvxName_),
                         guidText(folder.guid_), guidText(folder.parentGuid_));
}

unsigned FolderListImpl::getSize() {
    return static_cast<unsigned>(folders_.size());
}

// The builder in the tree code raises this count; a direct addFolder call that fails does not.
unsigned FolderListImpl::getSkippedFolders() {
    return skipped_;
}

}  // namespace lumvo::migration

// The folder list built from a source's LIST result, and the path helpers
// it uses. A list belongs to one worker thread and takes no lock.
//
// createList(logger, folders, out, delimiter): stores a new list in `out`
// and fills it from the source's folders (names in modified UTF-7 as
// listed, each divided by its own record's delimiter, or by `delimiter`, the
// source's hierarchy delimiter, for a record without one; 0 for none). First
// completeFoldersHierarchy adds every missing parent as a non-selectable
// folder (then, and only then, the folders come in byte order of their
// names; otherwise in the server's order), drops records with an empty name
// and repeated names (keeping the first, selectable when any of them was),
// each with a debug line. Then level by level: each top-level folder gets
// the target name fixFolderName(name, true), each deeper one its parent's
// path, "/" and fixFolderName(last component, false); every folder gets a
// new identifier where the source gave none, the class "IPF.Note" and its
// decoded and raw source names. A folder that cannot be added is left out
// with its whole subtree, each with a debug line, counted by
// getSkippedFolders. True when every folder was placed or left out that way
// and the list is not empty; false, with a debug line, for an empty listing
// or a folder without a parent, and, with a report line, when no folder
// identifier could be made (no secure random source).
//
// addFolder: false for a null identifier, an empty name, an identifier
// already in the list, or a parent identifier that is not null and not in
// the list. Unless nameIsPath, the path is the parent's path, "/" and the
// name. A path already taken (ASCII case ignored, since the target may not
// tell "Foo" from "foo") is tried with 1, 2, ... appended.
//
// Path helpers on a name and a delimiter byte: getLastSubfolder (after the
// last delimiter, the whole name without one), removeLastSubFolder (before
// the last delimiter, empty without one), removeFirstParentFolder (after the
// first delimiter, empty without one), removeSeparatorFromEndOfFolderName
// (drops one delimiter from the end).
#pragma once

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <vector>

#include "engine/IFolderList.h"
#include "engine/Logger.h"
#include "imap/FolderCommands.h"

namespace lumvo::migration {

namespace FolderListDetail {

struct FolderType {
    IFolderList::KUuid guid_;
    IFolderList::KUuid parentGuid_;
    std::wstring lvxName_;
    std::wstring imapName_;
    std::string sourceName_;
    std::wstring containerClass_;
    std::list<std::wstring> acls_;
    IFolderList::FolderStatus status_ = IFolderList::FolderOk;
    bool selectable_ = true;
};

// Orders target paths as a case-insensitive target compares them: ASCII
// letters folded, every other character as it is.
struct TargetPathLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

struct ByGuid {};
struct ByParent {};
struct ByName {};

using FolderContainer = boost::multi_index_container<
    FolderType,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<ByGuid>,
            boost::multi_index::member<FolderType, IFolderList::KUuid, &FolderType::guid_>>,
        boost::multi_index::ordered_non_unique<
            boost::multi_index::tag<ByParent>,
            boost::multi_index::member<FolderType, IFolderList::KUuid, &FolderType::parentGuid_>>,
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<ByName>,
            boost::multi_index::member<FolderType, std::wstring, &FolderType::lvxName_>,
            TargetPathLess>>>;

extern const std::map<std::wstring, unsigned long> folderClassMap;
constexpr unsigned long defaultFolderType = 0;

unsigned long lvxFolderTypeFromContainerClass(const std::wstring& containerClass);

}  // namespace FolderListDetail

class FolderListImpl : public IFolderList {
public:
    explicit FolderListImpl(boost::shared_ptr<Logger> logger);

    static bool createList(boost::shared_ptr<Logger> logger,
                           const std::vector<simpleimapclient::FolderInfo>& folders,
                           boost::shared_ptr<IFolderList>& out, char delimiter);
    static bool createList(boost::shared_ptr<Logger> logger, boost::shared_ptr<IFolderList>& out);

    bool addFolder(const KUuid& guid, const KUuid& parentGuid, const std::wstring& name,
                   const std::wstring& imapName, const std::wstring& containerClass,
                   bool nameIsPath, bool selectable, const std::string& sourceName) override;
    bool getSubfolders(const KUuid& parentGuid, std::list<KUuid>& out) override;
    bool getFolderName(const KUuid& guid, std::wstring& name, std::wstring& imapName) override;
    bool getFolderSourceName(const KUuid& guid, std::string& sourceName) override;
    bool getIsFolderSelectable(const KUuid& guid, bool& selectable) override;
    bool getFolderAttributes(const KUuid& guid, std::wstring& name, std::wstring& imapName,
                             std::wstring& containerClass, std::list<std::wstring>& acls) override;
    FolderStatus getFolderStatus(const KUuid& guid) override;
    void setFolderStatus(const KUuid& guid, const FolderStatus& status) override;
    bool getFolderAttributes(const KUuid& guid, std::wstring& name, std::wstring& imapName,
                             unsigned long& folderType, std::list<std::wstring>& acls) override;
    bool getFolderAcls(const KUuid& guid, std::list<std::wstring>& acls) override;
    bool resetFolderAcls(const KUuid& guid, const std::list<std::wstring>& acls) override;
    void dumpFolders() override;
    unsigned getSize() override;
    unsigned getSkippedFolders() override;

private:
    class Builder;

    const FolderListDetail::FolderType* find(const KUuid& guid) const;
    std::wstring uniquePath(const std::wstring& path) const;

    FolderListDetail::FolderContainer folders_;
    boost::shared_ptr<Logger> logger_;
    unsigned skipped_ = 0;
};

void completeFoldersHierarchy(boost::shared_ptr<Logger> logger,
                              std::vector<simpleimapclient::FolderInfo>& folders, char delimiter);

std::string getLastSubfolder(const std::string& name, char delimiter);
void removeSeparatorFromEndOfFolderName(std::string& name, char delimiter);
std::string removeLastSubFolder(const std::string& name, char delimiter);
std::string removeFirstParentFolder(const std::string& name, char delimiter);

}  // namespace lumvo::migration

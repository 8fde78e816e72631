// The folder tree of one account, keyed by folder identifier; the null
// identifier stands for the root, whose children are the top-level folders.
// Each folder has its whole path on the target (its ancestors' target names
// and its own joined by "/", unique among the list's paths without regard to
// ASCII case), its whole source name decoded and as the exact bytes the
// source listed, a container class, an ACL list, a selectable flag and a
// status (FolderCreationFailed once its creation on the target failed).
//
// Lookups of an unknown identifier never throw: they return false (the name
// lookup and the ACL operations also write a debug line), status
// FolderCreationFailed, or change nothing. getSubfolders gives children in
// the order they were added. getSkippedFolders counts the listed folders
// that could not be placed in the tree (each with a debug line), which the
// caller counts as folder errors.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/KUuid.h"

namespace lumvo::migration {

class IFolderList {
public:
    using KUuid = lumvo::mailserver::common::KUuid;

    enum FolderStatus : std::uint32_t {
        FolderOk = 0,
        FolderCreationFailed = 1,
    };

    virtual ~IFolderList() = default;

    // `sourceName` is the folder's name exactly as the source listed it.
    virtual bool addFolder(const KUuid& guid, const KUuid& parentGuid, const std::wstring& name,
                           const std::wstring& imapName, const std::wstring& containerClass,
                           bool nameIsPath, bool selectable, const std::string& sourceName) = 0;
    virtual bool getSubfolders(const KUuid& parentGuid, std::list<KUuid>& out) = 0;
    virtual bool getFolderName(const KUuid& guid, std::wstring& name, std::wstring& imapName) = 0;
    virtual bool getFolderSourceName(const KUuid& guid, std::string& sourceName) = 0;
    virtual bool getIsFolderSelectable(const KUuid& guid, bool& selectable) = 0;
    virtual bool getFolderAttributes(const KUuid& guid, std::wstring& name, std::wstring& imapName,
                                     std::wstring& containerClass,
                                     std::list<std::wstring>& acls) = 0;
    virtual FolderStatus getFolderStatus(const KUuid& guid) = 0;
    virtual void setFolderStatus(const KUuid& guid, const FolderStatus& status) = 0;
    virtual bool getFolderAttributes(const KUuid& guid, std::wstring& name, std::wstring& imapName,
                                     unsigned long& folderType, std::list<std::wstring>& acls) = 0;
    virtual bool getFolderAcls(const KUuid& guid, std::list<std::wstring>& acls) = 0;
    virtual bool resetFolderAcls(const KUuid& guid, const std::list<std::wstring>& acls) = 0;
    virtual void dumpFolders() = 0;
    virtual unsigned getSize() = 0;
    virtual unsigned getSkippedFolders() = 0;
};

}  // namespace lumvo::migration

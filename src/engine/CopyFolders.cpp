// The folder walks of one account: the tree created on the target in
// pre-order, then the messages copied folder by folder in the same order.
#include <boost/format.hpp>

#include "charset/TextConversions.h"
#include "engine/ImapErrorLines.h"
#include "engine/Migrator.h"
#include "engine/MigratorThread.h"
#include "engine/UserInfo.h"

namespace lumvo::migration {

using detail::logSourceError;
using detail::logTargetError;

namespace {

using Result = SimpleImapClient::ImapClientResult;
using KUuid = MigratorThread::KUuid;

std::wstring guidText(const KUuid& guid) {
    return utf8ToUnicode(guid.toString());
}

bool startsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only ASCII letters fold, as the target compares these names.
        auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
        if (fold(text[i]) != fold(prefix[i])) return false;
    }
    return true;
}

}  // namespace

namespace detail {

bool isUnsuportedFolder(const std::wstring& name) {
    return startsWithIgnoringCase(name, L"Public Folders") ||
           startsWithIgnoringCase(name, L"Archive Folders");
}

void fixAclsList(std::wstring user, std::list<std::wstring>& acls) {
    acls.remove_if([&](const std::wstring& entry) { return startsWithIgnoringCase(entry, user); });
}

}  // namespace detail

unsigned MigratorThread::countFolders(IFolderList& folders, const KUuid& parent,
                                      bool selectableOnly) {
    std::list<KUuid> children;
    if (!folders.getSubfolders(parent, children)) return 0;
    unsigned count = 0;
    for (const KUuid& child : children) {
        std::wstring name, imapName;
        if (!folders.getFolderName(child, name, imapName) || detail::isUnsuportedFolder(name))
            continue;
        bool selectable = false;
        if (!selectableOnly || (folders.getIsFolderSelectable(child, selectable) && selectable))
            ++count;
        count += countFolders(folders, child, selectableOnly);
    }
    return count;
}

unsigned MigratorThread::countLeftBehind(IFolderList& folders, const KUuid& failed,
                                         const std::list<KUuid>& siblings,
                                         std::list<KUuid>::const_iterator first) {
    unsigned count = countFolders(folders, failed, true);
    for (auto it = first; it != siblings.end(); ++it) {
        std::wstring name, imapName;
        if (!folders.getFolderName(*it, name, imapName) || detail::isUnsuportedFolder(name))
            continue;
        bool selectable = false;
        if (folders.getFolderStatus(*it) == IFolderList::FolderCreationFailed) continue;
        if (folders.getIsFolderSelectable(*it, selectable) && selectable) ++count;
        count += countFolders(folders, *it, true);
    }
    return count;
}

bool MigratorThread::createFolderTree(Migrator* migrator, boost::shared_ptr<UserInfo> account,
                                      boost::shared_ptr<IFolderList> folders,
                                      SimpleImapClient& target, boost::shared_ptr<Logger>& logger) {
    const bool created = createFolderSubtree(migrator, folders, KUuid(), target, account, logger);
    if (!created) account->setState(UserInfo::StateFailed);
    return created;
}

bool MigratorThread::createFolderSubtree(Migrator* migrator, boost::shared_ptr<IFolderList> folders,
                                         const KUuid& parent, SimpleImapClient& target,
                                         boost::shared_ptr<UserInfo> account,
                                         boost::shared_ptr<Logger>& logger) {
    std::list<KUuid> children;
    if (!folders->getSubfolders(parent, children)) return false;
    for (const KUuid& child : children) {
        std::wstring name, imapName, containerClass;
        std::list<std::wstring> acls;
        if (!folders->getFolderAttributes(child, name, imapName, containerClass, acls)) {
            LUMVO_LOG_REPORT(*logger,
                             (boost::wformat(L"Error obtaining folder attributes for folder '%s'") %
                              guidText(child))
                                 .str());
            account->incrementFoldersErrors(1);
            statusChanged();
            continue;
        }
        account->setActualFolder(name, 0);
        statusChanged();
        const std::wstring nameText = logText(name);
        if (detail::isUnsuportedFolder(name)) {
            LUMVO_LOG_REPORT(
                *logger, (boost::wformat(L"Skipping unsuported folder \"%s\"") % nameText).str());
            continue;
        }
        unsigned count = 0;
        KUuid guid;
        const wchar_t* outcome = L"already exists";
        if (target.status(name, count, guid) != SimpleImapClient::IMAP_SUCCESS) {
            Result created = target.createFolder(name, guid, containerClass);
            // An OK without the new folder's GUID still made the folder; the
            // copy needs no GUID, only the folder.
            if (created == SimpleImapClient::IMAP_CREATE_FOLDER_FAILED &&
                target.status(name, count, guid) == SimpleImapClient::IMAP_SUCCESS) {
                created = SimpleImapClient::IMAP_SUCCESS;
            }
            if (created != SimpleImapClient::IMAP_SUCCESS) {
                LUMVO_LOG_REPORT(
                    *logger, (boost::wformat(L"Error while creating folder %s") % nameText).str());
                logTargetError(*logger, target);
                folders->setFolderStatus(child, IFolderList::FolderCreationFailed);
                account->incrementFoldersErrors(1);
                statusChanged();
                continue;
            }
            outcome = L"created";
        }
        LUMVO_LOG_REPORT(*logger,
                         (boost::wformat(L"Creating folder %s ... %s") % nameText % outcome).str());
        account->incrementFoldersDone(1);
        statusChanged();
        createFolderSubtree(migrator, folders, child, target, account, logger);
    }
    return true;
}

void MigratorThread::migrateFolder(boost::shared_ptr<UserInfo> account, KUuid parent,
                                   SimpleImapClient& source, SimpleImapClient& target,
                                   IFolderList* folders, boost::shared_ptr<Logger>& logger) {
    std::list<KUuid> children;
    if (!folders->getSubfolders(parent, children)) {
        LUMVO_LOG_DEBUG(*logger, (boost::wformat(L"Can't get subfolders for folder with guid %s.") %
                                  guidText(parent))
                                     .str());
        return;
    }
    for (auto it = children.begin(); it != children.end(); ++it) {
        const KUuid& child = *it;
        if (isTerminated()) {
            LUMVO_LOG_REPORT(*logger, L"Migration stopped by user.");
            stoppedInCopy_ = true;
            return;
        }
        std::wstring name, imapName;
        if (!folders->getFolderName(child, name, imapName)) {
            LUMVO_LOG_REPORT(
                *logger,
                (boost::wformat(L"Can't get name of the folder '%s'") % guidText(child)).str());
            account->incrementFoldersErrors(1);
            continue;
        }
        const std::wstring nameText = logText(name);
        const std::wstring imapText = logText(imapName);
        if (detail::isUnsuportedFolder(name)) {
            LUMVO_LOG_REPORT(
                *logger, (boost::wformat(L"Skipping unsuported folder \"%s\"") % nameText).str());
            continue;
        }
        bool selectable = false;
        if (!folders->getIsFolderSelectable(child, selectable)) {
            LUMVO_LOG_REPORT(
                *logger,
                (boost::wformat(L"Can't get selectable flag of the folder '%s'") % guidText(child))
                    .str());
            continue;
        }
        const bool creationFailed =
            folders->getFolderStatus(child) == IFolderList::FolderCreationFailed;
        if (!selectable) {
            LUMVO_LOG_REPORT(
                *logger, (boost::wformat(L"Skiping non-selectable folder '%s'") % imapText).str());
            // Below a parent that could not be created nothing was created
            // either: there is nowhere to copy to.
            if (!creationFailed) {
                migrateFolder(account, child, source, target, folders, logger);
                statusChanged();
            }
            continue;
        }
        if (creationFailed) {
            LUMVO_LOG_REPORT(*logger, (boost::wformat(L"Skipping folder \"%s\"") % imapText).str());
            continue;
        }
        // The source is asked by the exact bytes it listed: decoding and
        // encoding again may name another folder.
        std::string sourceName;
        if (!folders->getFolderSourceName(child, sourceName)) {
            LUMVO_LOG_REPORT(
                *logger,
                (boost::wformat(L"Can't get name of the folder '%s'") % guidText(child)).str());
            account->incrementFoldersErrors(1);
            continue;
        }
        const Result selected = source.select(sourceName);
        if (selected == SimpleImapClient::IMAP_SELECT_FAILED) {
            LUMVO_LOG_REPORT(*logger, (boost::wformat(L"Unable to select source folder \"%s\", "
                                                      L"skipping this folder") %
                                       imapText)
                                          .str());
            logSourceError(*logger, source);
            account->incrementFoldersErrors(1);
            continue;
        }
        if (selected != SimpleImapClient::IMAP_SUCCESS) {
            LUMVO_LOG_REPORT(*logger, (boost::wformat(L"Fatal Error (error code = %d) - Selecting "
                                                      L"source folder \"%s\"failed") %
                                       selected % imapText)
                                          .str());
            logSourceError(*logger, source);
            account->setState(UserInfo::StateFailed);
            endLevel(account, *folders, child, children, std::next(it), imapText, logger);
            return;
        }
        LUMVO_LOG_DEBUG(*logger,
                        (boost::wformat(L"Source folder \"%s\" was selected.") % imapText).str());
        statusChanged();
        unsigned count = 0;
        const Result counted = source.status(sourceName, count);
        if (counted == SimpleImapClient::IMAP_STATUS_FAILED) {
            LUMVO_LOG_REPORT(*logger, (boost::wformat(L"Unable to obtain status of source folder "
                                                      L"\"%s\", skipping this folder") %
                                       imapText)
                                          .str());
            logSourceError(*logger, source);
            account->incrementFoldersErrors(1);
            continue;
        }
        if (counted != SimpleImapClient::IMAP_SUCCESS) {
            LUMVO_LOG_REPORT(*logger, (boost::wformat(L"Fatal Error (error code = %d) - Getting "
                                                      L"status of source folder \"%s\"failed") %
                                       counted % imapText)
                                          .str());
            logSourceError(*logger, source);
            account->setState(UserInfo::StateFailed);
            endLevel(account, *folders, child, children, std::next(it), imapText, logger);
            return;
        }
        LUMVO_LOG_DEBUG(*logger, (boost::wformat(L"Found %d messages in source folder \"%s\".") %
                                  count % imapText)
                                     .str());
        account->setActualFolder(name, count);
        statusChanged();
        for (unsigned i = 1; i <= count; ++i) {
            statusChanged();
            if (isTerminated()) {
                LUMVO_LOG_REPORT(*logger, L"Migration stopped by user.");
                stoppedInCopy_ = true;
                return;
            }
            statusChanged();
            const Result copied = source.copyMessage(name, target, i);
            if (copied == SimpleImapClient::IMAP_SUCCESS) {
                account->incrementMessagesDone(1);
            } else if (copied == SimpleImapClient::IMAP_APPEND_FAILED) {
                LUMVO_LOG_REPORT(*logger, (boost::wformat(L"Unable to upload message ID=%d to "
                                                          L"target folder \"%s\", skipping this "
                                                          L"message") %
                                           i % nameText)
                                              .str());
                logTargetError(*logger, target);
                account->incrementMessagesErrors(1);
            } else if (copied == SimpleImapClient::IMAP_FETCH_FAILED) {
                LUMVO_LOG_REPORT(*logger, (boost::wformat(L"Unable to download message ID=%d from "
                                                          L"source folder \"%s\", skipping this "
                                                          L"message") %
                                           i % imapText)
                                              .str());
                logSourceError(*logger, source);
                account->incrementMessagesErrors(1);
            } else {
                LUMVO_LOG_REPORT(*logger,
                                 (boost::wformat(L"Fatal Error (error code = %d) - Copy "
                                                 L"message from source folder \"%s\"failed") %
                                  copied % imapText)
                                     .str());
                logSourceError(*logger, source);
                logTargetError(*logger, target);
                account->incrementMessagesErrors(1);
                account->setState(UserInfo::StateFailed);
                endLevel(account, *folders, child, children, std::next(it), imapText, logger);
                return;
            }
        }
        migrateFolder(account, child, source, target, folders, logger);
        statusChanged();
    }
}

void MigratorThread::endLevel(const boost::shared_ptr<UserInfo>& account, IFolderList& folders,
                              const KUuid& failed, const std::list<KUuid>& siblings,
                              std::list<KUuid>::const_iterator next, const std::wstring& imapText,
                              boost::shared_ptr<Logger>& logger) {
    LUMVO_LOG_REPORT(
        *logger,
        (boost::wformat(L"Folders after \"%s\" at this level were not copied") % imapText).str());
    // So that the summary counts every folder the copy left behind.
    if (const unsigned left = countLeftBehind(folders, failed, siblings, next))
        account->incrementFoldersErrors(left);
}

}  // namespace lumvo::migration

// The account's way from the source login to the start of the folder walk:
// logins, the folder list and tree, the master login and the switch to the
// account. The walk itself is in CopyFolders.cpp.
#include "charset/TextConversions.h"
#include "engine/FolderListImpl.h"
#include "engine/FolderNames.h"
#include "engine/ImapErrorLines.h"
#include "engine/Migrator.h"
#include "engine/MigratorThread.h"
#include "engine/UserInfo.h"

namespace lumvo::migration {

using detail::logSourceError;
using detail::logTargetError;

namespace {

using Result = SimpleImapClient::ImapClientResult;

// Tells a server that is out of reach from one that answered with an error, so that each kind gets
// its own report text.
bool lostConnection(Result r) {
    return r == SimpleImapClient::IMAP_NOT_CONNECTED ||
           r == SimpleImapClient::IMAP_CONNECTION_FAILED;
}

}  // namespace

// Takes the account through a fixed order: server strings, source login, folder list, tree, master
// connection, switch to the account, target folders, walk. Each failure handled here leaves the
// account in StateFailed, set either here or inside loginToImapServer, which is why execute can
// ignore the return value. True means that the walk was run, not that every message was copied.
bool MigratorThread::migrateUser(boost::shared_ptr<UserInfo> account,
                                 boost::shared_ptr<Logger>& logger) {
    const std::wstring address = logText(account->getSmtpAddress());
    const Configuration& configuration = migrator_->getConfiguration();
    std::wstring host, targetHost;
    unsigned port = 0, targetPort = 0;
    // A port that is not one would otherwise be taken as the default port.
    if (!parseImapServerString(configuration.sourceServer, host, port)) {
        LUMVO_LOG_DEBUGF(*logger, L"Invalid port in source server '%s'",
                         logText(configuration.sourceServer));
        LUMVO_LOG_REPORTF(*logger, L"Unable to connected to source IMAP server (%s:%d) as %s",
                          logText(host), port, address);
        account->setState(UserInfo::StateFailed);
        return false;
    }
    // Checked before the source login, so a bad target port fails the account without a session
    // being opened on either server.
    if (!parseImapServerString(configuration.targetHost, targetHost, targetPort)) {
        LUMVO_LOG_DEBUGF(*logger, L"Invalid port in target server '%s'",
                         logText(configuration.targetHost));
        LUMVO_LOG_REPORTF(*logger, L"Unable to connected to target IMAP server (%s:%d) as MASTER",
                          logText(targetHost), targetPort);
        account->setState(UserInfo::StateFailed);
        return false;
    }

    SimpleImapClient source;
    bool result = false;
    // The last argument allows a second attempt under the mailbox name. On failure the login has
    // already written its report line and set StateFailed, so only the disconnect is left to do.
    if (!loginToImapServer(source, host, port, account, logger, true)) {
        source.disconnect(true);
        return false;
    }

    std::vector<simpleimapclient::FolderInfo> folders;
    // The same variable goes to list and on to createList, so the tree is built with the value it
    // holds after the listing.
    char delimiter = '/';
    const Result listed = source.list(folders, false, delimiter);
    const std::wstring hostText = logText(host);
    // Any result but success ends the account. A lost connection and a failed listing have their
    // own text; all others are reported by number.
    if (listed != SimpleImapClient::IMAP_SUCCESS) {
        if (lostConnection(listed)) {
            LUMVO_LOG_REPORTF(*logger,
                              L"Connection failed - source IMAP server (%s:%d) for account %s",
                              hostText, port, address);
        } else if (listed == SimpleImapClient::IMAP_LIST_FAILED) {
            LUMVO_LOG_REPORTF(*logger,
                              L"List folders failed - source IMAP server (%s:%d) for account %s",
                              hostText, port, address);
        } else {
            LUMVO_LOG_REPORTF(
                *logger,
                L"Fatal Error (error code = %d) - Source IMAP server (%s:%d) for account %s",
                listed, hostText, port, address);
        }
        logSourceError(*logger, source);
        account->setState(UserInfo::StateFailed);
        source.disconnect(true);
        return false;
    }
    LUMVO_LOG_DEBUGF(*logger, L"Folder list loaded from source server (%s:%d) for account %s",
                     hostText, port, address);

    boost::shared_ptr<IFolderList> tree;
    // The pointer is tested as well as the return value because tree is dereferenced right below.
    if (!FolderListImpl::createList(logger, folders, tree, delimiter) || !tree) {
        LUMVO_LOG_REPORT(*logger,
                         L"Unable to create folder list, FolderListImpl::createList failed");
        account->setState(UserInfo::StateFailed);
        source.disconnect(true);
        return false;
    }
    // Listed folders that found no place in the tree were not copied.
    if (const unsigned skipped = tree->getSkippedFolders())
        account->incrementFoldersErrors(skipped);
    // The count starts from the same default KUuid that migrateFolder is given further down, so
    // both begin at the same point of the tree.
    account->setFoldersCount(countFolders(*tree, KUuid(), false));

    const std::wstring targetText = logText(targetHost);
    {
        // Opened only now, so an account whose source cannot be logged into or listed never starts
        // a master session.
        SimpleImapClient target;
        const Result connected =
            target.connect(targetHost, targetPort, migrator_->getMasterPassword(), false);
        if (connected == SimpleImapClient::IMAP_SUCCESS) {
            LUMVO_LOG_DEBUGF(*logger, L"Connected to target IMAP server (%s:%d) as MASTER",
                             targetText, targetPort);
            // The session starts with the master password and is then turned over to the account
            // by mailbox and domain. The account's own password plays no part in this.
            const Result switched = target.setUser(account->getMailbox(), account->getDomain());
            if (switched == SimpleImapClient::IMAP_SUCCESS) {
                LUMVO_LOG_DEBUGF(*logger, L"Switched from master to Connected to %s", address);
                if (createFolderTree(migrator_, account, tree, target, logger)) {
                    LUMVO_LOG_DEBUG(*logger, L"Folder tree created.");
                    // The walk gets a raw pointer, so the shared pointer held here must stay set
                    // until it returns.
                    migrateFolder(account, KUuid(), source, target, tree.get(), logger);
                    result = true;
                } else {
                    LUMVO_LOG_REPORT(*logger, L"Unable to create folder tree");
                    account->setState(UserInfo::StateFailed);
                }
            } else {
                if (switched == SimpleImapClient::IMAP_SET_USER_FAILED) {
                    LUMVO_LOG_REPORTF(*logger, L"Unable to switch to account %s", address);
                } else {
                    LUMVO_LOG_REPORTF(
                        *logger, L"Fatal Error (error code = %d) - Switching to account %s failed",
                        switched, address);
                }
                logTargetError(*logger, target);
                account->setState(UserInfo::StateFailed);
            }
        } else {
            if (lostConnection(connected)) {
                LUMVO_LOG_REPORTF(*logger,
                                  L"Unable to connected to target IMAP server (%s:%d) as MASTER",
                                  targetText, targetPort);
            } else if (connected == SimpleImapClient::IMAP_AUTHENTICATION_FAILED) {
                LUMVO_LOG_REPORTF(*logger,
                                  L"Unable to authenticate to target IMAP server (%s:%d) as MASTER",
                                  targetText, targetPort);
            } else {
                LUMVO_LOG_REPORTF(*logger,
                                  L"Fatal Error (error code = %d) - Connection to target IMAP "
                                  L"server (%s:%d) as MASTER failed",
                                  connected, targetText, targetPort);
            }
            logTargetError(*logger, target);
            account->setState(UserInfo::StateFailed);
        }
        // The branches above all meet here, so none of them disconnects the target itself.
        target.disconnect(true);
    }
    tree.reset();
    folders.clear();
    source.disconnect(true);
    return result;
}

// Tries the SMTP address first and, if retry is set and the server rejects the login, the mailbox
// name with the same password. Two rejections run like this: the first swaps the name and clears
// retry, the second finds retry false and falls through to StateFailed. On failure the caller
// disconnects the client.
bool MigratorThread::loginToImapServer(SimpleImapClient& client, std::wstring host, unsigned port,
                                       boost::shared_ptr<UserInfo> account,
                                       boost::shared_ptr<Logger>& logger, bool retry) {
    std::wstring user = account->getSmtpAddress();
    const std::wstring password = account->getPassword();
    const std::wstring hostText = logText(host);
    for (;;) {
        const Result r = client.connect(host, port, user, password, false, false);
        if (r == SimpleImapClient::IMAP_SUCCESS) {
            LUMVO_LOG_DEBUGF(*logger, L"Connected to source IMAP server (%s) as %s", hostText,
                             logText(user));
            return true;
        }
        // Not retried: another user name cannot help when the server is out of reach.
        if (lostConnection(r)) {
            LUMVO_LOG_REPORTF(*logger, L"Unable to connected to source IMAP server (%s:%d) as %s",
                              hostText, port, logText(user));
        } else if (r == SimpleImapClient::IMAP_AUTHENTICATION_FAILED) {
            LUMVO_LOG_REPORTF(*logger,
                              L"Unable to authenticate to source IMAP server (%s:%d) as %s",
                              hostText, port, logText(user));
            if (retry) {
                user = account->getMailbox();
                LUMVO_LOG_REPORTF(*logger, L"Trying logging as %s", logText(user));
                // Cleared before the loop goes round, or a server that keeps rejecting would be
                // asked forever.
                retry = false;
                continue;
            }
        } else {
            LUMVO_LOG_REPORTF(*logger,
                              L"Fatal Error (error code = %d) - Connection to source IMAP server "
                              L"(%s:%d) as %s failed",
                              r, hostText, port, logText(user));
        }
        account->setState(UserInfo::StateFailed);
        return false;
    }
}

// Puts one message into the folder and then attaches its annotations. The uid links the steps:
// append is given its address, and storeAnnotations uses it to name the message. False may come
// from any of the three steps, so by itself it does not say whether the message was appended.
bool MigratorThread::uploadMessage(const std::wstring& folder, SimpleImapClient& client,
                                   simpleimapclient::IMessage* message,
                                   const simpleimapclient::AnnotationList& annotations,
                                   Logger& logger) {
    unsigned uid = 0;
    if (client.append(folder, message, false, &uid) != SimpleImapClient::IMAP_SUCCESS) {
        LUMVO_LOG_DEBUGF(logger, L"Could not append message with guid %s.",
                         utf8ToUnicode(message->guid.toString()));
        return false;
    }
    // IMAP UIDs count only within one mailbox, so the folder must be selected before the uid is
    // used.
    if (client.select(folder) != SimpleImapClient::IMAP_SUCCESS) {
        LUMVO_LOG_DEBUGF(logger, L"Could not select folder %s.", logText(folder));
        return false;
    }
    if (client.storeAnnotations(uid, annotations) == SimpleImapClient::IMAP_SUCCESS) return true;
    LUMVO_LOG_DEBUGF(logger, L"Could not store annotations for message with uid %u.", uid);
    return false;
}

// Resets the folder's access list, then sets the entries one by one in list order. The first
// failure ends the work: with three entries and the second refused, the first stays set and the
// third is never sent. An empty list leaves just the reset.
bool MigratorThread::setAcls(const std::wstring& folder, SimpleImapClient& client,
                             std::list<std::wstring> acls) {
    if (client.resetAcl(folder) != SimpleImapClient::IMAP_SUCCESS) return false;
    for (const std::wstring& entry : acls) {
        if (client.setAcl(folder, entry) != SimpleImapClient::IMAP_SUCCESS) return false;
    }
    return true;
}

}  // namespace lumvo::migration

// The migration worker: a run has six. Each takes the selected accounts one at
// a time from the account list until none is left or the run is stopped; for
// each it has the account's domain and user created on the target, copies the
// account from the source into the target (migrateUser: every message
// streamed from the source's FETCH into the target's APPEND), writes the
// account's report block and flushes its own log buffer into the report.
//
// Only the waiter constructs workers; the Migrator outlives them. The
// destructor flushes what is left in the worker's buffer to the report.
// What escapes execute fails the account the worker held, whose block is
// then written with the line naming the error; the worker ends there.
#pragma once

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "admin/ZuvoDuClient.h"
#include "core/KUuid.h"
#include "engine/CallbacksWrapper.h"
#include "engine/IFolderList.h"
#include "engine/Logger.h"
#include "engine/Thread.h"
#include "imap/Annotations.h"
#include "imap/IMessage.h"
#include "imap/SimpleImapClient.h"

namespace lumvo::migration {

class Migrator;
class UserInfo;

class MigratorThread : public Thread {
public:
    using KUuid = lumvo::mailserver::common::KUuid;

    MigratorThread(Migrator* migrator, boost::shared_ptr<CallbacksWrapper> wrapper);
    ~MigratorThread() override;

    void execute() override;

    zuvodu::ZuvoDuClient::Result createDomain(const std::wstring& domain);
    zuvodu::ZuvoDuClient::Result createUser(boost::shared_ptr<UserInfo> account);
    zuvodu::ZuvoDuClient::Result deleteUser(boost::shared_ptr<UserInfo> account,
                                            bool deleteFolders);

    // Copies one account; true when the copy of the folders was reached.
    bool migrateUser(boost::shared_ptr<UserInfo> account, boost::shared_ptr<Logger>& logger);
    bool loginToImapServer(SimpleImapClient& client, std::wstring host, unsigned port,
                           boost::shared_ptr<UserInfo> account, boost::shared_ptr<Logger>& logger,
                           bool retry);
    bool createFolderTree(Migrator* migrator, boost::shared_ptr<UserInfo> account,
                          boost::shared_ptr<IFolderList> folders, SimpleImapClient& target,
                          boost::shared_ptr<Logger>& logger);
    bool createFolderSubtree(Migrator* migrator, boost::shared_ptr<IFolderList> folders,
                             const KUuid& parent, SimpleImapClient& target,
                             boost::shared_ptr<UserInfo> account,
                             boost::shared_ptr<Logger>& logger);
    void migrateFolder(boost::shared_ptr<UserInfo> account, KUuid parent, SimpleImapClient& source,
                       SimpleImapClient& target, IFolderList* folders,
                       boost::shared_ptr<Logger>& logger);

    // Kept for the message forms of the target; the copy streams instead.
    bool uploadMessage(const std::wstring& folder, SimpleImapClient& client,
                       simpleimapclient::IMessage* message,
                       const simpleimapclient::AnnotationList& annotations, Logger& logger);
    bool setAcls(const std::wstring& folder, SimpleImapClient& client,
                 std::list<std::wstring> acls);

protected:
    void escaped(const std::wstring& what) override;

private:
    // The observer of a folder's message copy (CopyFolders.cpp).
    class MessageCopy;

    void statusChanged();
    void stopBeforeCopy(const boost::shared_ptr<UserInfo>& account);
    // The selectable folders in `first`..end of `siblings` and below them,
    // and below `failed`, which a fatal result left uncopied.
    unsigned countLeftBehind(IFolderList& folders, const KUuid& failed,
                             const std::list<KUuid>& siblings,
                             std::list<KUuid>::const_iterator first);
    unsigned countFolders(IFolderList& folders, const KUuid& parent, bool selectableOnly);
    // After a fatal result at `failed`: the line naming it, and the folders
    // left behind added to the folder errors.
    void reportFoldersLeftBehind(const boost::shared_ptr<UserInfo>& account, IFolderList& folders,
                                 const KUuid& failed, const std::list<KUuid>& siblings,
                                 std::list<KUuid>::const_iterator next,
                                 const std::wstring& imapText, boost::shared_ptr<Logger>& logger);

    Migrator* migrator_;
    boost::shared_ptr<CallbacksWrapper> wrapper_;
    boost::shared_ptr<Logger> logger_;
    // Set when a stop point inside the copy of the current account fired.
    bool stoppedInCopy_ = false;
    // The account taken last, for an error that ends the worker.
    boost::shared_ptr<UserInfo> held_;
};

namespace detail {
// Folders whose names begin with "Public Folders" or "Archive Folders",
// ASCII case ignored, are the target's own and are neither created nor
// copied, with everything below them.
bool isUnsuportedFolder(const std::wstring& name);
// Drops the entries that begin with `user` (ASCII case ignored).
void fixAclsList(std::wstring user, std::list<std::wstring>& acls);
}  // namespace detail

}  // namespace lumvo::migration

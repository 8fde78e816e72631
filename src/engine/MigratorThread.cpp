/*
 * Runs one worker of a migration: it takes accounts from the shared list one after another,
 * creates each one's domain and user on the target through the administration client, and passes
 * the account to migrateUser for the copy. A handled failure costs only the account in hand; the
 * loop ends when the list gives out no more accounts or the thread is terminated. The account in
 * hand is kept in held_, where escaped looks for it. The outcome of a copy is carried by the
 * account's state rather than by a return value.
 */
#include "engine/MigratorThread.h"

#include "charset/TextConversions.h"
#include "engine/Migrator.h"
#include "engine/UserInfo.h"

namespace lumvo::migration {

namespace {

using zuvodu::ZuvoDuClient;

// Targets up to this version publish new users as contacts in the public
// folders themselves only when asked; newer ones do it on their own.
constexpr unsigned kLastPublishingMajor = 6;
constexpr unsigned kLastPublishingMinor = 6;

// Builds a fresh record for the administration client, with the texts turned into UTF-8. Mailbox
// and domain go in as separate fields, not as one address.
boost::shared_ptr<zuvodu::LvxUser> makeUser(const UserInfo& account) {
    boost::shared_ptr<zuvodu::LvxUser> user(new zuvodu::LvxUser);
    user->domain = unicodeToUtf8(account.getDomain());
    user->name = unicodeToUtf8(account.getMailbox());
    user->password = unicodeToUtf8(account.getPassword());
    user->fullName = unicodeToUtf8(account.getFullname());
    return user;
}

}  // namespace

MigratorThread::MigratorThread(Migrator* migrator, boost::shared_ptr<CallbacksWrapper> wrapper)
    : Thread(L"MigratorThread"),
      migrator_(migrator),
      wrapper_(wrapper),
      logger_(migrator->createLogger()) {}

MigratorThread::~MigratorThread() {
    if (logger_) logger_->flush();
    logger_.reset();
    wrapper_.reset();
}

void MigratorThread::statusChanged() {
    if (wrapper_) wrapper_->statusChanged();
}

// Hands a stopped worker's account back to the waiting accounts: nothing
// of it was copied, so a later run takes it whole.
void MigratorThread::stopBeforeCopy(const boost::shared_ptr<UserInfo>& account) {
    LUMVO_LOG_REPORT(*logger_, L"Migration stopped by user.");
    migrator_->getUsersInformation().releaseUser(account);
    logger_->flush();
}

void MigratorThread::execute() {
    LUMVO_LOG_DEBUG(*logger_, L"Migration thread started");
    UsersInformation& accounts = migrator_->getUsersInformation();
    for (;;) {
        // Done at the top so that it covers each continue below; otherwise escaped could still
        // find the previous account.
        held_.reset();
        UserSnapshot snapshot;
        const boost::shared_ptr<UserInfo> account = accounts.getNextUser(snapshot);
        if (!account) break;
        held_ = account;
        // Tested after an account was taken, so it has to be handed back and not just dropped.
        if (isTerminated()) {
            stopBeforeCopy(account);
            break;
        }
        const std::wstring address = logText(snapshot.address);
        const std::wstring domain = logText(snapshot.domain);

        // A user with an empty password could be logged into by anyone.
        if (snapshot.password.empty()) {
            LUMVO_LOG_REPORT(*logger_, L"");
            LUMVO_LOG_REPORTF(*logger_, L"Account %s has no password and was not migrated.",
                              address);
            account->setState(UserInfo::StateFailed);
            logger_->flush();
            continue;
        }

        const int domainResult = createDomain(snapshot.domain);
        migrator_->flushZuvoDuLog();
        LUMVO_LOG_REPORT(*logger_, L"");
        // DomainExists is no failure: of three accounts in one new domain, the first gets Success
        // and the other two get DomainExists and carry on without a line.
        if (domainResult == ZuvoDuClient::Success) {
            LUMVO_LOG_REPORTF(*logger_, L"Domain %s created.", domain);
        } else if (domainResult != ZuvoDuClient::DomainExists) {
            LUMVO_LOG_REPORTF(*logger_, L"Domain %s could not be created, (error=%x)!.", domain,
                              domainResult);
            LUMVO_LOG_REPORTF(*logger_, L"Skipping user %s", address);
            account->setState(UserInfo::StateFailed);
            logger_->flush();
            continue;
        }

        // Needed by escaped, which fails an account only if it finds it in StateRunning.
        account->setState(UserInfo::StateRunning);
        const int userResult = createUser(account);
        migrator_->flushZuvoDuLog();
        bool failed = false;
        // Four results lead on to the copy, since the user is there in each case, even when the
        // contact or the folder rights failed. Anything else fails the account.
        switch (userResult) {
            case ZuvoDuClient::UserExists:
                LUMVO_LOG_REPORTF(*logger_, L"Account %s already exists.", address);
                account->setUserAlreadyExist();
                break;
            case ZuvoDuClient::RightsFailed:
                LUMVO_LOG_REPORTF(*logger_,
                                  L"Account %s created; public-folder rights could not be set",
                                  address);
                break;
            case ZuvoDuClient::AddressBookFailed:
                LUMVO_LOG_REPORTF(*logger_,
                                  L"Creating contact in Public folders for account %s failed.",
                                  address);
                // Only the contact failed, so the lines for a created account follow as well.
                [[fallthrough]];
            case ZuvoDuClient::Success:
                LUMVO_LOG_REPORTF(*logger_, L"Account %s created. (password from csv file)",
                                  address);
                if (snapshot.publicFolders) {
                    LUMVO_LOG_REPORTF(*logger_, L"Account %s is Public Folder manager.", address);
                }
                break;
            default:
                LUMVO_LOG_REPORTF(*logger_, L"Account %s could not be created.", address);
                failed = true;
                break;
        }
        if (failed) {
            account->setState(UserInfo::StateFailed);
            logger_->flush();
            continue;
        }

        statusChanged();
        // The user already exists on the target here. A later run gets UserExists for the account
        // and goes on to the copy.
        if (isTerminated()) {
            stopBeforeCopy(account);
            break;
        }

        // Cleared for each account, or a stop noted during an earlier copy would fail this one
        // too.
        stoppedInCopy_ = false;
        migrateUser(account, logger_);
        if (stoppedInCopy_) {
            // What was copied is only part of the account: it must not be
            // reported, or counted, as done.
            LUMVO_LOG_REPORTF(*logger_, L"Migration of account %s stopped before it was complete",
                              address);
            account->setState(UserInfo::StateFailed);
        }
        reportUserStatus(account, logger_);
        logger_->flush();
    }
}

// Closes the account in hand when something escaped from the work. held_ is emptied first, so a
// second call would find no account and write only the general line.
void MigratorThread::escaped(const std::wstring& what) {
    const boost::shared_ptr<UserInfo> account = held_;
    held_.reset();
    // Only an account still being worked on: a finished or handed-back one
    // keeps its state.
    if (account && account->setStateWithTest(UserInfo::StateRunning, UserInfo::StateFailed)) {
        LUMVO_LOG_REPORT(
            *logger_,
            escapedLine(name(), what, L"migrating account " + logText(account->getSmtpAddress())));
        reportUserStatus(account, logger_);
    } else {
        LUMVO_LOG_REPORT(*logger_, escapedLine(name(), what));
    }
    logger_->flush();
}

zuvodu::ZuvoDuClient::Result MigratorThread::createDomain(const std::wstring& domain) {
    return static_cast<ZuvoDuClient::Result>(migrator_->createDomain(domain));
}

zuvodu::ZuvoDuClient::Result MigratorThread::createUser(boost::shared_ptr<UserInfo> account) {
    const boost::shared_ptr<zuvodu::LvxUser> user = makeUser(*account);
    const LvxVersion version = migrator_->getLVXVersion();
    // The minor number counts only when the major is 6: 5.9 and 6.6 are old, 6.7 and 7.0 are not.
    // A version still at its default of 0.0 counts as old.
    const bool oldTarget =
        version.major < kLastPublishingMajor ||
        (version.major == kLastPublishingMajor && version.minor <= kLastPublishingMinor);
    const bool publish = oldTarget && !account->getFullname().empty();
    // The local shared pointer keeps the client alive for the whole call.
    const boost::shared_ptr<ZuvoDuClient> client = migrator_->getZuvoDuClient();
    if (!client) return ZuvoDuClient::NotConnected;
    return static_cast<ZuvoDuClient::Result>(
        client->createUser(user, publish, account->isPublicFolders()));
}

// For a public-folder manager both folder entries are changed before the user is deleted, while
// the user still exists. Only the result of the deletion is returned.
zuvodu::ZuvoDuClient::Result MigratorThread::deleteUser(boost::shared_ptr<UserInfo> account,
                                                        bool deleteFolders) {
    const boost::shared_ptr<zuvodu::LvxUser> user = makeUser(*account);
    const boost::shared_ptr<ZuvoDuClient> client = migrator_->getZuvoDuClient();
    if (!client) return ZuvoDuClient::NotConnected;
    if (account->isPublicFolders()) {
        client->setFolderAcl(user, "#public", "");
        client->setFolderAcl(user, "#public@" + user->domain, "");
    }
    return static_cast<ZuvoDuClient::Result>(client->deleteUser(user, deleteFolders));
}

}  // namespace lumvo::migration

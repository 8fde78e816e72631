// The folder walks of one account: the tree created on the target in
// pre-order, then the messages copied folder by folder in the same order.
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

// What a result of the folder walk means for the account.
enum class Outcome { Counted, Skipped, AccountEnds };

// What the lines of a result in the walk name.
struct StepContext {
    // These four are borrowed: a context is built for one folder inside migrateFolder and must not
    // outlive that pass of the loop. The clients are const because they are read only for their
    // last error.
    UserInfo& account;
    Logger& logger;
    const SimpleImapClient& source;
    const SimpleImapClient& target;
    std::wstring nameText;  // the folder's target name, as logged
    std::wstring imapText;  // its source name, as logged
};

// Names a folder in the log when its real name could not be read or is not at hand.
std::wstring guidText(const KUuid& guid) {
    return utf8ToUnicode(guid.toString());
}

// "PUBLIC FOLDERS/Sales" starts with "Public Folders" here, while letters outside ASCII must match
// exactly. An empty prefix matches every text.
bool startsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
    // This length test keeps text[i] in range in the loop below.
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only ASCII letters fold, as the target compares these names.
        auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
        if (fold(text[i]) != fold(prefix[i])) return false;
    }
    return true;
}

// What one IMAP result of the folder walk means for the account, decided in
// this one place for every step: counted, skipped (the folder, or the one
// message) or the end of the account at this level, with the report lines
// and the counters of each. The callers act on the outcome alone.
enum class Step { SelectFolder, FolderStatus, CopyMessage };

// Only a step's own failure is skipped; any other error ends the account. IMAP_FETCH_FAILED, for
// example, skips one message in a CopyMessage step but would end the account in a SelectFolder
// step. It has no side effects; recordResult does the logging and counting.
Outcome outcomeOf(Step step, Result result) {
    if (result == SimpleImapClient::IMAP_SUCCESS) return Outcome::Counted;
    switch (step) {
        case Step::SelectFolder:
            return result == SimpleImapClient::IMAP_SELECT_FAILED ? Outcome::Skipped
                                                                  : Outcome::AccountEnds;
        case Step::FolderStatus:
            return result == SimpleImapClient::IMAP_STATUS_FAILED ? Outcome::Skipped
                                                                  : Outcome::AccountEnds;
        case Step::CopyMessage:
            return result == SimpleImapClient::IMAP_APPEND_FAILED ||
                           result == SimpleImapClient::IMAP_FETCH_FAILED
                       ? Outcome::Skipped
                       : Outcome::AccountEnds;
    }
    // Reached only if a step matches no case, and then the strictest outcome applies.
    return Outcome::AccountEnds;
}

// `number`: the message of a CopyMessage step.
Outcome recordResult(Step step, Result result, const StepContext& context, unsigned number = 0) {
    const Outcome outcome = outcomeOf(step, result);
    if (outcome == Outcome::Counted) {
        // A successful select or status adds nothing, because folders are counted as done when the
        // tree is created, not when they are copied.
        if (step == Step::CopyMessage) context.account.incrementMessagesDone(1);
        return outcome;
    }
    const bool skipped = outcome == Outcome::Skipped;
    std::wstring line;
    // Selecting and asking for the status involve the source alone, so its error is the one logged
    // unless a message copy changes these flags below.
    bool sourceError = true, targetError = false;
    switch (step) {
        case Step::SelectFolder:
            line =
                skipped
                    ? LUMVO_FORMAT(L"Unable to select source folder \"%s\", skipping this folder",
                                   context.imapText)
                    : LUMVO_FORMAT(
                          L"Fatal Error (error code = %d) - Selecting source folder \"%s\"failed",
                          result, context.imapText);
            break;
        case Step::FolderStatus:
            line =
                skipped
                    ? LUMVO_FORMAT(
                          L"Unable to obtain status of source folder \"%s\", skipping this folder",
                          context.imapText)
                    : LUMVO_FORMAT(
                          L"Fatal Error (error code = %d) - Getting status of source folder "
                          L"\"%s\"failed",
                          result, context.imapText);
            break;
        case Step::CopyMessage:
            if (result == SimpleImapClient::IMAP_APPEND_FAILED) {
                line = LUMVO_FORMAT(
                    L"Unable to upload message ID=%d to target folder \"%s\", skipping this "
                    L"message",
                    number, context.nameText);
                // The upload failed on the target, so the source's last error would have nothing
                // to do with it.
                sourceError = false;
                targetError = true;
            } else if (result == SimpleImapClient::IMAP_FETCH_FAILED) {
                line = LUMVO_FORMAT(
                    L"Unable to download message ID=%d from source folder \"%s\", skipping this "
                    L"message",
                    number, context.imapText);
            } else {
                line = LUMVO_FORMAT(
                    L"Fatal Error (error code = %d) - Copy message from source folder \"%s\"failed",
                    result, context.imapText);
                // A copy uses both connections and this result does not tell which one broke, so
                // sourceError stays set and both errors are logged.
                targetError = true;
            }
            break;
    }
    LUMVO_LOG_REPORT(context.logger, line);
    if (sourceError) logSourceError(context.logger, context.source);
    if (targetError) logTargetError(context.logger, context.target);
    // A failed message counts as a message error whether the copy goes on after it or the account
    // ends with it.
    if (step == Step::CopyMessage)
        context.account.incrementMessagesErrors(1);
    else if (skipped)
        context.account.incrementFoldersErrors(1);
    // A skipped folder or message leaves the account's state alone. Once failed, the account stays
    // so, even when reportUserStatus later asks for the done state.
    if (!skipped) context.account.setState(UserInfo::StateFailed);
    return outcome;
}

}  // namespace

// The message copy's observer: the stop point and the two progress calls
// before each message, and each message's result recorded as above.
class MigratorThread::MessageCopy : public SimpleImapClient::CopyObserver {
public:
    // Both references are kept, so the worker and the context must live until the copy has ended
    // and its outcome has been read.
    MessageCopy(MigratorThread& worker, const StepContext& context)
        : worker_(worker), context_(context) {}

    bool beforeMessage(unsigned) override {
        worker_.statusChanged();
        if (worker_.isTerminated()) {
            LUMVO_LOG_REPORT(context_.logger, L"Migration stopped by user.");
            // Two flags are set: the worker's outlives this observer and records that a stop cut
            // the copy short, while stopped_ tells migrateFolder about this one folder.
            worker_.stoppedInCopy_ = true;
            stopped_ = true;
            return false;
        }
        worker_.statusChanged();
        return true;
    }

    // A skipped message still returns true, so the copy goes on with the next one. When the
    // account ends, the outcome is stored for migrateFolder to read after the copy call returns.
    bool messageCopied(unsigned number, Result result) override {
        if (recordResult(Step::CopyMessage, result, context_, number) != Outcome::AccountEnds)
            return true;
        outcome_ = Outcome::AccountEnds;
        return false;
    }

    // Must be asked before outcome(): a stop leaves outcome_ at Counted, which alone would look
    // like a complete copy.
    bool stopped() const { return stopped_; }
    // Counted when the copy ran to its end, else AccountEnds.
    Outcome outcome() const { return outcome_; }

private:
    MigratorThread& worker_;
    const StepContext& context_;
    bool stopped_ = false;
    Outcome outcome_ = Outcome::Counted;
};

namespace detail {

// Compares the start of the name only, so "archive folders/2010" matches and "My Archive Folders"
// does not. The creating, copying and counting walks all use this test on the target name, which
// keeps them in agreement about which branches to leave out.
bool isUnsuportedFolder(const std::wstring& name) {
    return startsWithIgnoringCase(name, L"Public Folders") ||
           startsWithIgnoringCase(name, L"Archive Folders");
}

// Edits the list in place, and the entries that stay keep their order.
void fixAclsList(std::wstring user, std::list<std::wstring>& acls) {
    acls.remove_if([&](const std::wstring& entry) { return startsWithIgnoringCase(entry, user); });
}

}  // namespace detail

// Counts the folders below parent, not parent itself. An unsupported or unnamed folder drops out
// with its whole branch. If A contains B and B contains C, and only B is not selectable, the count
// from A's parent is 2 with selectableOnly and 3 without it.
unsigned MigratorThread::countFolders(IFolderList& folders, const KUuid& parent,
                                      bool selectableOnly) {
    std::list<KUuid> children;
    // A level that cannot be listed counts as empty, so the total may be too low but the count
    // never fails.
    if (!folders.getSubfolders(parent, children)) return 0;
    unsigned count = 0;
    for (const KUuid& child : children) {
        std::wstring name, imapName;
        if (!folders.getFolderName(child, name, imapName) || detail::isUnsuportedFolder(name))
            continue;
        bool selectable = false;
        // Without selectableOnly the flag is not even asked for; with it, a failed query counts as
        // not selectable.
        if (!selectableOnly || (folders.getIsFolderSelectable(child, selectable) && selectable))
            ++count;
        // Done for a folder that was not counted too, since selectable folders may lie below it.
        count += countFolders(folders, child, selectableOnly);
    }
    return count;
}

// Adds the selectable folders below failed to those from first to the end of siblings, each with
// its branch. With two folders below failed and two later siblings, one of which has a child, the
// result is 2 + 2 + 1 = 5. The iterator must belong to siblings.
unsigned MigratorThread::countLeftBehind(IFolderList& folders, const KUuid& failed,
                                         const std::list<KUuid>& siblings,
                                         std::list<KUuid>::const_iterator first) {
    unsigned count = countFolders(folders, failed, true);
    for (auto it = first; it != siblings.end(); ++it) {
        std::wstring name, imapName;
        if (!folders.getFolderName(*it, name, imapName) || detail::isUnsuportedFolder(name))
            continue;
        bool selectable = false;
        // createFolderSubtree already counted this sibling as an error when its creation failed,
        // so counting it here would count it twice.
        if (folders.getFolderStatus(*it) == IFolderList::FolderCreationFailed) continue;
        if (folders.getIsFolderSelectable(*it, selectable) && selectable) ++count;
        count += countFolders(folders, *it, true);
    }
    return count;
}

// Starts the recursion at a default KUuid, the parent of the top-level folders. It must run before
// migrateFolder, which relies on the folders and on the failure marks this walk leaves in the
// list.
bool MigratorThread::createFolderTree(Migrator* migrator, boost::shared_ptr<UserInfo> account,
                                      boost::shared_ptr<IFolderList> folders,
                                      SimpleImapClient& target, boost::shared_ptr<Logger>& logger) {
    const bool created = createFolderSubtree(migrator, folders, KUuid(), target, account, logger);
    // Reached only when the top level cannot be listed; a single folder that fails is counted as
    // an error and the walk goes on.
    if (!created) account->setState(UserInfo::StateFailed);
    return created;
}

// Each folder is looked up on the target, created if missing, and only then entered, because its
// children need it to exist. A folder that fails or is unsupported is not entered, so its branch
// is left out. The return value tells only whether the children of parent could be listed.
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
            LUMVO_LOG_REPORTF(*logger, L"Error obtaining folder attributes for folder '%s'",
                              guidText(child));
            account->incrementFoldersErrors(1);
            statusChanged();
            continue;
        }
        // The message count is 0 because nothing is copied in this walk; migrateFolder sets the
        // real number later.
        account->setActualFolder(name, 0);
        statusChanged();
        const std::wstring nameText = logText(name);
        if (detail::isUnsuportedFolder(name)) {
            LUMVO_LOG_REPORTF(*logger, L"Skipping unsuported folder \"%s\"", nameText);
            continue;
        }
        // status needs somewhere to put the count, but nothing here reads it.
        unsigned count = 0;
        KUuid guid;
        const wchar_t* outcome = L"already exists";
        // The status request serves as the existence test: if it succeeds, no creation is tried. A
        // repeated run therefore finds its earlier folders instead of failing on them.
        if (target.status(name, count, guid) != SimpleImapClient::IMAP_SUCCESS) {
            Result created = target.createFolder(name, guid, containerClass);
            // An OK without the new folder's GUID still made the folder; the
            // copy needs no GUID, only the folder.
            if (created == SimpleImapClient::IMAP_CREATE_FOLDER_FAILED &&
                target.status(name, count, guid) == SimpleImapClient::IMAP_SUCCESS) {
                created = SimpleImapClient::IMAP_SUCCESS;
            }
            if (created != SimpleImapClient::IMAP_SUCCESS) {
                LUMVO_LOG_REPORTF(*logger, L"Error while creating folder %s", nameText);
                logTargetError(*logger, target);
                // migrateFolder and countLeftBehind read this mark later; without it the copy
                // would try to upload into a folder that is not there.
                folders->setFolderStatus(child, IFolderList::FolderCreationFailed);
                account->incrementFoldersErrors(1);
                statusChanged();
                continue;
            }
            outcome = L"created";
        }
        LUMVO_LOG_REPORTF(*logger, L"Creating folder %s ... %s", nameText, outcome);
        // A folder that already existed counts as done just like a new one.
        account->incrementFoldersDone(1);
        statusChanged();
        createFolderSubtree(migrator, folders, child, target, account, logger);
    }
    return true;
}

// For each child: select it on the source, ask its status, copy its messages, then recurse into
// its own children. Nothing is returned; results show in the account's counters and state and in
// stoppedInCopy_. A result that ends the account leaves this level only, and the calling level
// goes on with its next folder.
void MigratorThread::migrateFolder(boost::shared_ptr<UserInfo> account, KUuid parent,
                                   SimpleImapClient& source, SimpleImapClient& target,
                                   IFolderList* folders, boost::shared_ptr<Logger>& logger) {
    std::list<KUuid> children;
    if (!folders->getSubfolders(parent, children)) {
        LUMVO_LOG_DEBUGF(*logger, L"Can't get subfolders for folder with guid %s.",
                         guidText(parent));
        return;
    }
    for (auto it = children.begin(); it != children.end(); ++it) {
        const KUuid& child = *it;
        // Tested here as well as before each message, because an empty folder starts no copy and
        // so never reaches beforeMessage.
        if (isTerminated()) {
            LUMVO_LOG_REPORT(*logger, L"Migration stopped by user.");
            stoppedInCopy_ = true;
            return;
        }
        std::wstring name, imapName;
        if (!folders->getFolderName(child, name, imapName)) {
            LUMVO_LOG_REPORTF(*logger, L"Can't get name of the folder '%s'", guidText(child));
            account->incrementFoldersErrors(1);
            continue;
        }
        const std::wstring nameText = logText(name);
        const std::wstring imapText = logText(imapName);
        // The same test as in createFolderSubtree, so no copy is tried into a folder that walk
        // passed over.
        if (detail::isUnsuportedFolder(name)) {
            LUMVO_LOG_REPORTF(*logger, L"Skipping unsuported folder \"%s\"", nameText);
            continue;
        }
        bool selectable = false;
        if (!folders->getIsFolderSelectable(child, selectable)) {
            LUMVO_LOG_REPORTF(*logger, L"Can't get selectable flag of the folder '%s'",
                              guidText(child));
            continue;
        }
        const bool creationFailed =
            folders->getFolderStatus(child) == IFolderList::FolderCreationFailed;
        // Such a folder cannot hold messages to copy, but folders below it may, so the walk still
        // goes down.
        if (!selectable) {
            LUMVO_LOG_REPORTF(*logger, L"Skiping non-selectable folder '%s'", imapText);
            // Below a parent that could not be created nothing was created
            // either: there is nowhere to copy to.
            if (!creationFailed) {
                migrateFolder(account, child, source, target, folders, logger);
                statusChanged();
            }
            continue;
        }
        // No error is added here, as the failed creation was already counted. The branch below is
        // left out because it was never created.
        if (creationFailed) {
            LUMVO_LOG_REPORTF(*logger, L"Skipping folder \"%s\"", imapText);
            continue;
        }
        // The source is asked by the exact bytes it listed: decoding and
        // encoding again may name another folder.
        std::string sourceName;
        if (!folders->getFolderSourceName(child, sourceName)) {
            LUMVO_LOG_REPORTF(*logger, L"Can't get name of the folder '%s'", guidText(child));
            account->incrementFoldersErrors(1);
            continue;
        }
        // Declared before the MessageCopy below, which keeps a reference to it.
        const StepContext context{*account, *logger, source, target, nameText, imapText};
        // From here each stage runs only while outcome is Counted. The first failure is logged and
        // counted by recordResult, then falls through to the two tests after the copy.
        Outcome outcome = recordResult(Step::SelectFolder, source.select(sourceName), context);
        unsigned count = 0;
        if (outcome == Outcome::Counted) {
            LUMVO_LOG_DEBUGF(*logger, L"Source folder \"%s\" was selected.", imapText);
            statusChanged();
            outcome = recordResult(Step::FolderStatus, source.status(sourceName, count), context);
        }
        if (outcome == Outcome::Counted) {
            LUMVO_LOG_DEBUGF(*logger, L"Found %d messages in source folder \"%s\".", count,
                             imapText);
            // A status may claim more than the folder holds; its SELECT
            // said how many there are.
            unsigned exists = count;
            // The smaller number wins. With a status of 120 and a SELECT of 100, fewer is true and
            // 100 are copied; with a SELECT of 130, 120 are copied. If the client has no SELECT
            // count, the status stands.
            const bool fewer = source.getSelectedExists(exists) && exists < count;
            const unsigned copying = fewer ? exists : count;
            // Progress is given the number that will really be tried, not the larger one the
            // status may have claimed.
            account->setActualFolder(name, copying);
            statusChanged();
            MessageCopy copy(*this, context);
            // IMAP numbers messages from 1, so an empty folder has no valid range to ask for and
            // the call is left out.
            if (copying > 0) source.copyPipelined(name, target, 1, copying, copy);
            // Has to come before outcome is read, which would still be Counted after a stop and
            // send the walk on into the subfolders.
            if (copy.stopped()) return;
            outcome = copy.outcome();
            // The shortfall is only logged: the missing messages were never there to copy, so they
            // are not errors.
            if (outcome == Outcome::Counted && fewer) {
                LUMVO_LOG_REPORTF(*logger,
                                  L"No more messages in source folder \"%s\" after ID=%d, though "
                                  L"its status counted %d",
                                  imapText, exists, count);
            }
        }
        // Skipped can come only from the select or the status, since a message copy ends as
        // Counted or AccountEnds.
        if (outcome == Outcome::Skipped) continue;
        // Starting at std::next(it) keeps the failed folder out of the siblings still to be
        // counted; it is passed separately for the folders below it.
        if (outcome == Outcome::AccountEnds) {
            reportFoldersLeftBehind(account, *folders, child, children, std::next(it), imapText,
                                    logger);
            return;
        }
        // Reached only after this folder's own messages were gone through, which keeps the copy in
        // the same pre-order as the creation.
        migrateFolder(account, child, source, target, folders, logger);
        statusChanged();
    }
}

// Called once for the level at which the copy broke off. next must point into siblings and may be
// its end, when only the folders below failed remain to be counted.
void MigratorThread::reportFoldersLeftBehind(const boost::shared_ptr<UserInfo>& account,
                                             IFolderList& folders, const KUuid& failed,
                                             const std::list<KUuid>& siblings,
                                             std::list<KUuid>::const_iterator next,
                                             const std::wstring& imapText,
                                             boost::shared_ptr<Logger>& logger) {
    LUMVO_LOG_REPORTF(*logger, L"Folders after \"%s\" at this level were not copied", imapText);
    // So that the summary counts every folder the copy left behind.
    if (const unsigned left = countLeftBehind(folders, failed, siblings, next))
        account->incrementFoldersErrors(left);
}

}  // namespace lumvo::migration

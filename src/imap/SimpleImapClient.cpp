/*
 * Carries out IMAP operations on one connection: it builds a command object, executes it and turns
 * the completion, or an exception, into a result code. Nearly every operation passes its work to
 * run() as a lambda, and a completion other than OK goes through refused(), so that the server's
 * text ends up in lastErrorResponse_. One of the connect overloads has to succeed first, because
 * connected_ guards the rest. When a message is copied, its body is still streaming from this
 * connection while another client appends it, so this connection is not free for a new command
 * until that body has been read, discarded or abandoned.
 */
#include "imap/SimpleImapClient.h"

#include <locale>

#include "charset/TextConversions.h"
#include "core/StringFunctions.h"
#include "imap/AclCommands.h"
#include "imap/Command.h"
#include "imap/ImapParser.h"
#include "imap/LoginCommands.h"
#include "imap/MessageCommands.h"

using lumvo::mail::imap::equalsNoCase;
using lumvo::mail::imap::leadingNumber;
using lumvo::mailserver::common::KUuid;
using simpleimapclient::Command;
using simpleimapclient::ConnectionInternal;
using simpleimapclient::FetchMessage;
using simpleimapclient::FolderInfo;
using simpleimapclient::ImapException;

// The two enumerations are declared apart; this stops the build when one is renumbered without the
// other.
static_assert(static_cast<long>(simpleimapclient::IMAP_ERROR_CONNECTION) ==
                      SimpleImapClient::IMAP_CONNECTION_FAILED &&
                  static_cast<long>(simpleimapclient::IMAP_ERROR_MESSAGE_LOAD) ==
                      SimpleImapClient::IMAP_MESSAGE_LOAD_FAILED,
              "an exception's code is the result of the same meaning");

namespace {

std::string utf8(const std::wstring& text) {
    return lumvo::migration::unicodeToUtf8(text);
}

// A name that does not convert must not become another (empty) name on the
// server.
std::string mailbox(const std::wstring& name) {
    std::string converted = lumvo::migration::unicodeToUtf7M(name);
    // Only a non-empty name that came out empty is refused; a name that was empty to begin with
    // passes. The callers convert inside their run() bodies, so the throw becomes a result code
    // there.
    if (converted.empty() && !name.empty())
        throw ImapException("Folder name cannot be converted", simpleimapclient::IMAP_ERROR_NONE);
    return converted;
}

// FOLDER_TYPE_NONE, like any kind not listed, gives 0, so the folder is then created with no class
// bit set.
unsigned classBits(SimpleImapClient::FolderType kind) {
    switch (kind) {
        case SimpleImapClient::FOLDER_TYPE_CONTACTS:
            return simpleimapclient::FOLDER_CLASS_CONTACT;
        case SimpleImapClient::FOLDER_TYPE_CALENDAR:
            return simpleimapclient::FOLDER_CLASS_CALENDAR;
        case SimpleImapClient::FOLDER_TYPE_TASKS:
            return simpleimapclient::FOLDER_CLASS_TODO;
        case SimpleImapClient::FOLDER_TYPE_JOURNAL:
            return simpleimapclient::FOLDER_CLASS_JOURNAL;
        case SimpleImapClient::FOLDER_TYPE_MAIL:
            return simpleimapclient::FOLDER_CLASS_MAIL;
        case SimpleImapClient::FOLDER_TYPE_NOTES:
            return simpleimapclient::FOLDER_CLASS_NOTE;
        default:
            return 0;
    }
}

}  // namespace

// Runs body only while connected and hands its result back unchanged; `code` is the fallback for
// failures that arrive as exceptions. An exception does not clear connected_, so disconnect() is
// still needed before another connect. lastErrorResponse_ is not cleared on success and may
// therefore still describe an earlier failure.
template <class Body>
SimpleImapClient::ImapClientResult SimpleImapClient::run(ImapClientResult code, Body&& body) {
    if (!connected_) return IMAP_NOT_CONNECTED;
    try {
        return body();
    } catch (const ImapException& e) {
        lastErrorResponse_ = connection_.getLastErrorResponse();
        // The exception's own code can give a more telling result than `code`, which is how
        // callers tell a lost connection from a refused command.
        return simpleimapclient::handleImapException(e, code);
    } catch (const std::exception&) {
        // Nothing a server sends may end the process: whatever else broke
        // fails this operation only.
        lastErrorResponse_ = connection_.getLastErrorResponse();
        return code;
    }
}

// For a NO or BAD completion, which does not throw: run() copies the response only in its catch
// blocks, so without this call the server's reason would not reach the caller.
SimpleImapClient::ImapClientResult SimpleImapClient::refused(ImapClientResult code) {
    lastErrorResponse_ = connection_.getLastErrorResponse();
    return code;
}

// ---- sessions and logins

SimpleImapClient::ImapClientResult SimpleImapClient::connect(const std::wstring& host,
                                                             unsigned port,
                                                             const std::wstring& user,
                                                             const std::wstring& password,
                                                             bool cramMD5, bool tls) {
    // Set before init(), which chooses the form of login by it; resetAcl() depends on it later.
    masterMode_ = false;
    return init(host, port, user, password, cramMD5, tls);
}

SimpleImapClient::ImapClientResult SimpleImapClient::connect(const std::wstring& host,
                                                             unsigned port,
                                                             const std::wstring& masterPassword,
                                                             bool tls) {
    // The user stays empty because the master login hands over only a password.
    masterMode_ = true;
    return init(host, port, std::wstring(), masterPassword, false, tls);
}

SimpleImapClient::ImapClientResult SimpleImapClient::init(const std::wstring& host, unsigned port,
                                                          const std::wstring& user,
                                                          const std::wstring& password,
                                                          bool cramMD5, bool tls) {
    if (connected_) return IMAP_ALREADY_CONNECTED;
    if (masterMode_)
        connection_.initialize(utf8(host), port, utf8(password), replyTimeoutSeconds, tls);
    else
        connection_.initialize(utf8(host), port, utf8(user), utf8(password), cramMD5,
                               replyTimeoutSeconds, tls);
    try {
        connection_.init(true);
    } catch (const ImapException& e) {
        lastErrorResponse_ = connection_.getLastErrorResponse();
        return simpleimapclient::handleImapException(e, IMAP_AUTHENTICATION_FAILED);
    } catch (const std::exception&) {
        connection_.close();
        lastErrorResponse_ = connection_.getLastErrorResponse();
        return IMAP_AUTHENTICATION_FAILED;
    }
    // Reached only when the connection's init() did not throw. After a failed login the flag stays
    // false, so connect may simply be called again.
    connected_ = true;
    return IMAP_SUCCESS;
}

bool SimpleImapClient::testImapServer(const std::wstring& host, unsigned short port,
                                      unsigned timeoutSeconds, std::wstring& greeting) {
    // A connection of its own, so the probe disturbs neither this client's session nor its last
    // error response. The user and password are empty, and a time-out of 0 leaves the default
    // connect time-out as it is.
    ConnectionInternal probe;
    probe.initialize(utf8(host), port, "", "", false, timeoutSeconds, false);
    // A probe answers within its time-out, the connect included.
    if (timeoutSeconds > 0 && timeoutSeconds < probe.getConnectTimeout())
        probe.setConnectTimeout(timeoutSeconds);
    try {
        probe.init(false);
    } catch (const ImapException&) {
        // Refused, unreachable, or a greeting past the line limit: no server
        // reply may escape as an exception.
        return false;
    }
    // Written only on success; when the probe fails the caller's string keeps its old content.
    greeting = lumvo::migration::utf8ToUnicode(probe.getCurrentLine());
    return true;
}

// A second call does nothing. With sendLogout false the connection is closed without telling the
// server.
void SimpleImapClient::disconnect(bool sendLogout) {
    if (!connected_) return;
    if (sendLogout) {
        try {
            connection_.logout();
        } catch (const std::exception&) {
            // The "* BYE" that answers LOGOUT arrives as an exception; a
            // failed LOGOUT ends the login all the same.
        }
    }
    // Runs whatever became of LOGOUT, so the object can be connected again afterwards.
    connection_.close();
    connected_ = false;
}

SimpleImapClient::ImapClientResult SimpleImapClient::setUser(const std::wstring& user,
                                                             const std::wstring& domain) {
    return run(IMAP_SET_USER_FAILED, [&] {
        simpleimapclient::CommandXSetUser command(connection_, utf8(user) + "@" + utf8(domain));
        if (command.execute() != Command::OK) return refused(IMAP_SET_USER_FAILED);
        return IMAP_SUCCESS;
    });
}

SimpleImapClient::ImapClientResult SimpleImapClient::createUser(const std::wstring& name,
                                                                const std::wstring& domain,
                                                                const std::wstring& password,
                                                                const std::wstring& fullName) {
    return run(IMAP_CREATE_USER_FAILED, [&] {
        simpleimapclient::CommandXCreateUser command(connection_, utf8(name), utf8(domain),
                                                     utf8(password), utf8(fullName), {});
        if (command.execute(nullptr) != Command::OK) return refused(IMAP_CREATE_USER_FAILED);
        return IMAP_SUCCESS;
    });
}

std::wstring SimpleImapClient::getLastErrorResponse() const {
    return lumvo::migration::utf8ToUnicode(lastErrorResponse_);
}

// Only raises a flag, under the mutex because the copying thread reads it too. A read or write in
// progress is not interrupted; copyFolder() looks at the flag after each message it has stored.
void SimpleImapClient::abort() {
    lumvo::tiny::KMutexGuard guard(&mutex_);
    aborted_ = true;
}

bool SimpleImapClient::wasAborted() {
    lumvo::tiny::KMutexGuard guard(&mutex_);
    return aborted_;
}

// ---- folders

SimpleImapClient::ImapClientResult SimpleImapClient::list(std::vector<FolderInfo>& folders,
                                                          bool withGuid, char& delimiter) {
    return run(IMAP_LIST_FAILED, [&] {
        // An empty reference with the pattern "*" asks for the folders of all levels. The caller's
        // list and delimiter are filled only after an OK.
        simpleimapclient::CommandList command(connection_, "", "*", withGuid);
        if (command.execute(nullptr) != Command::OK) return refused(IMAP_LIST_FAILED);
        command.getList(folders, delimiter, true);
        return IMAP_SUCCESS;
    });
}

SimpleImapClient::ImapClientResult SimpleImapClient::list(std::vector<std::wstring>& names,
                                                          bool withGuid, char& delimiter) {
    // Cleared before the command, so a failed call leaves an empty list and not the names of an
    // earlier one.
    names.clear();
    std::vector<FolderInfo> folders;
    const ImapClientResult result = list(folders, withGuid, delimiter);
    if (result != IMAP_SUCCESS) return result;
    // Folders that cannot be selected are left out, and names are decoded for display. The
    // FolderInfo overload keeps both: its names are still in the server's encoding and fit the
    // std::string overloads of select() and status().
    for (const FolderInfo& folder : folders)
        if (folder.selectable) names.push_back(lumvo::migration::utf7MToUnicode(folder.name));
    return result;
}

SimpleImapClient::ImapClientResult SimpleImapClient::select(const std::wstring& folder) {
    return run(IMAP_SELECT_FAILED, [&] { return selectMailbox(mailbox(folder)); });
}

// Takes a name already in the server's encoding and sends it as it is; putting it through
// mailbox() again would encode it twice.
SimpleImapClient::ImapClientResult SimpleImapClient::select(const std::string& name) {
    return run(IMAP_SELECT_FAILED, [&] { return selectMailbox(name); });
}

SimpleImapClient::ImapClientResult SimpleImapClient::selectMailbox(const std::string& name) {
    // The folder is already open, so no command goes out. The count for getSelectedExists() then
    // stays the one from the SELECT that opened it, and messages that arrived since are not in it.
    if (connection_.getState() == ConnectionInternal::STATE_SELECTED &&
        connection_.getSelectedFolder() == name)
        return IMAP_SUCCESS;
    simpleimapclient::CommandSelect command(connection_, name);
    // Forgotten before the command runs, so that neither a refusal nor an exception leaves the
    // previous folder's count looking like this one's.
    selectedExistsKnown_ = false;
    if (command.execute(nullptr) != Command::OK) {
        // A failed SELECT leaves the server with no folder selected.
        connection_.setState(ConnectionInternal::STATE_AUTHENTICATED);
        return refused(IMAP_SELECT_FAILED);
    }
    std::vector<lumvo::mail::imap::ResponseResult> exists;
    // When several EXISTS replies came, the last one counts: 10 followed by 12 gives 12. An OK
    // without any still selects the folder but leaves the count unknown.
    if (command.filterResponses(exists, lumvo::mail::imap::RESPONSE_EXISTS) > 0) {
        selectedExistsKnown_ = true;
        selectedExists_ = static_cast<unsigned>(exists.back().getNumber());
    }
    // The name is recorded only after the OK, since the shortcut above relies on it to skip a
    // SELECT.
    connection_.setState(ConnectionInternal::STATE_SELECTED, name);
    return IMAP_SUCCESS;
}

// False means the count is not known, which differs from an empty folder; `count` is then left
// untouched.
bool SimpleImapClient::getSelectedExists(unsigned& count) const {
    if (!selectedExistsKnown_) return false;
    count = selectedExists_;
    return true;
}

SimpleImapClient::ImapClientResult SimpleImapClient::status(const std::wstring& folder,
                                                            unsigned& count) {
    // Fills the GUID parameter of the shared overload; it is not written to, because withGuid is
    // false.
    KUuid scratch;
    return status(folder, count, scratch, false);
}

SimpleImapClient::ImapClientResult SimpleImapClient::status(const std::wstring& folder,
                                                            unsigned& count, KUuid& guid) {
    return status(folder, count, guid, true);
}

SimpleImapClient::ImapClientResult SimpleImapClient::status(const std::wstring& folder,
                                                            unsigned& count, KUuid& guid,
                                                            bool withGuid) {
    return run(IMAP_STATUS_FAILED,
               [&] { return statusMailbox(mailbox(folder), count, guid, withGuid); });
}

SimpleImapClient::ImapClientResult SimpleImapClient::status(const std::string& name,
                                                            unsigned& count) {
    KUuid scratch;
    return run(IMAP_STATUS_FAILED, [&] { return statusMailbox(name, count, scratch, false); });
}

SimpleImapClient::ImapClientResult SimpleImapClient::status(const std::string& name,
                                                            unsigned& count, KUuid& guid) {
    return run(IMAP_STATUS_FAILED, [&] { return statusMailbox(name, count, guid, true); });
}

// Shared by all the status overloads; `name` is already in the server's encoding. It must run
// inside run(), since a failure of the connection comes out of execute() as an exception.
SimpleImapClient::ImapClientResult SimpleImapClient::statusMailbox(const std::string& name,
                                                                   unsigned& count, KUuid& guid,
                                                                   bool withGuid) {
    simpleimapclient::CommandStatus command(connection_, name, withGuid);
    if (command.execute(nullptr) != Command::OK) return refused(IMAP_STATUS_FAILED);
    if (!command.hasStatus()) {
        // An OK without the values is no count of 0: the caller would
        // copy nothing, or take a missing folder for an existing one.
        lastErrorResponse_ = command.getTaggedResponse();
        return IMAP_STATUS_FAILED;
    }
    // The outputs are written only from here on, so every failure leaves the caller's values as
    // they were.
    count = command.getMessagesCount();
    if (withGuid) guid = command.getFolderGuid();
    return IMAP_SUCCESS;
}

SimpleImapClient::ImapClientResult SimpleImapClient::createFolder(const std::wstring& folder,
                                                                  KUuid& guid, FolderType kind) {
    return run(IMAP_CREATE_FOLDER_FAILED, [&] {
        simpleimapclient::CommandCreate command(connection_, mailbox(folder), classBits(kind), "",
                                                true);
        if (command.execute(nullptr) != Command::OK) return refused(IMAP_CREATE_FOLDER_FAILED);
        // The target answers the new folder's GUID as the fifth node.
        const std::string tagged = command.getTaggedResponse();
        lumvo::mail::imap::Parser parser(tagged);
        std::string node, last;
        // Counting starts at the tag (i = 0) and the status (i = 1), so i = 4 reads the fifth node
        // and the loop ends before a sixth. A shorter line leaves its last node in `last`, which
        // the null check below has to catch.
        for (int i = 0; i < 5 && parser.getNode(node); ++i) last = node;
        guid = KUuid::fromString(last);
        // An OK without a readable GUID counts as a failure, although the server has by then
        // accepted the CREATE. A caller that tries again may find the folder already there.
        return guid.isNull() ? IMAP_CREATE_FOLDER_FAILED : IMAP_SUCCESS;
    });
}

SimpleImapClient::ImapClientResult SimpleImapClient::createFolder(
    const std::wstring& folder, KUuid& guid, const std::wstring& containerClass) {
    return createFolder(folder, guid, convertFolderType(containerClass));
}

// The class is compared as a whole and without regard to case: "IPF.Note" gives FOLDER_TYPE_MAIL,
// but a longer class such as "IPF.Note.Custom" gives FOLDER_TYPE_NONE, as does an empty one.
// createFolder() still creates the folder in that case, only without a class.
SimpleImapClient::FolderType SimpleImapClient::convertFolderType(
    const std::wstring& containerClass) {
    static const struct {
        const char* text;
        FolderType kind;
    } kClasses[] = {
        {"ipf.note", FOLDER_TYPE_MAIL},
        {"ipf.contact", FOLDER_TYPE_CONTACTS},
        {"ipf.appointment", FOLDER_TYPE_CALENDAR},
        {"ipf.task", FOLDER_TYPE_TASKS},
        {"ipf.journal", FOLDER_TYPE_JOURNAL},
        {"ipf.stickynote", FOLDER_TYPE_NOTES},
    };
    const std::string text = utf8(containerClass);
    for (const auto& c : kClasses)
        if (equalsNoCase(text, c.text)) return c.kind;
    return FOLDER_TYPE_NONE;
}

SimpleImapClient::ImapClientResult SimpleImapClient::deleteFolder(const std::wstring& folder,
                                                                  bool recursive) {
    if (!connected_) return IMAP_NOT_CONNECTED;
    // The folder is opened first, so one that is missing or cannot be opened is reported with the
    // result of select() and no DELETE is sent for it.
    const ImapClientResult selected = select(folder);
    if (selected != IMAP_SUCCESS) return selected;
    return run(IMAP_DELETE_FOLDER_FAILED, [&] {
        simpleimapclient::CommandDelete command(connection_, mailbox(folder), recursive);
        // Forgotten before the command goes out: once deleted the folder is no
        // longer open, a later select of that name must go out again, and a
        // reconnect after a DELETE cut short must not try to reopen it.
        connection_.setState(ConnectionInternal::STATE_AUTHENTICATED);
        // After a refusal the folder still exists but is recorded as not open, so the next
        // select() of it sends a real SELECT.
        if (command.execute(nullptr) != Command::OK) return refused(IMAP_DELETE_FOLDER_FAILED);
        return IMAP_SUCCESS;
    });
}

// ---- messages

SimpleImapClient::ImapClientResult SimpleImapClient::append(const std::wstring& folder,
                                                            simpleimapclient::IMessage* message,
                                                            bool extended, unsigned* uid) {
    return run(IMAP_APPEND_FAILED, [&] {
        if (message == nullptr) return IMAP_APPEND_FAILED;
        // Size, date and flags must be known before the command is built, because its line
        // announces the literal's length ahead of the first byte.
        const unsigned size = message->getSize();
        const KUuid guid = message->guid;
        const std::string date = message->getDate();
        const std::string flags = message->getFlags();
        simpleimapclient::CommandAppend command(connection_, mailbox(folder), flags, date, guid,
                                                size, extended);
        // For a FetchMessage this call reads the body from the source connection while it writes
        // to this one. A failure on the source's side therefore also surfaces here, as a failed
        // APPEND; copyMessage() sorts the two apart.
        if (command.execute(message) != Command::OK) return refused(IMAP_APPEND_FAILED);
        // Left untouched on failure, and 0 when the server stored the message without naming a
        // UID, so 0 must not be used as one.
        if (uid != nullptr) *uid = command.getUid();
        return IMAP_SUCCESS;
    });
}

SimpleImapClient::ImapClientResult SimpleImapClient::fetchDateAndFlags(unsigned number,
                                                                       FetchMessage& message) {
    return run(IMAP_FETCH_FAILED, [&] {
        simpleimapclient::CommandFetch command(connection_, number, message);
        if (command.execute(nullptr) != Command::OK) return refused(IMAP_FETCH_FAILED);
        // An OK alone proves nothing: the message may be gone, or its reply may have been
        // unreadable. The unreadable reply, when there was one, explains more than the tagged line
        // and is kept in its place.
        if (command.getDateAndFlags(message) == 0) {
            lastErrorResponse_ = command.getUnreadableReply().empty()
                                     ? command.getTaggedResponse()
                                     : command.getUnreadableReply();
            return IMAP_FETCH_FAILED;
        }
        return IMAP_SUCCESS;
    });
}

// Uses two commands: the first fills in date and flags, the second stops at the start of the body.
// On success the body is still unread on the connection, so the caller must read or discard it
// before sending anything else. `number` counts within the folder selected at the time.
SimpleImapClient::ImapClientResult SimpleImapClient::fetch(unsigned number, FetchMessage& message) {
    const ImapClientResult described = fetchDateAndFlags(number, message);
    if (described != IMAP_SUCCESS) return described;
    return run(IMAP_FETCH_FAILED, [&] {
        simpleimapclient::CommandFetchBody body(connection_, number, message);
        if (body.execute() != Command::OK) return refused(IMAP_FETCH_FAILED);
        return IMAP_SUCCESS;
    });
}

// Copies one message of the folder selected here. The text of a failed APPEND is kept in the
// target's last error response, that of a failed FETCH in this client's.
SimpleImapClient::ImapClientResult SimpleImapClient::copyMessage(const std::wstring& targetFolder,
                                                                 SimpleImapClient& target,
                                                                 unsigned number) {
    if (!connected_) return IMAP_NOT_CONNECTED;
    FetchMessage message;
    // A lost connection ends the account (IMAP_CONNECTION_FAILED); only a
    // message the source will not give is one to skip (IMAP_FETCH_FAILED).
    ImapClientResult result = fetch(number, message);
    // Nothing has been sent to the target yet, so there is nothing to undo on its side.
    if (result != IMAP_SUCCESS) return result;
    result = target.append(targetFolder, &message, false, nullptr);
    // Asked before `result` is looked at, because append() reports this case as its own failure.
    // Returning that would blame the target for a message the source refused.
    if (message.refusedBySource()) {
        // The source failed the FETCH after the body: the APPEND was
        // abandoned before its end, so nothing was stored.
        lastErrorResponse_ = message.sourceRefusal();
        return IMAP_FETCH_FAILED;
    }
    // A failed APPEND may have left part of the body unread. Without this the next command on the
    // source would take message text for server replies.
    if (result != IMAP_SUCCESS) message.discardRest();
    return result;
}

// fetchText is a complete command line, with its tag and line end. The copy ends at the first
// failure, so `failed` is at most 1, and the two counts need not add up to the number of messages
// asked for.
SimpleImapClient::ImapClientResult SimpleImapClient::copyFolder(const std::wstring& targetFolder,
                                                                SimpleImapClient& target,
                                                                const std::string& fetchText,
                                                                unsigned& copied,
                                                                unsigned& failed) {
    copied = 0;
    failed = 0;
    return run(IMAP_STATUS_FAILED, [&] {
        FetchMessage message;
        // The message reads its body from this connection, in the middle of the reply stream that
        // the loop below is working through.
        message.setSource(&connection_);
        connection_.send(fetchText);
        // Everything before the first blank: "a FETCH 1:* ..." gives "a", by which the final
        // completion is recognised.
        const std::string tag = fetchText.substr(0, fetchText.find(' '));
        std::string line;
        for (;;) {
            connection_.recvReplyLine(line);
            if (line[0] == '*') {
                bool isFetch = false;
                // On true the line has been read up to its body, which is still pending. A
                // successful append() consumes that body and the rest of the reply, so the next
                // recvReplyLine() starts at a new reply.
                if (loadFetchResponse(line, message, isFetch)) {
                    const ImapClientResult appended =
                        target.append(targetFolder, &message, false, nullptr);
                    if (appended == IMAP_SUCCESS)
                        ++copied;
                    else
                        ++failed;
                    // When an abort is noticed after a stored message, the result is IMAP_SUCCESS;
                    // `copied` and wasAborted() tell the caller that the range was not finished.
                    if (appended != IMAP_SUCCESS || wasAborted()) {
                        // The rest of the pipelined replies, bodies included,
                        // must not reach the next command on this connection.
                        connection_.abandon();
                        return appended;
                    }
                    continue;
                }
                unsigned literal = 0;
                // Tells a harmless FETCH reply from a message that could not be taken. "* 5 FETCH
                // (FLAGS (\Seen))" is complete on its line and has no "BODY[", so it is passed
                // over. A reply that names "BODY[" or announces a literal carries message data;
                // skipping it would lose a message silently, so the copy ends with a failure.
                const bool flagUpdate = isFetch && Command::isWholeResponse(line, literal) &&
                                        lumvo::utils::iFind(line, std::string("BODY["),
                                                            std::locale::classic()) == line.end();
                if (isFetch && !flagUpdate) {
                    ++failed;
                    connection_.abandon();
                    return IMAP_FETCH_FAILED;
                }
                // EXISTS, EXPUNGE, a flag change made by another session.
                simpleimapclient::skipReplyRest(connection_, line);
                continue;
            }
            // The blank is part of the comparison, so the tag "a" does not match a line that
            // begins with "a1 ". The copy succeeds on an OK even when no message came.
            if (line.compare(0, tag.size() + 1, tag + " ") == 0) return parseTaggedResponse(line);
            // A continuation or the completion of an earlier command.
            simpleimapclient::skipReplyRest(connection_, line);
        }
    });
}

SimpleImapClient::ImapClientResult SimpleImapClient::copyFolder(const std::wstring& targetFolder,
                                                                SimpleImapClient& target,
                                                                unsigned first, unsigned last,
                                                                unsigned& copied,
                                                                unsigned& failed) {
    // A `last` of 0 means up to the end of the folder: 5 and 0 give "a FETCH 5:*", 5 and 9 give "a
    // FETCH 5:9".
    const std::string text = "a FETCH " + std::to_string(first) + ":" +
                             (last == 0 ? std::string("*") : std::to_string(last)) +
                             " (INTERNALDATE FLAGS BODY.PEEK[])\r\n";
    return copyFolder(targetFolder, target, text, copied, failed);
}

// Takes the last word of the completion as a version and asks for 6.3 or later. It works outside
// run(), so a failed check leaves lastErrorResponse_ alone.
bool SimpleImapClient::isXAppendSupported() {
    if (!connected_) return false;
    try {
        Command command(connection_, "X-CHECKVERSION");
        // Only BAD, an unknown command, settles the matter here; the text of any other completion
        // is still searched for a version.
        if (command.execute(nullptr) == Command::BAD) return false;
        const std::string tagged = command.getTaggedResponse();
        const std::string::size_type blank = tagged.rfind(' ');
        if (blank == std::string::npos) return false;
        // The search starts after the last blank, so dots earlier in the text do not count. Two
        // dots are required: "6.3.0" is read as a version, "6.3" is not.
        const std::string::size_type dot = tagged.find('.', blank + 1);
        if (dot == std::string::npos || tagged.find('.', dot + 1) == std::string::npos)
            return false;
        const unsigned major = leadingNumber(tagged, blank + 1);
        const unsigned minor = leadingNumber(tagged, dot + 1);
        // Compares numbers, not text: 6.10.0 passes because 10 is at least 3, 6.2.9 fails, and
        // 7.0.0 passes on its major number alone.
        return major > 6 || (major == 6 && minor >= 3);
    } catch (...) {
        // Whatever goes wrong counts as not supported, so the caller needs no error handling of
        // its own.
        return false;
    }
}

// The status is the second node, after the tag, and its case does not matter. A line that cannot
// be parsed falls through to the failure result, like NO and BAD.
SimpleImapClient::ImapClientResult SimpleImapClient::parseTaggedResponse(const std::string& line) {
    try {
        lumvo::mail::imap::Parser parser(line);
        std::string tag, status;
        if (parser.getNode(tag) && parser.getNode(status) && equalsNoCase(status, "OK"))
            return IMAP_SUCCESS;
    } catch (const ImapException&) {
    }
    return IMAP_FETCH_FAILED;
}

// Has three outcomes: true means the message is loaded and its body is pending; false with isFetch
// set means a FETCH reply that gave no message; false without it means some other reply.
// copyFolder() needs the last two apart to decide between failing and skipping.
bool SimpleImapClient::loadFetchResponse(const std::string& line, FetchMessage& message,
                                         bool& isFetch) {
    isFetch = false;
    // One FetchMessage serves the whole range, so what the previous message left in it is cleared
    // first.
    message.reset();
    try {
        std::string number, items;
        if (!simpleimapclient::splitFetchLine(line, number, items)) return false;
        // Set before the items are read, so that an exception from them still leaves the line
        // marked as a FETCH reply.
        isFetch = true;
        return loadFetchResponseInsideInfo(items, message);
    } catch (const ImapException&) {
        return false;
    }
}

bool SimpleImapClient::loadFetchResponseInsideInfo(const std::string& items,
                                                   FetchMessage& message) {
    return simpleimapclient::readBodyItems(items, message, false);
}

// ---- access rights and annotations

SimpleImapClient::ImapClientResult SimpleImapClient::setAcl(const std::wstring& folder,
                                                            const std::wstring& acl) {
    return run(IMAP_ACL_FAILED, [&] {
        simpleimapclient::CommandSetAcl command(connection_, mailbox(folder), utf8(acl));
        if (command.execute(nullptr) != Command::OK) return refused(IMAP_ACL_FAILED);
        return IMAP_SUCCESS;
    });
}

SimpleImapClient::ImapClientResult SimpleImapClient::deleteAcl(const std::wstring& folder,
                                                               const std::wstring& identifier) {
    return run(IMAP_ACL_FAILED, [&] {
        simpleimapclient::CommandDeleteAcl command(connection_, mailbox(folder), utf8(identifier));
        if (command.execute(nullptr) != Command::OK) return refused(IMAP_ACL_FAILED);
        return IMAP_SUCCESS;
    });
}

SimpleImapClient::ImapClientResult SimpleImapClient::resetAcl(const std::wstring& folder) {
    // Needs the master login; a session opened with a user's own login also gets
    // IMAP_NOT_CONNECTED, without any command being sent.
    if (!connected_ || !masterMode_) return IMAP_NOT_CONNECTED;
    return run(IMAP_ACL_FAILED, [&] {
        const std::string name = mailbox(folder);
        simpleimapclient::CommandGetAcl getAcl(connection_, name);
        if (getAcl.execute(nullptr) != Command::OK) return refused(IMAP_ACL_FAILED);
        std::vector<lumvo::mail::ACLInfo> entries;
        // The entries are copied out before the first deletion, so the loop works on the list as
        // it was when asked for.
        getAcl.getAclInfo(entries);
        for (const lumvo::mail::ACLInfo& entry : entries) {
            // Entries holding the right 'O' are kept; all others are deleted one by one.
            if (entry.acl.testRight('O')) continue;
            simpleimapclient::CommandDeleteAcl deleteAcl(connection_, name, entry.identifier,
                                                         entry.acl.getStr());
            // The first refusal ends the loop. Entries deleted before it stay deleted, so a failed
            // call can leave the list partly reset; calling again works from the list as it then
            // is.
            if (deleteAcl.execute(nullptr) != Command::OK) return refused(IMAP_ACL_FAILED);
        }
        return IMAP_SUCCESS;
    });
}

SimpleImapClient::ImapClientResult SimpleImapClient::storeAnnotations(
    unsigned uid, const simpleimapclient::AnnotationList& annotations) {
    return run(IMAP_STORE_ANNOTATIONS_FAILED, [&] {
        // No folder is named or selected here: the UID applies to whatever folder is open on the
        // connection, so the caller has to select the right one first.
        simpleimapclient::CommandStore command(connection_, uid, annotations, false);
        if (command.execute(nullptr) != Command::OK) return refused(IMAP_STORE_ANNOTATIONS_FAILED);
        return IMAP_SUCCESS;
    });
}

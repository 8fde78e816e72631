// The IMAP facade through which the migration engine talks to the source and
// the target server: one object is one connection, driven by one thread.
//
// Every operation takes wide texts (mailbox names travel in modified UTF-7,
// every other text in UTF-8) and returns an ImapClientResult; no exception
// reaches the caller. An operation called while not connected returns
// IMAP_NOT_CONNECTED and sends nothing. A refusal (tagged NO or BAD, or a
// reply that lacks what the operation needs) returns the operation's own
// result; a caught exception is mapped by handleImapException:
// IMAP_CONNECTION_FAILED for a connection that failed, timed out or was
// closed by the server, IMAP_AUTHENTICATION_FAILED for a refused login,
// IMAP_MESSAGE_LOAD_FAILED for message data that failed to arrive, the
// operation's own result for anything else. After every failure the client
// keeps the connection's last error response (the server's failing line,
// "CONNECTION FAILED", "CONNECTION TIMEOUT", ...), read with
// getLastErrorResponse; a success leaves it as it was. Failures never end
// the login: only disconnect does (the connection reconnects by itself,
// restoring its login, account and selected folder, when it was lost between
// commands).
//
// Sessions: connect (user form: LOGIN, or AUTHENTICATE CRAM-MD5; master form:
// X-MASTERAUTH) with a reply time-out of 180 seconds, IMAP_ALREADY_CONNECTED
// when already connected; setUser switches a master session to an account
// (X-SETUSER); testImapServer only reads a greeting on a connection of its
// own, within its time-out (the connect included); disconnect(true) sends
// LOGOUT (its "* BYE" is the normal answer). Every connect gives up after
// ConnectionInternal's connect time-out (30 s).
//
// Folders: list (all folders; the names form keeps the selectable ones,
// widened), select (nothing sent when that folder is already selected),
// status (MESSAGES, and the target's GUID; IMAP_STATUS_FAILED when no STATUS
// reply comes), createFolder (X-CREATE with the class of the kind; the GUID
// the target chose, IMAP_CREATE_FOLDER_FAILED when its reply carries none),
// deleteFolder (selects first; the folder is no longer selected afterwards).
// select and status also take the mailbox as its bytes (a std::string),
// exactly as list gave it in FolderInfo::name, and send those bytes: decoding
// a name and encoding it again is not always the same name (raw 8-bit names
// of older servers, base64 runs of printable ASCII such as "&AGE-"), and
// another name may select another folder.
//
// Messages, called on the source client with the folder selected:
// copyMessage fetches a message's date and flags, starts the FETCH of its
// body and has the target client APPEND it, the body moving from the source
// connection to the target connection in parts of at most 10,240 bytes. It
// returns IMAP_SUCCESS, IMAP_NOT_CONNECTED (source), IMAP_CONNECTION_FAILED
// (the source connection was lost), IMAP_FETCH_FAILED (the source would not
// give the message: skip it), or the target's append result
// (IMAP_NOT_CONNECTED, IMAP_APPEND_FAILED: refused, skip it,
// IMAP_CONNECTION_FAILED, IMAP_MESSAGE_LOAD_FAILED). After any failure the
// source connection is left at a reply boundary (the rest of an unread body
// is drained or the connection closed), and the target never receives a
// command inside an unfinished literal. copyFolder copies a range with one
// pipelined FETCH and stops after the current message once abort() was
// called (from any thread); copied counts every message stored.
//
// Rights and annotations (target): setAcl / deleteAcl pass the ACL text
// unchanged; resetAcl (master sessions only, else IMAP_NOT_CONNECTED)
// removes every entry without the right O; storeAnnotations sends UID STORE
// of the annotations to the message with that UID in the selected folder.
#pragma once

#include <string>
#include <vector>

#include "core/KMutex.h"
#include "core/KUuid.h"
#include "imap/Annotations.h"
#include "imap/ConnectionInternal.h"
#include "imap/FetchMessage.h"
#include "imap/FolderCommands.h"
#include "imap/IMessage.h"
#include "imap/ImapException.h"

class SimpleImapClient {
public:
    enum ImapClientResult {
        IMAP_SUCCESS = 0,
        IMAP_NOT_CONNECTED = 1,
        IMAP_ALREADY_CONNECTED = 2,
        IMAP_CONNECTION_FAILED = 3,  // failed, lost, timed out or closed by the server
        IMAP_AUTHENTICATION_FAILED = 4,
        IMAP_CREATE_USER_FAILED = 5,
        IMAP_SET_USER_FAILED = 6,
        IMAP_CREATE_FOLDER_FAILED = 7,
        IMAP_DELETE_FOLDER_FAILED = 8,
        IMAP_APPEND_FAILED = 9,
        IMAP_MESSAGE_LOAD_FAILED = 10,  // reading the message to append failed
        IMAP_SELECT_FAILED = 11,
        IMAP_LIST_FAILED = 12,
        IMAP_STATUS_FAILED = 13,
        IMAP_FETCH_FAILED = 14,
        IMAP_STORE_ANNOTATIONS_FAILED = 15,
        IMAP_ACL_FAILED = 16,
    };

    // The kind of folder to create; a value outside 0..6 counts as none.
    enum FolderType : int {
        FOLDER_TYPE_NONE = 0,
        FOLDER_TYPE_CONTACTS = 1,
        FOLDER_TYPE_CALENDAR = 2,
        FOLDER_TYPE_TASKS = 3,
        FOLDER_TYPE_JOURNAL = 4,
        FOLDER_TYPE_MAIL = 5,
        FOLDER_TYPE_NOTES = 6,
    };

    // The reply time-out of every wait for data.
    static constexpr unsigned replyTimeoutSeconds = 180;

    SimpleImapClient() = default;
    SimpleImapClient(const SimpleImapClient&) = delete;
    SimpleImapClient& operator=(const SimpleImapClient&) = delete;

    // Sessions and logins.
    ImapClientResult connect(const std::wstring& host, unsigned port, const std::wstring& user,
                             const std::wstring& password, bool cramMD5, bool tls);
    ImapClientResult connect(const std::wstring& host, unsigned port,
                             const std::wstring& masterPassword, bool tls);
    static bool testImapServer(const std::wstring& host, unsigned short port,
                               unsigned timeoutSeconds, std::wstring& greeting);
    void disconnect(bool sendLogout);
    ImapClientResult setUser(const std::wstring& user, const std::wstring& domain);
    ImapClientResult createUser(const std::wstring& name, const std::wstring& domain,
                                const std::wstring& password, const std::wstring& fullName);
    std::wstring getLastErrorResponse() const;
    void setLastErrorResponse(const std::string& text) { lastErrorResponse_ = text; }
    void abort();
    bool wasAborted();

    // Folders.
    ImapClientResult list(std::vector<simpleimapclient::FolderInfo>& folders, bool withGuid,
                          char& delimiter);
    ImapClientResult list(std::vector<std::wstring>& names, bool withGuid, char& delimiter);
    ImapClientResult select(const std::wstring& folder);
    ImapClientResult select(const std::string& mailbox);
    ImapClientResult status(const std::wstring& folder, unsigned& count);
    ImapClientResult status(const std::wstring& folder, unsigned& count,
                            lumvo::mailserver::common::KUuid& guid);
    ImapClientResult status(const std::wstring& folder, unsigned& count,
                            lumvo::mailserver::common::KUuid& guid, bool withGuid);
    ImapClientResult status(const std::string& mailbox, unsigned& count);
    ImapClientResult status(const std::string& mailbox, unsigned& count,
                            lumvo::mailserver::common::KUuid& guid);
    ImapClientResult createFolder(const std::wstring& folder,
                                  lumvo::mailserver::common::KUuid& guid, FolderType kind);
    ImapClientResult createFolder(const std::wstring& folder,
                                  lumvo::mailserver::common::KUuid& guid,
                                  const std::wstring& containerClass);
    static FolderType convertFolderType(const std::wstring& containerClass);
    ImapClientResult deleteFolder(const std::wstring& folder, bool recursive);

    // Messages.
    ImapClientResult append(const std::wstring& folder, simpleimapclient::IMessage* message,
                            bool extended, unsigned* uid);
    ImapClientResult fetchDateAndFlags(unsigned number, simpleimapclient::FetchMessage& message);
    // Leaves the body pending on this client's connection (FetchMessage.h).
    ImapClientResult fetch(unsigned number, simpleimapclient::FetchMessage& message);
    ImapClientResult copyMessage(const std::wstring& targetFolder, SimpleImapClient& target,
                                 unsigned number);
    // fetchText: a whole FETCH command line with its CRLF, whose items are
    // INTERNALDATE, FLAGS and BODY.PEEK[].
    ImapClientResult copyFolder(const std::wstring& targetFolder, SimpleImapClient& target,
                                const std::string& fetchText, unsigned& copied, unsigned& failed);
    // last 0: to the end of the folder.
    ImapClientResult copyFolder(const std::wstring& targetFolder, SimpleImapClient& target,
                                unsigned first, unsigned last, unsigned& copied, unsigned& failed);
    bool isXAppendSupported();
    static ImapClientResult parseTaggedResponse(const std::string& line);
    static bool loadFetchResponse(const std::string& line, simpleimapclient::FetchMessage& message,
                                  bool& isFetch);
    static bool loadFetchResponseInsideInfo(const std::string& items,
                                            simpleimapclient::FetchMessage& message);

    // Access rights and annotations.
    ImapClientResult setAcl(const std::wstring& folder, const std::wstring& acl);
    ImapClientResult deleteAcl(const std::wstring& folder, const std::wstring& identifier);
    ImapClientResult resetAcl(const std::wstring& folder);
    ImapClientResult storeAnnotations(unsigned uid,
                                      const simpleimapclient::AnnotationList& annotations);

private:
    ImapClientResult init(const std::wstring& host, unsigned port, const std::wstring& user,
                          const std::wstring& password, bool cramMD5, bool tls);
    // Runs body() when connected, mapping what it throws; see above.
    template <class Body>
    ImapClientResult run(ImapClientResult code, Body&& body);
    ImapClientResult refused(ImapClientResult code);
    // The select and status of a mailbox name in modified UTF-7.
    ImapClientResult selectMailbox(const std::string& name);
    ImapClientResult statusMailbox(const std::string& name, unsigned& count,
                                   lumvo::mailserver::common::KUuid& guid, bool withGuid);
    ImapClientResult appendFetched(const std::wstring& folder,
                                   simpleimapclient::FetchMessage& message);

    bool connected_ = false;
    simpleimapclient::ConnectionInternal connection_;
    bool masterMode_ = false;
    lumvo::tiny::KMutex mutex_;  // guards aborted_ only
    bool aborted_ = false;
    std::string lastErrorResponse_;  // UTF-8
};

namespace simpleimapclient {

// Tests the dynamic type only; the exception's stored code is not consulted.
SimpleImapClient::ImapClientResult handleImapException(const ImapException& e,
                                                       SimpleImapClient::ImapClientResult dflt);

}  // namespace simpleimapclient

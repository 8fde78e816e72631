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
// copyPipelined copies a range with many messages on the wire at once; its
// contract is beside its declaration.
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

    // How far a pipelined copy runs ahead of the results it has.
    //
    // Source: FETCH ranges of pipelineFetchRange messages, at most
    // pipelineFetchRanges of them unanswered. A NO or BAD answers a whole
    // range (Dovecot refuses one that reaches past the folder's end, as after
    // an expunge by another client) and its messages are then fetched one by
    // one, so a range stays small enough for that to take a moment; four of
    // them keep at least 750 messages asked for beyond the one being copied,
    // which covers a round trip of 50 ms at 15,000 messages a second, more
    // than one worker reaches. TCP's flow control keeps what the source
    // really sends ahead within the sockets' buffers, so asking further costs
    // nothing but what a stop leaves unread (the connection is then closed).
    //
    // Target: at most pipelineAppends APPENDs and pipelineAppendBytes of
    // their data without a completion. The completions of a full window (some
    // 60 bytes each) must fit the sockets' buffers while this side is still
    // writing, or the target, blocked on completions nobody reads, would stop
    // reading APPENDs and both sides would wait for ever; 64 take 4 KiB, under
    // the smallest buffers, and still cover a round trip of milliseconds to
    // the target. The bytes bound what a stop waits for and what a lost
    // connection leaves unconfirmed; 4 MiB is more than a local network holds
    // in flight. A message larger than that goes on its own. The count opens
    // from one message, one more for each completion, so that a folder whose
    // first APPEND the target refuses has not had dozens sent after it.
    static constexpr unsigned pipelineFetchRange = 250;
    static constexpr unsigned pipelineFetchRanges = 4;
    static constexpr unsigned pipelineAppends = 64;
    static constexpr unsigned long long pipelineAppendBytes = 4ull << 20;
    struct CopyWindow {
        unsigned fetchRange = pipelineFetchRange;
        unsigned fetchRanges = pipelineFetchRanges;
        unsigned appends = pipelineAppends;
        unsigned long long appendBytes = pipelineAppendBytes;
    };

    // What a pipelined copy tells its caller, one message at a time.
    class CopyObserver {
    public:
        // Before message `number` is started (its APPEND written, or its copy
        // on its own begun). False: it is not started, nor is any other.
        virtual bool beforeMessage(unsigned number) = 0;
        // The result of a started message, as copyMessage gives it. False:
        // no further message is started and no further result reported.
        virtual bool messageCopied(unsigned number, ImapClientResult result) = 0;

    protected:
        ~CopyObserver() = default;
    };

    // Copies messages first..last of the folder selected on this (source)
    // client into targetFolder on `target`, with the results copyMessage
    // would give each, several messages on the wire at once.
    //
    // Sends: on the source "FETCH a:b (INTERNALDATE FLAGS BODY.PEEK[])" for
    // consecutive ranges, the next asked for while earlier ones still stream;
    // on the target an APPEND a message (non-synchronising literal, its body
    // streamed from the source in parts of at most 10,240 bytes, never held
    // whole) as soon as its FETCH reply arrives, without waiting for the
    // completions of the APPENDs before it, within `window`. An APPEND's
    // closing CRLF waits for the source's next reply, so that a message whose
    // range the source refuses right after its body is never stored. When a
    // pipeline cannot be used (the target takes no non-synchronising
    // literals, a client is not connected, the folder name does not
    // convert) every message goes through copyMessage instead.
    //
    // Calls back: beforeMessage once for each message before it is started
    // (once the window has room for it, so that every result the window's
    // limit brought in is known by then), and messageCopied once for each
    // started message, in the order they were started: IMAP_SUCCESS when its
    // APPEND's OK arrived, IMAP_APPEND_FAILED when the target refused it (the
    // target's last error response is then the NO or BAD line that answered
    // that APPEND). Completions are matched to messages by tag.
    // A message the source did not give inside its range (gone, a NO or BAD
    // for the range, a reply of another shape) is copied on its own with
    // copyMessage once the source has answered what was asked, with
    // copyMessage's results; so is one whose range was refused right after
    // its body (without a second beforeMessage). Such messages reach the
    // target after the ones fetched after them.
    // A lost source connection gives the message it was about to give the
    // result copyMessage would (the lost connection's IMAP_CONNECTION_FAILED,
    // IMAP_FETCH_FAILED for a reply that cannot be read,
    // IMAP_MESSAGE_LOAD_FAILED when it broke inside the body), and the other
    // messages it owed are copied on their own. A lost target connection
    // gives the first unconfirmed message IMAP_CONNECTION_FAILED
    // (IMAP_MESSAGE_LOAD_FAILED when its data was still going out,
    // IMAP_APPEND_FAILED for a reply that cannot be read) and each one behind
    // it IMAP_CONNECTION_FAILED: whether the target kept them is unknown, and
    // none is ever sent again.
    //
    // After a stop (a false from the observer) or a lost connection nothing
    // more is written on either connection before the replies due are read
    // or the connection is closed: the source's unread ranges are left by
    // closing it (the next command reconnects), the target's outstanding
    // completions are read. Returns once every started message has its
    // result, or the observer wants no more.
    void copyPipelined(const std::wstring& targetFolder, SimpleImapClient& target, unsigned first,
                       unsigned last, CopyObserver& observer, const CopyWindow& window);
    // With the default window.
    void copyPipelined(const std::wstring& targetFolder, SimpleImapClient& target, unsigned first,
                       unsigned last, CopyObserver& observer);
    // The message count of the selected folder as its SELECT announced it
    // (the last EXISTS); false when that SELECT announced none.
    bool getSelectedExists(unsigned& count) const;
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
    class PipelinedCopy;

    bool connected_ = false;
    simpleimapclient::ConnectionInternal connection_;
    bool masterMode_ = false;
    lumvo::tiny::KMutex mutex_;  // guards aborted_ only
    bool aborted_ = false;
    std::string lastErrorResponse_;  // UTF-8
    bool selectedExistsKnown_ = false;
    unsigned selectedExists_ = 0;
};

namespace simpleimapclient {

// Tests the dynamic type only; the exception's stored code is not consulted.
SimpleImapClient::ImapClientResult handleImapException(const ImapException& e,
                                                       SimpleImapClient::ImapClientResult dflt);

}  // namespace simpleimapclient

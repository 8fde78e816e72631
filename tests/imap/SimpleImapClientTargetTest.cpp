// The facade against the target test server: the master login and the
// account commands, folders with their classes and GUIDs, access rights,
// annotations, and what the client makes of the server's fault switches.
// The server's JSON state and transcript are the oracle.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "SimpleImapClientTestSupport.h"
#include "imap/SimpleImapClient.h"
#include "support/TargetServer.h"

using lumvo::mailserver::common::KUuid;
using lumvo::testsupport::StringMessage;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TargetServerOptions;
using lumvo::testsupport::W;
using Result = SimpleImapClient::ImapClientResult;

namespace {

// The account is spelled in one piece here but in two, anna and example.com, where
// connectAsAccount switches to it, so both places must change together. Server state lookups and
// the expected access list use this full form.
const char kAccount[] = "anna@example.com";
const char kMaster[] = "master-pw";

// Callers that need a special server take these options and add to them, such as a version or a
// fault, so the login steps stay the same everywhere.
TargetServerOptions masterOptions() {
    TargetServerOptions options;
    options.users = {{kAccount, "anna-pw"}};
    options.backendMode = true;
    options.masterPassword = kMaster;
    return options;
}

// A client logged in with the master password and switched to the account.
Result connectAsAccount(SimpleImapClient& client, TargetServer& server) {
    // The account switch needs the master session, so a failed login is returned at once and the
    // caller sees which of the two steps went wrong.
    Result r = client.connect(W(server.address()), server.imapPort(), W(kMaster), false);
    if (r != SimpleImapClient::IMAP_SUCCESS) return r;
    return client.setUser(L"anna", L"example.com");
}

// A folder that is not there yields a static null value instead of a null pointer, so callers can
// test is_null or is_object. Indexing a const null value by key throws, which is why callers that
// may miss the folder check first.
const nlohmann::json& folderOf(const nlohmann::json& state, const std::string& name) {
    static const nlohmann::json none;
    const auto* f = TargetServer::findFolder(state, kAccount, name);
    return f ? *f : none;
}

// Each test gets its own fixture object and so a fresh server; folders, UIDs and transcript
// entries of one test cannot show up in another.
class Target : public testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so the tests may use server_
    // without checking it.
    void SetUp() override {
        ASSERT_TRUE(lumvo::testsupport::loadIconv());
        server_ = std::make_unique<TargetServer>(masterOptions());
        ASSERT_TRUE(server_->running());
    }
    std::unique_ptr<TargetServer> server_;
};

TEST_F(Target, MasterLoginAndAccounts) {
    SimpleImapClient wrong;
    // The failed login uses its own client, so the steps below start from a client that has never
    // failed.
    EXPECT_EQ(SimpleImapClient::IMAP_AUTHENTICATION_FAILED,
              wrong.connect(W(server_->address()), server_->imapPort(), L"not-it", false));

    SimpleImapClient master;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS,
              master.connect(W(server_->address()), server_->imapPort(), W(kMaster), false));
    // An unknown account is refused without ending the master session: the same client goes on to
    // create accounts and switch to one of them.
    EXPECT_EQ(SimpleImapClient::IMAP_SET_USER_FAILED, master.setUser(L"nobody", L"example.com"));
    EXPECT_NE(std::wstring::npos, master.getLastErrorResponse().find(L"NO [NONEXISTENT]"));
    // Name, password and full name carry an umlaut or quotes. The state read at the end must show
    // them as UTF-8 and with plain quotes, which proves that conversion and escaping cancel out
    // over the wire.
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS,
              master.createUser(L"j\u00fcrgen", L"example.com", L"pw \"x\"", L"J\u00fcrgen M."));
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, master.createUser(L"bo", L"example.org", L"pw", L""));
    EXPECT_EQ(SimpleImapClient::IMAP_CREATE_USER_FAILED,
              master.createUser(L"bo", L"example.org", L"pw", L""));
    EXPECT_NE(std::wstring::npos, master.getLastErrorResponse().find(L"ALREADYEXISTS"));
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, master.setUser(L"j\u00fcrgen", L"example.com"));
    // The odd start value shows that status really wrote the 0.
    unsigned count = 9;
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, master.status(L"INBOX", count));
    EXPECT_EQ(0u, count);
    master.disconnect(true);

    const auto state = server_->state();
    const auto* user = TargetServer::findUser(state, "j\xc3\xbcrgen@example.com");
    ASSERT_NE(nullptr, user);
    EXPECT_EQ("pw \"x\"", (*user)["password"].get<std::string>());
    EXPECT_EQ("J\xc3\xbcrgen M.", (*user)["fullName"].get<std::string>());
    ASSERT_NE(nullptr, TargetServer::findUser(state, "bo@example.org"));
}

TEST_F(Target, FoldersWithClassesAndGuids) {
    SimpleImapClient c;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, connectAsAccount(c, *server_));
    struct Case {
        std::string name;  // UTF-8
        SimpleImapClient::FolderType kind;
        // The class the server must have stored for the kind. FOLDER_TYPE_NONE and the cast value
        // 9 share the same word, so an unlisted kind still creates a folder.
        const char* word;
    } const cases[] = {
        {"Contacts", SimpleImapClient::FOLDER_TYPE_CONTACTS, "X-CONTACT"},
        {"Calendar", SimpleImapClient::FOLDER_TYPE_CALENDAR, "X-CALENDAR"},
        {"Tasks", SimpleImapClient::FOLDER_TYPE_TASKS, "X-TODO"},
        {"Journal", SimpleImapClient::FOLDER_TYPE_JOURNAL, "X-JOURNAL"},
        {"Mail/Entw\xc3\xbc"
         "rfe",
         SimpleImapClient::FOLDER_TYPE_MAIL, "X-MAIL"},
        {"Notes", SimpleImapClient::FOLDER_TYPE_NOTES, "X-NOTE"},
        {"Plain \"quoted\"", SimpleImapClient::FOLDER_TYPE_NONE, ""},
        {"Odd", static_cast<SimpleImapClient::FolderType>(9), ""},
    };
    // The server state and the FolderInfo list both use the encoded name, so Mail/Entwürfe is kept
    // here as Mail/Entw&APw-rfe and can be compared directly with either.
    std::map<std::string, std::string> guids;  // modified UTF-7 name -> GUID
    for (const auto& cc : cases) {
        SCOPED_TRACE(cc.name);
        // A failed status must leave the caller's count alone, hence a start value of 5 that is
        // checked again after the call.
        unsigned count = 5;
        KUuid guid;
        EXPECT_EQ(SimpleImapClient::IMAP_STATUS_FAILED, c.status(W(cc.name), count, guid));
        EXPECT_EQ(5u, count);
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.createFolder(W(cc.name), guid, cc.kind));
        ASSERT_FALSE(guid.isNull());
        KUuid listed;
        // The GUID is asked for a second time through status, to show that creation handed out the
        // one the server keeps for the folder.
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.status(W(cc.name), count, listed));
        EXPECT_EQ(guid.toString(), listed.toString());
        guids[lumvo::migration::unicodeToUtf7M(W(cc.name))] = guid.toString();
    }
    KUuid again;
    // Notes exists since the loop above, so a second creation under the same name must fail.
    EXPECT_EQ(SimpleImapClient::IMAP_CREATE_FOLDER_FAILED, c.createFolder(L"Notes", again, L""));

    const auto state = server_->state();
    for (const auto& cc : cases) {
        const auto& f = folderOf(state, lumvo::migration::unicodeToUtf7M(W(cc.name)));
        ASSERT_TRUE(f.is_object()) << cc.name;
        EXPECT_EQ(cc.word, f["class"].get<std::string>()) << cc.name;
    }

    std::vector<simpleimapclient::FolderInfo> folders;
    // Starts as a different character, so the slash expected below can only come from the list
    // call.
    char delimiter = '.';
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.list(folders, true, delimiter));
    EXPECT_EQ('/', delimiter);
    for (const auto& f : folders) {
        // The list also holds folders not created by the loop, such as Mail. Without this check,
        // indexing the map would insert an empty GUID for them and the comparison would fail.
        if (guids.count(f.name)) {
            EXPECT_EQ(guids[f.name], f.guid.toString()) << f.name;
        }
        EXPECT_EQ(f.name != "Mail", f.selectable) << f.name;  // a parent made for a child
    }
    std::vector<std::wstring> names;
    // The overload for wide strings returns decoded names, and the unselectable Mail must not be
    // among them.
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.list(names, false, delimiter));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), L"Mail/Entw\u00fcrfe"));
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), L"Mail"));

    // The deleted folder was the selected one; selecting it again must reach
    // the server, which no longer has it.
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.deleteFolder(L"Notes", false));
    EXPECT_EQ(SimpleImapClient::IMAP_SELECT_FAILED, c.select(L"Notes"));
    // A folder is selected before it is deleted, so a parent that cannot be
    // selected cannot be deleted this way.
    EXPECT_EQ(SimpleImapClient::IMAP_SELECT_FAILED, c.deleteFolder(L"Mail", true));
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.createFolder(L"Box", again, L"IPF.Note"));
    // A child gives the flag in the next call something to do: deleting Box with true must take
    // Box/Sub along.
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.createFolder(L"Box/Sub", again, L"IPF.Note"));
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, c.deleteFolder(L"Box", true));
    // The earlier state is a snapshot from before the deletions, so a new one is needed.
    const auto after = server_->state();
    EXPECT_TRUE(folderOf(after, "Notes").is_null());
    EXPECT_TRUE(folderOf(after, "Box").is_null());
    EXPECT_TRUE(folderOf(after, "Box/Sub").is_null());
    // The refused deletion of Mail must not have touched its child.
    EXPECT_TRUE(folderOf(after, "Mail/Entw&APw-rfe").is_object());
}

TEST_F(Target, AccessRightsReset) {
    SimpleImapClient c;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, connectAsAccount(c, *server_));
    KUuid guid;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.createFolder(L"Shared", guid, L"IPF.Note"));
    // An entry is an identifier and its rights in one string. Only carl has the capital O, so he
    // is the one of these four who must outlive the reset.
    for (const wchar_t* entry :
         {L"bob@example.com lr", L"carl@example.com lrswO", L"dora@example.com lrsk", L"anyone l"})
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.setAcl(L"Shared", entry)) << entry;
    // This refused call also lands in the transcript and is therefore the first of the deletions
    // expected below.
    EXPECT_EQ(SimpleImapClient::IMAP_ACL_FAILED, c.deleteAcl(L"Shared", L"nobody@example.com"));
    EXPECT_NE(std::wstring::npos, c.getLastErrorResponse().find(L"NONEXISTENT"));

    // One GETACL reply lists every entry; each without O goes, in order.
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.resetAcl(L"Shared"));
    const auto state = server_->state();
    std::set<std::string> left;
    for (const auto& e : folderOf(state, "Shared")["acl"])
        left.insert(e["identifier"].get<std::string>());
    // The account's own entry was not set by this test, yet it is there and must survive the reset
    // along with carl's.
    EXPECT_EQ((std::set<std::string>{kAccount, "carl@example.com"}), left);
    std::vector<std::string> deletes;
    // The word before the first space differs from command to command, so it is cut off and only
    // the command itself is compared.
    for (const auto& text : TargetServer::transcript(state))
        if (text.find("DELETEACL") != std::string::npos)
            deletes.push_back(text.substr(text.find(' ') + 1));
    // deleteAcl passes its text on unquoted, while resetAcl quotes identifier and rights
    // separately. The order is that in which the entries were set, without carl.
    EXPECT_EQ((std::vector<std::string>{"DELETEACL \"Shared\" nobody@example.com",
                                        "DELETEACL \"Shared\" \"bob@example.com\" \"lr\"",
                                        "DELETEACL \"Shared\" \"dora@example.com\" \"lrsk\"",
                                        "DELETEACL \"Shared\" \"anyone\" \"l\""}),
              deletes);
    EXPECT_EQ(SimpleImapClient::IMAP_ACL_FAILED, c.resetAcl(L"Missing"));
}

TEST_F(Target, AnnotationsOnAnAppendedMessage) {
    SimpleImapClient c;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, connectAsAccount(c, *server_));
    simpleimapclient::AnnotationList first;
    first.add("/comment", "to be removed", "");
    // No folder has been selected and no message appended yet, so there is nothing the annotation
    // could be attached to.
    EXPECT_EQ(SimpleImapClient::IMAP_STORE_ANNOTATIONS_FAILED, c.storeAnnotations(1, first));

    StringMessage message("Subject: a\r\n\r\nbody\r\n", "\\Seen", "17-Jul-1996 02:44:25 -0700");
    unsigned uid = 0;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.append(L"INBOX", &message, true, &uid));
    ASSERT_NE(0u, uid);
    // UID STORE works on the selected mailbox, and the append alone does not count on a selection,
    // so INBOX is selected before annotations are stored.
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.select(L"INBOX"));
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.storeAnnotations(uid, first));
    simpleimapclient::AnnotationList second;
    // A nil value removes the entry stored by the first list; the oracle below must no longer show
    // /comment.
    second.addNil("/comment");
    second.add("/empty", "", "");
    // An IMAP quoted string cannot hold a line break, so this value checks that text with CRLF and
    // quotes arrives unchanged.
    second.add("/text", "line one\r\nline \"two\"", "");
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, c.storeAnnotations(uid, second));

    const auto state = server_->state();
    const auto& m = folderOf(state, "INBOX")["messages"].at(0);
    EXPECT_EQ(uid, m["uid"].get<unsigned>());
    EXPECT_EQ((nlohmann::json{{"/empty", {{"value", ""}}},
                              {"/text", {{"value", "line one\r\nline \"two\""}}}}),
              m["annotations"]);
    // With a single message, UID and sequence number can be equal, so the stored result alone
    // would not show which was used. The transcript must hold the UID form, for UID 1 the text UID
    // STORE 1:1 ANNOTATION.
    bool uidStore = false;
    for (const auto& text : TargetServer::transcript(state))
        uidStore =
            uidStore || text.find(" UID STORE " + std::to_string(uid) + ":" + std::to_string(uid) +
                                  " ANNOTATION (") != std::string::npos;
    EXPECT_TRUE(uidStore);
}

TEST(TargetVersion, XAppendSupport) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    for (const auto& [version, supported] :
         std::vector<std::pair<std::string, bool>>{{"6.3.0", true}, {"6.2.9", false}}) {
        // The two versions lie on either side of the limit, and each needs its own server because
        // the version is set in the options at construction.
        TargetServerOptions options = masterOptions();
        options.version = version;
        TargetServer server(options);
        ASSERT_TRUE(server.running());
        SimpleImapClient c;
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, connectAsAccount(c, server));
        EXPECT_EQ(supported, c.isXAppendSupported()) << version;
    }
}

// Each case runs one operation against a server with one fault switched on,
// then the same operation once more, which must work: a failure never
// leaves the client unusable.
struct FaultCase {
    const char* name;
    std::string fault;
    // Called with attempt 1 while the fault is due and with 2 for the repeat, so an operation can
    // use a different name or text each time.
    std::function<Result(SimpleImapClient&, int attempt)> operation;
    // Numeric result codes, of which any one is accepted. A connection dropped inside the literal
    // may show as 3 or as 10, depending on where the client notices it.
    std::set<int> results;
    // Searched for as a substring, so a fragment such as * BYE is enough.
    const char* lastError;  // text the client's last error response holds
    bool appends = false;   // the operation is appendOne: check what was stored
};

// The length is the same for every one-digit attempt: 14 bytes of header and blank line plus
// 50000, so 50014. That is far more than the 300 in the close fault, so the connection breaks in
// the middle of the literal.
std::string appendedBody(int attempt) {
    return "Subject: " + std::to_string(attempt) + "\r\n\r\n" + std::string(50000, 'b');
}

Result appendOne(SimpleImapClient& c, int attempt) {
    StringMessage m(appendedBody(attempt), "\\Flagged", "");
    return c.append(L"INBOX", &m, false, nullptr);
}

TEST(TargetFaults, EachFailureHasItsNumber) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    const auto status = [](SimpleImapClient& c, int) {
        unsigned n = 0;
        return c.status(L"INBOX", n);
    };
    // The attempt number is part of the name, so the repeat cannot fail as a duplicate, whatever
    // became of the first folder.
    const auto create = [](SimpleImapClient& c, int attempt) {
        KUuid guid;
        return c.createFolder(L"New" + std::to_wstring(attempt), guid, L"IPF.Note");
    };
    const FaultCase cases[] = {
        {"APPEND refused",
         "refuse:APPEND@1:[OVERQUOTA] Quota exceeded",
         appendOne,
         {9},
         "NO [OVERQUOTA] Quota exceeded",
         true},
        {"APPEND answered BAD", "bad:APPEND@1:Syntax", appendOne, {9}, "BAD Syntax", true},
        {"BYE instead of the APPEND's answer", "bye:APPEND@1", appendOne, {3}, "* BYE", true},
        {"dropped inside the APPEND literal", "close:APPEND@1:300", appendOne, {3, 10}, "", true},
        {"unsolicited lines before the answer",
         "untagged:APPEND:* 9 EXISTS",
         appendOne,
         {0},
         "",
         true},
        {"STATUS refused", "refuse:STATUS@1", status, {13}, "NO Refused"},
        {"BYE instead of the STATUS answer", "bye:STATUS@1", status, {3}, "* BYE"},
        {"X-CREATE refused", "refuse:X-CREATE@1", create, {7}, "NO Refused"},
        {"SELECT refused",
         "refuse:SELECT@1",
         [](SimpleImapClient& c, int) { return c.select(L"INBOX"); },
         {11},
         "NO Refused"},
        {"GETACL refused",
         "refuse:GETACL@1",
         [](SimpleImapClient& c, int) { return c.resetAcl(L"INBOX"); },
         {16},
         "NO Refused"},
        {"annotation store refused",
         "refuse:UID STORE@1",
         [](SimpleImapClient& c, int) {
             simpleimapclient::AnnotationList list;
             list.add("/comment", "x", "");
             // Selecting inside the operation gives both attempts a selected INBOX; a failure here
             // is returned as it is and would not match the expected 15.
             Result r = c.select(L"INBOX");
             return r != 0 ? r : c.storeAnnotations(1, list);
         },
         {15},
         "NO Refused"},
    };
    for (const auto& fc : cases) {
        SCOPED_TRACE(fc.name);
        TargetServerOptions options = masterOptions();
        options.imapFaults = {fc.fault};
        TargetServer server(options);
        ASSERT_TRUE(server.running());
        SimpleImapClient c;
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, connectAsAccount(c, server));
        // The annotation case stores on UID 1, so a message must be there first. It is recognised
        // by the word in its name, so renaming the case would drop this step.
        if (std::string(fc.name).find("annotation") != std::string::npos) {
            ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, appendOne(c, 0));
        }
        const Result first = fc.operation(c, 1);
        EXPECT_TRUE(fc.results.count(first)) << first;
        EXPECT_NE(std::wstring::npos, c.getLastErrorResponse().find(W(fc.lastError)))
            << lumvo::migration::unicodeToUtf8(c.getLastErrorResponse());
        // The test does not log in again. After a BYE or a dropped connection the client itself
        // must return to a working session on the same account.
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, fc.operation(c, 2));
        c.disconnect(true);

        // The state is taken from the stopped server, after the client has disconnected, so the
        // transcript is complete.
        const auto state = server.stop();
        ASSERT_TRUE(state.is_object());
        if (!fc.appends) continue;
        // Only whole messages are stored, and no command was ever written
        // into an unfinished literal: the session that lost its APPEND
        // carried nothing after it.
        const auto& messages = folderOf(state, "INBOX")["messages"];
        const std::size_t stored = messages.size();
        // If the first attempt succeeded, as with the unsolicited lines, both messages are stored;
        // otherwise only the repeat's.
        EXPECT_EQ(first == SimpleImapClient::IMAP_SUCCESS ? 2u : 1u, stored);
        for (const auto& m : messages)
            EXPECT_EQ(appendedBody(2).size(), m["size"].get<std::size_t>());
        // Despite its name this holds the session of the first APPEND: 0 means none found yet, and
        // the repeat's APPEND is then ignored.
        int lastSessionOfAppend = 0;
        for (const auto& e : state["transcript"]) {
            const std::string text = e["text"].get<std::string>();
            if (text.find(" APPEND ") != std::string::npos && lastSessionOfAppend == 0)
                lastSessionOfAppend = e["session"].get<int>();
        }
        if (fc.fault.rfind("close", 0) == 0) {
            // Only that session's commands are read. If the repeat had gone out on the broken
            // connection, something would follow the APPEND, or the text would have been swallowed
            // as message data.
            const auto texts = TargetServer::transcript(state, lastSessionOfAppend);
            // Calling back on an empty vector is undefined, so this has to stop the test.
            ASSERT_FALSE(texts.empty());
            EXPECT_NE(std::string::npos, texts.back().find(" APPEND ")) << texts.back();
        }
    }
}

}  // namespace

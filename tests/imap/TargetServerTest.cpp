// The connection and the target's login and account commands against the
// target test server, checked through its state and its transcript.
#include <gtest/gtest.h>

#include <unistd.h>

#include "SimpleImapClientTestSupport.h"
#include "imap/Command.h"
#include "imap/ConnectionInternal.h"
#include "imap/IMessage.h"
#include "imap/ImapException.h"
#include "imap/LoginCommands.h"
#include "support/TargetServer.h"

using namespace simpleimapclient;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TargetServerOptions;

namespace {

// The master password here equals the default of MasterSession, so a session made without a
// password argument is accepted. Faults are handed to the server as they are; with none given it
// behaves normally.
TargetServerOptions backend(std::vector<std::string> faults = {}) {
    TargetServerOptions options;
    options.users = {{"anna@example.com", "anna-pw"}};
    options.domains = {"example.com"};
    options.backendMode = true;
    options.masterPassword = "m4ster";
    options.imapFaults = std::move(faults);
    return options;
}

// Sets the connection up but leaves the login to the test, which calls connection.init(true)
// itself and can so watch it succeed or throw.
class MasterSession {
public:
    explicit MasterSession(TargetServer& server, const std::string& password = "m4ster") {
        connection.initialize(server.address(), server.imapPort(), password, 10, false);
    }
    ConnectionInternal connection;
};

std::vector<std::string> commandsOf(const nlohmann::json& state, int session = 0) {
    return TargetServer::transcript(state, session);
}

// Runs one session from login to logout and then compares the full transcript. Adding, dropping or
// reordering a command in the block shifts the K tags, so the expected list must change with it.
TEST(TargetImap, MasterLoginSetUserAndTheExactCommandTexts) {
    TargetServer server(backend());
    ASSERT_TRUE(server.running());
    {
        MasterSession master(server);
        master.connection.init(true);
        EXPECT_EQ(ConnectionInternal::STATE_AUTHENTICATED, master.connection.getState());

        CommandXSetUser setUser(master.connection, "anna@example.com");
        ASSERT_EQ(Command::OK, setUser.execute());
        Command status(master.connection, "STATUS");
        status.addParamString("INBOX");
        status.addParamVector(std::string("MESSAGES GUID"));
        ASSERT_EQ(Command::OK, status.execute(nullptr));
        std::vector<lumvo::mail::imap::ResponseResult> statuses;
        EXPECT_EQ(1, status.filterResponses(statuses, lumvo::mail::imap::RESPONSE_STATUS));

        CommandXCreateUser create(master.connection, "j\xc3\xb6rg", "example.com", "p\"w",
                                  "J\xc3\xb6rg M", {});
        EXPECT_EQ(Command::OK, create.execute(nullptr)) << create.getTaggedResponse();
        // Logout is expected to end in this exception, and the transcript still has to show "K4
        // LOGOUT", which proves that the command went out first.
        EXPECT_THROW(master.connection.logout(), ImapServerBrokeConnection);
    }
    // Read after the inner block has destroyed the connection, so the transcript covers the whole
    // session.
    nlohmann::json state = server.state();
    // The server joins the separate NAME and DOMAIN values of the command into one account name.
    EXPECT_NE(nullptr, TargetServer::findUser(state, "j\xc3\xb6rg@example.com"));
    // The whole transcript: every line the client wrote, the answer to the
    // challenge being the one line without a tag.
    const std::vector<std::string> expected = {
        "K0 X-MASTERAUTH",
        "<answer>",
        "K1 X-SETUSER \"anna@example.com\"",
        "K2 STATUS \"INBOX\" (MESSAGES GUID)",
        "K3 X-CREATEUSER (NAME {5+}\r\nj\xc3\xb6rg DOMAIN {11+}\r\nexample.com PASSWORD "
        "\"p\\\"w\" FULLNAME {7+}\r\nJ\xc3\xb6rg M)",
        "K4 LOGOUT",
    };
    std::vector<std::string> sent = commandsOf(state);
    // The sizes must match before going on, since the next lines index sent[1].
    ASSERT_EQ(expected.size(), sent.size()) << state["transcript"].dump();
    // The answer's value is not predicted, only its shape: 32 lower-case hex digits. It is then
    // replaced by a fixed word so that the whole transcript can be compared at once.
    EXPECT_EQ(32u, sent[1].size());
    EXPECT_EQ(std::string::npos, sent[1].find_first_not_of("0123456789abcdef")) << sent[1];
    sent[1] = "<answer>";
    EXPECT_EQ(expected, sent);
}

TEST(TargetImap, WrongMasterPasswordIsRefused) {
    TargetServer server(backend());
    ASSERT_TRUE(server.running());
    MasterSession master(server, "not-it");
    try {
        master.connection.init(true);
        ADD_FAILURE() << "accepted";
    } catch (const AuthenticateFailedException& e) {
        EXPECT_STREQ("Authentication failed - Master Authentication", e.what());
    }
    EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, master.connection.getState());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // response begins with "K0 NO". The response must outlive the disconnect.
    EXPECT_EQ(0u, master.connection.getLastErrorResponse().rfind("K0 NO", 0))
        << master.connection.getLastErrorResponse();
}

// The server drops the session between commands: the next command logs in
// again, switches to the account and selects the folder before it is sent.
TEST(TargetImap, ALostMasterSessionIsRestoredBeforeTheNextCommand) {
    // The fault strikes the first STATUS and not the second, so one command fails and the next one
    // can show the recovery.
    TargetServer server(backend({"bye:STATUS@1"}));
    ASSERT_TRUE(server.running());
    MasterSession master(server);
    master.connection.init(true);
    CommandXSetUser setUser(master.connection, "anna@example.com");
    ASSERT_EQ(Command::OK, setUser.execute());
    Command select(master.connection, "SELECT");
    select.addParamString("INBOX");
    ASSERT_EQ(Command::OK, select.execute(nullptr));
    // The test itself records the selected folder after the bare SELECT. This is the folder that
    // the new session is expected to select again.
    master.connection.setState(ConnectionInternal::STATE_SELECTED, "INBOX");

    Command first(master.connection, "STATUS");
    first.addParamString("INBOX");
    first.addParamVector(std::string("MESSAGES"));
    // The command that meets the lost session fails and is not repeated by itself; the recovery
    // belongs to the command after it.
    EXPECT_THROW(first.execute(nullptr), ImapServerBrokeConnection);
    Command status(master.connection, "STATUS");
    status.addParamString("INBOX");
    status.addParamVector(std::string("MESSAGES"));
    EXPECT_EQ(Command::OK, status.execute(nullptr));
    EXPECT_EQ("INBOX", master.connection.getSelectedFolder());

    std::vector<std::string> second;
    // Drops the tag and whatever follows a CR. The challenge answer has no space, so find gives
    // npos: the start wraps to 0 and the length to npos, and the text is kept whole. Without a CR
    // the length is also large enough to reach the end.
    for (const std::string& text : commandsOf(server.state(), 2))
        second.push_back(text.substr(text.find(' ') + 1, text.find("\r") - text.find(' ') - 1));
    const std::vector<std::string> expected = {"X-MASTERAUTH", "X-SETUSER \"anna@example.com\"",
                                               "SELECT \"INBOX\"", "STATUS \"INBOX\" (MESSAGES)"};
    std::vector<std::string> commands;
    // Sorts out the challenge answer, which has no space and differs from the one bare command
    // expected here.
    for (const auto& text : second)
        if (text.find(' ') != std::string::npos || text == "X-MASTERAUTH") commands.push_back(text);
    EXPECT_EQ(expected, commands);
}

// A connection dropped inside the literal fails the APPEND, which is not
// repeated, and nothing is stored.
TEST(TargetImap, AnAppendCutShortIsNeitherRepeatedNorStored) {
    TargetServer server(backend({"close:APPEND:200"}));
    ASSERT_TRUE(server.running());
    MasterSession master(server);
    master.connection.init(true);
    CommandXSetUser setUser(master.connection, "anna@example.com");
    ASSERT_EQ(Command::OK, setUser.execute());

    // The text has 16 + 4,000 + 2 = 4,018 bytes. That is below 10,240, so StringMessage hands it
    // out as a single part.
    lumvo::testsupport::StringMessage body("Subject: cut\r\n\r\n" + std::string(4000, 'x') +
                                           "\r\n");
    Command append(master.connection, "APPEND");
    append.addParamString("INBOX");
    // The announcement goes straight onto the command's line, here {4018+}, while the bytes come
    // from the message passed to execute. The count must equal what the message delivers, or the
    // server would misread where the command ends.
    append.getCommandString().append(" {" + std::to_string(body.getSize()) + "+}\r\n");
    try {
        append.execute(&body);
        ADD_FAILURE() << "stored";
    } catch (const ImapException& e) {
        EXPECT_EQ(3, e.errorCode(3)) << e.what();  // a lost connection, whichever side saw it
    }
    EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, master.connection.getState());
    // The server records the cut command once it has seen the close.
    nlohmann::json state;
    int appends = 0;
    // Polls up to 100 times with 20 ms between tries, about two seconds of waiting, and stops at
    // the first state that shows an APPEND. A repeated APPEND in that state would raise the count
    // to 2.
    for (int i = 0; i < 100 && appends == 0; ++i) {
        if (i > 0) usleep(20000);
        state = server.state();
        for (const std::string& text : commandsOf(state))
            if (text.find(" APPEND ") != std::string::npos) ++appends;
    }
    EXPECT_EQ(1, appends);
    const nlohmann::json* inbox = TargetServer::findFolder(state, "anna@example.com", "INBOX");
    ASSERT_NE(nullptr, inbox);
    // The folder may lack the key or hold an empty list. The key is tested first because indexing
    // a const JSON object with a missing key is undefined.
    EXPECT_TRUE(!inbox->contains("messages") || (*inbox)["messages"].empty()) << inbox->dump();
}

}  // namespace

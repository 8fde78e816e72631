// The connection and command layer against a real source server, once with
// "/" and once with "." as hierarchy separator.
#include <gtest/gtest.h>

#include "imap/Command.h"
#include "imap/ConnectionInternal.h"
#include "imap/ImapDates.h"
#include "imap/ImapException.h"
#include "imap/ImapParser.h"
#include "support/Dovecot.h"
#include "support/ScriptedPeer.h"

using namespace simpleimapclient;
using namespace lumvo::mail::imap;
using lumvo::testsupport::Dovecot;
using lumvo::testsupport::DovecotOptions;

namespace {

const char kPassword8Bit[] = "p\xc3\xa4ss w\xc3\xb6rd";

class DovecotSource : public testing::TestWithParam<char> {
protected:
    void SetUp() override {
        DovecotOptions options;
        options.separator = GetParam();
        options.users = {{"anna", "s3cret\"\\pw"}, {"bert", kPassword8Bit}};
        dovecot_ = std::make_unique<Dovecot>(options);
        ASSERT_TRUE(dovecot_->running());
    }

    void connect(ConnectionInternal& c, const std::string& user, const std::string& password,
                 bool cramMD5 = false) {
        c.initialize(dovecot_->address(), dovecot_->port(), user, password, cramMD5, 10, false);
        c.init(true);
    }

    std::string sep() const { return std::string(1, GetParam()); }

    std::unique_ptr<Dovecot> dovecot_;
};

TEST_P(DovecotSource, GreetingAndLogins) {
    ConnectionInternal greeting;
    greeting.initialize(dovecot_->address(), dovecot_->port(), "", "", false, 10, false);
    greeting.init(false);
    EXPECT_EQ(0u, greeting.getCurrentLine().rfind("* OK ", 0)) << greeting.getCurrentLine();
    EXPECT_EQ('\r', greeting.getCurrentLine().back());

    struct Case {
        const char* name;
        std::string user;
        std::string password;
        bool cramMD5;
        bool accepted;
    } const cases[] = {
        {"LOGIN with quote and backslash", "anna", "s3cret\"\\pw", false, true},
        {"LOGIN with an 8-bit password as literal", "bert", kPassword8Bit, false, true},
        {"LOGIN refused", "anna", "wrong", false, false},
        {"CRAM-MD5", "anna", "s3cret\"\\pw", true, true},
        {"CRAM-MD5 refused", "anna", "wrong", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionInternal connection;
        if (c.accepted) {
            ASSERT_NO_THROW(connect(connection, c.user, c.password, c.cramMD5));
            EXPECT_EQ(ConnectionInternal::STATE_AUTHENTICATED, connection.getState());
            continue;
        }
        try {
            connect(connection, c.user, c.password, c.cramMD5);
            ADD_FAILURE() << "accepted";
        } catch (const AuthenticateFailedException& e) {
            EXPECT_STREQ(c.cramMD5 ? "Authentication failed - Authentication CRAM-MD5"
                                   : "Authentication failed - Login",
                         e.what());
        }
        EXPECT_EQ("K0 NO [AUTHENTICATIONFAILED] Authentication failed.",
                  connection.getLastErrorResponse());
        EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, connection.getState());
    }
}

// Dovecot announces LITERAL+ in its greeting: an 8-bit password goes as a
// non-synchronising literal, with no CAPABILITY asked and no continuation
// awaited.
TEST_P(DovecotSource, EightBitTextGoesAsANonSynchronisingLiteral) {
    lumvo::testsupport::RelayPeer relay(dovecot_->address(), dovecot_->port());
    {
        ConnectionInternal connection;
        connection.initialize(relay.address(), relay.port(), "bert", kPassword8Bit, false, 10,
                              false);
        ASSERT_NO_THROW(connection.init(true));
        EXPECT_EQ(ConnectionInternal::STATE_AUTHENTICATED, connection.getState());
    }
    const std::string login = "K0 LOGIN \"bert\" {" + std::to_string(sizeof kPassword8Bit - 1) +
                              "+}\r\n" + kPassword8Bit + "\r\n";
    EXPECT_EQ(login, relay.fromClient().substr(0, login.size()));
    EXPECT_EQ(std::string::npos, relay.fromClient().find("CAPABILITY"));
}

// The names come back as the server writes them (modified UTF-7, quoted
// strings unescaped) and "NILS" stays a name.
TEST_P(DovecotSource, ListStatusSelectFetchLogout) {
    const std::vector<std::string> created = {
        "With Space",
        "Quote\"d",
        "NILS",
        "Entw\xc3\xbc"
        "rfe",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
        "Parent" + sep() + "Child",
    };
    ASSERT_TRUE(dovecot_->createFolders("anna", created));
    const std::string body =
        "From: a@example.com\r\nSubject: x\r\n\r\n* BYE inside the body\r\n8-bit \xe4\xf6\r\n";
    ASSERT_EQ(2u, dovecot_
                      ->append("anna", "With Space",
                               {{body, {"\\Seen", "\\Flagged"}, "17-Jul-1996 02:44:25 -0700"},
                                {"short\r\n", {}, ""}})
                      .size());
    const auto fetched = dovecot_->fetchAll("anna", "With Space");
    ASSERT_EQ(2u, fetched.size());

    ConnectionInternal c;
    connect(c, "anna", "s3cret\"\\pw");

    Command list(c, "LIST");
    list.addParamString("");
    list.addParamString("*");
    ASSERT_EQ(Command::OK, list.execute(nullptr));
    std::vector<ResponseResult> replies;
    list.filterResponses(replies, RESPONSE_LIST);
    std::vector<std::string> names;
    for (const auto& reply : replies) {
        const std::string text = reply.getString();
        Parser parser(text);
        std::string attributes, delimiter, name;
        ASSERT_TRUE(parser.getNode(attributes) && parser.getNode(delimiter) && parser.getNode(name))
            << text;
        EXPECT_EQ(sep(), delimiter);
        names.push_back(name);
    }
    for (const std::string& expected :
         {std::string("INBOX"), std::string("With Space"), std::string("Quote\"d"),
          std::string("NILS"), std::string("Entw&APw-rfe"), std::string("&ZeVnLIqe-"),
          std::string("Parent"), "Parent" + sep() + "Child"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), expected)) << expected;

    Command status(c, "STATUS");
    status.addParamString("With Space");
    status.addParamVector(std::string("MESSAGES"));
    ASSERT_EQ(Command::OK, status.execute(nullptr));
    std::vector<ResponseResult> statuses;
    ASSERT_EQ(1, status.filterResponses(statuses, RESPONSE_STATUS));
    EXPECT_EQ("\"With Space\" (MESSAGES 2)", statuses[0].getString());

    Command missing(c, "STATUS");
    missing.addParamString("No Such Folder");
    missing.addParamVector(std::string("MESSAGES"));
    EXPECT_EQ(Command::NO, missing.execute(nullptr));
    EXPECT_EQ(missing.getTaggedResponse(), c.getLastErrorResponse());

    Command select(c, "SELECT");
    select.addParamString("With Space");
    ASSERT_EQ(Command::OK, select.execute(nullptr));
    EXPECT_NE(std::string::npos, select.getTaggedResponse().find("[READ-WRITE]"));
    std::vector<ResponseResult> exists;
    ASSERT_EQ(1, select.filterResponses(exists, RESPONSE_EXISTS));
    EXPECT_EQ(2, exists[0].getNumber());

    Command dateAndFlags(c, "FETCH");
    dateAndFlags.addParam(1u);
    dateAndFlags.addParamVector(std::string("INTERNALDATE FLAGS"));
    ASSERT_EQ(Command::OK, dateAndFlags.execute(nullptr));
    std::vector<ResponseResult> fetches;
    ASSERT_EQ(1, dateAndFlags.filterResponses(fetches, RESPONSE_FETCH));
    {
        std::string items = fetches[0].getString();
        Parser outer(items);
        std::string inner;
        ASSERT_TRUE(outer.getNodeData(inner));
        Parser parser(inner);
        std::string name, value, date, flags;
        while (parser.getNode(name) && parser.getNode(value)) {
            if (name == "INTERNALDATE") date = value;
            if (name == "FLAGS") flags = value;
        }
        time_t moment = 0;
        ASSERT_TRUE(lumvo::mail::parseInternaldate(date.c_str(), &moment)) << date;
        EXPECT_EQ(fetched[0].internalDateUnix, static_cast<long long>(moment));
        EXPECT_NE(std::string::npos, flags.find("\\Seen"));
        EXPECT_NE(std::string::npos, flags.find("\\Flagged"));
    }

    Command bodyFetch(c, "FETCH");
    bodyFetch.addParam(1u);
    bodyFetch.addParam("BODY.PEEK[]");
    ASSERT_EQ(Command::OK, bodyFetch.execute(nullptr));
    fetches.clear();
    ASSERT_EQ(1, bodyFetch.filterResponses(fetches, RESPONSE_FETCH));
    {
        std::string items = fetches[0].getString();
        Parser outer(items);
        std::string inner;
        ASSERT_TRUE(outer.getNodeData(inner));
        Parser parser(inner);
        std::string name, value;
        ASSERT_TRUE(parser.getNode(name) && parser.getNode(value));
        EXPECT_EQ("BODY[]", name);
        EXPECT_EQ(body, value);
    }

    EXPECT_THROW(c.logout(), ImapServerBrokeConnection);
    EXPECT_EQ(ConnectionInternal::STATE_DISCONNECTED, c.getState());
    EXPECT_EQ(0u, c.getLastErrorResponse().rfind("* BYE", 0)) << c.getLastErrorResponse();
}

INSTANTIATE_TEST_SUITE_P(Separators, DovecotSource, testing::Values('/', '.'),
                         [](const testing::TestParamInfo<char>& info) {
                             return info.param == '/' ? std::string("Slash") : std::string("Dot");
                         });

}  // namespace

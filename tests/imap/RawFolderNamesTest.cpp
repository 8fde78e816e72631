// Folders addressed by the bytes the source listed: select and status of a
// FolderInfo::name send exactly that name. Against Dovecot for the names it
// holds, and against a scripted older server that keeps folder names as
// bytes (Dovecot and the target test server refuse the ones that matter
// here): a raw 8-bit name and a base64 run of printable ASCII ("&AGE-"),
// whose decoded and re-encoded forms name other folders there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "SimpleImapClientTestSupport.h"
#include "imap/SimpleImapClient.h"
#include "support/Dovecot.h"
#include "support/OldImapServer.h"
#include "support/ScriptedPeer.h"

using lumvo::mailserver::common::KUuid;
using lumvo::testsupport::W;
using simpleimapclient::FetchMessage;
using simpleimapclient::FolderInfo;

namespace {

// The body of message `number` of the selected folder, read through the
// facade's own FETCH.
std::string fetchBody(SimpleImapClient& client, unsigned number) {
    FetchMessage message;
    if (client.fetch(number, message) != SimpleImapClient::IMAP_SUCCESS) return "<not fetched>";
    std::string body, part;
    for (bool more = message.getFirstDataPart(part); more; more = message.getNextDataPart(part))
        body += part;
    return body;
}

// Selects by the listed bytes and checks the folder's one message.
void expectFolderHolds(SimpleImapClient& client, const std::string& listed,
                       const std::string& body) {
    SCOPED_TRACE(listed);
    unsigned count = 0;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, client.status(listed, count));
    EXPECT_EQ(1u, count);
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, client.select(listed));
    EXPECT_EQ(body, fetchBody(client, 1));
}

std::map<std::string, FolderInfo> listed(SimpleImapClient& client) {
    std::vector<FolderInfo> folders;
    char delimiter = 0;
    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, client.list(folders, false, delimiter));
    std::map<std::string, FolderInfo> byName;
    for (const FolderInfo& f : folders) byName[f.name] = f;
    return byName;
}

TEST(RawFolderNames, DovecotNamesAsListed) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    lumvo::testsupport::DovecotOptions options;
    options.users = {{"anna", "pw"}};
    lumvo::testsupport::Dovecot dovecot(options);
    ASSERT_TRUE(dovecot.running());
    const std::map<std::string, std::string> folders = {
        {"Entw\xc3\xbcrfe", "Subject: drafts\r\n\r\nd\r\n"},
        {"Quote\"d \\ back", "Subject: quoted\r\n\r\nq\r\n"},
    };
    for (const auto& [name, body] : folders) {
        ASSERT_TRUE(dovecot.createFolders("anna", {name}));
        ASSERT_EQ(1u, dovecot.append("anna", name, {{body, {}, ""}}).size());
    }
    SimpleImapClient client;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS,
              client.connect(W(dovecot.address()), dovecot.port(), L"anna", L"pw", false, false));
    const auto names = listed(client);
    ASSERT_TRUE(names.count("Entw&APw-rfe"));
    ASSERT_TRUE(names.count("Quote\"d \\ back"));
    expectFolderHolds(client, "Entw&APw-rfe", folders.at("Entw\xc3\xbcrfe"));
    expectFolderHolds(client, "Quote\"d \\ back", folders.at("Quote\"d \\ back"));
    client.disconnect(true);
}

TEST(RawFolderNames, NamesWhoseDecodedFormIsAnotherFolder) {
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    // Each folder with a message of its own; the first two decode to the
    // names of the last two.
    const std::map<std::string, std::string> folders = {
        {"&AGE-", "Subject: base64 a\r\n\r\n1\r\n"},
        {"Caf\xe9", "Subject: raw Latin-1\r\n\r\n2\r\n"},
        {"a", "Subject: plain a\r\n\r\n3\r\n"},
        {"Caf&AOk-", "Subject: encoded\r\n\r\n4\r\n"},
    };
    lumvo::testsupport::ScriptedPeer server(lumvo::testsupport::oldImapServer(folders));
    {
        SimpleImapClient client;
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS,
                  client.connect(W(server.address()), server.port(), L"anna", L"pw", false, false));
        const auto names = listed(client);
        for (const auto& [name, body] : folders) {
            ASSERT_TRUE(names.count(name)) << name;
            expectFolderHolds(client, name, body);
        }
        // What the wide forms reach instead: the folder of the decoded name.
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS,
                  client.select(lumvo::migration::utf7MToUnicode("&AGE-")));
        EXPECT_EQ(folders.at("a"), fetchBody(client, 1));
        ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS,
                  client.select(lumvo::migration::utf7MToUnicode("Caf\xe9")));
        EXPECT_EQ(folders.at("Caf&AOk-"), fetchBody(client, 1));

        // CR, LF and NUL are refused before anything is sent.
        for (const std::string& bad : {std::string("a\r\nK9 DELETE a"), std::string("a\0b", 3)}) {
            unsigned count = 0;
            KUuid guid;
            EXPECT_EQ(SimpleImapClient::IMAP_SELECT_FAILED, client.select(bad));
            EXPECT_EQ(SimpleImapClient::IMAP_STATUS_FAILED, client.status(bad, count, guid));
        }
        client.disconnect(true);
    }
    ASSERT_TRUE(server.waitIdle());
    EXPECT_EQ(std::string::npos, server.received().find("K9 DELETE"));
}

}  // namespace

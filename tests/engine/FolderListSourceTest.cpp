// Folder trees built from what real sources list: Dovecot with "/" and "."
// as delimiter, and a scripted server that leaves out parents and repeats a
// line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "EngineTestSupport.h"
#include "FolderTreeSupport.h"
#include "engine/FolderListImpl.h"
#include "imap/SimpleImapClient.h"
#include "support/Dovecot.h"
#include "support/ScriptedPeer.h"

using lumvo::migration::FolderListImpl;
using lumvo::migration::IFolderList;
using lumvo::migration::utf8ToUnicode;
using lumvo::testsupport::Dovecot;
using lumvo::testsupport::DovecotOptions;
using lumvo::testsupport::PeerConnection;
using lumvo::testsupport::ScriptedPeer;
using lumvo::testsupport::treeOf;
using simpleimapclient::FolderInfo;

namespace {

// Connects the product's IMAP client to a running server, hands what LIST returned to the tree
// builder and compares the tree with expected target paths. The fixture keeps the raw listing and
// the built tree side by side, so a test can check both after one call of listAndBuild. One test
// runs against Dovecot once per delimiter and asks the server itself which folders hold messages.
// The other runs against a scripted server whose reply leaves out parents and repeats a line.
// Loggers write to the log files that the base fixture opened, which is where the second test
// finds the builder's messages.
class FolderListSource : public lumvo::testsupport::WithLogFiles {
protected:
    // Lists the user's folders through the IMAP client and builds the tree.
    bool listAndBuild(const std::string& host, unsigned port, const std::string& user,
                      const std::string& password) {
        SimpleImapClient client;
        // EXPECT rather than ASSERT: the ASSERT macros return without a value, which a function
        // returning bool can't do. A failed login is recorded and the steps below still run.
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS,
                  client.connect(utf8ToUnicode(host), port, utf8ToUnicode(user),
                                 utf8ToUnicode(password), false, false));
        // The start value keeps the variable defined if list() fails; what it holds after the call
        // goes to createList as the delimiter of the whole listing.
        char delimiter = '/';
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, client.list(listed_, false, delimiter));
        client.disconnect(true);
        return FolderListImpl::createList(newLogger(), listed_, list_, delimiter);
    }

    std::vector<FolderInfo> listed_;
    boost::shared_ptr<IFolderList> list_;
};

// \NonExistent counts as well, because a name that doesn't exist can't be selected either.
// Attributes are compared in lower case since IMAP doesn't fix their case.
bool noselect(const std::string& attributes) {
    std::string lower = attributes;
    // The unsigned char parameter keeps bytes above 0x7F in the range std::tolower accepts; a
    // negative value would be undefined behaviour.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("\\noselect") != std::string::npos ||
           lower.find("\\nonexistent") != std::string::npos;
}

class FromDovecot : public FolderListSource, public testing::WithParamInterface<char> {};

TEST_P(FromDovecot, EveryListedFolderGetsItsRepairedPlace) {
    const char sep = GetParam();
    // Source names are written once with "/" and turned into the server's spelling: with '.',
    // "Archive/2023/Q1" becomes "Archive.2023.Q1". Target paths below don't go through it, as the
    // target divides levels with "/" for both delimiters.
    const auto s = [sep](std::string name) {
        std::replace(name.begin(), name.end(), '/', sep);
        return name;
    };
    DovecotOptions options;
    options.separator = sep;
    options.users = {{"anna", "Pw-anna"}};
    Dovecot dovecot(options);
    ASSERT_TRUE(dovecot.running());
    // "Archive", "Archive/2023", the parent of "Unterordner" and "Notes" are not created by name,
    // only implied by their children. The other names each meet a repair rule: a special name, a
    // reserved one, and quotes.
    ASSERT_TRUE(
        dovecot.createFolders("anna", {"Sent", s("Archive/2023/Q1"), s("\xc3\x84rger/Unterordner"),
                                       "Contacts", "CON", "Say \"hi\"", s("Notes/Notes")}));

    ASSERT_TRUE(listAndBuild(dovecot.address(), dovecot.port(), "anna", "Pw-anna"));
    EXPECT_EQ(0u, list_->getSkippedFolders());

    // Target path for each decoded source name.
    const std::map<std::string, std::string> expected = {
        {"INBOX", "INBOX"},
        {"Sent", "Sent"},
        {"Archive", "Archive"},
        {s("Archive/2023"), "Archive/2023"},
        {s("Archive/2023/Q1"), "Archive/2023/Q1"},
        {"\xc3\x84rger", "\xc3\x84rger"},
        {s("\xc3\x84rger/Unterordner"), "\xc3\x84rger/Unterordner"},
        {"Contacts", "Contacts_Fixed"},
        {"CON", "con_"},
        {"Say \"hi\"", "Say _hi_"},
        {"Notes", "Notes_Fixed"},
        {s("Notes/Notes"), "Notes_Fixed/Notes"},
    };
    // Keyed by decoded source name, like the expected table. Whether an implied parent can be
    // selected is up to the server, so the test asks it instead of fixing an answer.
    std::map<std::string, bool> selectable;  // as the oracle lists them
    for (const auto& folder : dovecot.listFolders("anna"))
        selectable[folder.name] = !noselect(folder.attributes);

    const lumvo::testsupport::FolderTree tree = treeOf(*list_);
    std::vector<std::string> lines = tree.lines, wanted;
    for (const auto& entry : expected) {
        // A parent the server doesn't list at all is expected as "(noselect)", just like one it
        // lists with that attribute.
        const auto listed = selectable.find(entry.first);
        const bool holdsMessages = listed != selectable.end() && listed->second;
        wanted.push_back(entry.second + " <- " + entry.first +
                         (holdsMessages ? "" : " (noselect)"));
    }
    // Sorting both sides takes the server's listing order out of the comparison; a missing, extra
    // or doubled folder still shows.
    std::sort(lines.begin(), lines.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(wanted, lines);

    // The raw names are the bytes the source listed.
    for (const std::string& raw : {std::string("&AMQ-rger"), s("&AMQ-rger/Unterordner")}) {
        // "&AMQ-" is the modified UTF-7 form of U+00C4, which the table above spells as the UTF-8
        // bytes C3 84. The tree has to keep the encoded form, as that is the name the server
        // knows.
        EXPECT_NE(tree.sourceNames.end(),
                  std::find(tree.sourceNames.begin(), tree.sourceNames.end(), raw))
            << raw;
    }
}

INSTANTIATE_TEST_SUITE_P(Separators, FromDovecot, testing::Values('/', '.'),
                         [](const testing::TestParamInfo<char>& info) {
                             // Test names may not hold '/' or '.', so the delimiter is spelled
                             // out.
                             return info.param == '/' ? "Slash" : "Dot";
                         });

// A server that answers LOGIN and LIST with the given reply lines.
void serveList(PeerConnection& connection, const std::string& listReplies) {
    // An IMAP server speaks first, so the greeting goes out before any command is read.
    connection.send("* OK IMAP4rev1 ready\r\n");
    for (;;) {
        const std::string line = connection.readLine();
        if (line.empty()) return;
        // The reply has to carry the client's tag: for "a1 LOGOUT" the tag is "a1" and the command
        // starts right after the space.
        const std::string tag = line.substr(0, line.find(' '));
        std::string command = line.substr(tag.size() + 1);
        std::transform(command.begin(), command.end(), command.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (command.rfind("LIST", 0) == 0) {
            // The untagged lines must come before the tagged OK, which ends the command for the
            // client.
            connection.send(listReplies + tag + " OK LIST completed\r\n");
        } else if (command.rfind("CAPABILITY", 0) == 0) {
            connection.send("* CAPABILITY IMAP4rev1 LITERAL+\r\n" + tag + " OK done\r\n");
        } else if (command.rfind("LOGOUT", 0) == 0) {
            connection.send("* BYE logging out\r\n" + tag + " OK LOGOUT completed\r\n");
            return;
        } else {
            // LOGIN ends up here, so any user and password are accepted.
            connection.send(tag + " OK done\r\n");
        }
    }
}

// Five lines give six folders: the repeat takes one away and the missing "Work" and
// "Work.Projects" add two. Comparing only the number of records before and after would mix up the
// two effects.
TEST_F(FolderListSource, ARepeatedLineDoesNotHideMissingParents) {
    ScriptedPeer peer([](PeerConnection& connection) {
        serveList(connection,
                  "* LIST (\\HasNoChildren) \".\" INBOX\r\n"
                  "* LIST (\\HasNoChildren) \".\" Work.Projects.Alpha\r\n"
                  "* LIST (\\HasNoChildren) \".\" Work.Projects.Alpha\r\n"
                  "* LIST () \".\" Work.Notes\r\n"
                  "* LIST (\\Noselect) \".\" Old\r\n");
    });
    ASSERT_TRUE(listAndBuild(peer.address(), peer.port(), "anna", "Pw-anna"));
    // The client passes the repeated line on; it is the tree builder that drops it.
    EXPECT_EQ(5u, listed_.size());
    // "Old" was sent last but comes second: once parents have to be added, the folders are walked
    // in byte order.
    EXPECT_EQ((std::vector<std::string>{"INBOX <- INBOX", "Old <- Old (noselect)",
                                        "Work <- Work (noselect)", "Work/Notes <- Work.Notes",
                                        "Work/Projects <- Work.Projects (noselect)",
                                        "Work/Projects/Alpha <- Work.Projects.Alpha"}),
              treeOf(*list_).lines);
    const std::string log = debug();
    EXPECT_NE(std::string::npos,
              log.find("Dropped repeated folder 'Work.Projects.Alpha' from FolderList"));
    // "Work" is needed by both branches and counted once.
    EXPECT_NE(std::string::npos, log.find("Added 2 parent folders to FolderList"));
}

}  // namespace

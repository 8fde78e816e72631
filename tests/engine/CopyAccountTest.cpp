// One account copied from Dovecot into the target test server by one worker:
// message sizes around the streaming part size up to 50 MiB, every
// combination of system flags, internal dates in several zones, odd folder
// names and their repairs, a non-selectable parent, the target's own folder
// names skipped with their subfolders, and the account's counters against
// what the target stored. Dovecot's FETCH (through Python) and the target's
// state are the oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "WorkerTestSupport.h"
#include "support/OldImapServer.h"
#include "support/ScriptedPeer.h"

using lumvo::migration::UserInfo;
using lumvo::testsupport::Account;
using lumvo::testsupport::DovecotFetched;
using lumvo::testsupport::DovecotMessage;
using lumvo::testsupport::linesWith;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::WorkerRig;

namespace {

constexpr std::size_t kPart = 10240;  // the client's streaming part

// A message of exactly `size` bytes: a header when there is room, then
// lines of printable text, every line ended by CRLF as the source keeps it.
std::string messageOfSize(std::size_t size, unsigned seed) {
    std::string text = "Subject: message " + std::to_string(seed) + "\r\n\r\n";
    if (text.size() > size) text.clear();
    unsigned column = 0;
    while (text.size() < size) {
        if (size - text.size() >= 2 && column == 70) {
            text += "\r\n";
            column = 0;
            continue;
        }
        text += static_cast<char>('A' + (seed + text.size()) % 26);
        ++column;
    }
    return text;
}

std::vector<std::string> withoutRecent(std::vector<std::string> flags) {
    flags.erase(std::remove(flags.begin(), flags.end(), "\\Recent"), flags.end());
    std::sort(flags.begin(), flags.end());
    return flags;
}

// True when every folder follows its parent and each subtree is contiguous.
bool isPreOrder(const std::vector<std::string>& names) {
    std::vector<std::string> open;  // the current folder and its ancestors
    std::set<std::string> seen;
    for (const std::string& name : names) {
        const std::size_t cut = name.rfind('/');
        const std::string parent = cut == std::string::npos ? std::string() : name.substr(0, cut);
        while (!open.empty() && open.back() != parent) open.pop_back();
        if (!parent.empty() && open.empty()) return false;
        if (!seen.insert(name).second) return false;
        open.push_back(name);
    }
    return true;
}

struct SourceFolder {
    std::string name;    // on the source, UTF-8
    std::string target;  // repaired, UTF-8; empty: skipped
    std::vector<DovecotMessage> messages;
};

class CopyAccount : public WorkerRig {};

TEST_F(CopyAccount, EveryMessageWithFlagsAndDatesIntoTheRepairedTree) {
    const Account anna{"anna", "copy.test", "anna-pw", "Anna Copy"};
    startServers({anna});

    std::vector<DovecotMessage> sizes;
    unsigned seed = 0;
    for (std::size_t size : {std::size_t{1}, kPart - 1, kPart, kPart + 1, std::size_t{1} << 20,
                             std::size_t{50} << 20}) {
        sizes.push_back({messageOfSize(size, ++seed), {}, ""});
    }
    const char* const zones[] = {"01-Jan-2001 00:00:00 +0000", "17-Jul-1996 02:44:25 -0700",
                                 "29-Feb-2024 23:59:59 +1400", "15-Mar-2010 12:30:00 -1200",
                                 "31-Dec-1999 18:00:00 +0530"};
    const char* const systemFlags[] = {"\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft"};
    std::vector<DovecotMessage> flagged;
    for (unsigned bits = 0; bits < 32; ++bits) {
        DovecotMessage m{messageOfSize(200 + bits, ++seed), {}, zones[bits % 5]};
        for (unsigned f = 0; f < 5; ++f)
            if (bits & (1u << f)) m.flags.push_back(systemFlags[f]);
        flagged.push_back(m);
    }
    auto one = [&] { return std::vector<DovecotMessage>{{messageOfSize(300, ++seed), {}, ""}}; };

    const std::vector<SourceFolder> folders = {
        {"INBOX", "INBOX", sizes},
        {"Flags", "Flags", flagged},
        // Its one message, of no bytes at all, is placed in the maildir
        // directly: Dovecot refuses to APPEND it.
        {"Zero", "Zero", {}},
        {"With space", "With space", one()},
        {"Quote \"q\"", "Quote _q_", one()},
        {"Entw\xc3\xbc"
         "rfe",
         "Entw\xc3\xbc"
         "rfe",
         one()},
        {"Tom & Jerry", "Tom & Jerry", one()},
        {"Nested", "Nested", one()},
        {"Nested/Deep", "Nested/Deep", one()},
        {"Nested/Deep/Deeper", "Nested/Deep/Deeper", one()},
        {"Parent/Child", "Parent/Child", one()},
        {"CON", "con_", one()},
        {"Contacts", "Contacts_Fixed", one()},
        {"Old Public Folders", "Old Public Folders", one()},
        {"Public Folders", "", one()},
        {"Public Folders/Sub", "", one()},
        {"Public FoldersX", "", one()},
        {"archive folders/x", "", one()},
    };
    std::vector<std::string> names;
    for (const auto& f : folders)
        if (f.name != "INBOX") names.push_back(f.name);
    ASSERT_TRUE(source_->createFolders(anna.address(), names));
    for (const auto& f : folders)
        ASSERT_EQ(f.messages.size(), source_->append(anna.address(), f.name, f.messages).size())
            << f.name;
    {
        std::ofstream empty(source_->home(anna.address()) +
                            "/Maildir/Zero/new/1000000000.M1P1.zero");
        ASSERT_TRUE(empty.good());
    }
    // The parent that only holds a folder is not selectable on the source.
    bool parentNoselect = false;
    for (const auto& f : source_->listFolders(anna.address()))
        if (f.name == "Parent")
            parentNoselect = f.attributes.find("\\Noselect") != std::string::npos;
    ASSERT_TRUE(parentNoselect);

    std::map<std::string, std::vector<DovecotFetched>> before;
    for (const auto& f : folders) before[f.name] = source_->fetchAll(anna.address(), f.name);

    ASSERT_TRUE(prepare({anna}));
    runWorker();

    // The source is as it was, \Recent aside.
    for (const auto& f : folders) {
        const auto after = source_->fetchAll(anna.address(), f.name);
        ASSERT_EQ(before[f.name].size(), after.size()) << f.name;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(before[f.name][i].sha256, after[i].sha256) << f.name;
            EXPECT_EQ(withoutRecent(before[f.name][i].flags), withoutRecent(after[i].flags))
                << f.name;
        }
    }

    const nlohmann::json onTarget = target_->state();
    unsigned stored = 0;
    std::set<std::string> expectedFolders;
    for (const auto& f : folders) {
        if (f.target.empty()) continue;
        expectedFolders.insert(f.target);
        const std::string wire =
            lumvo::migration::unicodeToUtf7M(lumvo::migration::utf8ToUnicode(f.target));
        const nlohmann::json* folder = TargetServer::findFolder(onTarget, anna.address(), wire);
        ASSERT_NE(nullptr, folder) << f.target;
        const auto& messages = (*folder)["messages"];
        const auto& source = before[f.name];
        ASSERT_EQ(source.size(), messages.size()) << f.target;
        if (f.name == "Zero") {
            ASSERT_EQ(1u, source.size());
            EXPECT_EQ(0u, source[0].size);
        }
        for (std::size_t i = 0; i < source.size(); ++i) {
            SCOPED_TRACE(f.target + " #" + std::to_string(i + 1));
            EXPECT_EQ(source[i].sha256, messages[i]["sha256"].get<std::string>());
            EXPECT_EQ(source[i].size, messages[i]["size"].get<std::size_t>());
            const auto flags = messages[i]["flags"].get<std::vector<std::string>>();
            EXPECT_EQ(flags.end(), std::find(flags.begin(), flags.end(), "\\Recent"));
            EXPECT_EQ(withoutRecent(source[i].flags), withoutRecent(flags));
            EXPECT_EQ(source[i].internalDateUnix, messages[i]["internalDateUnix"].get<long long>());
        }
        stored += static_cast<unsigned>(messages.size());
    }
    // "Parent" exists on the target too (made before its child).
    expectedFolders.insert("Parent");

    const std::vector<std::string> made = targetFolders(anna.address());
    EXPECT_EQ(expectedFolders, std::set<std::string>(made.begin(), made.end()));
    ASSERT_FALSE(made.empty());
    EXPECT_EQ("INBOX", made.front());
    EXPECT_TRUE(isPreOrder(std::vector<std::string>(made.begin() + 1, made.end())))
        << testing::PrintToString(made);

    const auto s = statistics(anna.address());
    EXPECT_EQ(UserInfo::StateDone, state(anna.address()));
    EXPECT_EQ(stored, s.messagesDone);
    EXPECT_EQ(0u, s.messagesErrors);
    EXPECT_EQ(expectedFolders.size(), s.foldersDone);
    EXPECT_EQ(expectedFolders.size(), s.foldersCount);
    EXPECT_EQ(0u, s.foldersErrors);

    const auto report = newReportLines();
    EXPECT_EQ(1u, linesWith(report, "Creating folder INBOX ... already exists").size());
    EXPECT_EQ(2u, linesWith(report, "Skipping unsuported folder \"Public Folders\"").size());
    EXPECT_EQ(2u, linesWith(report, "Skipping unsuported folder \"archive folders\"").size());
    EXPECT_EQ(1u, linesWith(report, "Skiping non-selectable folder 'Parent'").size());
    EXPECT_EQ(
        1u,
        linesWith(report, "Folders total count: " + std::to_string(expectedFolders.size())).size());
    EXPECT_TRUE(linesWith(report, "anna-pw").empty());
}

// Names whose decoded and encoded-again forms are other folders of an older
// source: each folder's message lands in the folder made for it, because the
// source is asked by the bytes it listed.
TEST_F(CopyAccount, SourceFoldersNamedByTheirListedBytes) {
    const std::map<std::string, std::string> folders = {
        {"&AGE-", "Subject: base64 a\r\n\r\n1\r\n"},
        {"Caf\xe9", "Subject: raw Latin-1\r\n\r\n2\r\n"},
        {"a", "Subject: plain a\r\n\r\n3\r\n"},
        {"Caf&AOk-", "Subject: encoded\r\n\r\n4\r\n"},
    };
    lumvo::testsupport::ScriptedPeer source(lumvo::testsupport::oldImapServer(folders));
    sourceServer_ = source.address() + ":" + std::to_string(source.port());
    startTarget();
    const Account anna{"anna", "old.test", "anna-pw", ""};
    ASSERT_TRUE(prepare({anna}));
    runWorker();

    EXPECT_EQ(UserInfo::StateDone, state(anna.address()));
    EXPECT_EQ(4u, statistics(anna.address()).messagesDone);
    std::set<std::string> stored, expected;
    for (const auto& [name, body] : folders) expected.insert(body);
    const nlohmann::json onTarget = target_->state();
    const nlohmann::json* user = TargetServer::findUser(onTarget, anna.address());
    ASSERT_NE(nullptr, user);
    for (const auto& f : (*user)["folders"]) {
        if (f["name"] == "INBOX") continue;
        ASSERT_EQ(1u, f["messages"].size()) << f["name"];
        stored.insert(lumvo::testsupport::readFile(f["messages"][0]["file"].get<std::string>()));
    }
    EXPECT_EQ(expected, stored);
}

}  // namespace

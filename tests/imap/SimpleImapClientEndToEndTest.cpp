// The whole copy of an account as the migration engine drives it, from a real
// Dovecot into the target test server and into a second Dovecot, over a
// corpus written with Python's imaplib (and maildir files for what an APPEND
// cannot carry). The copies are checked against the source's own BODY[],
// flags and INTERNALDATE as imaplib reads them, and the source must come out
// unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "SimpleImapClientTestSupport.h"
#include "imap/SimpleImapClient.h"
#include "support/Dovecot.h"
#include "support/TargetServer.h"
#include "support/TempDir.h"

using lumvo::mailserver::common::KUuid;
using lumvo::testsupport::Dovecot;
using lumvo::testsupport::DovecotFetched;
using lumvo::testsupport::DovecotMessage;
using lumvo::testsupport::DovecotOptions;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TargetServerOptions;
using lumvo::testsupport::W;

namespace {

const char kUser[] = "mia";
const char kPassword[] = "pw \"mia\"";
const char kAccount[] = "mia@example.com";
const char kMaster[] = "m4ster-pw";

const char* const kSystemFlags[] = {"\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft"};

// Internal dates in several zones and years.
const char* const kDates[] = {
    "17-Jul-1996 02:44:25 -0700", "01-Jan-2000 00:00:00 +0000", "29-Feb-2024 23:59:59 +1400",
    "31-Dec-1999 23:59:59 -1200", " 5-Mar-1971 12:30:00 +0530", "15-Jun-2037 08:00:00 -0330",
};

// Folders as the account holds them (UTF-8, "/" between levels); "Archiv"
// is never created itself, so it is listed as a \Noselect parent.
const char* const kFolders[] = {
    "With Space",
    "Quote\"d \\ back",
    "Entw\xc3\xbc"
    "rfe",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
    "Parent",
    "Parent/Child/Grand Child",
    "Archiv/2023",
};

std::string everyByte() {
    std::string body = "Subject: every byte\r\n\r\n";
    std::string line;
    for (int b = 0; b < 256; ++b) {
        if (b == '\r' || b == '\n') continue;
        line += static_cast<char>(b);
        if (line.size() == 32) {
            body += line + "\r\n";
            line.clear();
        }
    }
    return body + line + "\r\n";
}

// Lines a careless reader would take for replies, and a line announcing a
// literal that is none.
std::string replyLookalikes() {
    return "Subject: lookalikes\r\n\r\n* BYE fake\r\nK5 OK fake\r\na OK fake\r\n"
           "K7 NO fake\r\n+ go ahead\r\nends in a literal {5}\r\n12345\r\n* 3 EXISTS\r\n";
}

std::vector<DovecotMessage> inboxMessages() {
    std::vector<DovecotMessage> messages;
    for (std::size_t n : {std::size_t{1}, std::size_t{10239}, std::size_t{10240},
                          std::size_t{10241}, std::size_t{1} << 20, std::size_t{50} << 20})
        messages.push_back({lumvo::testsupport::sizedBody(n, std::to_string(n)), {}, kDates[0]});
    messages.push_back({everyByte(), {"\\Seen"}, kDates[1]});
    messages.push_back({"Subject: bare LF\n\nline one\nline two\n", {}, kDates[2]});
    messages.push_back({replyLookalikes(), {"\\Answered"}, kDates[3]});
    return messages;
}

// Every combination of the five system flags, each with two keywords.
std::vector<DovecotMessage> flagMessages() {
    std::vector<DovecotMessage> messages;
    for (unsigned mask = 0; mask < 32; ++mask) {
        std::vector<std::string> flags = {"$Label1", "Junk"};
        for (unsigned bit = 0; bit < 5; ++bit)
            if (mask & (1u << bit)) flags.push_back(kSystemFlags[bit]);
        messages.push_back({"Subject: flags " + std::to_string(mask) + "\r\n\r\nbody\r\n", flags,
                            kDates[mask % (sizeof kDates / sizeof kDates[0])]});
    }
    return messages;
}

std::set<std::string> systemFlagsOf(const std::vector<std::string>& flags) {
    std::set<std::string> kept;
    for (const std::string& f : flags)
        for (const char* s : kSystemFlags)
            if (f == s) kept.insert(f);
    return kept;
}

// The source account, built once for every test of the suite: a 50 MiB
// message is written only once.
class Source {
public:
    Source() {
        DovecotOptions options;
        options.users = {{kUser, kPassword}};
        dovecot = std::make_unique<Dovecot>(options);
        if (!dovecot->running()) return;
        std::vector<std::string> folders(std::begin(kFolders), std::end(kFolders));
        if (!dovecot->createFolders(kUser, folders)) return;
        if (dovecot->append(kUser, "INBOX", inboxMessages()).empty()) return;
        if (dovecot->append(kUser, "With Space", flagMessages()).empty()) return;
        for (std::size_t i = 1; i < folders.size(); ++i)
            if (dovecot
                    ->append(kUser, folders[i],
                             {{"Subject: in " + folders[i] + "\r\n\r\nx\r\n",
                               {"\\Flagged"},
                               kDates[i % 6]}})
                    .empty())
                return;
        // A message of 0 bytes cannot be appended; it is written straight
        // into the maildir, with its internal date as the file's time.
        const std::string file = dovecot->home(kUser) + "/Maildir/cur/1000000000.M1P1.empty:2,S";
        if (!lumvo::testsupport::writeFile(file, "")) return;
        ::chown(file.c_str(), 65534, 65534);
        utimbuf times{946684800, 946684800};
        ::utime(file.c_str(), &times);
        ready = true;
    }

    std::unique_ptr<Dovecot> dovecot;
    bool ready = false;
};

class EndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        lumvo::testsupport::loadIconv();
        source_ = new Source();
        if (source_->ready) {
            // The state every check compares with, read before any copy.
            for (const auto& f : source_->dovecot->listFolders(kUser))
                if (f.attributes.find("\\Noselect") == std::string::npos &&
                    f.attributes.find("\\NoSelect") == std::string::npos)
                    before_[f.name] = source_->dovecot->fetchAll(kUser, f.name);
        }
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
        before_.clear();
    }
    void SetUp() override {
        ASSERT_TRUE(lumvo::testsupport::loadIconv());
        ASSERT_TRUE(source_ && source_->ready);
    }

    // Copies every selectable folder as the engine does: select, count, then
    // copyMessage for 1..count. Returns the result of each copy, per folder.
    std::map<std::string, std::vector<int>> copyAll(SimpleImapClient& target, bool createOnTarget) {
        std::map<std::string, std::vector<int>> results;
        SimpleImapClient client;
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS,
                  client.connect(W(source_->dovecot->address()), source_->dovecot->port(), W(kUser),
                                 W(kPassword), false, false));
        std::vector<simpleimapclient::FolderInfo> folders;
        char delimiter = '/';
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, client.list(folders, false, delimiter));
        EXPECT_EQ('/', delimiter);
        for (const auto& f : folders) {
            if (!f.selectable) continue;
            const std::wstring name = lumvo::migration::utf7MToUnicode(f.name);
            if (createOnTarget) {
                unsigned existing = 0;
                KUuid guid;
                if (target.status(name, existing, guid) != SimpleImapClient::IMAP_SUCCESS) {
                    EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS,
                              target.createFolder(name, guid, L"IPF.Note"))
                        << f.name;
                    EXPECT_FALSE(guid.isNull());
                }
            }
            EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, client.select(name)) << f.name;
            unsigned count = 0;
            EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, client.status(name, count)) << f.name;
            results[f.name];
            for (unsigned n = 1; n <= count; ++n)
                results[f.name].push_back(client.copyMessage(name, target, n));
        }
        client.disconnect(true);
        return results;
    }

    void expectSourceUnchanged() {
        for (const auto& [folder, messages] : before_) {
            SCOPED_TRACE(folder);
            const auto now = source_->dovecot->fetchAll(kUser, folder);
            ASSERT_EQ(messages.size(), now.size());
            for (std::size_t i = 0; i < now.size(); ++i) {
                EXPECT_EQ(messages[i].sha256, now[i].sha256);
                EXPECT_EQ(systemFlagsOf(messages[i].flags), systemFlagsOf(now[i].flags)) << i;
            }
        }
    }

    static Source* source_;
    static std::map<std::string, std::vector<DovecotFetched>> before_;
};

Source* EndToEnd::source_ = nullptr;
std::map<std::string, std::vector<DovecotFetched>> EndToEnd::before_;

// The folder name as the target test server keeps it: modified UTF-7.
std::string utf7(const std::string& utf8) {
    return lumvo::migration::unicodeToUtf7M(lumvo::migration::utf8ToUnicode(utf8));
}

TEST_F(EndToEnd, IntoTheTargetServer) {
    TargetServerOptions options;
    options.users = {{kAccount, "account-pw"}};
    options.backendMode = true;
    options.masterPassword = kMaster;
    TargetServer server(options);
    ASSERT_TRUE(server.running());

    SimpleImapClient target;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS,
              target.connect(W(server.address()), server.imapPort(), W(kMaster), false));
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, target.setUser(L"mia", L"example.com"));

    const auto results = copyAll(target, true);
    target.disconnect(true);

    const auto state = server.state();
    for (const auto& [folder, messages] : before_) {
        SCOPED_TRACE(folder);
        const auto copied = results.find(utf7(folder));
        ASSERT_NE(results.end(), copied);
        EXPECT_EQ(std::vector<int>(messages.size(), 0), copied->second);
        const auto* stored = TargetServer::findFolder(state, kAccount, utf7(folder));
        ASSERT_NE(nullptr, stored);
        if (folder != "INBOX") {
            EXPECT_EQ("X-MAIL", (*stored)["class"].get<std::string>());
        }
        const auto& list = (*stored)["messages"];
        ASSERT_EQ(messages.size(), list.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(messages[i].size, list[i]["size"].get<std::size_t>());
            EXPECT_EQ(messages[i].sha256, list[i]["sha256"].get<std::string>());
            const auto flags = list[i]["flags"].get<std::vector<std::string>>();
            EXPECT_EQ(systemFlagsOf(messages[i].flags),
                      std::set<std::string>(flags.begin(), flags.end()));
            EXPECT_EQ(messages[i].internalDateUnix, list[i]["internalDateUnix"].get<long long>());
        }
    }
    // The parent that only holds children exists on the target as well.
    const auto* parent = TargetServer::findFolder(state, kAccount, "Archiv");
    ASSERT_NE(nullptr, parent);
    EXPECT_FALSE((*parent)["selectable"].get<bool>());
    expectSourceUnchanged();
}

TEST_F(EndToEnd, IntoASecondDovecot) {
    DovecotOptions options;
    options.users = {{"max", "max-pw"}};
    Dovecot second(options);
    ASSERT_TRUE(second.running());
    std::vector<std::string> folders(std::begin(kFolders), std::end(kFolders));
    ASSERT_TRUE(second.createFolders("max", folders));

    SimpleImapClient target;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS,
              target.connect(W(second.address()), second.port(), L"max", L"max-pw", false, false));
    const auto results = copyAll(target, false);
    target.disconnect(true);

    for (const auto& [folder, messages] : before_) {
        SCOPED_TRACE(folder);
        const auto copied = results.find(utf7(folder));
        ASSERT_NE(results.end(), copied);
        std::vector<DovecotFetched> expected;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            // Dovecot refuses to store a message of 0 bytes: the copy reports
            // a refused APPEND (a message to skip) and goes on.
            const int want = messages[i].size == 0 ? SimpleImapClient::IMAP_APPEND_FAILED
                                                   : SimpleImapClient::IMAP_SUCCESS;
            EXPECT_EQ(want, copied->second.at(i)) << i;
            if (messages[i].size != 0) expected.push_back(messages[i]);
        }
        const auto stored = second.fetchAll("max", folder);
        ASSERT_EQ(expected.size(), stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].sha256, stored[i].sha256);
            EXPECT_EQ(systemFlagsOf(expected[i].flags), systemFlagsOf(stored[i].flags));
            EXPECT_EQ(expected[i].internalDateUnix, stored[i].internalDateUnix);
        }
    }
    expectSourceUnchanged();
}

}  // namespace

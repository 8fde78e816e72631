// Whole runs through the engine's public face: a Dovecot source whose
// accounts each hold a small tree of folders and messages, the target test
// server, an account file, and an engine object made by createMigrator and
// given both. Oracles: Dovecot's FETCH (through Python) and the target's
// state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EngineRigSupport.h"
#include "charset/TextConversions.h"
#include "engine/Migrator.h"
#include "support/Dovecot.h"
#include "support/TargetServer.h"

namespace lumvo::testsupport {

// The fields stand in the order in which newMigrator writes them to the account file.
struct RunAccount {
    std::string address;
    std::string password;
    std::string fullName;
};

// Every account gets the same tree; each folder holds kMessagesPerFolder
// messages, so that a stop can be placed after a whole folder whichever
// folder the walk takes first.
const std::vector<std::string> kRunFolders = {"INBOX", "Sent", "Work", "Work/Projects"};
// With the four folders above, each account holds 12 messages.
constexpr unsigned kMessagesPerFolder = 3;

// A test calls startServers first, then newMigrator, which needs both servers' addresses, and
// compares the two sides with expectCopied after the run.
class RunRig : public EngineRig {
protected:
    static std::vector<RunAccount> accountsIn(const std::string& domain, unsigned count,
                                              const std::string& prefix = "user") {
        std::vector<RunAccount> accounts;
        for (unsigned i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            accounts.push_back({prefix + n + "@" + domain, "pw-" + prefix + n + "-Zq7!",
                                "Person " + prefix + " " + n});
        }
        return accounts;
    }

    // The ASSERT macros only leave this function, so a caller has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void startServers(const std::vector<RunAccount>& accounts,
                      TargetServerOptions target = TargetServerOptions()) {
        // Dovecot takes its users when it is constructed, so they are all collected first.
        DovecotOptions options;
        for (const auto& a : accounts) options.users.push_back({a.address, a.password});
        source_ = std::make_unique<Dovecot>(options);
        ASSERT_TRUE(source_->running());
        // The index serves as seed, so that accounts differ in message sizes, flags and dates and
        // a mix-up between them is noticed.
        for (std::size_t i = 0; i < accounts.size(); ++i)
            ASSERT_NO_FATAL_FAILURE(fill(accounts[i], static_cast<unsigned>(i)));
        target_ = std::make_unique<TargetServer>(target);
        ASSERT_TRUE(target_->running());
    }

    // An engine object for the servers with `accounts` loaded from a file.
    // `sourceServer` empty: the Dovecot source.
    std::unique_ptr<migration::IMigrator> newMigrator(const std::vector<RunAccount>& accounts,
                                                      const std::string& sourceServer = "") {
        // The counter gives every engine object of a test its own file, beginning with
        // accounts-1.csv.
        const std::string csv = files_.file("accounts-" + std::to_string(++files_count_) + ".csv");
        {
            // The inner block closes the stream, and so writes out its buffer, before loadUsers
            // reads the file. Fields are written without quotes, so none of them may contain a
            // comma.
            std::ofstream out(csv);
            for (const auto& a : accounts)
                out << a.address << "," << a.password << "," << a.fullName << "\n";
        }
        migration::IMigrator* created = nullptr;
        EXPECT_TRUE(migration::createMigrator(&created));
        // Takes ownership of the raw pointer that createMigrator handed out.
        std::unique_ptr<migration::IMigrator> migrator(created);
        migration::Configuration c;
        c.sourceServer =
            widen(sourceServer.empty() ? source_->address() + ":" + std::to_string(source_->port())
                                       : sourceServer);
        c.targetHost = widen(target_->address());
        c.adminUser = L"admin";
        c.adminPassword = L"secret";
        c.reportPath = widen(reportFile());
        c.debugPath = widen(debugFile());
        // EXPECT and not ASSERT from here on, because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(migrator->init(c));
        EXPECT_TRUE(migrator->loadUsers(widen(csv)));
        std::vector<migration::UserInfoData> users;
        migrator->getUsers(users);
        EXPECT_EQ(accounts.size(), users.size());
        return migrator;
    }

    // The target's settings tables, without what a run is meant to change.
    nlohmann::json settings() {
        // A copy of the tables, so the erase below changes nothing on the target.
        nlohmann::json tables = target_->state()["admin"]["tables"];
        nlohmann::json kept;
        for (const char* name : {"Cluster", "IpAccessList", "MessageStore", "Security",
                                 "ServicePorts", "service-imap"})
            kept[name] = tables[name];
        // MigrationStatus is written by the run itself; left in, it would make the tables differ
        // before and after.
        for (auto& row : tables["Misc"]) row.erase("MigrationStatus");
        kept["Misc"] = tables["Misc"];
        return kept;
    }
    std::string storedStatus() {
        const nlohmann::json misc = target_->state()["admin"]["tables"]["Misc"];
        // Gives an empty string when Misc has no row, otherwise the value of its first row.
        return misc.empty() ? std::string() : misc[0]["MigrationStatus"].get<std::string>();
    }
    bool anyOwnAccessList() {
        // Held in a variable because the loop walks a part of it; a temporary would be gone before
        // the first row is read.
        const nlohmann::json state = target_->state();
        for (const auto& row : state["admin"]["tables"]["IpAccessList"])
            if (row["Name"].get<std::string>().rfind("NeshList", 0) == 0) return true;
        return false;
    }

    // Messages of the account on the target equal the source's, folder by
    // folder (body digest, flags without \Recent, internal date); the number
    // of messages the target holds for it.
    unsigned expectCopied(const RunAccount& account) {
        // One snapshot serves all folders, so they are compared at the same moment.
        const nlohmann::json state = target_->state();
        unsigned stored = 0;
        for (const std::string& folder : kRunFolders) {
            SCOPED_TRACE(account.address + " " + folder);
            const auto source = source_->fetchAll(account.address, folder);
            const nlohmann::json* onTarget =
                TargetServer::findFolder(state, account.address, folder);
            // A missing folder is a failure, but the remaining folders are still compared.
            if (!onTarget) {
                ADD_FAILURE() << "folder missing on the target";
                continue;
            }
            const auto& messages = (*onTarget)["messages"];
            EXPECT_EQ(source.size(), messages.size());
            // Stops at the shorter side, so a difference in number, reported just above, cannot
            // lead past the end of either list.
            for (std::size_t i = 0; i < std::min<std::size_t>(source.size(), messages.size());
                 ++i) {
                EXPECT_EQ(source[i].sha256, messages[i]["sha256"].get<std::string>()) << i;
                EXPECT_EQ(withoutRecent(source[i].flags),
                          withoutRecent(messages[i]["flags"].get<std::vector<std::string>>()))
                    << i;
                EXPECT_EQ(source[i].internalDateUnix,
                          messages[i]["internalDateUnix"].get<long long>())
                    << i;
            }
            stored += static_cast<unsigned>(messages.size());
        }
        // This is what the target holds, not what matched. Callers compare it with the expected
        // number, since two empty folders would also be equal.
        return stored;
    }

    // Messages of the account on the target, all folders.
    unsigned storedMessages(const std::string& address) {
        const nlohmann::json state = target_->state();
        const nlohmann::json* user = TargetServer::findUser(state, address);
        unsigned count = 0;
        // An account the target does not know counts as 0 messages.
        if (user)
            for (const auto& f : (*user)["folders"])
                count += static_cast<unsigned>(f["messages"].size());
        return count;
    }

    // \Recent is set by the server and cannot be stored by a client, so the two sides may differ
    // in it. Sorting the copy makes the order of the flags irrelevant.
    static std::vector<std::string> withoutRecent(std::vector<std::string> flags) {
        flags.erase(std::remove(flags.begin(), flags.end(), "\\Recent"), flags.end());
        std::sort(flags.begin(), flags.end());
        return flags;
    }

    // Every secret of the run is absent from both logs.
    void expectNoSecrets(const std::vector<RunAccount>& accounts, migration::IMigrator& migrator) {
        const std::string report = readFile(reportFile());
        const std::string debug = readFile(debugFile());
        // Starts with the administrator's password as set in newMigrator.
        std::vector<std::string> secrets = {"secret"};
        for (const auto& a : accounts) secrets.push_back(a.password);
        // The master password is read through the engine's own class, hence the cast from the
        // interface.
        auto* engine = dynamic_cast<migration::Migrator*>(&migrator);
        ASSERT_NE(nullptr, engine);
        // An empty string is found in any text, so the search below would fail without telling
        // anything.
        ASSERT_FALSE(engine->masterPassword().empty());
        secrets.push_back(migration::unicodeToUtf8(engine->masterPassword()));
        for (const auto& s : secrets) {
            EXPECT_EQ(std::string::npos, report.find(s)) << "in the report: " << s;
            EXPECT_EQ(std::string::npos, debug.find(s)) << "in the debug log: " << s;
        }
    }

    std::unique_ptr<Dovecot> source_;
    std::unique_ptr<TargetServer> target_;

private:
    void fill(const RunAccount& account, unsigned seed) {
        // INBOX is not in the list; the append below relies on its being there already.
        ASSERT_TRUE(source_->createFolders(account.address, {"Sent", "Work", "Work/Projects"}));
        static const char* const kFlags[] = {"\\Seen", "\\Answered", "\\Flagged", "\\Draft",
                                             "\\Deleted"};
        static const char* const kDates[] = {"17-Jul-1996 02:44:25 -0700",
                                             "01-Jan-2020 00:00:00 +0000",
                                             "29-Feb-2024 23:59:59 +1345"};
        unsigned n = 0;
        for (const std::string& folder : kRunFolders) {
            std::vector<DovecotMessage> messages;
            // n runs on across the folders, from 0 to 11, so every subject of an account is
            // different.
            for (unsigned i = 0; i < kMessagesPerFolder; ++i, ++n) {
                DovecotMessage m;
                // Whole lines are added until the size is reached, so a body may end up slightly
                // longer. With seed 2 the three sizes aimed at are 314, 25202 and 316.
                m.body = "From: someone@source.test\r\nSubject: " + account.address + " " +
                         std::to_string(n) + "\r\n\r\n";
                // One message a folder crosses the client's 10,240-byte parts.
                const std::size_t size = i == 1 ? 25000 + seed * 101 : 300 + seed * 7 + i;
                while (m.body.size() < size) m.body += "line of text " + std::to_string(n) + "\r\n";
                // Each bit of n + seed switches one flag: 5 is binary 101 and gives \Seen and
                // \Flagged, while 0 gives a message without flags.
                for (unsigned f = 0; f < 5; ++f)
                    if ((n + seed) & (1u << f)) m.flags.push_back(kFlags[f]);
                // The same sum picks the date: 5 % 3 = 2 takes the leap day. The three dates have
                // different zone offsets, so an offset lost in the copy would change the compared
                // time.
                m.internalDate = kDates[(n + seed) % 3];
                messages.push_back(m);
            }
            ASSERT_EQ(kMessagesPerFolder,
                      source_->append(account.address, folder, messages).size());
        }
    }

    TempDir files_{"lumvo-run-files"};
    unsigned files_count_ = 0;
};

}  // namespace lumvo::testsupport

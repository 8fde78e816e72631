// Shared pieces of the worker's tests: a Dovecot source and the target test
// server, each on an address of its own, a Migrator prepared against them,
// one worker run on the test's thread, and the report lines the run wrote.
//
// The report and the debug log are the process's global ones, opened once
// in a temporary folder; each test reads only what was written after its
// start.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "charset/TextConversions.h"
#include "engine/CallbacksWrapper.h"
#include "engine/Migrator.h"
#include "engine/MigratorThread.h"
#include "engine/UserInfo.h"
#include "support/Dovecot.h"
#include "support/TargetServer.h"
#include "support/TempDir.h"

namespace lumvo::testsupport {

// Counts statusChanged and stops the worker at the given one (0: never).
class StopRecorder : public migration::ICallbacks {
public:
    void started() override {}
    void statusChanged() override {
        ++changes;
        if (stopAt != 0 && changes == stopAt && worker) worker->setTerminated(true);
    }
    void stopped(bool) override {}

    unsigned stopAt = 0;
    unsigned changes = 0;
    migration::MigratorThread* worker = nullptr;
};

struct Account {
    std::string mailbox;
    std::string domain;
    std::string password;
    std::string fullName;
    bool publicFolders = false;
    std::string address() const { return mailbox + "@" + domain; }
};

// The two accounts the worker tests run in turn: one with a full name, one without.
inline const Account kFirst{"first", "one.test", "first-pw", "First Person"};
inline const Account kNext{"next", "two.test", "next-pw", ""};

class WorkerRig : public WithProcessLogs {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(loadIconvLibrary());
        static TempDir logs("lumvo-worker-logs");
        static bool opened = false;
        if (!opened) {
            ::setenv("HOME", logs.path().c_str(), 1);
            reportFile() = logs.file("report.txt");
            debugFile() = logs.file("debug.log");
            opened = migration::logManager->init(widen(reportFile()), widen(debugFile()), true);
        }
        ASSERT_TRUE(opened);
    }

    // Starts the source with `accounts` as its users (login by whole
    // address) plus `extraLogins` (name, password), and the target.
    void startServers(const std::vector<Account>& accounts,
                      TargetServerOptions target = TargetServerOptions(),
                      const std::vector<DovecotUser>& extraLogins = {}) {
        DovecotOptions source;
        for (const Account& a : accounts) source.users.push_back({a.address(), a.password});
        for (const DovecotUser& u : extraLogins) source.users.push_back(u);
        source_ = std::make_unique<Dovecot>(source);
        ASSERT_TRUE(source_->running());
        sourceServer_ = source_->address() + ":" + std::to_string(source_->port());
        startTarget(target);
    }

    void startTarget(TargetServerOptions target = TargetServerOptions()) {
        target_ = std::make_unique<TargetServer>(target);
        ASSERT_TRUE(target_->running());
    }

    // A Migrator configured for the two servers, with the accounts in its
    // list, and the target prepared.
    bool prepare(const std::vector<Account>& accounts) {
        migration::Configuration configuration;
        configuration.sourceServer = widen(sourceServer_);
        configuration.targetHost = widen(target_->address());
        configuration.adminUser = L"admin";
        configuration.adminPassword = L"secret";
        migrator_ = std::make_unique<migration::Migrator>();
        migrator_->init(configuration);
        accounts_.clear();
        for (const Account& a : accounts) {
            boost::shared_ptr<migration::UserInfo> account(new migration::UserInfo(
                migration::utf8ToUnicode(a.mailbox), migration::utf8ToUnicode(a.domain),
                migration::utf8ToUnicode(a.fullName), migration::utf8ToUnicode(a.password), true));
            if (a.publicFolders) account->setIsPublicFolder();
            migrator_->getUsersInformation().addUser(account);
            accounts_.push_back(account);
        }
        return migrator_->prepareMigration();
    }

    // One worker through the whole account list on this thread; `stopAt`
    // stops it at that statusChanged, `stopFirst` before it takes anything.
    void runWorker(unsigned stopAt = 0, bool stopFirst = false) {
        StopRecorder recorder;
        recorder.stopAt = stopAt;
        boost::shared_ptr<migration::CallbacksWrapper> wrapper(
            new migration::CallbacksWrapper(&recorder));
        {
            migration::MigratorThread worker(migrator_.get(), wrapper);
            recorder.worker = &worker;
            if (stopFirst) worker.setTerminated(true);
            worker.execute();
        }
        changes_ = recorder.changes;
    }

    migration::UserStatistics statistics(const std::string& address) {
        migration::UserStatistics s;
        if (auto a = find(address)) a->getUserStatistics(s);
        return s;
    }
    migration::UserInfo::UserState state(const std::string& address) {
        auto a = find(address);
        return a ? a->getState() : migration::UserInfo::StateNotSelected;
    }

    // The account's folders on the target, in the order they were made
    // (INBOX, made with the user, first), names in UTF-8.
    std::vector<std::string> targetFolders(const std::string& address) {
        const nlohmann::json state = target_->state();
        const nlohmann::json* user = TargetServer::findUser(state, address);
        std::vector<std::pair<long long, std::string>> made;
        if (user) {
            for (const auto& f : (*user)["folders"]) {
                made.emplace_back(f["uidValidity"].get<long long>(),
                                  migration::unicodeToUtf8(
                                      migration::utf7MToUnicode(f["name"].get<std::string>())));
            }
        }
        std::sort(made.begin(), made.end());
        std::vector<std::string> names;
        for (const auto& m : made) names.push_back(m.second);
        return names;
    }

    std::unique_ptr<Dovecot> source_;
    std::string sourceServer_;  // host:port of the source
    std::unique_ptr<TargetServer> target_;
    std::unique_ptr<migration::Migrator> migrator_;
    unsigned changes_ = 0;
    // The accounts that prepare put in the list, in order.
    std::vector<boost::shared_ptr<migration::UserInfo>> accounts_;

private:
    boost::shared_ptr<migration::UserInfo> find(const std::string& address) {
        for (const auto& a : accounts_)
            if (migration::unicodeToUtf8(a->getSmtpAddress()) == address) return a;
        return nullptr;
    }
};

// How many sessions the target's IMAP face has had.
inline unsigned imapSessions(const nlohmann::json& state) {
    unsigned n = 0;
    for (const auto& s : state["sessions"])
        if (s["face"] == "imap") ++n;
    return n;
}

}  // namespace lumvo::testsupport

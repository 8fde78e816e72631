// ZuvoDuClient when sessions drop: the restores that leave a target open
// unless they are finished (back-end mode, master password, the access list
// open to every address), the work phase's domains and users, the rights
// statement of a new user, a target left prepared by an earlier run, and a
// short time-out for a probe. The test server's drop switch closes the
// connection that carries a chosen statement, before running it.
#include <gtest/gtest.h>

#include <chrono>

#include "ClientTestSupport.h"
#include "support/Loopback.h"

namespace lumvo::zuvodu {
namespace {

using namespace lumvo::testsupport;

constexpr const char kMasterPassword[] = "0123456789ab";

class RecoveryTest : public ClientTest {
protected:
    // A fresh prepared target whose connections drop at statement
    // dropAfter + 1 and the dropTimes - 1 after it, and a client that has
    // prepared it as a run does.
    void prepare(long dropAfter = -1, long dropTimes = 1) {
        TargetServerOptions options = preparedTarget();
        options.adminDropAfter = dropAfter;
        options.adminDropTimes = dropTimes;
        start(options);
        before_ = tables();
        ASSERT_EQ(client_->connect(true), 0);
        ASSERT_EQ(client_->saveAndChangeMasterPassword(kMasterPassword), 0);
        ASSERT_EQ(client_->saveAndChangeCacheStatus(), 0);
        ASSERT_EQ(client_->saveAndChangeSecurityPolicy(), 0);
    }
    void finish() {
        logText();
        client_.reset();
        server_.reset();
    }
    nlohmann::json before_;
};

TEST_F(RecoveryTest, RestoresSurviveADropAtEachOfTheirStatements) {
    prepare();
    const long preparation = static_cast<long>(statements().size());
    ASSERT_EQ(client_->restoreMasterPassword(), 0);
    ASSERT_EQ(client_->restoreCacheStatus(), 0);
    ASSERT_EQ(client_->restoreSecurityPolicy(), 0);
    const long restore = static_cast<long>(statements().size()) - preparation;
    finish();
    ASSERT_GT(restore, 5);
    for (long times : {1, 2}) {
        for (long k = 0; k < restore; ++k) {
            SCOPED_TRACE("restore statement " + std::to_string(k + 1) + ", dropped " +
                         std::to_string(times) + " times in a row");
            prepare(preparation + k, times);
            EXPECT_EQ(client_->restoreMasterPassword(), 0);
            EXPECT_EQ(client_->restoreCacheStatus(), 0);
            EXPECT_EQ(client_->restoreSecurityPolicy(), 0);
            EXPECT_EQ(tables(), before_);
            EXPECT_FALSE(holdsAccessList(tables()));
            finish();
        }
    }
}

// The IMAP service's status, saved and changed after the three groups, comes
// back the same way when a drop cuts any of its restore statements.
TEST_F(RecoveryTest, TheImapStatusRestoreSurvivesADropAtEachOfItsStatements) {
    prepare();
    ASSERT_EQ(client_->saveAndChangeImapStatus(), 0);
    const long preparation = static_cast<long>(statements().size());
    ASSERT_EQ(client_->restoreImapStatus(), 0);
    const long restore = static_cast<long>(statements().size()) - preparation;
    finish();
    ASSERT_GT(restore, 0);
    for (long k = 0; k < restore; ++k) {
        SCOPED_TRACE("IMAP status restore statement " + std::to_string(k + 1));
        prepare(preparation + k);
        ASSERT_EQ(client_->saveAndChangeImapStatus(), 0);
        ASSERT_NE(tables()["ServicePorts"], before_["ServicePorts"]);
        EXPECT_EQ(client_->restoreImapStatus(), 0);
        EXPECT_EQ(tables()["ServicePorts"], before_["ServicePorts"]);
        finish();
    }
}

// When every attempt loses its session, the restore gives its failure code
// and the target shows which group is still changed: the groups restored
// before it are back, that one is not.
TEST_F(RecoveryTest, ARestoreThatNeverGetsThroughSaysSo) {
    const struct {
        const char* group;
        int groupsBefore;  // restores that run first, untouched by the drops
        int expected;
        std::function<int(ZuvoDuClient&)> restore;
        std::function<bool(const nlohmann::json&, const nlohmann::json&)> stillChanged;
    } cases[] = {
        {"master password", 0, ZuvoDuClient::StatementFailed,
         [](ZuvoDuClient& c) { return c.restoreMasterPassword(); },
         [](const nlohmann::json& now, const nlohmann::json&) {
             return now["Cluster"][0]["BackendMasterPassword"] == kMasterPassword &&
                    holdsAccessList(now);
         }},
        {"caches", 1, ZuvoDuClient::Failed, [](ZuvoDuClient& c) { return c.restoreCacheStatus(); },
         [](const nlohmann::json& now, const nlohmann::json& before) {
             return now["MessageStore"] != before["MessageStore"];
         }},
        {"security mode", 2, ZuvoDuClient::StatementFailed,
         [](ZuvoDuClient& c) { return c.restoreSecurityPolicy(); },
         [](const nlohmann::json& now, const nlohmann::json&) {
             return now["Security"][0]["Mode"] == 0;
         }},
    };
    const std::function<int(ZuvoDuClient&)> restores[] = {
        [](ZuvoDuClient& c) { return c.restoreMasterPassword(); },
        [](ZuvoDuClient& c) { return c.restoreCacheStatus(); },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        // Counted once without drops: the statements before this group's.
        prepare();
        for (int i = 0; i < c.groupsBefore; ++i) ASSERT_EQ(restores[i](*client_), 0);
        const long before = static_cast<long>(statements().size());
        finish();

        prepare(before, 1000);
        for (int i = 0; i < c.groupsBefore; ++i) ASSERT_EQ(restores[i](*client_), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.expected, c.restore(*client_));
        // Three attempts, two pauses between them.
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(2 * ZuvoDuClient::restoreRetryPauseMs));
        const nlohmann::json now = tables();
        EXPECT_TRUE(c.stillChanged(now, before_));
        if (c.groupsBefore > 0) {
            EXPECT_EQ(now["Cluster"], before_["Cluster"]);
            EXPECT_FALSE(holdsAccessList(now));
        }
        if (c.groupsBefore > 1) {
            EXPECT_EQ(now["MessageStore"], before_["MessageStore"]);
        }
        finish();
    }
}

TEST_F(RecoveryTest, DomainsAndUsersSurviveADropAtEachOfTheirStatements) {
    const struct {
        const char* label;
        bool publicFolderManager;
    } kinds[] = {{"user", false}, {"public-folder manager", true}};
    for (const auto& kind : kinds) {
        start();
        ASSERT_EQ(client_->connect(true), 0);
        const long before = static_cast<long>(statements().size());
        ASSERT_EQ(client_->createDomain(domain("ex.org")), 0);
        ASSERT_EQ(client_->createUser(user("ann", "ex.org"), false, kind.publicFolderManager), 0);
        const long work = static_cast<long>(statements().size()) - before;
        finish();
        for (long k = 0; k < work; ++k) {
            SCOPED_TRACE(std::string(kind.label) + ", statement " + std::to_string(k + 1));
            TargetServerOptions options;
            options.adminDropAfter = before + k;
            start(options);
            ASSERT_EQ(client_->connect(true), 0);
            EXPECT_EQ(client_->createDomain(domain("ex.org")), 0);
            EXPECT_EQ(client_->createUser(user("ann", "ex.org"), false, kind.publicFolderManager),
                      0);
            const auto state = server_->state();
            EXPECT_NE(TargetServer::findUser(state, "ann@ex.org"), nullptr);
            const std::string acl = state["admin"]["tables"]["FolderAcl"].dump();
            EXPECT_EQ(kind.publicFolderManager, acl.find("ann@ex.org") != std::string::npos) << acl;
            finish();
        }
    }
}

TEST_F(RecoveryTest, AUserWhoseRightsFailedIsToldApart) {
    TargetServerOptions options;
    options.adminFailStatements = {"FolderSetAcl"};
    start(options);
    ASSERT_EQ(client_->connect(true), 0);
    ASSERT_EQ(client_->createDomain(domain("ex.org")), 0);
    EXPECT_EQ(client_->createUser(user("ann", "ex.org"), false, true), ZuvoDuClient::RightsFailed);
    EXPECT_NE(TargetServer::findUser(server_->state(), "ann@ex.org"), nullptr);
    EXPECT_EQ(client_->createUser(user("ann", "ex.org"), false, true), ZuvoDuClient::UserExists);
}

TEST_F(RecoveryTest, ATargetLeftPreparedByAnEarlierRunIsRecognised) {
    const struct {
        const char* acl;
        bool own;
    } cases[] = {{"Corp", false}, {"NeshList1a2b3c", true}, {"", false}, {"neshlist1a2b3c", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acl);
        TargetServerOptions options;
        options.adminExec = {std::string("update Cluster set BackendModeEnabled='1', "
                                         "BackendMasterPassword='left', BackendAcl='") +
                             c.acl + "'"};
        start(options);
        ASSERT_EQ(client_->connect(true), 0);
        EXPECT_FALSE(client_->savedAccessListIsOwn()) << "nothing saved yet";
        ASSERT_EQ(client_->saveAndChangeMasterPassword(kMasterPassword), 0);
        EXPECT_EQ(c.own, client_->savedAccessListIsOwn());
        EXPECT_EQ(c.acl, client_->getSavedAccessList());
        // What was there is what comes back; nothing is guessed.
        ASSERT_EQ(client_->restoreMasterPassword(), 0);
        EXPECT_EQ(tables()["Cluster"][0]["BackendAcl"], c.acl);
        finish();
    }
}

TEST_F(RecoveryTest, AProbeCanWaitLess) {
    lumvo::testsupport::UnansweredListener unanswered;
    ZuvoDuClient probe("dummy", "dummy", unanswered.address(), log_, unanswered.port());
    probe.setTimeouts(1, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe.connect(true), ZuvoDuClient::SessionNotOpened);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(logText(),
              "ERROR: Error opening zuvodu connection: resolve, connect, send or receive failed "
              "(result 101, error 110: Connection timed out)\n");
}

}  // namespace
}  // namespace lumvo::zuvodu

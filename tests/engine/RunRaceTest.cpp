// Six workers over twelve accounts, two of them in one domain the target
// does not have yet, so that two workers may create it at once; built for
// ThreadSanitizer too (scripts/test).
#include <gtest/gtest.h>

#include <set>

#include "RunSupport.h"

namespace {

using lumvo::migration::MigrationStatus;
using lumvo::testsupport::RecordingCallbacks;
using lumvo::testsupport::RunAccount;

// Only names the suite; servers, engine and checks come from the rig.
class RunRace : public lumvo::testsupport::RunRig {};

TEST_F(RunRace, TwelveAccountsOverSixWorkers) {
    std::vector<RunAccount> accounts;
    for (unsigned i = 1; i <= 10; ++i) {
        auto one = accountsIn("d" + std::to_string(i) + ".test", 1, "solo");
        accounts.insert(accounts.end(), one.begin(), one.end());
    }
    // Adds twin1 and twin2 in the shared domain, which makes 10 + 2 = 12 accounts.
    const auto pair = accountsIn("pair.test", 2, "twin");
    accounts.insert(accounts.end(), pair.begin(), pair.end());
    ASSERT_NO_FATAL_FAILURE(startServers(accounts));
    // Taken before the engine object exists, so a setting changed by init() and not put back would
    // show up too.
    const nlohmann::json before = settings();
    auto migrator = newMigrator(accounts);

    RecordingCallbacks callbacks;
    MigrationStatus status;
    ASSERT_TRUE(runToEnd(*migrator, callbacks, status, std::chrono::seconds(300)));
    callbacks.expectWellOrdered();
    EXPECT_EQ(12u, status.accountsDone);
    EXPECT_EQ(0u, status.accountsFailed);
    EXPECT_EQ(0u, status.messagesFailed);
    // Four folders of three messages each, so 12 for every account.
    for (const auto& a : accounts)
        EXPECT_EQ(4 * lumvo::testsupport::kMessagesPerFolder, expectCopied(a));

    // A multiset keeps repeated names: a domain created twice would count 2 here, where a plain
    // set would hide it.
    std::multiset<std::string> domains;
    const nlohmann::json state = target_->state();
    for (const auto& d : state["domains"]) domains.insert(d["name"].get<std::string>());
    EXPECT_EQ(1u, domains.count("pair.test"));
    for (unsigned i = 1; i <= 10; ++i)
        EXPECT_EQ(1u, domains.count("d" + std::to_string(i) + ".test"));

    expectNoSecrets(accounts, *migrator);
    EXPECT_EQ(before, settings());
    EXPECT_FALSE(anyOwnAccessList());
}

}  // namespace

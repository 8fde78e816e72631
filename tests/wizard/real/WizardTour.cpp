// The scripted tour of the local demo: the program's wizard over the real
// engine, driven through its six pages against the servers that scripts/run
// started, with a screenshot of every page and dialog in <build>/screens/.
// The servers come from the environment as demo-servers wrote them
// (SOURCE_HOST, TARGET_HOST, ADMIN_USER, ADMIN_PASSWORD, ACCOUNTS); the
// accounts are the demo's. Fails when a page does not reach the state the
// demo expects of it.
#include <cstdlib>

#include "RealRig.h"

namespace {

using namespace wizardtest;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) ADD_FAILURE() << name << " is not set (scripts/run sets it)";
    return value ? value : "";
}

TEST(DemoTour, EveryPageReachesItsState) {
    TourServers servers;
    servers.source = environment("SOURCE_HOST");
    servers.target = environment("TARGET_HOST");
    servers.adminUser = environment("ADMIN_USER");
    servers.adminPassword = environment("ADMIN_PASSWORD");
    servers.accountFile = environment("ACCOUNTS");
    ASSERT_FALSE(HasFailure());
    const auto accounts = lumvo::testing::demoAccounts();
    TestWizard wizard;
    runTour(wizard, servers, accounts, fullCopy(accounts), "demo-tour");
}

}  // namespace

// The local demo's server program as scripts/run drives it: up with the
// demo's account file and a guide naming its servers, deaf to the Ctrl+C
// meant for the wizard, and at SIGTERM a report of what the target holds;
// a target that does not come up ends it at once.
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/DemoAccounts.h"
#include "support/Loopback.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

namespace testsupport = lumvo::testsupport;

constexpr int kStartMs = 60000;
constexpr unsigned short kImapPort = 143;
constexpr unsigned short kAdminPort = 44337;

bool waitForFile(const std::string& path, testsupport::ChildProcess& process) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (std::chrono::steady_clock::now() < deadline && process.running()) {
        if (::access(path.c_str(), R_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// KEY='value' lines as the program writes them (no quote inside here).
std::map<std::string, std::string> readAssignments(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find("='");
        if (eq != std::string::npos && line.back() == '\'')
            out[line.substr(0, eq)] = line.substr(eq + 2, line.size() - eq - 3);
    }
    return out;
}

TEST(DemoServers, ComeUpWithTheDemoAndReportTheTargetWhenStopped) {
    testsupport::TempDir dir("lumvo-demo");
    testsupport::ChildProcess tool;
    ASSERT_TRUE(tool.start({LUMVO_DEMO_SERVERS, "--dir=" + dir.path()}));
    ASSERT_TRUE(waitForFile(dir.file("servers.env"), tool)) << tool.output();
    auto servers = readAssignments(testsupport::readFile(dir.file("servers.env")));
    EXPECT_EQ(testsupport::readFile(servers["ACCOUNTS"]),
              testsupport::accountFile(testsupport::demoAccounts()));
    EXPECT_TRUE(testsupport::waitForPort(servers["SOURCE_HOST"], kImapPort));
    EXPECT_TRUE(testsupport::waitForPort(servers["TARGET_HOST"], kImapPort));
    EXPECT_TRUE(testsupport::waitForPort(servers["TARGET_HOST"], kAdminPort));
    EXPECT_NE(tool.output().find("2 Source server     " + servers["SOURCE_HOST"] + "\n"),
              std::string::npos)
        << tool.output();

    ::kill(tool.pid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(tool.running()) << "a Ctrl+C stopped the servers under the wizard";

    // Nothing was migrated, so the target is not as the demo expects.
    EXPECT_EQ(tool.stop(SIGTERM, kStartMs), 1) << tool.output();
    const std::string output = tool.output();
    for (const char* line :
         {"anna@demo.test: missing on the target\n", "carl@demo.test: not migrated, as expected",
          "target settings restored", "NOT as expected.\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_NE(::access(dir.file("servers.env").c_str(), F_OK), 0);
}

TEST(DemoServers, EndAtOnceWhenTheTargetDoesNotComeUp) {
    testsupport::TempDir dir("lumvo-demo");
    testsupport::ChildProcess tool;
    ASSERT_TRUE(
        tool.start({LUMVO_DEMO_SERVERS, "--dir=" + dir.path(), "--target-arg=--no-such-switch"}));
    EXPECT_EQ(tool.wait(kStartMs), 3) << tool.output();
    EXPECT_NE(tool.output().find("the target did not come up"), std::string::npos) << tool.output();
    EXPECT_NE(::access(dir.file("servers.env").c_str(), F_OK), 0);
}

}  // namespace

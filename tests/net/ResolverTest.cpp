// Lookups that fail or need made-up names run in a private mount namespace
// whose /etc/hosts holds the test's names and whose resolver points at
// 127.0.0.1, where nothing answers: no query ever leaves the machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "net/InetAddress.h"
#include "net/InetSocketAddress.h"
#include "net/Url.h"
#include "support/Process.h"
#include "support/TempDir.h"

using lumvo::utils::CantResolveException;
using lumvo::utils::Inet4Address;
using lumvo::utils::Inet6Address;
using lumvo::utils::InetSocketAddress;
using lumvo::utils::Url;

namespace {

const char* kSandboxVariable = "LUMVO_RESOLVER_SANDBOX";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ResolverSandbox, IsolatedCasesPass) {
    if (std::getenv(kSandboxVariable)) GTEST_SKIP() << "already inside";
    lumvo::testsupport::TempDir dir;
    lumvo::testsupport::writeFile(dir.file("hosts"),
                                  "127.0.0.1 localhost\n"
                                  "255.255.255.255 allones.test\n"
                                  "127.0.0.5 first.test\n");
    lumvo::testsupport::writeFile(dir.file("resolv.conf"),
                                  "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const char* script =
        "mount --bind \"$1/hosts\" /etc/hosts && "
        "mount --bind \"$1/resolv.conf\" /etc/resolv.conf && "
        "exec \"$2\" --gtest_filter='IsolatedResolver.*'";
    auto run = lumvo::testsupport::runCommand(
        {"unshare", "-m", "sh", "-c", script, "sh", dir.path(), self}, "",
        {std::string(kSandboxVariable) + "=1"});
    if (run.out.find("[==========]") == std::string::npos)
        GTEST_SKIP() << "no private mount namespace here: " << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[       OK ] IsolatedResolver.UrlResolution"), std::string::npos)
        << run.out;
}

void forwardLookups() {
    EXPECT_EQ(Inet4Address::getByName("first.test").toString(), "127.0.0.5");
    struct Case {
        const char* host;
        const char* messageStart;
    } failures[] = {
        {"nosuch.invalid", "Cant resolve host: nosuch.invalid (error "},
        {"allones.test", "Resolve ok. No address for host: allones.test (error "},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.host);
        try {
            Inet4Address::getByName(c.host);
            ADD_FAILURE() << "no exception";
        } catch (const CantResolveException& e) {
            EXPECT_TRUE(startsWith(e.what(), c.messageStart)) << e.what();
            EXPECT_EQ(std::string(e.what()).back(), ')');
        }
    }
    try {
        Inet6Address::getByName("nosuch.invalid");
        ADD_FAILURE() << "no exception";
    } catch (const CantResolveException& e) {
        EXPECT_TRUE(startsWith(e.what(), "Cant resolve host: nosuch.invalid (error ")) << e.what();
    }
}

void failedReverseLookupIsNotCached() {
    Inet4Address address(0x7F00004Du);  // 127.0.0.77, in no hosts file
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            address.getHostName();
            ADD_FAILURE() << "no exception";
        } catch (const CantResolveException& e) {
            EXPECT_TRUE(startsWith(e.what(), "Can't resolve host: 127.0.0.77 (error ")) << e.what();
        }
        EXPECT_FALSE(address.isNameCached());
    }
    in6_addr documentation{};
    if (inet_pton(AF_INET6, "2001:db8::1", &documentation) != 1) {
        ADD_FAILURE() << "inet_pton";
        return;
    }
    try {
        Inet6Address(documentation).getHostName();
        ADD_FAILURE() << "no exception";
    } catch (const CantResolveException& e) {
        EXPECT_TRUE(startsWith(e.what(), "Cant resolve host: 2001:db8::1 (error ")) << e.what();
    }
}

void urlResolution() {
    Url swallowed("imap://nosuch.invalid:143/INBOX");
    EXPECT_FALSE(swallowed.resolve(false));
    EXPECT_EQ(swallowed.getUrl(), "");
    EXPECT_EQ(swallowed.getHost(), "");

    Url thrown("imap://nosuch.invalid:143/INBOX");
    EXPECT_THROW(thrown.resolve(true), CantResolveException);
    EXPECT_FALSE(thrown.isResolved());
    EXPECT_EQ(thrown.getHost(), "nosuch.invalid");
    EXPECT_EQ(thrown.getPort(), 143u);

    Url named("imap://first.test:143");
    EXPECT_TRUE(named.resolve(true));
    EXPECT_EQ(named.getIP4().toString(), "127.0.0.5");
    EXPECT_EQ(named.getIP4().getHostName(), "first.test");

    EXPECT_THROW(InetSocketAddress("imap://nosuch.invalid:143"), CantResolveException);
    InetSocketAddress peer("imap://first.test:143");
    EXPECT_EQ(peer.getAddress().toString(), "127.0.0.5");
    EXPECT_EQ(peer.getPort(), 143u);
}

// The isolated cases exist only in the child that runs inside the sandbox.
class IsolatedCase : public testing::Test {
public:
    explicit IsolatedCase(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

const bool isolatedCasesRegistered = [] {
    if (!std::getenv(kSandboxVariable)) return false;
    const std::pair<const char*, void (*)()> cases[] = {
        {"ForwardLookups", forwardLookups},
        {"FailedReverseLookupIsNotCached", failedReverseLookupIsNotCached},
        {"UrlResolution", urlResolution},
    };
    for (const auto& [name, body] : cases) {
        auto run = body;
        testing::RegisterTest("IsolatedResolver", name, nullptr, nullptr, __FILE__, __LINE__,
                              [run]() -> testing::Test* { return new IsolatedCase(run); });
    }
    return true;
}();

}  // namespace

// The Dovecot fixture: a private instance per test, either separator, served
// mail written and read back by imaplib, and nothing left running after it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>

#include "support/Dovecot.h"
#include "support/Process.h"

namespace lumvo::testsupport {
namespace {

// The tool reads the bytes from its standard input and prints the digest, then a file name; the
// first 64 characters are the SHA-256 in hex.
std::string sha256sum(const std::string& bytes) {
    CommandResult r = runCommand({"sha256sum"}, bytes);
    return r.out.substr(0, 64);
}

// True only if a TCP connection can be made; the address has to be dotted IPv4, as inet_pton gets
// AF_INET.
bool accepts(const std::string& address, unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

struct Layout {
    const char* name;
    char separator;
    const char* format;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class DovecotLayout : public testing::TestWithParam<Layout> {};

TEST_P(DovecotLayout, ServesWhatImaplibWrote) {
    const Layout& layout = GetParam();
    DovecotOptions options;
    options.separator = layout.separator;
    options.format = layout.format;
    options.users = {{"alice", "secret"}};
    Dovecot dovecot(options);
    ASSERT_TRUE(dovecot.running());

    std::string sep(1, layout.separator);
    // The name mixes a separator, UTF-8 bytes, a space and double quotes, so quoting and encoding
    // are both exercised on the way in and out.
    std::string nested = std::string("Projekte") + sep + "Z\xc3\xbcrich \"2024\"";
    ASSERT_TRUE(dovecot.createFolders("alice", {"Sent Items", nested}));
    // CRLF line ends only: Dovecot hands back exactly these bytes.
    std::string body = "Subject: test\r\n\r\n* BYE not a reply\r\nK5 OK nor this {5}\r\n";
    std::vector<unsigned> uids =
        dovecot.append("alice", nested,
                       {{body, {"\\Seen", "\\Flagged", "$Label1"}, "17-Jul-1996 02:44:25 -0700"}});
    ASSERT_EQ(uids.size(), 1u);

    auto folders = dovecot.listFolders("alice");
    std::vector<std::string> names;
    for (const auto& f : folders) names.push_back(f.name);
    // "Projekte" was not created by name, only as the parent of the nested folder, and must be
    // listed too. The c_str() keeps all list elements of type const char*, which the deduction of
    // the list needs.
    for (const std::string want : {"INBOX", "Sent Items", "Projekte", nested.c_str()}) {
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    }

    auto messages = dovecot.fetchAll("alice", nested);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].uid, uids[0]);
    EXPECT_EQ(messages[0].size, body.size());
    EXPECT_EQ(messages[0].sha256, sha256sum(body));
    EXPECT_EQ(messages[0].internalDateUnix, 837596665);  // 1996-07-17T09:44:25Z
    for (const std::string flag : {"\\Seen", "\\Flagged", "$Label1"}) {
        EXPECT_NE(std::find(messages[0].flags.begin(), messages[0].flags.end(), flag),
                  messages[0].flags.end())
            << flag;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DovecotLayout,
                         testing::Values(Layout{"SlashMaildir", '/', "maildir"},
                                         Layout{"DotMaildir", '.', "maildir"},
                                         Layout{"DotSdbox", '.', "sdbox"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dovecot, InstancesRunSideBySideAndLeaveNothingBehind) {
    std::string address;
    unsigned short firstPort = 0;
    pid_t group = 0;
    {
        // Both options give port 0, yet the instances must end up on different ports. The inner
        // block makes both destructors run before the checks at the end.
        Dovecot first(DovecotOptions{"127.0.0.1", 0, '/', "maildir", {{"a", "pa"}}});
        Dovecot second(DovecotOptions{"127.0.0.1", 0, '.', "maildir", {{"b", "pb"}}});
        ASSERT_TRUE(first.running());
        ASSERT_TRUE(second.running());
        EXPECT_NE(first.port(), second.port());
        // A user added later logs in without a restart.
        ASSERT_TRUE(first.addUser("late", "pl"));
        EXPECT_TRUE(first.createFolders("late", {"X"}));
        address = first.address();
        firstPort = first.port();
        group = first.processGroup();
        // A group of 0 would turn the kill below into a probe of the test's own process group.
        ASSERT_GT(group, 0);
    }
    EXPECT_FALSE(accepts(address, firstPort));
    // Signal 0 delivers nothing and only asks whether the target exists; the negative number
    // addresses the whole group. A result other than 0 means no process of it could be signalled.
    EXPECT_NE(::kill(-group, 0), 0) << "processes of the instance left behind";
}

}  // namespace
}  // namespace lumvo::testsupport

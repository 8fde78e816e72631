#include "net/Url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <sstream>

#include "support/Process.h"

using lumvo::utils::Url;

namespace {

struct SplitCase {
    const char* name;
    const char* text;
    bool parses;
    const char* protocol;
    const char* user;
    const char* password;
    const char* host;
    const char* portText;
    unsigned port;
    const char* path;
    const char* directory;
    const char* fileName;
    const char* query;
    const char* ref;
};

const SplitCase kSplitCases[] = {
    {"ImapWithPort", "imap://mail.example.com:143", true, "imap", "", "", "mail.example.com", "143",
     143, "", "", "", "", ""},
    {"HostAndPortOnly", "mail.example.com:993", true, "", "", "", "mail.example.com", "993", 993,
     "", "", "", "", ""},
    {"EveryPart", "https://user:pw@host.example:8443/a/b.html?x=1#top", true, "https", "user", "pw",
     "host.example", "8443", 8443, "/a/b.html?x=1#top", "/a/", "b.html", "x=1", "top"},
    {"PathOnly", "/dir1/dir2/file?q", true, "", "", "", "", "", 0, "/dir1/dir2/file?q",
     "/dir1/dir2/", "file", "q", ""},
    {"AtInPathIsNoUser", "http://host/p@x", true, "http", "", "", "host", "", 0, "/p@x", "/", "p@x",
     "", ""},
    {"QuestionMarkInsideRef", "http://host/page#frag?notquery", true, "http", "", "", "host", "", 0,
     "/page#frag?notquery", "/", "page", "", "frag?notquery"},
    {"ServiceNamePort", "imap://host:imap", true, "imap", "", "", "host", "imap", 143, "", "", "",
     "", ""},
    {"UnknownService", "imap://host:nosuchservice", false, "imap", "", "", "host", "", 0, "", "",
     "", "", ""},
    {"PortTooLarge", "imap://host:70000", false, "imap", "", "", "host", "", 0, "", "", "", "", ""},
    {"PortZero", "imap://host:0", false, "imap", "", "", "host", "", 0, "", "", "", "", ""},
    {"PortMaximum", "imap://host:65535", true, "imap", "", "", "host", "65535", 65535, "", "", "",
     "", ""},
    {"PortOverflowingDigits", "imap://host:99999999999999999999", false, "imap", "", "", "host", "",
     0, "", "", "", "", ""},
    {"EmptyPortText", "imap://host:", true, "imap", "", "", "host", "", 0, "", "", "", "", ""},
    {"UserWithoutPassword", "ftp://anon@ftp.example.org/pub/", true, "ftp", "anon", "",
     "ftp.example.org", "", 0, "/pub/", "/pub/", "", "", ""},
    {"SchemeMarkerInsidePath", "host/a://b", true, "", "", "", "host", "", 0, "/a://b", "/a://",
     "b", "", ""},
};

TEST(UrlTest, SplitsIntoParts) {
    for (const auto& c : kSplitCases) {
        SCOPED_TRACE(c.name);
        Url url(c.text);
        EXPECT_EQ(url.parse(), c.parses);
        EXPECT_EQ(url.getProtocol(), c.protocol);
        EXPECT_EQ(url.getUser(), c.user);
        EXPECT_EQ(url.getPassword(), c.password);
        EXPECT_EQ(url.getHost(), c.host);
        EXPECT_EQ(url.getPortText(), c.portText);
        EXPECT_EQ(url.getPort(), c.port);
        EXPECT_EQ(url.getPath(), c.path);
        EXPECT_EQ(url.getDirectory(), c.directory);
        EXPECT_EQ(url.getFileName(), c.fileName);
        EXPECT_EQ(url.getQuery(), c.query);
        EXPECT_EQ(url.getRef(), c.ref);
    }
}

// Python's urlsplit is the reference for the parts both understand alike.
TEST(UrlTest, AgreesWithPythonUrlsplit) {
    const std::vector<std::string> urls = {
        "imap://mail.example.com:143",
        "https://user:pw@host.example:8443/a/b.html?x=1#top",
        "http://host/p@x",
        "http://host/page#frag?notquery",
        "ftp://anon@ftp.example.org/pub/file.tar.gz",
        "http://host/dir/",
        "http://u:p@h:1/a/b/c?q=1&r=2#f",
        "imap://host:65535/INBOX",
        "http://a%40b:p%3Aq@host/x",
    };
    const char* script = R"(
import json, sys
from urllib.parse import urlsplit
out = []
for u in sys.argv[1:]:
    s = urlsplit(u)
    out.append({"scheme": s.scheme, "user": s.username or "", "password": s.password or "",
                "host": s.hostname or "", "port": s.port or 0, "path": s.path,
                "query": s.query, "fragment": s.fragment})
print(json.dumps(out))
)";
    auto result = lumvo::testsupport::runPython(script, urls);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto expected = nlohmann::json::parse(result.out);
    ASSERT_EQ(expected.size(), urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        const auto& e = expected[i];
        Url url(urls[i]);
        ASSERT_TRUE(url.parse());
        EXPECT_EQ(url.getProtocol(), e["scheme"].get<std::string>());
        EXPECT_EQ(url.getUser(), e["user"].get<std::string>());
        EXPECT_EQ(url.getPassword(), e["password"].get<std::string>());
        EXPECT_EQ(url.getHost(), e["host"].get<std::string>());
        EXPECT_EQ(url.getPort(), e["port"].get<unsigned>());
        EXPECT_EQ(url.getQuery(), e["query"].get<std::string>());
        EXPECT_EQ(url.getRef(), e["fragment"].get<std::string>());
        std::string path = e["path"].get<std::string>();
        EXPECT_EQ(url.getDirectory() + url.getFileName(), path);
        EXPECT_EQ(url.getDirectory(), path.substr(0, path.rfind('/') + 1));
    }
}

TEST(UrlTest, ServicePortMatchesServicesDatabase) {
    auto result = lumvo::testsupport::runCommand({"getent", "services", "imap"});
    ASSERT_EQ(result.exitCode, 0);
    // "imap2  143/tcp imap": the second field holds the port.
    std::istringstream fields(result.out);
    std::string name, portAndProtocol;
    fields >> name >> portAndProtocol;
    unsigned expected = std::stoul(portAndProtocol.substr(0, portAndProtocol.find('/')));
    EXPECT_EQ(expected, 143u);
    EXPECT_EQ(Url("host:imap").getPort(), expected);
}

TEST(UrlTest, SetPortRebuildsText) {
    struct Case {
        const char* name;
        const char* text;
        int port;
        const char* rebuilt;
        unsigned portAfter;
    } cases[] = {
        {"AddsPortBeforePath", "http://host/path", 993, "http://host:993/path", 993},
        {"ReplacesPort", "imap://u:p@host:143/INBOX", 993, "imap://u:p@host:993/INBOX", 993},
        {"EmptyProtocolStillGetsMarker", "host:1", 2, "://host:2", 2},
        {"NegativeDropsPort", "http://host:5/p", -1, "http://host/p", 0},
        {"OutOfRangeDropsPort", "http://host:5/p", 65536, "http://host/p", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Url url(c.text);
        url.setPort(c.port);
        EXPECT_FALSE(url.isResolved());
        EXPECT_EQ(url.getUrl(), c.rebuilt);
        EXPECT_EQ(url.getPort(), c.portAfter);
        EXPECT_TRUE(url == std::string(c.rebuilt));
    }
}

TEST(UrlTest, GetUrlAlwaysTerminates) {
    Url url("imap://h:1");  // 10 bytes
    char small[4];
    std::memset(small, 'X', sizeof small);
    EXPECT_FALSE(url.getUrl(small, sizeof small));
    EXPECT_STREQ(small, "ima");
    char exact[11];
    EXPECT_TRUE(url.getUrl(exact, sizeof exact));
    EXPECT_STREQ(exact, "imap://h:1");
    char one[1] = {'X'};
    EXPECT_FALSE(url.getUrl(one, 1));
    EXPECT_EQ(one[0], '\0');
    EXPECT_FALSE(url.getUrl(nullptr, 5));
    EXPECT_EQ(url.getUrl(), "imap://h:1");
}

TEST(UrlTest, Classification) {
    struct Case {
        const char* text;
        bool valid, validWeb, local;
    } cases[] = {
        {"http://host", true, false, false},
        {"http://host/", true, true, false},
        {"HTTP://host/", true, false, false},
        {"imap://host/", true, false, false},
        {"/only/a/path", true, false, true},
        {"file:///etc/hosts", true, false, true},
        {"", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Url url(c.text);
        EXPECT_EQ(url.isValid(), c.valid);
        EXPECT_EQ(url.isValidWeb(), c.validWeb);
        EXPECT_EQ(url.isLocal(), c.local);
    }
}

TEST(UrlTest, CopiesAreEqualButNotResolved) {
    Url url("imap://127.0.0.1:143/INBOX");
    ASSERT_TRUE(url.resolve(true));
    EXPECT_TRUE(url.isResolved());
    EXPECT_EQ(url.getIP(), 0x7F000001u);
    Url copy(url);
    EXPECT_TRUE(copy == url);
    EXPECT_FALSE(copy.isResolved());
    EXPECT_EQ(copy.getIP(), 0u);
    EXPECT_EQ(copy.getFileName(), "INBOX");
    EXPECT_TRUE(Url("a://b") != Url("a://c"));
}

TEST(UrlTest, FailedParseMakesResolveResetTheUrl) {
    Url url("imap://127.0.0.1:nosuchservice");
    EXPECT_FALSE(url.resolve(true));
    EXPECT_EQ(url.getUrl(), "");
    EXPECT_EQ(url.getHost(), "");
}

TEST(UrlTest, DumpMasksPassword) {
    Url url("imap://user:secret@host:143/x");
    testing::internal::CaptureStdout();
    url.dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("secret"), std::string::npos);
    EXPECT_NE(out.find("User     = 'user'"), std::string::npos);
    EXPECT_NE(out.find("Port     = '143'"), std::string::npos);
}

}  // namespace

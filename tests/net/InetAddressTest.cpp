/*
 * Tests parsing, printing and name lookup of IPv4 and IPv6 addresses. Literal addresses are
 * checked against fixed text, while the loopback names are compared with what Python gets on the
 * same machine, since they depend on its configuration. An address also carries a host name,
 * either given at the start or filled in by the first getHostName, and several tests follow that
 * cache.
 */
#include "net/InetAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/Process.h"

using lumvo::utils::CantResolveException;
using lumvo::utils::Inet4Address;
using lumvo::utils::Inet6Address;

namespace {

// Four groups of one to three digits, each up to 255, and nothing around them. "010" passes as
// three digits although getByName refuses it, so a true result does not promise an address; "0256"
// fails.
TEST(InetAddressTest, HostIsIp) {
    struct Case {
        const char* text;
        bool ip;
    } cases[] = {
        {"1.2.3.4", true},    {"255.255.255.255", true}, {"0.0.0.0", true},     {"010.1.1.1", true},
        {"256.1.1.1", false}, {"1.2.3", false},          {"1.2.3.4.", false},   {"1..2.3", false},
        {"1.2.3.4.5", false}, {"1234.1.1.1", false},     {" 1.2.3.4", false},   {"", false},
        {".1.2.3", false},    {"1.2.3.a", false},        {"1.2.3.0256", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Inet4Address::hostIsIp(c.text), c.ip);
    }
    EXPECT_FALSE(Inet6Address::hostIsIp("::1"));
}

TEST(InetAddressTest, DottedQuadNeedsNoResolver) {
    Inet4Address address = Inet4Address::getByName("10.0.0.1");
    // getAddressNet returns network byte order, so it is converted first: 10 in the top byte and 1
    // in the lowest give 0x0A000001.
    EXPECT_EQ(ntohl(address.getAddressNet()), 0x0A000001u);
    EXPECT_TRUE(address.isNameCached());
    EXPECT_EQ(address.getHostName(), "10.0.0.1");
    EXPECT_EQ(address.toString(), "10.0.0.1");
}

TEST(InetAddressTest, LeadingZeroGroupIsRefusedNotGuessed) {
    // Octal to some tools, decimal to others: never an address of our choosing.
    try {
        Inet4Address::getByName("010.1.1.1");
        FAIL() << "no exception";
    } catch (const CantResolveException& e) {
        // rfind with position 0 only tests the start of the text, which leaves the error number
        // after the prefix open.
        EXPECT_EQ(std::string(e.what()).rfind("Cant resolve host: 010.1.1.1 (error ", 0), 0u)
            << e.what();
    }
}

TEST(InetAddressTest, TextFormAndCachedNames) {
    // The constructor takes host byte order, the opposite of what getAddressNet returns.
    EXPECT_EQ(Inet4Address(0xC0A80001u).toString(), "192.168.0.1");
    std::ostringstream out;
    out << Inet4Address(0x7F000001u);
    EXPECT_EQ(out.str(), "127.0.0.1");

    Inet4Address any(0);
    EXPECT_FALSE(any.isNameCached());
    EXPECT_EQ(any.getHostName(), "0.0.0.0");
    // The first getHostName fills the cache, even when the name is just the address in text form.
    EXPECT_TRUE(any.isNameCached());
    EXPECT_EQ(any.getHostName(), "0.0.0.0");

    Inet4Address named(0x01020304u, "given.name");
    EXPECT_EQ(named.getHostName(), "given.name");
    Inet4Address copy = named;
    EXPECT_EQ(copy.getHostName(), "given.name");
}

TEST(InetAddressTest, LoopbackResolvesBothWays) {
    auto oracle = lumvo::testsupport::runPython(
        "import socket; print(socket.gethostbyname('localhost')); "
        "print(socket.gethostbyaddr('127.0.0.1')[0])");
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    std::istringstream lines(oracle.out);
    std::string forward, reverse;
    std::getline(lines, forward);
    std::getline(lines, reverse);

    Inet4Address local = Inet4Address::getByName("localhost");
    EXPECT_EQ(local.toString(), forward);
    // An address found by name keeps the name it was asked for; only one built from a number, as
    // below, has to look its name up.
    EXPECT_EQ(local.getHostName(), "localhost");
    EXPECT_EQ(Inet4Address(0x7F000001u).getHostName(), reverse);
    std::string name;
    EXPECT_TRUE(Inet4Address::ipToHostName("127.0.0.1", name));
    EXPECT_EQ(name, reverse);
    // Only dotted quads are accepted, so a host name is refused even if it would resolve.
    EXPECT_FALSE(Inet4Address::ipToHostName("localhost", name));
}

TEST(InetAddressTest, Inet6Basics) {
    Inet6Address any;
    EXPECT_EQ(any.toString(), "::");
    EXPECT_EQ(any.getHostName(), "::");
    Inet6Address loopback = Inet6Address::getByName("::1");
    EXPECT_EQ(loopback.toString(), "::1");
    EXPECT_EQ(loopback.getHostName(), "::1");
    in6_addr mapped{};
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::8:800:200c:417a", &mapped), 1);
    // The literal is already in the shortened lower-case form, so printing has to give it back
    // unchanged.
    EXPECT_EQ(Inet6Address(mapped).toString(), "2001:db8::8:800:200c:417a");
}

}  // namespace

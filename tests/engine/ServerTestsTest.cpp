// The pre-flight tests of both servers: testLvx against the target test
// server (logins refused or read-only, versions around 6.5.2, a failing
// version statement, a certificate swapped after the first contact, a
// fingerprint that cannot be kept) and
// testImap against Dovecot, a silent peer, the target product itself on the
// source host and a port 44337 that never answers TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "EngineRigSupport.h"
#include "support/Dovecot.h"
#include "support/Loopback.h"
#include "support/ScriptedPeer.h"
#include "support/TargetServer.h"

namespace {

using lumvo::migration::testImap;
using lumvo::migration::testLvx;
using lumvo::testsupport::EngineRig;
using lumvo::testsupport::linesWith;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TargetServerOptions;
using lumvo::testsupport::widen;
using Clock = std::chrono::steady_clock;

class ServerTests : public EngineRig {};

// One row of the table: how the target is set up, the password offered, and what testLvx must
// return and log. The codes in the table are 0 for a pass, 2 for a refused login, 3 for a
// read-only administrator and 4 for a version that is too old or could not be read.
struct LvxCase {
    const char* name;
    TargetServerOptions options;
    const wchar_t* password;
    int expected;
    bool unsupportedLine;   // "Unsuppported LVX version" in the report
    const char* loginLine;  // the debug line that ends a line of its own
};

TargetServerOptions withVersion(const char* version) {
    TargetServerOptions o;
    o.version = version;
    return o;
}

TEST_F(ServerTests, TargetLoginRightsAndVersion) {
    TargetServerOptions readOnly;
    readOnly.adminAccessLevel = 1;
    TargetServerOptions noVersion;
    // Only the version query fails; the login goes through, which is why this row still expects
    // the line about the passed test.
    noVersion.adminFailStatements = {"from Info"};
    const char* passed = "ZuvoDU test passed.";
    const LvxCase cases[] = {
        {"good", TargetServerOptions(), L"secret", 0, false, passed},
        {"wrong password", TargetServerOptions(), L"wrong", 2, false,
         "ZuvoDU test - authentication failed."},
        {"read-only", readOnly, L"secret", 3, false,
         "ZuvoDU test - authentication failed - read only administrator."},
        {"6.5.1", withVersion("6.5.1"), L"secret", 4, true, passed},
        {"6.4.9", withVersion("6.4.9"), L"secret", 4, true, passed},
        {"6.5.2", withVersion("6.5.2"), L"secret", 0, false, passed},
        {"7.0.0", withVersion("7.0.0"), L"secret", 0, false, passed},
        {"version statement fails", noVersion, L"secret", 4, false, passed},
    };
    for (const LvxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated for each row, so that the exact counts below concern this row's log lines and
        // do not add up over the table.
        SetUp();
        TargetServer target(c.options);
        ASSERT_TRUE(target.running());
        EXPECT_EQ(c.expected, testLvx(widen(target.address()), L"admin", c.password));
        const auto report = newReportLines();
        EXPECT_EQ(c.unsupportedLine ? 1u : 0u,
                  linesWith(report, "Unsuppported LVX version").size());
        const std::string debug = newDebug();
        EXPECT_NE(std::string::npos, debug.find("Testing LVX on " + target.address()));
        // The leading ": " ties the text to the start of the message behind the log line's prefix,
        // so a longer message that merely ends the same way does not count.
        const std::string loginLine = std::string(": ") + c.loginLine;
        const auto lines = lumvo::testsupport::logLines(debug);
        EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) {
                                       // Checked first, because for a shorter line the subtraction
                                       // would wrap and compare would throw out_of_range.
                                       return line.size() >= loginLine.size() &&
                                              line.compare(line.size() - loginLine.size(),
                                                           loginLine.size(), loginLine) == 0;
                                   }))
            << c.loginLine;
        // The return code alone does not decide: 6.5.1 and the failing statement both give 4, but
        // only the first has a version to log.
        if (c.expected == 0 || c.unsupportedLine)
            EXPECT_NE(std::string::npos, debug.find("LVX version: "));
        else
            EXPECT_EQ(std::string::npos, debug.find("LVX version: "));
        // The password must stay out of both logs in every row, whether the login passed or
        // failed.
        EXPECT_EQ(std::string::npos, debug.find("secret"));
        EXPECT_EQ(std::string::npos, newReport().find("secret"));
    }
}

TEST_F(ServerTests, ASwappedTargetCertificateCannotConnectAndSaysWhy) {
    TargetServerOptions options;
    // Both servers must have the same address, as a kept fingerprint belongs to one host. At
    // another address the second server would be a first contact and pass.
    options.address = lumvo::testsupport::reserveLoopbackAddress();
    {
        // The scope ends this server, so that the second one can take over its address; its
        // successful test is what gets the fingerprint kept.
        TargetServer first(options);
        ASSERT_TRUE(first.running());
        ASSERT_EQ(0, testLvx(widen(first.address()), L"admin", L"secret"));
    }
    options.adminSwapCertificate = true;
    TargetServer impostor(options);
    ASSERT_TRUE(impostor.running());
    SetUp();
    EXPECT_EQ(lumvo::migration::TestServerCertificateChanged,
              testLvx(widen(impostor.address()), L"admin", L"secret"));
    const std::string debug = newDebug();
    EXPECT_NE(std::string::npos, debug.find("ZuvoDU test - cannot connect."));
    EXPECT_NE(std::string::npos, debug.find("fingerprint refused")) << debug;
    // The certificate has to be refused before the login, so the second server may not have seen
    // any.
    EXPECT_EQ(0u, impostor.state()["admin"]["logins"].size()) << "credentials sent to an impostor";
}

// A home that cannot hold the known-hosts file: the target passes, but the
// test says that its fingerprint is not kept, every time.
TEST_F(ServerTests, AFingerprintThatCannotBeKeptIsSaid) {
    TargetServer target;
    ASSERT_TRUE(target.running());
    lumvo::testsupport::TemporaryHome home;
    // A plain file in the place of the .lumvo directory, so that nothing can be created beneath
    // it.
    ASSERT_TRUE(lumvo::testsupport::writeFile(home.path() + "/.lumvo", ""));
    // If the first attempt had kept the fingerprint after all, the second would come back with
    // another result.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(lumvo::migration::TestServerPassedFingerprintNotKept,
                  testLvx(widen(target.address()), L"admin", L"secret"));
        EXPECT_NE(std::string::npos,
                  newDebug().find("fingerprint could not be written to the known-hosts file"));
    }
    // Shows that the program looked in this home; otherwise the blocked .lumvo would not have been
    // in its way.
    EXPECT_EQ(lumvo::migration::knownHostsPath(), widen(home.knownHosts()));
}

TEST_F(ServerTests, DovecotGreets) {
    lumvo::testsupport::Dovecot source;
    ASSERT_TRUE(source.running());
    const std::string server = source.address() + ":" + std::to_string(source.port());
    EXPECT_EQ(0, testImap(widen(server)));
    const auto report = newReportLines();
    const auto greeting = linesWith(report, "Source ImapServer greeting: ");
    ASSERT_EQ(1u, greeting.size());
    EXPECT_NE(std::string::npos, greeting[0].find("* OK")) << greeting[0];
    // The carriage return that ends the greeting on the wire must not reach the report, where it
    // would show up in this escaped form.
    EXPECT_EQ(std::string::npos, greeting[0].find("\\x0d")) << greeting[0];
    EXPECT_TRUE(linesWith(report, "was detected").empty());
    const std::string debug = newDebug();
    // Nothing answers on the administration port of this host, so the probe for the target product
    // cannot connect; for a source that is the good outcome.
    EXPECT_NE(std::string::npos, debug.find("LVX test on IMAP server - cannot connect."));
    EXPECT_NE(std::string::npos, debug.find("Testing IMAP server: " + server));
    EXPECT_NE(std::string::npos, debug.find("IMAP server connection tested successfully."));
}

TEST_F(ServerTests, ASourceThatNeverGreetsFailsWithinFiveSeconds) {
    // Holds the connection without a word for up to 15 seconds, twice the upper limit below, so
    // that its own end cannot pass for the client's time-out.
    lumvo::testsupport::ScriptedPeer silent(
        [](lumvo::testsupport::PeerConnection& c) { c.waitClosed(15000); },
        lumvo::testsupport::reserveLoopbackAddress());
    const auto start = Clock::now();
    EXPECT_EQ(1, testImap(widen(silent.address() + ":" + std::to_string(silent.port()))));
    const auto waited = Clock::now() - start;
    // The lower limit shows that the test really waited for a greeting; a refused connection would
    // have failed at once.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::milliseconds(7500));
    EXPECT_NE(std::string::npos, newDebug().find("Connection to IMAP server failed"));
    EXPECT_TRUE(linesWith(newReportLines(), "Source ImapServer greeting").empty());
}

TEST_F(ServerTests, TheTargetProductOnTheSourceHostIsNotASource) {
    TargetServer target;
    ASSERT_TRUE(target.running());
    // A file that does not exist reads as an empty string, before and after alike, so the
    // comparison at the end also holds when the probe must not create one.
    const std::string before = [] {
        std::ifstream in(knownHostsFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // testImap has codes of its own: here 4 means that the target product was found, not an old
    // version as with testLvx.
    EXPECT_EQ(4, testImap(widen(target.address())));
    const auto report = newReportLines();
    EXPECT_EQ(1u, linesWith(report, "LVX test on source server - LVX was detected on server " +
                                        target.address() + ".")
                      .size());
    // Its IMAP face greets like any source; the detection decides.
    EXPECT_EQ(1u, linesWith(report, "Source ImapServer greeting: ").size());
    // The probe's certificate is not one this program is to remember.
    std::ifstream in(knownHostsFile());
    EXPECT_EQ(before, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(std::string::npos, newDebug().find("probe_secretum_47*"));
}

TEST_F(ServerTests, AnAdministrationPortThatNeverAnswersTlsHoldsTheTestOnlyBriefly) {
    const std::string address = lumvo::testsupport::reserveLoopbackAddress();
    // Takes connections on the port the probe tries and stays mute for up to 30 seconds, well past
    // the 8 seconds allowed below.
    lumvo::testsupport::ScriptedPeer mute(
        [](lumvo::testsupport::PeerConnection& c) { c.waitClosed(30000); }, address, 44337);
    lumvo::testsupport::DovecotOptions options;
    // The probe goes to the source's own host, so Dovecot has to share the address of the mute
    // port.
    options.address = address;
    lumvo::testsupport::Dovecot source(options);
    ASSERT_TRUE(source.running());
    const auto start = Clock::now();
    // A port that only accepts is no detection: the source passes as if nothing listened there.
    EXPECT_EQ(0, testImap(widen(address + ":" + std::to_string(source.port()))));
    const auto waited = Clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(8)) << "the probe waited for the usual time-out";
    EXPECT_TRUE(linesWith(newReportLines(), "was detected").empty());
}

}  // namespace

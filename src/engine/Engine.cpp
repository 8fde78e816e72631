// The engine's entry points and the pre-flight tests of both servers.
#include "engine/Engine.h"

#include <unistd.h>

#include <boost/shared_ptr.hpp>

#include "admin/KnownHosts.h"
#include "admin/LogStream.h"
#include "admin/ZuvoDuClient.h"
#include "charset/KIconv.h"
#include "charset/TextConversions.h"
#include "core/SocketFunctions.h"
#include "engine/FolderNames.h"
#include "engine/Logger.h"
#include "engine/Migrator.h"
#include "engine/UsersInformation.h"
#include "imap/SimpleImapClient.h"

namespace lumvo::migration {

namespace {
// The oldest target whose administration and IMAP extensions a run needs.
constexpr unsigned kOldestLvxVersion[3] = {6, 5, 2};
}  // namespace

namespace detail {

// Ties the socket library to an object's lifetime. Copying is deleted because a second owner would
// close the sockets twice for one start.
class SocketInitializer {
public:
    SocketInitializer() { tiny::initSockets(); }
    ~SocketInitializer() { tiny::closeSockets(); }
    SocketInitializer(const SocketInitializer&) = delete;
    SocketInitializer& operator=(const SocketInitializer&) = delete;
};

// The first part that differs decides, and the build counts only when major and minor are equal.
// Against 6.5.2, versions 6.6.0 and 7.0.0 pass, while 6.5.1 and 5.9.9 do not.
bool isSupportedLVXVersion(unsigned major, unsigned minor, unsigned build) {
    if (major != kOldestLvxVersion[0]) return major > kOldestLvxVersion[0];
    if (minor != kOldestLvxVersion[1]) return minor > kOldestLvxVersion[1];
    return build >= kOldestLvxVersion[2];
}

}  // namespace detail

// Held at namespace scope so that the sockets stay usable after init returns.
boost::shared_ptr<detail::SocketInitializer> socketInitializer;

namespace {

constexpr unsigned kGreetingSeconds = 5;
// A source host that drops the administration port is the normal case; the
// probe must not hold every source test for the client's usual 30 s.
constexpr int kProbeSeconds = 5;
constexpr std::size_t kWorkingDirectoryBytes = 512;
const char* const kLibraryFolder = "/dorvy.app/Contents/Libraries";
// No account has them: they only make an administration service answer.
const char* const kProbeUser = "fake_username";
const char* const kProbePassword = "probe_secretum_47*";

// What the administration client logged (why a connect failed, say) goes to
// the debug log before the client is gone.
void copyClientLog(zuvodu::LogStream& sink, Logger& logger) {
    // An empty log writes no line, so calling this more than once adds no blank entries.
    std::string text;
    sink.getData(text);
    if (!text.empty()) LUMVO_LOG_DEBUG(logger, logText(utf8ToUnicode(text)));
}

}  // namespace

// Starts the sockets, then the character conversion, then the logs, and returns false at the first
// step that fails. What was started before stays up, so false does not mean that nothing was
// initialized.
bool init(const std::wstring& reportPath, const std::wstring& debugPath) {
    socketInitializer.reset(new detail::SocketInitializer);
    char buffer[kWorkingDirectoryBytes];
    std::string folder;
    // getcwd returns null if the path and its terminator do not fit the buffer, and folder then
    // holds only the fixed part added below.
    if (::getcwd(buffer, sizeof buffer)) folder = buffer;
    folder += kLibraryFolder;
    // Comes before the log paths are looked at, so conversion is ready even when the process goes
    // on unlogged.
    if (!utils::KIconv::init("", folder)) return false;
    // Without a log folder the process runs unlogged.
    if (reportPath.empty() || debugPath.empty()) return false;
    return logManager->init(reportPath, debugPath, true);
}

void done() {}

// The caller owns the new object. A null out is refused; otherwise the pointer is set and the
// result is true.
bool createMigrator(IMigrator** out) {
    if (!out) return false;
    *out = new Migrator;
    return true;
}

// Connects as administrator, then checks the version, then whether the fingerprint was kept, and
// turns the first problem met into a TestServer code. An unsupported version therefore hides an
// unkept fingerprint.
int testLvx(const std::wstring& host, const std::wstring& user, const std::wstring& password) {
    Logger logger;
    LUMVO_LOG_DEBUGF(logger, L"Testing LVX on %s", logText(host));
    boost::shared_ptr<zuvodu::LogStream> sink(new zuvodu::LogStream(nullptr));
    int result = TestServerCannotConnect;
    {
        zuvodu::ZuvoDuClient client(unicodeToUtf8(user), unicodeToUtf8(password),
                                    unicodeToUtf8(host), sink, zuvodu::kAdministrationPort);
        const int connected = client.connect(true);
        // Used in two branches: changed explains a failed connect, while notKept qualifies a test
        // that otherwise passed.
        const zuvodu::FingerprintCheck check = client.lastFingerprintCheck();
        // Handled as a refused login, so a service did answer; testImap reads the same result as
        // proof that LVX is there.
        if (connected == zuvodu::ZuvoDuClient::NotConnected) {
            client.close();
            LUMVO_LOG_DEBUG(logger, L"ZuvoDU test - authentication failed.");
            result = TestServerAuthenticationFailed;
        } else if (connected == zuvodu::ZuvoDuClient::ReadOnlyAdministrator) {
            client.close();
            LUMVO_LOG_DEBUG(logger,
                            L"ZuvoDU test - authentication failed - read only administrator.");
            result = TestServerReadOnly;
        } else if (connected != zuvodu::ZuvoDuClient::Success) {
            LUMVO_LOG_DEBUG(logger, L"ZuvoDU test - cannot connect.");
            result = check.changed ? TestServerCertificateChanged : TestServerCannotConnect;
        } else {
            LUMVO_LOG_DEBUG(logger, L"ZuvoDU test passed.");
            std::string version;
            unsigned major = 0, minor = 0, build = 0;
            // A version that cannot be read cannot be compared with the oldest supported one, so
            // it is reported as unsupported.
            if (client.getLVXVersion(version, major, minor, build) != 0) {
                result = TestServerUnsupported;
            } else {
                LUMVO_LOG_DEBUGF(logger, L"LVX version: %s", logText(utf8ToUnicode(version)));
                if (!detail::isSupportedLVXVersion(major, minor, build)) {
                    LUMVO_LOG_REPORT(logger, L"Unsuppported LVX version");
                    result = TestServerUnsupported;
                } else if (check.notKept) {
                    LUMVO_LOG_DEBUG(logger,
                                    L"ZuvoDU test - the server's fingerprint could not be "
                                    L"written to the known-hosts file.");
                    result = TestServerPassedFingerprintNotKept;
                } else {
                    result = TestServerPassed;
                }
            }
            client.close();
        }
        copyClientLog(*sink, logger);
    }
    // The client's scope has closed by now, so anything it wrote to the sink while being destroyed
    // can still reach the debug log.
    copyClientLog(*sink, logger);
    return result;
}

std::wstring knownHostsPath() {
    std::string path;
    zuvodu::KnownHostsFile::getKnownHostsCfg(path);
    return utf8ToUnicode(path);
}

// Makes two independent checks: whether an LVX administration service answers on the host, and
// whether the IMAP port sends a greeting. Both findings are logged, but a detected LVX decides the
// result even if the greeting arrived.
int testImap(const std::wstring& server) {
    Logger logger;
    std::wstring host;
    unsigned port = 0;
    // A bad port does not end the test: the probe uses its own port and needs only the host, so
    // just the greeting check is left out.
    const bool portValid = parseImapServerString(server, host, port);

    boost::shared_ptr<zuvodu::LogStream> sink(new zuvodu::LogStream(nullptr));
    zuvodu::ZuvoDuClient probe(kProbeUser, kProbePassword, unicodeToUtf8(host), sink,
                               zuvodu::kAdministrationPort);
    probe.setTimeouts(kProbeSeconds, kProbeSeconds);
    // Not a host this program will administer: its certificate is not kept.
    probe.setRememberHosts(false);
    const int answered = probe.connect(true);
    // The made-up login is expected to be refused, so a refusal counts as detection just as a
    // success does; only a failure to reach the service does not.
    const bool detected = answered == zuvodu::ZuvoDuClient::Success ||
                          answered == zuvodu::ZuvoDuClient::NotConnected ||
                          answered == zuvodu::ZuvoDuClient::ReadOnlyAdministrator;
    if (detected) {
        LUMVO_LOG_REPORTF(logger, L"LVX test on source server - LVX was detected on server %s.",
                          logText(host));
    } else {
        LUMVO_LOG_DEBUG(logger, L"LVX test on IMAP server - cannot connect.");
    }

    logger.logDebug(LUMVO_FORMAT(L"Testing IMAP server: %s", logText(server)));
    std::wstring greeting;
    bool greeted = false;
    // The port is narrowed to 16 bits only after the parser has accepted it.
    if (portValid)
        greeted = SimpleImapClient::testImapServer(host, static_cast<unsigned short>(port),
                                                   kGreetingSeconds, greeting);
    if (greeted) {
        // The greeting line arrives with its line end, which is not text.
        while (!greeting.empty() && (greeting.back() == L'\r' || greeting.back() == L'\n'))
            greeting.pop_back();
        LUMVO_LOG_DEBUG(logger, L"IMAP server connection tested successfully.");
        LUMVO_LOG_REPORTF(logger, L"Source ImapServer greeting: %s", logText(greeting));
    } else {
        LUMVO_LOG_DEBUG(logger, L"Connection to IMAP server failed");
    }
    probe.close();
    // Migrating from the target product itself is not supported.
    if (detected) return TestServerUnsupported;
    return greeted ? TestServerPassed : TestServerCannotConnect;
}

// A trial load: the accounts go into a local object and are dropped on return. The result is that
// of loadUsers alone, and the list of users only chooses which line is logged.
bool loadCSVFile(const std::wstring& path) {
    boost::shared_ptr<Logger> logger(new Logger);
    const std::wstring quoted = L"\"" + logText(path) + L"\"";
    UsersInformation accounts;
    if (!accounts.loadUsers(path, logger)) {
        logger->logDebug(L"Unable to load file " + quoted);
        return false;
    }
    std::vector<UserInfoData> users;
    accounts.getUsers(users);
    if (users.empty())
        logger->logDebug(L"Unable to parse data from file " + quoted);
    else
        logger->logDebug(L"File " + quoted + L" loaded successfully.");
    return true;
}

}  // namespace lumvo::migration

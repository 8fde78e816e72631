// The target test server (testing/target-server) as a child process: started
// on an address of its own from reserveLoopbackAddress() with the fixed ports
// 143 and 44337 unless told otherwise, waited for until every face listens,
// read through its JSON state at any point, and stopped when the object goes
// (or at stop(), which gives the state it wrote at exit). Message bodies lie
// in files below dataDir(); the state names each file.
//
// A start failure is reported as a test failure and leaves running() false.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Process.h"
#include "support/TempDir.h"

namespace lumvo::testsupport {

struct TargetServerOptions {
    std::string address;  // empty: reserveLoopbackAddress()
    unsigned short imapPort = 143;
    unsigned short adminPort = 44337;
    // Accounts present from the start: address ("name@domain") and password.
    std::vector<std::pair<std::string, std::string>> users;
    std::vector<std::string> domains;
    bool backendMode = false;
    std::string masterPassword;
    std::string version;  // empty: the server's default
    // "--imap-fault" values, e.g. "refuse:APPEND@2", "close:APPEND:100",
    // "untagged:FETCH:* 1 FETCH (FLAGS (\\Deleted))" (testing/target-server/ImapFaults.h).
    std::vector<std::string> imapFaults;
    // Further switches as given, e.g. "--imap-close-after=500@1" or the
    // administration face's own.
    std::vector<std::string> extraArgs;

    // Administration face (testing/target-server/AdminFace.h).
    std::string adminUser = "admin";
    std::string adminPassword = "secret";
    unsigned adminAccessLevel = 3;       // 1: read-only, every change refused
    std::vector<unsigned> adminMethods;  // login method ids offered; empty: {1}
    unsigned adminProtocolByte = 22;     // sent at login; others are faults
    bool adminRefuseLogin = false;       // credentials answered "not accepted"
    bool adminRefuseMethod = false;      // method choice answered "refused"
    bool adminSwapCertificate = false;   // serve adminCertificate(true)
    // Statements matching any of these POSIX extended regexes (searched) fail
    // with status 1, error 8, and change nothing.
    std::vector<std::string> adminFailStatements;
    // Their reply instead of status 1, error 8 ("STATUS:ERROR"); empty: that.
    std::string adminFailReply;
    // The connection that carries statement adminDropAfter + 1 (counted over
    // every session) is closed without a reply, and so are those of the
    // adminDropTimes - 1 statements after it; -1: never.
    long adminDropAfter = -1;
    long adminDropTimes = 1;
    // From statement adminStallAfter + 1 on (counted as the drops) nothing is
    // answered any more, as by a server that was stopped; -1: never.
    long adminStallAfter = -1;
    // Statements run before the face listens, not recorded, e.g.
    // "update Cluster set BackendMasterPassword='old\\'pw'".
    std::vector<std::string> adminExec;
};

class TargetServer {
public:
    explicit TargetServer(TargetServerOptions options = {});
    ~TargetServer();
    TargetServer(const TargetServer&) = delete;
    TargetServer& operator=(const TargetServer&) = delete;

    bool running();
    const std::string& address() const { return options_.address; }
    unsigned short imapPort() const { return options_.imapPort; }
    unsigned short adminPort() const { return options_.adminPort; }
    const std::string& dataDir() const { return dir_.path(); }
    std::string output() const { return process_.output(); }
    // The server's process, for benchmarks that read its CPU time.
    pid_t pid() const { return process_.pid(); }

    // The whole state now: version, backend, accessLists, domains, users
    // (each with folders and their messages), sessions, transcript, and each
    // face's own section ("admin"). Null on failure (reported).
    nlohmann::json state();
    // Stops the server (SIGTERM) and returns the state it wrote at exit;
    // null when it was not running or wrote none.
    nlohmann::json stop();

    // Lookups in a state; null when absent.
    static const nlohmann::json* findUser(const nlohmann::json& state, const std::string& address);
    static const nlohmann::json* findFolder(const nlohmann::json& state, const std::string& address,
                                            const std::string& folder);
    // The transcript's texts in order, of one session or (0) of all.
    static std::vector<std::string> transcript(const nlohmann::json& state, int session = 0);
    // The administration statements received, in order (dropped and refused
    // ones included).
    static std::vector<std::string> adminStatements(const nlohmann::json& state);

    // The administration face's certificate files (the alternative one is
    // served with adminSwapCertificate), and a certificate's SHA-1
    // fingerprint as lower-case hex pairs joined by ":" (openssl x509).
    static std::string adminCertificate(bool alternative = false);
    static std::string adminFingerprint(bool alternative = false);

private:
    TargetServerOptions options_;
    TempDir dir_{"lumvo-target"};
    ChildProcess process_;
    bool started_ = false;
};

}  // namespace lumvo::testsupport

// The administration face of the target test server: a TLS listener that
// speaks the binary login exchange and then answers one statement frame at a
// time from an AdminDatabase over the shared store, with fault switches for
// tests.
//
// makeAdminFace reads the face's switches from the command line and builds
// the face; start() runs the initial statements and listens on the
// endpoint's host and admin port; stop() ends every connection and joins its
// thread, and the destructor calls it. Switches (all "--name=value"):
//   --admin-cert=F --admin-key=F          the certificate served
//   --admin-alt-cert=F --admin-alt-key=F  the alternative one
//   --admin-swap-cert          serve the alternative certificate
//   (both default to the pairs "a" and "b" made at build time)
//   --admin-user=NAME --admin-password=PW the administrator (admin, secret)
//   --admin-access-level=N     level reported at login (3; anything else
//                              refuses changes, 1 is the read-only level)
//   --admin-methods=3,1,7      login method ids offered (1)
//   --admin-protocol-byte=N    protocol byte sent at login (22)
//   --admin-refuse-login       answer the credentials with "not accepted"
//   --admin-refuse-method      answer the method choice with "refused"
//   --admin-fail-statement=RE  statements matching RE (POSIX extended,
//                              searched) fail with status 1, error 8, and
//                              change nothing (repeatable)
//   --admin-fail-reply=S:E     ... with status S (not 0) and error E instead
//   --admin-drop-after=N       the connection that carries statement N+1,
//                              counted over every session, is closed
//                              without a reply (the statement not run)
//   --admin-drop-times=K       so are the connections of the K-1 statements
//                              that follow it (1)
//   --admin-stall-after=N      from statement N+1 on (counted like the drops)
//                              the face answers nothing: that statement and
//                              every later one get no reply, and connections
//                              opened later no TLS handshake; each is held
//                              until its client closes it (a stopped server)
//   --admin-exec=STATEMENT     run at start, not recorded (repeatable)
// The version the login and Info report is the store's (main's --version).
#pragma once

#include <regex.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AdminDatabase.h"
#include "Face.h"
#include "Listener.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace lumvo::targetserver {

struct AdminOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 44337;
    std::string certFile, keyFile;        // default: the build's certificate "a"
    std::string altCertFile, altKeyFile;  // default: the build's certificate "b"
    bool swapCertificate = false;         // serve the alternative certificate
    std::string user = "admin";
    std::string password = "secret";
    std::uint32_t accessLevel = 3;  // anything but 3 refuses changes
    std::vector<std::uint8_t> methods{1};
    std::uint8_t protocolByte = 22;
    bool refuseLogin = false;                       // answer the credentials with "not accepted"
    bool refuseMethod = false;                      // answer the method choice with "refused"
    std::vector<std::string> failPatterns;          // POSIX extended regexes, searched
    std::uint32_t failStatus = kAdminStatusFailed;  // the reply of a statement they match
    std::uint32_t failError = kErrInjected;
    long dropAfter = -1;   // close at statement dropAfter+1 ...
    long dropTimes = 1;    // ... and at the dropTimes-1 after it
    long stallAfter = -1;  // no reply from statement stallAfter+1 on
    std::vector<std::string> initialStatements;
};

// Takes the face's switches; false with `error` set for a bad value.
bool readAdminOptions(Options& options, AdminOptions& admin, std::string& error);

// A compiled POSIX extended regular expression.
class AdminPattern {
public:
    explicit AdminPattern(const std::string& pattern);
    ~AdminPattern();
    AdminPattern(const AdminPattern&) = delete;
    AdminPattern& operator=(const AdminPattern&) = delete;
    bool valid() const { return valid_; }
    bool search(const std::string& text) const;

private:
    regex_t regex_{};
    bool valid_ = false;
};

class AdminFace : public Face {
public:
    AdminFace(Store& store, AdminOptions options);
    AdminFace(const AdminFace&) = delete;
    AdminFace& operator=(const AdminFace&) = delete;

    bool start(std::string& error) override;
    void stop() override { listener_.stop(); }
    AdminDatabase& database() { return database_; }

private:
    void serve(int fd, const std::string& peer);
    bool login(SSL* ssl, int session, bool& readOnly);
    // False when the connection was dropped or stalled on purpose (no TLS
    // close).
    bool statements(SSL* ssl, int session, bool readOnly);
    // Holds a connection of a stalled face until its peer closes it (or the
    // listener shuts it down).
    static void holdUntilClosed(int fd);

    AdminOptions options_;
    AdminDatabase database_;
    std::vector<std::unique_ptr<AdminPattern>> failPatterns_;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
    std::atomic<long> statementsSeen_{0};
    std::atomic<long> dropsDone_{0};
    std::atomic<bool> stalled_{false};
    // Last: its threads use everything above, so it stops before they go.
    Listener listener_;
};

// The face as main builds it: switches from `options`, host and port from
// `endpoint`; null with `error` set for a bad switch.
std::unique_ptr<Face> makeAdminFace(Store& store, const Endpoint& endpoint, Options& options,
                                    std::string& error);

}  // namespace lumvo::targetserver

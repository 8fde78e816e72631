// TLS peers for tests, made with the openssl command: a small PKI (one CA and
// the leaves it signs, SHA-256, RSA 2048) in a temporary folder, and an
// `openssl s_server` on a loopback address and a free port.
#pragma once

#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

namespace lumvo::testsupport {

class TestPki {
public:
    struct Pair {
        std::string cert;  // PEM file paths
        std::string key;
    };

    TestPki();
    // False when the CA could not be made (the failure was already reported).
    bool ok() const { return ok_; }
    const std::string& caCert() const { return ca_; }
    // A leaf signed by the CA; altNames are subjectAltName entries such as
    // "DNS:localhost" or "IP:127.0.0.1". Empty paths on failure.
    Pair issue(const std::string& name, const std::string& commonName,
               const std::vector<std::string>& altNames);
    // A certificate signed by its own key, unknown to every trust store.
    Pair selfSigned(const std::string& name, const std::string& commonName);
    std::string path(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_{"lumvo-pki"};
    std::string ca_;
    std::string caKey_;
    bool ok_ = false;
};

class OpensslServer {
public:
    // Starts `openssl s_server -accept address:port -cert cert -key key
    // extra...` and waits until it accepts connections. False (and a test
    // failure) when it does not come up.
    bool start(const std::string& cert, const std::string& key,
               const std::vector<std::string>& extra = {},
               const std::string& address = "127.0.0.1");
    const std::string& address() const { return address_; }
    unsigned short port() const { return port_; }
    // What the server printed so far.
    std::string output() const { return process_.output(); }
    void stop() { process_.stop(); }

private:
    ChildProcess process_;
    std::string address_;
    unsigned short port_ = 0;
};

}  // namespace lumvo::testsupport

/*
 * Runs the openssl command to make certificates and to serve TLS with them. TestPki makes its CA
 * in the constructor and issue signs with those files, so issue depends on ok(), while selfSigned
 * does not use the CA. OpensslServer::start takes certificate and key paths, launches s_server as
 * a child process and watches its output until it listens. Failures are reported to gtest as well
 * as returned.
 */
#include "support/OpensslServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/Loopback.h"

namespace lumvo::testsupport {
namespace {

// args must hold at least the subcommand, since args[0] names it in the failure message.
bool openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult result = runCommand(argv);
    if (result.exitCode != 0) ADD_FAILURE() << "openssl " << args[0] << ": " << result.err;
    return result.exitCode == 0;
}

}  // namespace

TestPki::TestPki() {
    ca_ = dir_.file("ca.pem");
    caKey_ = dir_.file("ca.key");
    // -nodes leaves the key unencrypted, so that no later command asks for a passphrase.
    ok_ = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                   "-subj", "/CN=Lumvo Test CA", "-keyout", caKey_, "-out", ca_});
}

// Makes a key and a request first, then has the CA sign the request. The file names derive from
// name, so a second call with the same name overwrites the first pair.
TestPki::Pair TestPki::issue(const std::string& name, const std::string& commonName,
                             const std::vector<std::string>& altNames) {
    Pair pair{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    std::string request = dir_.file(name + ".csr");
    std::string extensions = dir_.file(name + ".ext");
    std::string san;
    for (const auto& alt : altNames) san += (san.empty() ? "" : ",") + alt;
    writeFile(extensions, san.empty() ? "basicConstraints=CA:FALSE\n"
                                      : "basicConstraints=CA:FALSE\nsubjectAltName=" + san + "\n");
    // The second command reads the request written by the first, and || skips it if the first
    // failed. The extensions are given at signing, through -extfile.
    if (!openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + commonName, "-keyout",
                  pair.key, "-out", request}) ||
        !openssl({"x509", "-req", "-in", request, "-CA", ca_, "-CAkey", caKey_, "-CAcreateserial",
                  "-sha256", "-days", "2", "-extfile", extensions, "-out", pair.cert}))
        return {};
    return pair;
}

TestPki::Pair TestPki::selfSigned(const std::string& name, const std::string& commonName) {
    Pair pair{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    if (!openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2", "-subj",
                  "/CN=" + commonName, "-addext", "subjectAltName=DNS:" + commonName, "-keyout",
                  pair.key, "-out", pair.cert}))
        return {};
    return pair;
}

bool OpensslServer::start(const std::string& cert, const std::string& key,
                          const std::vector<std::string>& extra, const std::string& address) {
    address_ = address;
    // A port free a moment ago may be taken by now: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort(address);
        std::vector<std::string> argv{
            "openssl", "s_server", "-accept", address + ":" + std::to_string(port_),
            "-cert",   cert,       "-key",    key};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // No child could be launched at all, which another port would not change, so there is no
        // retry.
        if (!process_.start(argv)) break;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Ends early when the server exits, as it does if its port was taken in the meantime.
        while (process_.running() && std::chrono::steady_clock::now() < deadline) {
            // s_server prints ACCEPT once it is listening.
            if (process_.output().find("ACCEPT") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Needed before the next attempt, since ChildProcess::start refuses while it still holds a
        // child.
        process_.stop();
    }
    ADD_FAILURE() << "openssl s_server did not start: " << process_.output();
    return false;
}

}  // namespace lumvo::testsupport

/*
 * Runs the target server program as a child process for a test and reads back what it holds. The
 * constructor turns the options into command-line arguments, starts the process and returns once
 * its log says it is ready or a test failure is recorded. While it runs, state() fetches a JSON
 * snapshot over its control socket; stop() ends it and reads the state file from the data
 * directory. The static lookups work on either result and accept the null that both give when
 * there is no state.
 */
#include "support/TargetServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/Loopback.h"
#include "support/TlsPeer.h"
#include "target-server/ControlSocket.h"

namespace lumvo::testsupport {
namespace {

std::string binary() {
    return std::string(LUMVO_BINARY_DIR) + "/testing/target-server/target-server";
}

}  // namespace

TargetServer::TargetServer(TargetServerOptions options) : options_(std::move(options)) {
    // The reserved address is stored back into the options, so the argument and the failure
    // message below name the one in use.
    if (options_.address.empty()) options_.address = reserveLoopbackAddress();
    std::vector<std::string> argv{binary(), "--data=" + dir_.path(), "--host=" + options_.address,
                                  "--imap-port=" + std::to_string(options_.imapPort),
                                  "--admin-port=" + std::to_string(options_.adminPort)};
    for (const auto& [address, password] : options_.users) {
        argv.push_back("--user=" + address + ":" + password);
    }
    for (const auto& d : options_.domains) argv.push_back("--domain=" + d);
    if (options_.backendMode) argv.push_back("--backend-mode=1");
    if (!options_.masterPassword.empty()) {
        argv.push_back("--master-password=" + options_.masterPassword);
    }
    if (!options_.version.empty()) argv.push_back("--version=" + options_.version);
    for (const auto& f : options_.imapFaults) argv.push_back("--imap-fault=" + f);
    argv.push_back("--admin-user=" + options_.adminUser);
    argv.push_back("--admin-password=" + options_.adminPassword);
    argv.push_back("--admin-access-level=" + std::to_string(options_.adminAccessLevel));
    argv.push_back("--admin-protocol-byte=" + std::to_string(options_.adminProtocolByte));
    if (!options_.adminMethods.empty()) {
        std::string list;
        for (unsigned id : options_.adminMethods)
            list += (list.empty() ? "" : ",") + std::to_string(id);
        argv.push_back("--admin-methods=" + list);
    }
    if (options_.adminRefuseLogin) argv.push_back("--admin-refuse-login");
    if (options_.adminRefuseMethod) argv.push_back("--admin-refuse-method");
    if (options_.adminSwapCertificate) argv.push_back("--admin-swap-cert");
    for (const auto& p : options_.adminFailStatements)
        argv.push_back("--admin-fail-statement=" + p);
    // A negative value leaves the option out, while 0 is passed on. The number of times is given
    // only along with it.
    if (options_.adminDropAfter >= 0) {
        argv.push_back("--admin-drop-after=" + std::to_string(options_.adminDropAfter));
        argv.push_back("--admin-drop-times=" + std::to_string(options_.adminDropTimes));
    }
    if (!options_.adminFailReply.empty())
        argv.push_back("--admin-fail-reply=" + options_.adminFailReply);
    if (options_.adminStallAfter >= 0)
        argv.push_back("--admin-stall-after=" + std::to_string(options_.adminStallAfter));
    for (const auto& e : options_.adminExec) argv.push_back("--admin-exec=" + e);
    argv.insert(argv.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    if (!process_.start(argv)) {
        ADD_FAILURE() << "cannot start " << binary();
        return;
    }
    // "ready" comes once every face listens; waiting for it instead of
    // probing a port keeps probe connections out of the state.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round reads the log again. A process that has ended breaks the loop, so an early exit
    // is reported at once, with its log, and not after twenty seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_.output().find("ready\n") != std::string::npos) {
            started_ = true;
            return;
        }
        if (!process_.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "target server did not start on " << options_.address << ":\n"
                  << process_.output();
}

TargetServer::~TargetServer() {
    // Runs before the members are destroyed, so dir_ still exists while the server shuts down.
    process_.stop(SIGTERM, 10000);
}

// False for a server that never reported ready, even if its process lives; stop() then returns
// null and the destructor ends the process.
bool TargetServer::running() {
    return started_ && process_.running();
}

nlohmann::json TargetServer::state() {
    std::string path = dir_.file("control.sock");
    targetserver::ControlSocketAddress address(dir_.path());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string text;
    // A step that fails leaves text empty, which the parse below rejects, so one check reports all
    // these failures.
    if (address.valid() && ::connect(fd, address.get(), address.size()) == 0 &&
        ::send(fd, "state\n", 6, MSG_NOSIGNAL) == 6) {
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        // The server's close marks the end of the answer. The thirty seconds apply to each wait,
        // not to the whole.
        while (::poll(&p, 1, 30000) > 0) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    auto state = nlohmann::json::parse(text, nullptr, false);
    if (state.is_discarded()) {
        ADD_FAILURE() << "no state from the target server at " << path << ":\n" << output();
        return nullptr;
    }
    return state;
}

nlohmann::json TargetServer::stop() {
    if (!running()) return nullptr;
    // Only exit status 0 passes: a server ended by SIGTERM itself gives 128 + 15 = 143 and fails
    // the test, yet its state file is still read if there is one.
    int status = process_.stop(SIGTERM, 10000);
    if (status != 0) ADD_FAILURE() << "target server ended with " << status << ":\n" << output();
    std::string path = dir_.file("state.json");
    // A missing file, or one that does not parse, gives null without a test failure, so callers
    // need to check.
    if (::access(path.c_str(), R_OK) != 0) return nullptr;
    auto state = nlohmann::json::parse(readFile(path), nullptr, false);
    if (state.is_discarded()) return nullptr;
    return state;
}

// The result points into state, which must outlive it; passing a temporary leaves the pointer
// dangling after the statement.
const nlohmann::json* TargetServer::findUser(const nlohmann::json& state,
                                             const std::string& address) {
    if (!state.is_object() || !state.contains("users")) return nullptr;
    std::string want = address;
    // The cast is needed because tolower is undefined for the negative values a signed char can
    // hold.
    for (auto& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& u : state["users"]) {
        std::string have = u.value("address", "");
        for (auto& c : have) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (have == want) return &u;
    }
    return nullptr;
}

const nlohmann::json* TargetServer::findFolder(const nlohmann::json& state,
                                               const std::string& address,
                                               const std::string& folder) {
    const nlohmann::json* user = findUser(state, address);
    if (!user) return nullptr;
    // The const operator[] requires the key to exist, so each user entry must have "folders".
    // Folder names are compared exactly, unlike the address.
    for (const auto& f : (*user)["folders"]) {
        if (f.value("name", "") == folder) return &f;
    }
    return nullptr;
}

std::vector<std::string> TargetServer::transcript(const nlohmann::json& state, int session) {
    std::vector<std::string> out;
    if (!state.is_object() || !state.contains("transcript")) return out;
    for (const auto& e : state["transcript"]) {
        // Session 0 selects every entry. An entry without a session number counts as 0 and so
        // appears only in that full list.
        if (session == 0 || e.value("session", 0) == session) out.push_back(e.value("text", ""));
    }
    return out;
}

std::vector<std::string> TargetServer::adminStatements(const nlohmann::json& state) {
    std::vector<std::string> out;
    if (!state.is_object() || !state.contains("admin")) return out;
    // A missing list reads as an empty one. value() returns a copy, which the range-for keeps
    // alive until the loop ends.
    for (const auto& text : state["admin"].value("statements", nlohmann::json::array())) {
        out.push_back(text.get<std::string>());
    }
    return out;
}

std::string TargetServer::adminCertificate(bool alternative) {
    return std::string(LUMVO_BINARY_DIR) + "/testing/target-server/admin-certs/admin-" +
           (alternative ? "b" : "a") + ".crt";
}

std::string TargetServer::adminFingerprint(bool alternative) {
    return certificateFingerprint(adminCertificate(alternative));
}

}  // namespace lumvo::testsupport

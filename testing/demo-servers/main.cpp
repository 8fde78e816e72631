// demo-servers: the two servers of the local demo, from the tests' own
// fixtures and address reservations. Usage:
//   demo-servers --dir=DIR [--target-arg=SWITCH]...
// Starts a private Dovecot with the demo accounts (support/DemoAccounts.h)
// and the target test server, each on a loopback address reserved for this
// process, ports 143 (and 44337 for the target's administration), so it
// must run as root. The target's data lie below DIR/servers, apart from the
// account file DIR/accounts/accounts.csv (the file dialog opens in that
// folder); each --target-arg goes to the target server as given (its fault
// switches, --version=...). Prints what to type on each page of the wizard, then
// writes DIR/servers.env (shell assignments of the hosts, the administrator
// and the account file) as the sign that both servers are up. Runs until
// SIGTERM or SIGHUP; then prints what the target holds against what
// the demo expects, stops both servers and exits 0 when they matched, 1 when
// not, 3 when a server did not come up. SIGINT is ignored (see main).
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/DemoAccounts.h"
#include "support/Dovecot.h"
#include "support/Loopback.h"
#include "support/TargetServer.h"
#include "support/TempDir.h"

namespace testsupport = lumvo::testsupport;

namespace {

constexpr unsigned short kImapPort = 143;
constexpr int kServerFailed = 3;

// The value of "--name=value" in `arg`, if it is that switch.
std::optional<std::string> switchValue(const std::string& arg, const std::string& name) {
    const std::string prefix = "--" + name + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return arg.substr(prefix.size());
}

// The last value of a target switch the demo passes on, or `fallback`.
std::string targetValue(const std::vector<std::string>& args, const std::string& name,
                        const std::string& fallback) {
    std::string value = fallback;
    for (const auto& arg : args)
        if (auto v = switchValue(arg, name)) value = *v;
    return value;
}

// Single quotes for the shell; a quote inside becomes '\''.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool writePublic(const std::string& path, const std::string& text) {
    // Written aside and renamed, so that a reader never sees half a file.
    if (!testsupport::writeFile(path + ".new", text)) return false;
    ::chmod((path + ".new").c_str(), 0644);
    return std::rename((path + ".new").c_str(), path.c_str()) == 0;
}

void printGuide(const std::string& source, const std::string& target, const std::string& user,
                const std::string& password, const std::string& csv) {
    std::printf(
        "\nDemo servers are up (stopped when the wizard ends):\n"
        "  source: Dovecot on %s:%u, four accounts at demo.test\n"
        "  target: the target test server on %s, IMAP %u, administration 44337\n"
        "\nWhat to type on each page:\n"
        "  1 Welcome           Next\n"
        "  2 Source server     %s\n"
        "  3 Target server     %s, administrator %s, password %s\n"
        "  4 Accounts          Load... and choose %s\n"
        "                      (carl@demo.test fails its test: wrong password in the file)\n"
        "  5 Progress          wait, or Stop\n"
        "  6 Result            open the report or the debug log\n\n",
        source.c_str(), kImapPort, target.c_str(), kImapPort, source.c_str(), target.c_str(),
        user.c_str(), password.c_str(), csv.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::vector<std::string> targetArgs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (auto v = switchValue(arg, "dir")) {
            dir = *v;
        } else if (auto t = switchValue(arg, "target-arg")) {
            targetArgs.push_back(*t);
        } else {
            std::fprintf(stderr, "demo-servers: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: demo-servers --dir=DIR [--target-arg=SWITCH]...\n");
        return 2;
    }
    // Taken by sigwait below only; the servers' threads and children start
    // with them blocked, and the fixtures unblock nothing. A Ctrl+C in the
    // terminal reaches this process too, but it is meant for the wizard,
    // which may still be restoring the target: the script stops the servers
    // once the wizard has ended.
    std::signal(SIGINT, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGHUP}) sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    ::mkdir(dir.c_str(), 0755);
    const std::string serversDir = dir + "/servers";
    const std::string accountsDir = dir + "/accounts";
    ::mkdir(serversDir.c_str(), 0755);
    ::mkdir(accountsDir.c_str(), 0755);

    const std::vector<testsupport::DemoAccount> accounts = testsupport::demoAccounts();
    testsupport::DovecotOptions sourceOptions;
    sourceOptions.address = testsupport::reserveLoopbackAddress();
    sourceOptions.port = kImapPort;
    sourceOptions.users = testsupport::sourceUsers(accounts);
    testsupport::Dovecot source(sourceOptions);
    if (!source.running()) {
        std::fprintf(stderr, "demo-servers: the source did not come up\n%s\n",
                     source.log().c_str());
        return kServerFailed;
    }

    testsupport::TargetServerOptions targetOptions;
    targetOptions.extraArgs = targetArgs;
    // The target's data folder goes below DIR/servers.
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", serversDir.c_str(), 1);
    testsupport::TargetServer target(targetOptions);
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    if (!target.running()) {
        std::fprintf(stderr, "demo-servers: the target did not come up\n%s\n",
                     target.output().c_str());
        return kServerFailed;
    }
    // Filled once both are up: a target that does not start ends the demo
    // before the slow part.
    if (!testsupport::fillSource(source, accounts)) {
        std::fprintf(stderr, "demo-servers: the source could not be filled\n%s\n",
                     source.log().c_str());
        return kServerFailed;
    }
    const nlohmann::json before = testsupport::targetSettings(target.state());

    const std::string csv = accountsDir + "/accounts.csv";
    const std::string user = targetValue(targetArgs, "admin-user", targetOptions.adminUser);
    const std::string password =
        targetValue(targetArgs, "admin-password", targetOptions.adminPassword);
    if (!writePublic(csv, testsupport::accountFile(accounts))) return kServerFailed;
    printGuide(source.address(), target.address(), user, password, csv);
    // The stand-in's administrator is a fixed test login, not a secret: the
    // scripted tour reads it from here.
    const std::string env =
        "SOURCE_HOST=" + shellQuoted(source.address()) +
        "\nTARGET_HOST=" + shellQuoted(target.address()) + "\nADMIN_USER=" + shellQuoted(user) +
        "\nADMIN_PASSWORD=" + shellQuoted(password) + "\nACCOUNTS=" + shellQuoted(csv) +
        "\nTARGET_DATA=" + shellQuoted(target.dataDir()) + "\n";
    if (!writePublic(dir + "/servers.env", env)) return kServerFailed;

    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    const nlohmann::json state = target.stop();
    const testsupport::TargetCheck check = testsupport::checkTarget(state, accounts, before);
    std::printf("\nThe target now holds (against what the demo expects):\n");
    for (const auto& line : check.lines) std::printf("  %s\n", line.c_str());
    std::printf("%s\n", check.matches ? "As expected." : "NOT as expected.");
    std::fflush(stdout);
    ::unlink((dir + "/servers.env").c_str());
    return check.matches ? 0 : 1;
}

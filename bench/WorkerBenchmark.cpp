// The engine's overhead per message: one worker copying one account of
// 1 KiB x 10,000 and 1 MiB x 200 from a private Dovecot into the target test
// server (domain, user, logins, folder tree, the walk with its counters,
// callbacks and log lines), beside the bare copy loop (copyPipelined) over
// the same messages into other accounts of the same target, in the same run,
// before and after the worker's pass (their mean is the reference).
// Prints both times and their ratio, and exits 1 when the worker takes more
// than 10 % longer than the bare loop.
//
// Usage: bench_worker [--scale=N]   (N divides the message counts; run as
// root, like the tests, from the build directory).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CopyCounter.h"
#include "charset/TextConversions.h"
#include "engine/CallbacksWrapper.h"
#include "engine/Migrator.h"
#include "engine/MigratorThread.h"
#include "engine/UserInfo.h"
#include "imap/SimpleImapClient.h"
#include "support/Dovecot.h"
#include "support/TargetServer.h"
#include "support/TempDir.h"

namespace {

using lumvo::migration::utf8ToUnicode;

struct Case {
    const char* folder;
    std::size_t size;
    unsigned count;
};

const Case kCases[] = {{"b1k", 1024, 10000}, {"b1m", 1u << 20, 200}};

// The engine may take this much longer than the bare loop.
constexpr double kOverheadLimit = 1.10;

class Quiet : public lumvo::migration::ICallbacks {
public:
    void started() override {}
    void statusChanged() override {}
    void stopped(bool) override {}
};

// Every message of every case with copyPipelined, over one connection pair.
bool bareLoop(SimpleImapClient& source, SimpleImapClient& target, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::wstring folder = utf8ToUnicode(c.folder);
        unsigned count = 0;
        lumvo::mailserver::common::KUuid guid;
        if (target.createFolder(folder, guid, L"IPF.Note") != 0 || source.select(folder) != 0 ||
            source.status(folder, count) != 0 || count != c.count)
            return false;
        lumvo::bench::CopyCounter counter;
        source.copyPipelined(folder, target, 1, count, counter);
        if (counter.copied != count) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Case> cases =
        lumvo::bench::scaledCases(kCases, lumvo::bench::readCommandLine(argc, argv));
    if (!lumvo::bench::loadCharsetLibrary()) return 2;
    lumvo::testsupport::TempDir logs("lumvo-bench-worker");
    ::setenv("HOME", logs.path().c_str(), 1);
    if (!lumvo::migration::logManager->init(utf8ToUnicode(logs.file("report.txt")),
                                            utf8ToUnicode(logs.file("debug.log")), true))
        return 2;

    const std::string address = "bench@example.com";
    lumvo::testsupport::DovecotOptions sourceOptions;
    sourceOptions.users = {{address, "pw"}};
    lumvo::testsupport::Dovecot source(sourceOptions);
    lumvo::testsupport::TargetServerOptions targetOptions;
    targetOptions.users = {
        {"warm@example.com", "pw"}, {"bare@example.com", "pw"}, {"again@example.com", "pw"}};
    lumvo::testsupport::TargetServer server(targetOptions);
    if (!source.running() || !server.running()) return 2;

    if (!lumvo::bench::fillFolders(source, address, cases)) return 2;

    lumvo::migration::Configuration configuration;
    configuration.sourceServer =
        utf8ToUnicode(source.address() + ":" + std::to_string(source.port()));
    configuration.targetHost = utf8ToUnicode(server.address());
    configuration.adminUser = L"admin";
    configuration.adminPassword = L"secret";
    lumvo::migration::Migrator migrator;
    migrator.init(configuration);
    boost::shared_ptr<lumvo::migration::UserInfo> account(
        new lumvo::migration::UserInfo(L"bench", L"example.com", L"", L"pw", true));
    migrator.getUsersInformation().addUser(account);
    if (!migrator.prepareMigration()) return 2;

    // One bare pass into the account `mailbox`; its time, or a negative
    // number on failure.
    auto barePass = [&](const wchar_t* mailbox) -> double {
        SimpleImapClient from, to;
        if (from.connect(utf8ToUnicode(source.address()), source.port(), utf8ToUnicode(address),
                         L"pw", false, false) != 0 ||
            to.connect(utf8ToUnicode(server.address()), server.imapPort(),
                       migrator.masterPassword(), false) != 0 ||
            to.setUser(mailbox, L"example.com") != 0) {
            std::fprintf(stderr, "cannot log in: %ls %ls\n", from.getLastErrorResponse().c_str(),
                         to.getLastErrorResponse().c_str());
            return -1;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!bareLoop(from, to, cases)) {
            std::fprintf(stderr, "bare loop failed: %ls / %ls\n",
                         from.getLastErrorResponse().c_str(), to.getLastErrorResponse().c_str());
            return -1;
        }
        const double seconds = lumvo::bench::secondsSince(start);
        from.disconnect(true);
        to.disconnect(true);
        return seconds;
    };

    // An untimed pass warms the source's caches; the worker's pass lies
    // between two bare ones, so that a target slowing as it fills weighs on
    // both sides alike.
    if (barePass(L"warm") < 0) return 2;
    const double before = barePass(L"bare");
    if (before < 0) return 2;

    Quiet quiet;
    boost::shared_ptr<lumvo::migration::CallbacksWrapper> wrapper(
        new lumvo::migration::CallbacksWrapper(&quiet));
    const auto start = std::chrono::steady_clock::now();
    {
        lumvo::migration::MigratorThread worker(&migrator, wrapper);
        worker.execute();
    }
    const double engine = lumvo::bench::secondsSince(start);
    const double after = barePass(L"again");
    if (after < 0) return 2;
    const double bare = (before + after) / 2;
    migrator.postMigration();

    lumvo::migration::UserStatistics statistics;
    account->getUserStatistics(statistics);
    unsigned expected = 0;
    for (const Case& c : cases) expected += c.count;
    if (statistics.messagesDone != expected || statistics.messagesErrors != 0) {
        std::fprintf(stderr, "the worker copied %u of %u messages (%u errors)\n",
                     statistics.messagesDone, expected, statistics.messagesErrors);
        return 2;
    }
    const double ratio = engine / bare;
    std::printf(
        "%u messages: bare copy loop %.2f s (%.2f s before, %.2f s after), worker "
        "%.2f s, ratio %.3f (limit %.2f) %s\n",
        expected, bare, before, after, engine, ratio, kOverheadLimit,
        ratio <= kOverheadLimit ? "ok" : "EXCEEDED");
    return ratio <= kOverheadLimit ? 0 : 1;
}

// Copies messages over one connection pair, message by message with
// SimpleImapClient::copyMessage and pipelined with copyPipelined, from a
// private Dovecot into (a) the target test server and (b) a second Dovecot
// (into the selected folder, as mbsync writes), each into a folder of its
// own, and runs mbsync on the same Dovecot-to-Dovecot copy, for 1 KiB x 10,000,
// 1 MiB x 200 and 100 MiB x 2. Prints messages/s, MB/s and the peak resident
// memory of this process during each copy, and exits 1 when a 100 MiB copy's
// peak exceeds the 1 KiB copy's by more than 2 MiB (the body must stream,
// never be held).
//
// Usage: bench_copy [--scale=N]   (N divides the message counts, for a quick
// look; run as root, like the tests, from the build directory).
//
// bench_copy --pair SOURCE-HOST SOURCE-PORT USER PASSWORD TARGET-HOST
//            TARGET-PORT MASTER-PASSWORD ADDRESS
// copies one account the way a worker does, without the engine: every
// selectable folder the source lists is created on the target and its
// messages copied with copyPipelined, one pair of connections. It prints
// "copied N failed M" and exits 0 when every message was copied (the run
// benchmark starts six of these as the engine's ceiling).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CopyCounter.h"
#include "charset/TextConversions.h"
#include "imap/SimpleImapClient.h"
#include "support/Dovecot.h"
#include "support/Process.h"
#include "support/TargetServer.h"
#include "support/TempDir.h"

namespace {

using lumvo::bench::peakResidentKb;
using lumvo::bench::resetPeakResident;
using lumvo::migration::utf8ToUnicode;

struct Case {
    const char* name;
    const char* folder;
    std::size_t size;
    unsigned count;
};

const Case kCases[] = {
    {"1 KiB x 10000", "b1k", 1024, 10000},
    {"1 MiB x 200", "b1m", 1u << 20, 200},
    {"100 MiB x 2", "b100m", 100u << 20, 2},
};

constexpr long kMemoryLimitKb = 2 * 1024;

struct Measure {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // this process, user and system
    long peakKb = 0;
};

// The folder a copy writes to: each copy starts from an empty folder, since
// a server may append more slowly to a fuller one (Dovecot does).
std::string targetFolder(const Case& c, bool pipelined) {
    return std::string(c.folder) + (pipelined ? "-pipelined" : "");
}

// selectTarget: the folder is selected on the target first, as mbsync does;
// Dovecot opens a folder that is not for each APPEND, which costs it more
// than the copy itself. The engine's target is never selected.
Measure copyFolder(SimpleImapClient& source, SimpleImapClient& target, const Case& c,
                   bool pipelined, bool selectTarget) {
    Measure m;
    const std::wstring folder = utf8ToUnicode(c.folder);
    const std::wstring into = utf8ToUnicode(targetFolder(c, pipelined));
    unsigned count = 0;
    if (source.select(folder) != 0 || source.status(folder, count) != 0 || count != c.count ||
        (selectTarget && target.select(into) != 0)) {
        std::fprintf(stderr, "%s: folders not ready (%u messages)\n", c.name, count);
        return m;
    }
    resetPeakResident();
    const double cpuStart = lumvo::bench::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    lumvo::bench::CopyCounter counter;
    if (pipelined) {
        source.copyPipelined(into, target, 1, count, counter);
    } else {
        for (unsigned n = 1; n <= count && counter.failed == 0; ++n)
            counter.messageCopied(n, source.copyMessage(into, target, n));
    }
    if (counter.failed != 0) {
        std::fprintf(stderr, "%s: message %u gave %d: %ls / %ls\n", c.name, counter.firstFailure,
                     counter.failure, source.getLastErrorResponse().c_str(),
                     target.getLastErrorResponse().c_str());
        return m;
    }
    m.seconds = lumvo::bench::secondsSince(start);
    m.cpuSeconds = lumvo::bench::processCpuSeconds() - cpuStart;
    m.peakKb = peakResidentKb();
    m.ok = true;
    return m;
}

void print(const Case& c, const char* into, const Measure& m, const std::string& note = "") {
    const double bytes = static_cast<double>(c.size) * c.count;
    std::printf("%-15s %-22s %10.1f msg/s %9.1f MB/s %10.1f MiB peak %8.2f s", c.name, into,
                c.count / m.seconds, bytes / m.seconds / 1e6, m.peakKb / 1024.0, m.seconds);
    if (m.cpuSeconds > 0)
        std::printf(" %7.3f ms CPU/MiB %7.1f us CPU/msg", m.cpuSeconds * 1e3 / (bytes / 1048576.0),
                    m.cpuSeconds * 1e6 / c.count);
    std::printf(" %s\n", note.c_str());
}

std::string mbsyncConfig(const lumvo::testsupport::Dovecot& from,
                         const lumvo::testsupport::Dovecot& to, const std::string& stateDir) {
    std::string conf;
    const auto account = [&](const char* name, const lumvo::testsupport::Dovecot& d,
                             const char* user) {
        conf += std::string("IMAPAccount ") + name + "\nHost " + d.address() + "\nPort " +
                std::to_string(d.port()) + "\nUser " + user +
                "\nPass pw\nSSLType None\nAuthMechs LOGIN\n\nIMAPStore " + name + "\nAccount " +
                name + "\n\n";
    };
    account("far", from, "bench");
    account("near", to, "mb");
    for (const Case& c : kCases)
        conf += std::string("Channel ") + c.folder + "\nFar :far:" + c.folder +
                "\nNear :near:" + c.folder +
                "\nCreate Near\nSync Pull\nExpunge None\nCopyArrivalDate yes\nSyncState " +
                stateDir + "/\n\n";
    return conf;
}

std::wstring widen(const std::string& text) {
    return utf8ToUnicode(text);
}

int copyAccount(char** args) {
    const std::string address = args[7];
    const std::string::size_type at = address.find('@');
    if (at == std::string::npos) return 2;
    SimpleImapClient source, target;
    if (source.connect(widen(args[0]), std::stoul(args[1]), widen(args[2]), widen(args[3]), false,
                       false) != 0 ||
        target.connect(widen(args[4]), std::stoul(args[5]), widen(args[6]), false) != 0 ||
        target.setUser(widen(address.substr(0, at)), widen(address.substr(at + 1))) != 0) {
        std::fprintf(stderr, "%s: cannot log in: %ls %ls\n", address.c_str(),
                     source.getLastErrorResponse().c_str(), target.getLastErrorResponse().c_str());
        return 2;
    }
    std::vector<simpleimapclient::FolderInfo> folders;
    char delimiter = '/';
    if (source.list(folders, false, delimiter) != 0) return 2;
    lumvo::bench::CopyCounter counter;
    for (const auto& folder : folders) {
        if (!folder.selectable) continue;
        const std::wstring name = lumvo::migration::utf7MToUnicode(folder.name);
        lumvo::mailserver::common::KUuid guid;
        unsigned count = 0;
        // The target holds INBOX already; any other folder is new.
        if (target.status(name, count) != 0 && target.createFolder(name, guid, L"IPF.Note") != 0)
            return 2;
        if (source.select(folder.name) != 0 || source.status(folder.name, count) != 0) return 2;
        if (count > 0) source.copyPipelined(name, target, 1, count, counter);
    }
    source.disconnect(true);
    target.disconnect(true);
    std::printf("copied %u failed %u\n", counter.copied, counter.failed);
    return counter.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 10 && std::strcmp(argv[1], "--pair") == 0) {
        if (!lumvo::bench::loadCharsetLibrary()) return 2;
        return copyAccount(argv + 2);
    }
    const std::vector<Case> cases =
        lumvo::bench::scaledCases(kCases, lumvo::bench::readCommandLine(argc, argv));
    if (!lumvo::bench::loadCharsetLibrary()) return 2;

    lumvo::testsupport::DovecotOptions sourceOptions;
    sourceOptions.users = {{"bench", "pw"}};
    lumvo::testsupport::Dovecot source(sourceOptions);
    lumvo::testsupport::DovecotOptions secondOptions;
    secondOptions.users = {{"dst", "pw"}, {"mb", "pw"}};
    lumvo::testsupport::Dovecot second(secondOptions);
    lumvo::testsupport::TargetServerOptions targetOptions;
    targetOptions.users = {{"bench@example.com", "pw"}};
    targetOptions.backendMode = true;
    targetOptions.masterPassword = "bench-master";
    lumvo::testsupport::TargetServer server(targetOptions);
    if (!source.running() || !second.running() || !server.running()) return 2;

    std::vector<std::string> targetFolders;
    for (const Case& c : cases)
        for (bool pipelined : {false, true}) targetFolders.push_back(targetFolder(c, pipelined));
    if (!lumvo::bench::fillFolders(source, "bench", cases) ||
        !second.createFolders("dst", targetFolders))
        return 2;

    SimpleImapClient from, toTarget, toDovecot;
    const std::wstring host = utf8ToUnicode(source.address());
    if (from.connect(host, source.port(), L"bench", L"pw", false, false) != 0 ||
        toTarget.connect(utf8ToUnicode(server.address()), server.imapPort(), L"bench-master",
                         false) != 0 ||
        toTarget.setUser(L"bench", L"example.com") != 0 ||
        toDovecot.connect(utf8ToUnicode(second.address()), second.port(), L"dst", L"pw", false,
                          false) != 0) {
        std::fprintf(stderr, "cannot log in: %ls %ls %ls\n", from.getLastErrorResponse().c_str(),
                     toTarget.getLastErrorResponse().c_str(),
                     toDovecot.getLastErrorResponse().c_str());
        return 2;
    }
    for (const Case& c : cases) {
        // Let the source index the new files before anything is timed.
        unsigned count = 0;
        from.status(utf8ToUnicode(c.folder), count);
        lumvo::mailserver::common::KUuid guid;
        for (bool pipelined : {false, true})
            if (toTarget.createFolder(utf8ToUnicode(targetFolder(c, pipelined)), guid,
                                      L"IPF.Note") != 0)
                return 2;
    }

    lumvo::testsupport::TempDir work("lumvo-bench");
    ::mkdir(work.file("state").c_str(), 0700);
    lumvo::testsupport::writeFile(work.file("mbsyncrc"),
                                  mbsyncConfig(source, second, work.file("state")));

    std::printf("%-15s %-22s %16s %14s %19s %10s\n", "case", "into", "rate", "throughput",
                "peak resident", "time");
    // Peaks by copy, for the memory check: into the target and into Dovecot,
    // message by message and pipelined.
    std::vector<long> peaks[4];
    const char* const labels[4] = {"target test server", "target, pipelined", "Dovecot",
                                   "Dovecot, pipelined"};
    bool failed = false;
    for (const Case& c : cases) {
        Measure copies[4];
        for (int i = 0; i < 4; ++i) {
            copies[i] = copyFolder(from, i < 2 ? toTarget : toDovecot, c, i % 2 == 1, i >= 2);
            if (!copies[i].ok) return 2;
            print(c, labels[i], copies[i]);
            peaks[i].push_back(copies[i].peakKb);
        }

        const auto start = std::chrono::steady_clock::now();
        const auto r =
            lumvo::testsupport::runCommand({"mbsync", "-q", "-c", work.file("mbsyncrc"), c.folder});
        Measure m;
        m.seconds = lumvo::bench::secondsSince(start);
        if (r.exitCode != 0) {
            std::fprintf(stderr, "mbsync %s failed (%d): %s%s\n", c.folder, r.exitCode,
                         r.out.c_str(), r.err.c_str());
            failed = true;
            continue;
        }
        char ratio[96];
        std::snprintf(ratio, sizeof ratio, "time / mbsync's: copyMessage %.2f, pipelined %.2f",
                      copies[2].seconds / m.seconds, copies[3].seconds / m.seconds);
        m.peakKb = 0;
        print(c, "Dovecot with mbsync", m, ratio);
    }
    for (int i = 0; i < 4; ++i) {
        const long growth = peaks[i].back() - peaks[i].front();
        std::printf(
            "peak resident, 100 MiB case minus 1 KiB case, into %s: %+.2f MiB (limit %d MiB) %s\n",
            labels[i], growth / 1024.0, static_cast<int>(kMemoryLimitKb / 1024),
            growth <= kMemoryLimitKb ? "ok" : "EXCEEDED");
        failed = failed || growth > kMemoryLimitKb;
    }
    from.disconnect(true);
    toTarget.disconnect(true);
    toDovecot.disconnect(true);
    return failed ? 1 : 0;
}

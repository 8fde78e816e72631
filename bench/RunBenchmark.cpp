// The whole-run benchmark: migrations from a private Dovecot (maildir, on
// tmpfs when /dev/shm has room) into the target test server, each measured
// from start to stopped through the engine's public face, against baselines
// on the same data in the same run:
//   (1) six independent copy pairs: six `bench_copy --pair` processes, one
//       account each, into one target test server - the engine's ceiling;
//   (2) mbsync from the source into a second Dovecot: the accounts one
//       after another in one configuration, and one mbsync each in parallel;
//   (3) the source's read rate: one reader an account, all at once, with
//       FETCH 1:* (INTERNALDATE FLAGS BODY.PEEK[]) a folder, and with the
//       copy loop's two FETCHes a message.
// Cases (accounts of 1 KiB and 1 MiB messages, counts divided by --scale):
//   A  6 x 5,000 x 1 KiB          B  6 x 100 x 1 MiB
//   C  A and B mixed in each account, plus one 100 MiB message in account 6
//   C0 C without the 100 MiB message (the engine only: its peak memory)
//   S  one account of half C's data and five of 1,000 x 1 KiB
//   S1 S's big account alone (the engine only)
//   O  one account of 10,000 x 1 KiB and 200 x 1 MiB: one worker against
//      one bare copy pair (the engine's per-message overhead)
//   L0, L1, L5, L25 (or L for all four): six accounts of 2,000 x 4 KiB
//      read through a DelayRelay that delays each direction of every source
//      connection by 0, 1, 5 or 25 ms, as a source in another building, town
//      or country would be: the engine against (1), mbsync in parallel and
//      the FETCH 1:* reader, all through the same relay
// Every measurement starts fresh servers on the target side and runs in
// processes of its own, so that wall time, CPU (the client from wait4; the
// source's and the target's from /proc) and peak resident memory are each
// one program's. Repetitions are interleaved (every case and method once,
// then again) and the table gives medians.
//
// Usage, as root from the build directory, pinned for comparable figures:
//   taskset -c 0-7 ./bench/bench_run [--scale=N] [--reps=N] [--cases=A,B,...]
//       [--methods=engine,pairs,mbsync-seq,mbsync-par,read-whole,read-two,other,
//        other-engine]
//       [--compare-copy=PATH] [--compare-engine=PATH] [--logs=FOLDER]
// --compare-copy adds the copy pairs with another build's bench_copy (method
// "other"), interleaved with this build's, to compare two copy loops;
// --compare-engine likewise the engine runs of another build's bench_run
// (method "other-engine"; built from another tree, it uses that tree's
// engine);
// --logs keeps each engine run's report and debug log there
// (CASE-N-report.txt, CASE-N-debug.log).
// The engine's measurements need the engine's library; without it they are
// left out and said so.
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "RunSupport.h"
#include "support/DelayRelay.h"
#include "support/Dovecot.h"
#include "support/TargetServer.h"
#include "support/TempDir.h"
#ifdef LUMVO_BENCH_ENGINE
#include "RunEngine.h"
#endif

namespace {

using lumvo::bench::Child;
using lumvo::bench::ChildResult;
using lumvo::bench::groupCpuSeconds;
using lumvo::bench::processCpuSeconds;
using lumvo::bench::ReadPattern;
using lumvo::testsupport::Dovecot;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSmall = 1024;
constexpr std::size_t kMedium = 4096;
constexpr std::size_t kLarge = 1u << 20;
constexpr std::size_t kHuge = 100u << 20;
constexpr unsigned long long kTmpfsNeeded = 4ull << 30;
const char kPassword[] = "pw";
const char kDomain[] = "bench.example";
const char kFolder[] = "mail";
const char kMaster[] = "bench-master";

struct Account {
    std::string name;  // before the domain
    unsigned small = 0;
    unsigned large = 0;
    bool huge = false;
    unsigned medium = 0;  // after the others
    std::string address() const { return name + "@" + kDomain; }
    unsigned long long messages() const { return small + large + (huge ? 1 : 0) + medium; }
    unsigned long long bytes() const {
        return small * kSmall + large * kLarge + (huge ? kHuge : 0) + medium * kMedium;
    }
};

enum Method : unsigned {
    Engine = 1,
    Pairs = 2,
    MbsyncSequential = 4,
    MbsyncParallel = 8,
    ReadWhole = 16,
    ReadTwoFetches = 32,
    OtherPairs = 64,    // the copy pairs with another build's bench_copy
    OtherEngine = 128,  // the engine of another build's bench_run
};
constexpr unsigned kAllMethods = 63;
struct MethodName {
    Method method;
    const char* key;  // for --methods
    const char* label;
};
const MethodName kMethodNames[] = {
    {Engine, "engine", "engine"},
    {OtherEngine, "other-engine", "other build engine"},
    {Pairs, "pairs", "(1) copy pairs"},
    {OtherPairs, "other", "(1) other build"},
    {MbsyncSequential, "mbsync-seq", "mbsync seq"},
    {MbsyncParallel, "mbsync-par", "mbsync par"},
    {ReadWhole, "read-whole", "read FETCH 1:*"},
    {ReadTwoFetches, "read-two", "read 2 FETCH/msg"},
};

struct Case {
    std::string name;
    std::vector<Account> accounts;
    unsigned methods;
    int delayMs = -1;  // one way, through a DelayRelay; -1: straight to the source
    unsigned long long messages() const {
        unsigned long long n = 0;
        for (const Account& a : accounts) n += a.messages();
        return n;
    }
    unsigned long long bytes() const {
        unsigned long long n = 0;
        for (const Account& a : accounts) n += a.bytes();
        return n;
    }
};

std::vector<Case> makeCases(unsigned scale) {
    const auto n = [scale](unsigned count) { return std::max(1u, count / scale); };
    std::vector<Case> cases;
    const auto six = [](const std::string& prefix, unsigned small, unsigned large) {
        std::vector<Account> accounts;
        for (int i = 1; i <= 6; ++i) accounts.push_back({prefix + std::to_string(i), small, large});
        return accounts;
    };
    cases.push_back({"A", six("a", n(5000), 0), kAllMethods});
    cases.push_back({"B", six("b", 0, n(100)), kAllMethods});
    Case c{"C", six("c", n(5000), n(100)), kAllMethods};
    c.accounts.back().huge = true;
    cases.push_back(c);
    Case c0{"C0", six("c", n(5000), n(100)), Engine};
    c0.accounts.back().name = "x6";
    cases.push_back(c0);
    // Half of C's data in one account, in the same sizes of message.
    const unsigned halfLarge =
        static_cast<unsigned>((c.bytes() / 2 - 3 * n(5000) * kSmall) / kLarge);
    Case s{"S", {{"s1", 3 * n(5000), halfLarge}}, kAllMethods};
    for (int i = 2; i <= 6; ++i) s.accounts.push_back({"s" + std::to_string(i), n(1000), 0});
    cases.push_back(s);
    cases.push_back({"S1", {s.accounts.front()}, Engine});
    cases.push_back({"O", {{"o1", n(10000), n(200)}}, Engine | Pairs});
    for (int delay : {0, 1, 5, 25}) {
        Case l{"L" + std::to_string(delay), {}, Engine | Pairs | MbsyncParallel | ReadWhole, delay};
        for (int i = 1; i <= 6; ++i) {
            l.accounts.push_back({"l" + std::to_string(i)});
            l.accounts.back().medium = n(2000);
        }
        cases.push_back(l);
    }
    return cases;
}

// ---- the source's data

// One file per distinct message, linked into every maildir that holds it, so
// that the cases share their bytes on tmpfs.
class MessagePool {
public:
    explicit MessagePool(const TempDir& dir) : dir_(dir) {}

    std::string path(const char* kind, std::size_t size, unsigned index) {
        const std::string file = dir_.file(std::string(kind) + std::to_string(index));
        if (::access(file.c_str(), F_OK) == 0) return file;
        const std::string subject = "bench " + std::string(kind) + " " + std::to_string(index);
        return lumvo::bench::writeMessage(file, subject, size) ? file : "";
    }

private:
    const TempDir& dir_;
};

// The account's messages, the large ones (and the huge one) spread among the
// small ones.
bool fillAccount(Dovecot& source, MessagePool& pool, const Account& account) {
    if (!source.createFolders(account.address(), {kFolder})) return false;
    const std::string cur = source.home(account.address()) + "/Maildir/" + kFolder + "/cur/";
    const unsigned long long total = account.messages();
    unsigned small = 0, large = 0;
    bool huge = account.huge;
    for (unsigned long long i = 0; i < total; ++i) {
        std::string from;
        if (i >= total - account.medium) {
            from =
                pool.path("medium", kMedium, static_cast<unsigned>(i - (total - account.medium)));
        } else if (huge && i == total / 2) {
            from = pool.path("huge", kHuge, 0);
            huge = false;
        } else if (large < account.large &&
                   (small == account.small || large * account.small <= small * account.large)) {
            from = pool.path("large", kLarge, large++);
        } else {
            from = pool.path("small", kSmall, small++);
        }
        const std::string to =
            cur + std::to_string(1600000000 + i) + ".M" + std::to_string(i) + "P1.bench:2,S";
        if (from.empty() || ::link(from.c_str(), to.c_str()) != 0) return false;
    }
    return true;
}

// ---- measurements

struct Sample {
    bool ok = false;
    double seconds = 0;
    double prepare = 0, restore = 0;  // the engine's
    double clientCpu = 0, sourceCpu = 0, targetCpu = 0;
    long peakKb = 0;  // the largest client process
};

class Bench {
public:
    Bench(Dovecot& source, std::string self, std::string otherCopy, std::string otherEngine,
          std::string logsFolder)
        : source_(source),
          self_(std::move(self)),
          otherCopy_(std::move(otherCopy)),
          otherEngine_(std::move(otherEngine)),
          logsFolder_(std::move(logsFolder)) {}

    Sample measure(const Case& c, Method method) {
        // A fresh relay a measurement, so that none carries another's queues.
        std::unique_ptr<lumvo::testsupport::DelayRelay> relay;
        fromHost_ = source_.address();
        fromPort_ = source_.port();
        if (c.delayMs >= 0) {
            relay = std::make_unique<lumvo::testsupport::DelayRelay>(
                source_.address(), source_.port(), static_cast<unsigned>(c.delayMs));
            if (!relay->listening()) return {};
            fromHost_ = relay->address();
            fromPort_ = relay->port();
        }
        const double source0 = groupCpuSeconds(source_.processGroup());
        Sample s;
        switch (method) {
            case Engine:
            case OtherEngine:
                s = engine(c, method == Engine ? self_ : otherEngine_);
                break;
            case Pairs:
            case OtherPairs:
                s = pairs(c, method == Pairs ? std::string(LUMVO_BINARY_DIR) + "/bench/bench_copy"
                                             : otherCopy_);
                break;
            case MbsyncSequential:
            case MbsyncParallel:
                s = mbsync(c, method == MbsyncParallel);
                break;
            default:
                s = read(c, method == ReadWhole ? "whole" : "two");
        }
        s.sourceCpu = groupCpuSeconds(source_.processGroup()) - source0;
        return s;
    }

private:
    // Where the clients reach the source: the source itself, or the relay.
    std::string sourceText() const { return fromHost_ + ":" + std::to_string(fromPort_); }

    // Runs the children at once; the sample's wall time is from the first
    // start to the last end.
    Sample runAll(const std::vector<std::vector<std::string>>& argvs,
                  const std::vector<std::string>& env = {},
                  std::vector<ChildResult>* results = nullptr) {
        Sample s;
        std::vector<std::unique_ptr<Child>> children;
        const Clock::time_point start = Clock::now();
        for (const auto& argv : argvs) {
            children.push_back(std::make_unique<Child>());
            if (!children.back()->start(argv, env)) return s;
        }
        s.ok = true;
        for (auto& child : children) {
            const ChildResult r = child->wait();
            s.ok = s.ok && r.ok;
            s.clientCpu += r.cpuSeconds;
            s.peakKb = std::max(s.peakKb, r.peakKb);
            if (!r.ok)
                std::fprintf(stderr, "%s exited with %d: %s\n", argvs[0][0].c_str(), r.exitCode,
                             r.out.c_str());
            if (results != nullptr) results->push_back(r);
        }
        s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return s;
    }

    Sample engine(const Case& c, const std::string& binary) {
        lumvo::testsupport::TargetServer target;
        if (!target.running()) return {};
        TempDir run("lumvo-bench-engine");
        ::mkdir(run.file("home").c_str(), 0700);
        ::mkdir(run.file("logs").c_str(), 0700);
        std::string accounts;
        for (const Account& a : c.accounts)
            accounts += a.address() + "," + kPassword + ",Bench " + a.name + "\r\n";
        lumvo::testsupport::writeFile(run.file("accounts.csv"), accounts);
        const double target0 = processCpuSeconds(target.pid());
        std::vector<ChildResult> results;
        Sample s = runAll({{binary, "--engine", sourceText(), target.address(),
                            run.file("accounts.csv"), run.file("logs")}},
                          {"HOME=" + run.file("home")}, &results);
        s.targetCpu = processCpuSeconds(target.pid()) - target0;
        if (results.empty()) return s;
        double copy = 0, total = 0;
        unsigned accountsDone = 0, messages = 0;
        if (std::sscanf(
                results[0].out.c_str(),
                "prepare %lf copy %lf restore %lf total %lf accounts %*u done %u failed %*u "
                "messages %u",
                &s.prepare, &copy, &s.restore, &total, &accountsDone, &messages) != 6 ||
            messages != c.messages()) {
            std::fprintf(stderr, "engine run of %s: %s", c.name.c_str(), results[0].out.c_str());
            s.ok = false;
        }
        // The engine's own start-to-stopped time, without the process start.
        s.seconds = total;
        if (!logsFolder_.empty()) {
            const std::string to =
                logsFolder_ + "/" + c.name + "-" + std::to_string(++runs_[c.name]);
            for (const char* log : {"report.txt", "debug.log"})
                lumvo::testsupport::writeFile(
                    to + "-" + log, lumvo::testsupport::readFile(run.file("logs/") + log));
        }
        return s;
    }

    Sample pairs(const Case& c, const std::string& binary) {
        lumvo::testsupport::TargetServerOptions options;
        for (const Account& a : c.accounts) options.users.push_back({a.address(), kPassword});
        options.backendMode = true;
        options.masterPassword = kMaster;
        TargetServer target(options);
        if (!target.running()) return {};
        std::vector<std::vector<std::string>> argvs;
        for (const Account& a : c.accounts)
            argvs.push_back({binary, "--pair", fromHost_, std::to_string(fromPort_), a.address(),
                             kPassword, target.address(), std::to_string(target.imapPort()),
                             kMaster, a.address()});
        const double target0 = processCpuSeconds(target.pid());
        std::vector<ChildResult> results;
        Sample s = runAll(argvs, {}, &results);
        s.targetCpu = processCpuSeconds(target.pid()) - target0;
        unsigned long long copied = 0;
        for (const ChildResult& r : results) {
            unsigned n = 0;
            if (std::sscanf(r.out.c_str(), "copied %u", &n) == 1) copied += n;
        }
        if (copied != c.messages()) s.ok = false;
        return s;
    }

    Sample mbsync(const Case& c, bool parallel) {
        lumvo::testsupport::DovecotOptions options;
        for (const Account& a : c.accounts) options.users.push_back({a.address(), kPassword});
        Dovecot near(options);
        if (!near.running()) return {};
        TempDir work("lumvo-bench-mbsync");
        ::mkdir(work.file("state").c_str(), 0700);
        std::string conf;
        std::vector<std::vector<std::string>> argvs;
        for (std::size_t i = 0; i < c.accounts.size(); ++i) {
            const std::string n = std::to_string(i);
            const std::string user = c.accounts[i].address();
            // mbsync names a state file after the box alone: one folder a
            // channel, or the channels would take each other's state.
            const std::string state = work.file("state/" + n);
            ::mkdir(state.c_str(), 0700);
            const std::pair<std::string, unsigned short> far{fromHost_, fromPort_},
                into{near.address(), near.port()};
            for (const auto& [store, server] :
                 {std::make_pair("far" + n, far), std::make_pair("near" + n, into)})
                conf += "IMAPAccount " + store + "\nHost " + server.first + "\nPort " +
                        std::to_string(server.second) + "\nUser " + user + "\nPass " + kPassword +
                        "\nSSLType None\nAuthMechs LOGIN\n\nIMAPStore " + store + "\nAccount " +
                        store + "\n\n";
            conf += "Channel ch" + n + "\nFar :far" + n + ":\nNear :near" + n +
                    ":\nPatterns *\nCreate Near\nSync Pull\nExpunge None\nCopyArrivalDate yes\n"
                    "SyncState " +
                    state + "/\n\n";
            argvs.push_back({"mbsync", "-q", "-c", work.file("mbsyncrc"), "ch" + n});
        }
        lumvo::testsupport::writeFile(work.file("mbsyncrc"), conf);
        if (!parallel) argvs = {{"mbsync", "-q", "-c", work.file("mbsyncrc"), "-a"}};
        const double target0 = groupCpuSeconds(near.processGroup());
        Sample s = runAll(argvs);
        s.targetCpu = groupCpuSeconds(near.processGroup()) - target0;
        return s;
    }

    Sample read(const Case& c, const char* pattern) {
        std::vector<std::string> argv{
            self_, "--read", pattern, fromHost_, std::to_string(fromPort_), kPassword};
        for (const Account& a : c.accounts) argv.push_back(a.address());
        std::vector<ChildResult> results;
        Sample s = runAll({argv}, {}, &results);
        unsigned long long messages = 0;
        if (results.empty() ||
            std::sscanf(results[0].out.c_str(), "messages %llu", &messages) != 1 ||
            messages != c.messages())
            s.ok = false;
        return s;
    }

    Dovecot& source_;
    std::string fromHost_;
    unsigned short fromPort_ = 0;
    std::string self_;
    std::string otherCopy_;
    std::string otherEngine_;
    std::string logsFolder_;
    std::map<std::string, unsigned> runs_;
};

// ---- the table

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

struct Medians {
    bool any = false;
    bool allOk = true;
    double seconds = 0, prepare = 0, restore = 0, clientCpu = 0, sourceCpu = 0, targetCpu = 0;
    double peakMiB = 0;
    double fastest = 0;  // the quickest run, for a sense of the noise
};

Medians medians(const std::vector<Sample>& samples) {
    Medians m;
    std::vector<double> v[7];
    for (const Sample& s : samples) {
        m.allOk = m.allOk && s.ok;
        if (!s.ok) continue;
        m.any = true;
        const double fields[7] = {s.seconds,   s.prepare,   s.restore,        s.clientCpu,
                                  s.sourceCpu, s.targetCpu, s.peakKb / 1024.0};
        for (int i = 0; i < 7; ++i) v[i].push_back(fields[i]);
    }
    m.seconds = median(v[0]);
    if (!v[0].empty()) m.fastest = *std::min_element(v[0].begin(), v[0].end());
    m.prepare = median(v[1]);
    m.restore = median(v[2]);
    m.clientCpu = median(v[3]);
    m.sourceCpu = median(v[4]);
    m.targetCpu = median(v[5]);
    m.peakMiB = median(v[6]);
    return m;
}

std::string ratioText(double value, double goal, bool atLeast) {
    char text[64];
    const bool met = atLeast ? value >= goal : value <= goal;
    std::snprintf(text, sizeof text, "%.2f (goal %s %.2f: %s)", value, atLeast ? ">=" : "<=", goal,
                  met ? "met" : "MISSED");
    return text;
}

// "L" stands for every case of the delayed link.
bool inList(const std::string& list, const std::string& name) {
    if (list.empty()) return true;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');)
        if (item == name || (item == "L" && name.size() > 1 && name[0] == 'L')) return true;
    return false;
}

// Where the data lives: tmpfs when it has room (the figures then measure the
// programs, not the disk).
std::string chooseDataFolder() {
    if (const char* set = std::getenv("TMPDIR"); set != nullptr && *set != '\0') return set;
    struct statvfs fs {};
    if (::statvfs("/dev/shm", &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= kTmpfsNeeded) {
        ::setenv("TMPDIR", "/dev/shm", 1);
        return "/dev/shm (tmpfs)";
    }
    return "/tmp";
}

int readMode(int argc, char** argv) {
    // --read PATTERN HOST PORT PASSWORD USER...
    if (argc < 7) return 2;
    std::vector<std::string> users(argv + 6, argv + argc);
    const auto count = lumvo::bench::readAccounts(
        argv[3], static_cast<unsigned short>(std::atoi(argv[4])), users, argv[5],
        std::strcmp(argv[2], "whole") == 0 ? ReadPattern::WholeFolder
                                           : ReadPattern::TwoFetchesAMessage);
    std::printf("messages %llu bytes %llu\n", count.messages, count.bytes);
    return count.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (::chdir(LUMVO_BINARY_DIR) != 0) return 2;
    if (argc >= 2 && std::strcmp(argv[1], "--read") == 0) return readMode(argc, argv);
#ifdef LUMVO_BENCH_ENGINE
    if (argc == 6 && std::strcmp(argv[1], "--engine") == 0)
        return lumvo::bench::runEngine(argv + 2);
    const bool withEngine = true;
#else
    const bool withEngine = false;
#endif
    const unsigned scale = lumvo::bench::readCommandLine(argc, argv);
    unsigned reps = 5;
    std::string only, methods, otherCopy, otherEngine, logs;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--reps=", 7) == 0) reps = std::max(1, std::atoi(argv[i] + 7));
        if (std::strncmp(argv[i], "--cases=", 8) == 0) only = argv[i] + 8;
        if (std::strncmp(argv[i], "--methods=", 10) == 0) methods = argv[i] + 10;
        if (std::strncmp(argv[i], "--compare-copy=", 15) == 0) otherCopy = argv[i] + 15;
        if (std::strncmp(argv[i], "--compare-engine=", 17) == 0) otherEngine = argv[i] + 17;
        if (std::strncmp(argv[i], "--logs=", 7) == 0) logs = argv[i] + 7;
    }
    std::vector<Case> cases;
    for (const Case& c : makeCases(scale))
        if (inList(only, c.name)) cases.push_back(c);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ::sched_getaffinity(0, sizeof cpus, &cpus);
    std::printf("bench_run: scale %u, %u repetitions, %d CPUs, data in %s%s\n", scale, reps,
                CPU_COUNT(&cpus), chooseDataFolder().c_str(),
                withEngine ? "" : "; the engine is not built: its measurements are left out");

    lumvo::testsupport::DovecotOptions sourceOptions;
    std::map<std::string, Account> accounts;
    for (const Case& c : cases)
        for (const Account& a : c.accounts) accounts.emplace(a.name, a);
    for (const auto& [name, a] : accounts) sourceOptions.users.push_back({a.address(), kPassword});
    Dovecot source(sourceOptions);
    if (!source.running()) return 2;
    {
        TempDir poolDir("lumvo-bench-pool");
        MessagePool pool(poolDir);
        for (const auto& [name, a] : accounts) {
            if (!fillAccount(source, pool, a)) {
                std::fprintf(stderr, "cannot write the messages of %s\n", name.c_str());
                return 2;
            }
        }
    }  // the links keep the bytes
    // The source indexes its new files once, before anything is timed.
    std::vector<std::string> everyone;
    for (const auto& [name, a] : accounts) everyone.push_back(a.address());
    if (!lumvo::bench::readAccounts(source.address(), source.port(), everyone, kPassword,
                                    ReadPattern::WholeFolder)
             .ok)
        return 2;

    Bench bench(source, std::string(LUMVO_BINARY_DIR) + "/bench/bench_run", otherCopy, otherEngine,
                logs);
    std::map<std::string, std::map<unsigned, std::vector<Sample>>> samples;
    std::printf("%-4s %-18s %3s %9s %9s %9s %9s %9s %9s\n", "case", "method", "rep", "seconds",
                "client", "source", "target", "CPU s", "peak MiB");
    for (unsigned rep = 1; rep <= reps; ++rep) {
        for (const Case& c : cases) {
            for (const auto& [method, key, label] : kMethodNames) {
                const unsigned needs = method == OtherPairs    ? Pairs
                                       : method == OtherEngine ? Engine
                                                               : method;
                if (!(c.methods & needs) || !inList(methods, key) ||
                    (method == Engine && !withEngine) ||
                    (method == OtherPairs && otherCopy.empty()) ||
                    (method == OtherEngine && otherEngine.empty()))
                    continue;
                const Sample s = bench.measure(c, method);
                samples[c.name][method].push_back(s);
                std::printf("%-4s %-18s %3u %9.2f %9.2f %9.2f %9.2f %9s %9.1f%s\n", c.name.c_str(),
                            label, rep, s.seconds, s.clientCpu, s.sourceCpu, s.targetCpu, "",
                            s.peakKb / 1024.0, s.ok ? "" : "  FAILED");
                std::fflush(stdout);
            }
        }
    }

    std::printf(
        "\nMedians of %u repetitions (MB = 10^6 bytes; CPU as %% of one core over the "
        "wall time)\n",
        reps);
    std::printf("%-4s %-18s %9s %7s %10s %9s %8s %8s %8s %8s %9s\n", "case", "method", "seconds",
                "fastest", "msg/s", "MB/s", "client", "source", "target", "peak MiB", "prep/rest");
    for (const Case& c : cases) {
        for (const auto& [method, key, label] : kMethodNames) {
            const auto found = samples[c.name].find(method);
            if (found == samples[c.name].end()) continue;
            const Medians m = medians(found->second);
            if (!m.any) {
                std::printf("%-4s %-18s FAILED\n", c.name.c_str(), label);
                continue;
            }
            const double t = m.seconds;
            char extra[32] = "";
            if (method == Engine)
                std::snprintf(extra, sizeof extra, "%.2f/%.2f", m.prepare, m.restore);
            std::printf("%-4s %-18s %9.2f %7.2f %10.0f %9.1f %7.0f%% %7.0f%% %7.0f%% %8.1f %9s%s\n",
                        c.name.c_str(), label, t, m.fastest, c.messages() / t, c.bytes() / t / 1e6,
                        100 * m.clientCpu / t, 100 * m.sourceCpu / t, 100 * m.targetCpu / t,
                        m.peakMiB, extra, m.allOk ? "" : " (some runs failed)");
        }
    }

    const auto seconds = [&](const std::string& c, unsigned method) {
        const auto& byCase = samples[c];
        const auto found = byCase.find(method);
        return found == byCase.end() ? 0.0 : medians(found->second).seconds;
    };
    const auto peak = [&](const std::string& c) {
        const auto& byCase = samples[c];
        const auto found = byCase.find(Engine);
        return found == byCase.end() ? 0.0 : medians(found->second).peakMiB;
    };
    std::printf("\nGoals (ratios of medians)\n");
    for (const Case& c : cases) {
        const double engine = seconds(c.name, Engine);
        if (engine <= 0) continue;
        if (const double p = seconds(c.name, Pairs); p > 0)
            std::printf("%-3s engine rate / copy pairs' rate: %s\n", c.name.c_str(),
                        ratioText(p / engine, 0.9, true).c_str());
        const double seq = seconds(c.name, MbsyncSequential), par = seconds(c.name, MbsyncParallel);
        if (c.name == "A" && seq > 0 && par > 0)
            std::printf("A   engine / mbsync sequential: %s; / mbsync parallel: %s\n",
                        ratioText(seq / engine, 4, true).c_str(),
                        ratioText(par / engine, 1.3, true).c_str());
        if (c.name == "B" && par > 0)
            std::printf("B   engine / mbsync parallel: %s\n",
                        ratioText(par / engine, 1, true).c_str());
        if (c.delayMs >= 0 && par > 0)
            std::printf("%-3s engine / mbsync parallel through the relay: %s\n", c.name.c_str(),
                        ratioText(par / engine, 1, true).c_str());
        if (const double other = seconds(c.name, OtherEngine); other > 0)
            std::printf("%-3s engine rate / other build's engine rate: %.2f\n", c.name.c_str(),
                        other / engine);
        if (const double other = seconds(c.name, OtherPairs), p = seconds(c.name, Pairs);
            other > 0 && p > 0)
            std::printf("%-3s copy pairs' rate / other build's: %.2f\n", c.name.c_str(), other / p);
        if (const double whole = seconds(c.name, ReadWhole); c.name == "L5" && whole > 0)
            std::printf("L5  engine / FETCH 1:* reader through the relay: %s\n",
                        ratioText(whole / engine, 0.5, true).c_str());
    }
    if (peak("C") > 0 && peak("C0") > 0)
        std::printf("C   peak memory %.1f MiB (goal < 64: %s), %+.2f MiB over C0 (goal <= 2: %s)\n",
                    peak("C"), peak("C") < 64 ? "met" : "MISSED", peak("C") - peak("C0"),
                    peak("C") - peak("C0") <= 2 ? "met" : "MISSED");
    if (seconds("S", Engine) > 0 && seconds("S1", Engine) > 0)
        std::printf("S   time / big account alone: %s\n",
                    ratioText(seconds("S", Engine) / seconds("S1", Engine), 1.1, false).c_str());
    return 0;
}

// Times the engine's bulk work and prints wall time and this process's peak
// resident memory for each step:
// - loading an account file of 1,000,000 lines (goal: under 400 MiB peak),
//   then listing them as the wizard does (getUsers);
// - building folder trees of 1,000, 5,000 and 10,000 folders six levels
//   deep, once listed whole and once as leaves only (every parent missing);
//   the time per folder should stay about flat as the tree grows;
// - six threads writing 100,000 positioned debug lines between them.
// Each step runs in a child process of its own, so that its peak is its own.
//
// Usage: bench_engine   (from the build directory)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "engine/FolderListImpl.h"
#include "engine/Logger.h"
#include "engine/UsersInformation.h"
#include "support/TempDir.h"

namespace {

using lumvo::bench::peakResidentKb;
using lumvo::bench::resetPeakResident;
using lumvo::bench::secondsSince;
using lumvo::migration::Logger;
using lumvo::migration::LogManager;
using Clock = std::chrono::steady_clock;

constexpr unsigned kAccountLines = 1000000;
constexpr unsigned kFolderCounts[] = {1000, 5000, 10000};
constexpr unsigned kDepth = 6;
constexpr unsigned kBranching = 2;  // each folder above the last level has two children
constexpr unsigned kLoggingThreads = 6;
constexpr unsigned kDebugLines = 100000;

void report(const char* step, double seconds, const std::string& extra = "") {
    std::printf("%-44s %9.3f s %9.1f MiB peak  %s\n", step, seconds, peakResidentKb() / 1024.0,
                extra.c_str());
}

std::wstring widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

void loadAccounts(const lumvo::testsupport::TempDir& dir, boost::shared_ptr<LogManager> manager) {
    const std::string path = dir.file("accounts.csv");
    {
        std::string content;
        for (unsigned i = 0; i < kAccountLines; ++i)
            content += "user" + std::to_string(i) + "@domain" + std::to_string(i % 100) +
                       ".example.com,Password-" + std::to_string(i) + ",Full Name " +
                       std::to_string(i) + "\r\n";
        lumvo::testsupport::writeFile(path, content);
    }
    lumvo::migration::UsersInformation list;
    boost::shared_ptr<Logger> logger(new Logger(manager));
    const auto start = Clock::now();
    list.loadUsers(widen(path), logger);
    report("load 1,000,000 account lines", secondsSince(start),
           std::to_string(list.getUsersCount()) + " accounts");
    std::vector<lumvo::migration::UserInfoData> users;
    const auto listed = Clock::now();
    list.getUsers(users);
    report("list them (getUsers)", secondsSince(listed));
}

// Top-level folders, each with a full binary subtree kDepth levels deep,
// listed parent before children, until `count` folders.
std::vector<simpleimapclient::FolderInfo> folderListing(unsigned count, bool leavesOnly) {
    std::vector<simpleimapclient::FolderInfo> folders;
    unsigned made = 0;
    for (unsigned top = 0; made < count; ++top) {
        std::vector<std::string> level{"Top" + std::to_string(top)};
        for (unsigned depth = 1; depth <= kDepth && made < count; ++depth) {
            std::vector<std::string> next;
            for (const std::string& name : level) {
                if (made == count) break;
                ++made;
                if (!leavesOnly || depth == kDepth) {
                    simpleimapclient::FolderInfo folder;
                    folder.name = name;
                    folders.push_back(folder);
                }
                for (unsigned b = 0; b < kBranching; ++b)
                    next.push_back(name + "/Sub" + std::to_string(depth) + "-" + std::to_string(b));
            }
            level.swap(next);
        }
    }
    return folders;
}

void buildTree(boost::shared_ptr<LogManager> manager, unsigned count, bool leavesOnly) {
    const auto folders = folderListing(count, leavesOnly);
    boost::shared_ptr<Logger> logger(new Logger(manager));
    boost::shared_ptr<lumvo::migration::IFolderList> list;
    const auto start = Clock::now();
    const bool built = lumvo::migration::FolderListImpl::createList(logger, folders, list, '/');
    const double seconds = secondsSince(start);
    char step[64];
    std::snprintf(step, sizeof step, "folder tree of %u folders%s", list->getSize(),
                  leavesOnly ? ", leaves listed" : "");
    char extra[64];
    std::snprintf(extra, sizeof extra, "%.2f us per folder%s", seconds * 1e6 / count,
                  built ? "" : ", FAILED");
    report(step, seconds, extra);
}

void logDebugLines(boost::shared_ptr<LogManager> manager) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kLoggingThreads; ++t) {
        threads.emplace_back([manager, t] {
            Logger logger(manager);
            for (unsigned i = t; i < kDebugLines; i += kLoggingThreads)
                LUMVO_LOG_DEBUG(logger, L"Found " + std::to_wstring(i) +
                                            L" messages in source folder \"INBOX/Sub\".");
        });
    }
    for (auto& thread : threads) thread.join();
    report("6 threads, 100,000 debug lines", secondsSince(start));
}

// Runs `step` in a child process; false when it failed.
template <class Step>
bool inChild(Step step) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        resetPeakResident();
        step();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    if (!lumvo::bench::loadCharsetLibrary()) return 1;
    lumvo::testsupport::TempDir dir("lumvo-bench-engine");
    boost::shared_ptr<LogManager> manager(new LogManager);
    if (!manager->init(widen(dir.file("report.txt")), widen(dir.file("debug.log")), true)) {
        std::fprintf(stderr, "cannot open the logs in %s\n", dir.path().c_str());
        return 1;
    }
    bool ok = inChild([&] { loadAccounts(dir, manager); });
    for (const bool leavesOnly : {false, true})
        for (const unsigned count : kFolderCounts)
            ok = inChild([&] { buildTree(manager, count, leavesOnly); }) && ok;
    ok = inChild([&] { logDebugLines(manager); }) && ok;
    return ok ? 0 : 1;
}

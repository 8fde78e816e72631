// Pieces of the run benchmark that know nothing of the engine:
// - Child: a program started with its standard output in a file, waited for
//   with wait4, so that its CPU time and peak resident memory are the
//   kernel's own count of that process alone;
// - the CPU time a server used, from /proc: of one process (every thread it
//   ever had), or of a process group (the live members, and the children the
//   group's leader has reaped, as Dovecot's master reaps its per-connection
//   imap processes);
// - readAccounts: the source's own read rate, several accounts read at once
//   over plain sockets (one thread each), every literal read and dropped,
//   either with one FETCH 1:* (INTERNALDATE FLAGS BODY.PEEK[]) per folder or
//   with the two FETCHes a message that the copy loop sends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumvo::bench {

struct ChildResult {
    bool ok = false;        // ended by itself with exit code 0
    int exitCode = -1;      // 128 + n: ended by signal n
    double cpuSeconds = 0;  // user and system
    long peakKb = 0;        // peak resident memory
    std::string out;        // standard output
};

class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // argv[0] is looked up on PATH; env entries ("NAME=value") are added.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ChildResult wait();

private:
    pid_t pid_ = -1;
    std::string outPath_;
};

// Seconds of CPU (user and system) of a process's threads so far; 0 when it
// is gone.
double processCpuSeconds(pid_t pid);
// The same for a process group, see above.
double groupCpuSeconds(pid_t group);

enum class ReadPattern { WholeFolder, TwoFetchesAMessage };

struct ReadCount {
    bool ok = false;
    unsigned long long messages = 0;
    unsigned long long bytes = 0;  // of the bodies
};

// Every account (login name; one password for all) read at once, each on a
// thread of its own; ok only when every reader ended with its LOGOUT.
ReadCount readAccounts(const std::string& host, unsigned short port,
                       const std::vector<std::string>& users, const std::string& password,
                       ReadPattern pattern);

}  // namespace lumvo::bench

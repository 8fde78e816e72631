// Test helpers for other programs: one-shot commands with their output
// (oracles such as python3, openssl, doveadm) and long-running children
// (servers) that are stopped when their object goes.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace lumvo::testsupport {

struct CommandResult {
    int exitCode = -1;  // -1: could not start; 128 + n: ended by signal n
    std::string out;
    std::string err;
};

// Runs argv (argv[0] looked up on PATH) with `input` on its standard input
// and waits for it. `env` entries ("NAME=value") are added to the
// environment.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::string>& env = {});

// python3 -c code args...; the oracle for many tests.
CommandResult runPython(const std::string& code, const std::vector<std::string>& args = {},
                        const std::string& input = "");

// Lower-case hexadecimal MD5 of the bytes, from Python's hashlib, so that a
// test never takes a digest from the code under test.
std::string md5Hex(const std::string& bytes);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv in its own process group; standard output and error go to
    // a log file that output() reads. False when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& workingDirectory = "");
    // Sends `signal`, waits up to graceMs, then kills the group. Returns the
    // exit status as runCommand reports it.
    int stop(int signal = 15, int graceMs = 3000);
    // Waits for the child to end by itself; -2 on time-out.
    int wait(int timeoutMs);
    bool running();
    pid_t pid() const { return pid_; }
    std::string output() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string logPath_;
};

}  // namespace lumvo::testsupport

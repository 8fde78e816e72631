/*
 * Starts external programs in two ways. runCommand feeds a child its input, collects both outputs
 * through pipes and returns once it has ended; runPython and md5Hex build on it. ChildProcess
 * keeps one child in the background with its output in a temporary log file, so nobody has to
 * drain it. Its running() is where the child is reaped, and wait and stop go through it, so pid_
 * is positive only while a child is still to be collected.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumvo::testsupport {
namespace {

// The pointers borrow from items, which must outlive the result. The closing null is what execvp
// needs to find the end.
std::vector<char*> cStrings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

[[noreturn]] void execChild(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env) {
    // putenv keeps the pointer instead of copying, which works here because env stays alive until
    // the exec.
    for (const auto& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    auto args = cStrings(argv);
    ::execvp(args[0], args.data());
    // Reached only when execvp failed. stderr is already redirected, so the message lands in the
    // caller's captured output.
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& env) {
    CommandResult result;
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the child's spare pipe ends at exec, while the dup2 copies on 0, 1 and 2
    // stay open. Otherwise the child would hold the write end of its own stdin and never see its
    // end.
    if (argv.empty() || ::pipe2(in, O_CLOEXEC) != 0) return result;
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
    pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        execChild(argv, env);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Feed and drain at once so that neither side blocks on a full pipe.
    size_t written = 0;
    int inFd = in[1];
    // Closed at once, so a child that reads stdin sees the end instead of waiting.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFd = out[0], errFd = err[0];
    char buffer[65536];
    // Runs until both outputs have ended and the input is done. The outputs can end only because
    // the parent closed its own copies of their write ends above.
    while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        // After EINTR the revents are still 0, so the loop below does nothing and poll is called
        // again.
        if (::poll(fds, n, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                // Takes only what fits in the pipe; written remembers where to go on. On EAGAIN it
                // stays unchanged for the next round.
                ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // Any other error gives up the rest of the input, so that the pipe is closed just
                // below.
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written == input.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            if (r > 0) {
                (fds[i].fd == outFd ? result.out : result.err)
                    .append(buffer, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (fds[i].fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = decodeStatus(status);
    return result;
}

CommandResult runPython(const std::string& code, const std::vector<std::string>& args,
                        const std::string& input) {
    // Debian's interpreter sees the Debian python3-* modules the oracles use;
    // another python3 first on PATH (pyenv, a venv) would not.
    const char* interpreter =
        ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv{interpreter, "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, input);
}

// The bytes go through stdin, so they may hold zeros or any other value.
std::string md5Hex(const std::string& bytes) {
    return runPython(
               "import hashlib, sys; "
               "sys.stdout.write(hashlib.md5(sys.stdin.buffer.read()).hexdigest())",
               {}, bytes)
        .out;
}

ChildProcess::~ChildProcess() {
    stop();
    if (!logPath_.empty()) ::unlink(logPath_.c_str());
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& workingDirectory) {
    // A child that has ended still counts until running, wait or stop has collected it.
    if (argv.empty() || pid_ > 0) return false;
    // The old log is kept until now, so output() still works after the child has ended.
    if (!logPath_.empty()) ::unlink(logPath_.c_str());
    // A writable array, because mkstemp puts the real name in place of the X's.
    char pattern[] = "/tmp/lumvo-child-XXXXXX";
    int log = ::mkstemp(pattern);
    if (log < 0) return false;
    logPath_ = pattern;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log);
        return false;
    }
    // Child and parent both call setpgid, so the group exists whichever runs first and stop can
    // signal it as soon as start has returned.
    if (pid == 0) {
        ::setpgid(0, 0);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
        execChild(argv, env);
    }
    ::setpgid(pid, pid);
    ::close(log);
    pid_ = pid;
    status_ = -1;
    return true;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = decodeStatus(status);
        // Forgotten once reaped, since the system may give the number to another process that a
        // later kill would hit.
        pid_ = -1;
        return false;
    }
    return r == 0;
}

int ChildProcess::wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        // -2 means the child is still running; decodeStatus yields only -1 or more. With a timeout
        // of 0 the child is still checked once.
        if (std::chrono::steady_clock::now() >= deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

int ChildProcess::stop(int signal, int graceMs) {
    // The negative pid signals the whole group, including what the child started. If it outlasts
    // graceMs, SIGKILL follows. When the child has already ended, nothing is sent and its stored
    // status is returned.
    if (pid_ > 0 && running()) {
        ::kill(-pid_, signal);
        ::kill(pid_, signal);
        if (wait(graceMs) == -2) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            wait(10000);
        }
    }
    return status_;
}

// Reads the log from the beginning on each call, also while the child is writing. Before the first
// start there is no path, and the result is empty.
std::string ChildProcess::output() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace lumvo::testsupport

#include "RunSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumvo::bench {

namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Fields of /proc/<pid>/stat from the state on (the name before it may hold
// blanks and parentheses); empty when the process is gone.
std::vector<std::string> statFields(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text;
    std::getline(in, text);
    const std::string::size_type close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Indexes into statFields (stat(5) numbers minus 3).
constexpr std::size_t kGroup = 2;
constexpr std::size_t kUserTime = 11;
constexpr std::size_t kChildrenSystemTime = 14;

double ticksToSeconds(const std::string& ticks) {
    static const double perSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return std::strtod(ticks.c_str(), nullptr) / perSecond;
}

}  // namespace

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!outPath_.empty()) ::unlink(outPath_.c_str());
}

bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    char pattern[] = "/tmp/lumvo-bench-child-XXXXXX";
    const int out = ::mkstemp(pattern);
    if (out < 0) return false;
    outPath_ = pattern;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // What this process has buffered must not go out twice.
    std::fflush(stdout);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out, 1);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out);
    return pid_ > 0;
}

ChildResult Child::wait() {
    ChildResult result;
    if (pid_ <= 0) return result;
    int status = 0;
    rusage usage{};
    const pid_t waited = ::wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    if (waited <= 0) return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.peakKb = usage.ru_maxrss;
    std::ifstream in(outPath_);
    std::stringstream text;
    text << in.rdbuf();
    result.out = text.str();
    return result;
}

double processCpuSeconds(pid_t pid) {
    const std::vector<std::string> f = statFields(std::to_string(pid));
    if (f.size() <= kChildrenSystemTime) return 0;
    return ticksToSeconds(f[kUserTime]) + ticksToSeconds(f[kUserTime + 1]);
}

double groupCpuSeconds(pid_t group) {
    double total = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    const std::string groupText = std::to_string(group);
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::vector<std::string> f = statFields(entry->d_name);
        if (f.size() <= kChildrenSystemTime || f[kGroup] != groupText) continue;
        total += ticksToSeconds(f[kUserTime]) + ticksToSeconds(f[kUserTime + 1]);
        if (groupText == entry->d_name)
            total += ticksToSeconds(f[kUserTime + 2]) + ticksToSeconds(f[kChildrenSystemTime]);
    }
    ::closedir(proc);
    return total;
}

namespace {

// A buffered plain IMAP connection that reads replies and drops literals.
class Reader {
public:
    Reader(const std::string& host, unsigned short port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        const int on = 1;
        if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Reader() {
        if (fd_ >= 0) ::close(fd_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool greeted() {
        std::string line;
        return fd_ >= 0 && readLine(line) && line.compare(0, 4, "* OK") == 0;
    }

    // Sends one command and reads to its completion; the untagged lines
    // (their literals dropped) go to `lines`.
    bool command(const std::string& text, std::vector<std::string>* lines = nullptr) {
        const std::string tag = "r" + std::to_string(++tags_);
        const std::string out = tag + " " + text + "\r\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return false;
        for (std::string line;;) {
            if (!readLine(line)) return false;
            if (line.compare(0, tag.size() + 1, tag + " ") == 0)
                return line.compare(tag.size() + 1, 2, "OK") == 0;
            std::string reply = line;
            // "{n}" CRLF at the end announces a literal; the reply goes on
            // after it.
            while (reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "}\r\n") == 0) {
                const std::string::size_type open = reply.rfind('{');
                if (open == std::string::npos) break;
                const unsigned long long n = std::strtoull(reply.c_str() + open + 1, nullptr, 10);
                if (!skip(n)) return false;
                ++literals;
                literalBytes += n;
                if (!readLine(reply)) return false;
            }
            if (lines != nullptr) lines->push_back(line);
        }
    }

    unsigned long long literals = 0;
    unsigned long long literalBytes = 0;

private:
    bool fill() {
        if (begin_ == end_) begin_ = end_ = 0;
        if (end_ == sizeof buffer_) {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const ssize_t n = ::recv(fd_, buffer_ + end_, sizeof buffer_ - end_, 0);
        if (n <= 0) return false;
        end_ += static_cast<std::size_t>(n);
        return true;
    }
    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            const char* start = buffer_ + begin_;
            const void* lf = std::memchr(start, '\n', end_ - begin_);
            if (lf != nullptr) {
                const std::size_t n = static_cast<const char*>(lf) - start + 1;
                line.append(start, n);
                begin_ += n;
                return true;
            }
            line.append(start, end_ - begin_);
            begin_ = end_;
            if (!fill()) return false;
        }
    }
    bool skip(unsigned long long n) {
        while (n > 0) {
            if (begin_ == end_ && !fill()) return false;
            const std::size_t k =
                static_cast<std::size_t>(std::min<unsigned long long>(n, end_ - begin_));
            begin_ += k;
            n -= k;
        }
        return true;
    }

    int fd_ = -1;
    unsigned tags_ = 0;
    char buffer_[1 << 16];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

std::string lastWord(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string word = line.substr(line.rfind(' ') + 1);
    if (word.size() >= 2 && word.front() == '"') word = word.substr(1, word.size() - 2);
    return word;
}

bool readAccount(const std::string& host, unsigned short port, const std::string& user,
                 const std::string& password, ReadPattern pattern, ReadCount& count) {
    Reader reader(host, port);
    std::vector<std::string> listed;
    if (!reader.greeted() || !reader.command("LOGIN \"" + user + "\" \"" + password + "\"") ||
        !reader.command("LIST \"\" *", &listed))
        return false;
    for (const std::string& line : listed) {
        if (line.find("\\Noselect") != std::string::npos) continue;
        std::vector<std::string> selected;
        if (!reader.command("SELECT \"" + lastWord(line) + "\"", &selected)) return false;
        unsigned long messages = 0;
        for (const std::string& s : selected)
            if (s.find(" EXISTS") != std::string::npos)
                messages = std::strtoul(s.c_str() + 2, nullptr, 10);
        if (messages == 0) continue;
        if (pattern == ReadPattern::WholeFolder) {
            if (!reader.command("FETCH 1:* (INTERNALDATE FLAGS BODY.PEEK[])")) return false;
            continue;
        }
        for (unsigned long n = 1; n <= messages; ++n) {
            const std::string number = std::to_string(n);
            if (!reader.command("FETCH " + number + " (INTERNALDATE FLAGS)") ||
                !reader.command("FETCH " + number + " BODY.PEEK[]"))
                return false;
        }
    }
    count.messages = reader.literals;
    count.bytes = reader.literalBytes;
    return reader.command("LOGOUT");
}

}  // namespace

ReadCount readAccounts(const std::string& host, unsigned short port,
                       const std::vector<std::string>& users, const std::string& password,
                       ReadPattern pattern) {
    std::vector<ReadCount> counts(users.size());
    std::vector<std::thread> threads;
    std::atomic<bool> ok{true};
    for (std::size_t i = 0; i < users.size(); ++i)
        threads.emplace_back([&, i] {
            if (!readAccount(host, port, users[i], password, pattern, counts[i])) ok = false;
        });
    for (std::thread& t : threads) t.join();
    ReadCount total;
    total.ok = ok;
    for (const ReadCount& c : counts) {
        total.messages += c.messages;
        total.bytes += c.bytes;
    }
    return total;
}

}  // namespace lumvo::bench

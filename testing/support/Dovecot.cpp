/*
 * Runs a private Dovecot for a test and talks to it through a Python script built on imaplib. The
 * constructor picks address and port, writes the passwd-file and the configuration, starts the
 * master and waits for its greeting; only then do the helpers have a server to reach. Each helper
 * builds a JSON request, callHelper adds the connection and the password, and the script logs in,
 * does one operation and answers in JSON. The map of passwords is shared: it is the source of the
 * passwd-file and also where callHelper finds a user's login, so the two stay in step.
 */
#include "support/Dovecot.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Loopback.h"

namespace lumvo::testsupport {
namespace {

// The independent client. It reads one JSON request on stdin and writes one
// JSON answer on stdout; any failure leaves through SystemExit with a text.
const char* const kHelper = R"PY(
import base64, datetime, hashlib, imaplib, json, re, sys

req = json.load(sys.stdin)

def mutf7(text):
    out, run = [], []
    def flush():
        if run:
            raw = ''.join(run).encode('utf-16-be')
            out.append('&' + base64.b64encode(raw).decode().rstrip('=').replace('/', ',') + '-')
            run.clear()
    for ch in text:
        if 0x20 <= ord(ch) <= 0x7e:
            flush()
            out.append('&-' if ch == '&' else ch)
        else:
            run.append(ch)
    flush()
    return ''.join(out)

def unmutf7(text):
    def repl(m):
        inner = m.group(1)
        if inner == '':
            return '&'
        b64 = inner.replace(',', '/')
        b64 += '=' * (-len(b64) % 4)
        return base64.b64decode(b64).decode('utf-16-be')
    return re.sub(r'&([A-Za-z0-9+,]*)-', repl, text)

def quote(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'

def check(answer, what):
    typ, dat = answer
    if typ != 'OK':
        raise SystemExit('%s: %s %r' % (what, typ, dat))
    return dat

M = imaplib.IMAP4(req['host'], req['port'])
M.login(req['user'], req['password'])
op = req['op']
result = {}
if op == 'create':
    for folder in req['folders']:
        check(M.create(quote(mutf7(folder))), 'CREATE ' + folder)
elif op == 'append':
    uids = []
    box = quote(mutf7(req['folder']))
    for m in req['messages']:
        with open(m['path'], 'rb') as f:
            M.literal = f.read()
        flags = '(' + ' '.join(m['flags']) + ')' if m['flags'] else None
        date = '"' + m['date'] + '"' if m['date'] else None
        dat = check(M._simple_command('APPEND', box, flags, date), 'APPEND')
        found = re.search(rb'\[APPENDUID \d+ (\d+)\]', dat[-1] or b'')
        uids.append(int(found.group(1)) if found else 0)
    result['uids'] = uids
elif op == 'fetch':
    dat = check(M.select(quote(mutf7(req['folder'])), readonly=True), 'SELECT')
    count = int(dat[0])
    messages = []
    for n in range(1, count + 1):
        dat = check(M.fetch(str(n), '(UID FLAGS INTERNALDATE BODY.PEEK[])'), 'FETCH')
        head, body = None, b''
        for item in dat:
            if isinstance(item, tuple):
                head, body = item[0], item[1]
        if head is None:
            raise SystemExit('FETCH %d: no body in %r' % (n, dat))
        rest = b' '.join(x for x in dat if isinstance(x, bytes))
        whole = head + b' ' + rest
        uid = int(re.search(rb'UID (\d+)', whole).group(1))
        flags = [f.decode() for f in imaplib.ParseFlags(whole)]
        date = re.search(rb'INTERNALDATE "([^"]*)"', whole).group(1).decode()
        moment = datetime.datetime.strptime(date.strip(), '%d-%b-%Y %H:%M:%S %z')
        messages.append({'number': n, 'uid': uid, 'size': len(body),
                         'sha256': hashlib.sha256(body).hexdigest(), 'flags': flags,
                         'internalDate': date, 'internalDateUnix': int(moment.timestamp())})
    result['messages'] = messages
elif op == 'list':
    typ, dat = M.list('""', '*')
    if typ != 'OK':
        raise SystemExit('LIST: %s %r' % (typ, dat))
    folders = []
    items = iter(dat)
    for item in items:
        if isinstance(item, tuple):
            head, name = item[0], item[1]
        else:
            head, name = item, None
        m = re.match(rb'\(([^)]*)\) (NIL|"(?:[^"\\]|\\.)*") ?(.*)$', head)
        if not m:
            raise SystemExit('LIST: cannot read %r' % (item,))
        if name is None:
            name = m.group(3)
            if name.startswith(b'"'):
                name = re.sub(rb'\\(.)', rb'\1', name[1:-1])
        folders.append({'name': unmutf7(name.decode()), 'attributes': m.group(1).decode()})
    result['folders'] = folders
else:
    raise SystemExit('unknown op ' + op)
M.logout()
json.dump(result, sys.stdout)
)PY";

// Counts the instances of this process; together with the process id it keeps instance names
// apart, both within one test run and between runs side by side.
std::atomic<int> instanceCounter{0};

// False when the user or the group is unknown or the change is refused; giving a file to another
// user needs root.
bool chownTo(const std::string& path, const char* user, const char* groupName) {
    struct passwd* pw = ::getpwnam(user);
    struct group* gr = ::getgrnam(groupName);
    return pw && gr && ::chown(path.c_str(), pw->pw_uid, gr->gr_gid) == 0;
}

}  // namespace

// Each early return leaves running_ false, so running() tells the caller that there is no server.
Dovecot::Dovecot(DovecotOptions options) : options_(std::move(options)) {
    if (options_.separator != '/' && options_.separator != '.') {
        ADD_FAILURE() << "Dovecot separator must be '/' or '.'";
        return;
    }
    // The address comes first because the port must be free on that very address. Both are stored
    // back into the options, from which the configuration, the greeting check, the helpers and the
    // accessors read them.
    if (options_.address.empty()) options_.address = reserveLoopbackAddress();
    if (options_.port == 0) options_.port = freePort(options_.address);
    dir_ = std::make_unique<TempDir>("lumvo-dovecot");
    if (dir_->path().empty()) return;
    // Login processes run as dovenull and mail as nobody: both must reach
    // into the folder.
    ::chmod(dir_->path().c_str(), 0755);
    // The static userdb maps each login to nobody and puts the homes below this folder, so nobody
    // must own it to create them.
    std::string mail = dir_->file("mail");
    if (::mkdir(mail.c_str(), 0755) != 0 || !chownTo(mail, "nobody", "nogroup")) {
        ADD_FAILURE() << "cannot prepare " << mail;
        return;
    }
    // Must be filled before writePasswd, which writes the file from this map. For a name given
    // twice the later password wins.
    for (const auto& user : options_.users) passwords_[user.name] = user.password;
    if (!writePasswd() || !writeConfig()) return;
    // With -F the master stays in the foreground instead of detaching, so the child started here
    // is the master itself and can be watched and stopped.
    if (!master_.start({"dovecot", "-F", "-c", dir_->file("dovecot.conf")})) {
        ADD_FAILURE() << "cannot start dovecot";
        return;
    }
    // A started process does not yet listen; the helpers would be refused if the constructor
    // returned before the greeting.
    running_ = waitForGreeting(20000);
    if (!running_) {
        ADD_FAILURE() << "dovecot did not greet on " << options_.address << ":" << options_.port
                      << "\n"
                      << master_.output() << "\n"
                      << log();
    }
}

// Everything here runs before the members are destroyed, so the processes are stopped before the
// temporary folder they write to goes away.
Dovecot::~Dovecot() {
    // Read before stop(), so that the group can still be named afterwards.
    pid_t group = master_.pid();
    master_.stop(SIGTERM, 5000);
    // Without a started master there is no group to signal. The check is needed, as kill with 0
    // would reach the test's own process group.
    if (group <= 0) return;
    // The master's children (login, auth, imap) may outlive it for a moment.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Signal 0 delivers nothing and only asks whether the group still has a member. The loop ends
    // as soon as it is empty; what remains after three seconds is killed.
    while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-group, SIGKILL);
}

// The first part says that the server once greeted, the second that it has not exited since.
bool Dovecot::running() {
    return running_ && master_.running();
}

// Must match the home in the userdb section of writeConfig. Empty when the constructor gave up
// before it had a folder.
std::string Dovecot::home(const std::string& user) const {
    return dir_ ? dir_->file("mail/" + user) : std::string();
}

// Reads the file afresh at each call, so it shows what has been logged up to now; a log that does
// not exist yet gives an empty text.
std::string Dovecot::log() const {
    if (!dir_) return {};
    std::ifstream in(dir_->file("dovecot.log"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Dovecot::writePasswd() {
    std::string text;
    for (const auto& [name, password] : passwords_) {
        // A colon separates the fields of a passwd-file and a line break ends the entry, so either
        // would turn one user into something else.
        if (name.find_first_of(":\r\n") != std::string::npos ||
            password.find_first_of(":\r\n") != std::string::npos) {
            ADD_FAILURE() << "passwd-file cannot hold user " << name;
            return false;
        }
        text += name + ":{PLAIN}" + password + "::::::\n";
    }
    // Written aside and renamed so that a login never reads half a file.
    std::string path = dir_->file("passwd");
    // The new file lies in the same folder because a rename replaces its target in one step only
    // within a file system. Its mode is set before the rename, so the login side never meets it
    // with another one.
    if (!writeFile(path + ".new", text)) return false;
    ::chmod((path + ".new").c_str(), 0644);
    return ::rename((path + ".new").c_str(), path.c_str()) == 0;
}

// All paths lead into the temporary folder. Port 0 for imaps switches that listener off, which
// leaves the one plain IMAP port.
bool Dovecot::writeConfig() {
    const std::string& d = dir_->path();
    std::string sep(1, options_.separator);
    std::string location;
    // Maildir's default layout uses "." between levels in its folder names on disk, so a "/"
    // hierarchy needs LAYOUT=fs, which nests real directories. For sdbox the separator does not
    // change the location.
    if (options_.format == "sdbox") {
        location = "sdbox:~/sdbox";
    } else if (options_.separator == '/') {
        location = "maildir:~/Maildir:LAYOUT=fs";
    } else {
        location = "maildir:~/Maildir";
    }
    // The counter goes up with each configuration written, so two servers of one process never
    // share a name.
    std::string instance =
        "lumvo-" + std::to_string(::getpid()) + "-" + std::to_string(instanceCounter++);
    // clang-format off
    std::string conf =
        "base_dir = " + d + "/run\n"
        "state_dir = " + d + "/state\n"
        "instance_name = " + instance + "\n"
        // Named here so that the CRAM-MD5 challenge needs no name lookup.
        "hostname = localhost\n"
        "listen = " + options_.address + "\n"
        "protocols = imap\n"
        "ssl = no\n"
        "disable_plaintext_auth = no\n"
        "auth_failure_delay = 0\n"
        "auth_mechanisms = plain login cram-md5\n"
        "default_login_user = dovenull\n"
        "default_internal_user = dovecot\n"
        "log_path = " + d + "/dovecot.log\n"
        "mail_location = " + location + "\n"
        "namespace inbox {\n"
        "  inbox = yes\n"
        "  separator = " + sep + "\n"
        "  prefix =\n"
        "}\n"
        "passdb {\n"
        "  driver = passwd-file\n"
        "  args = scheme=PLAIN username_format=%u " + d + "/passwd\n"
        "}\n"
        "userdb {\n"
        "  driver = static\n"
        "  args = uid=nobody gid=nogroup home=" + d + "/mail/%u\n"
        "}\n"
        "service imap-login {\n"
        "  inet_listener imap {\n"
        "    address = " + options_.address + "\n"
        "    port = " + std::to_string(options_.port) + "\n"
        "  }\n"
        "  inet_listener imaps {\n"
        "    port = 0\n"
        "  }\n"
        "}\n";
    // clang-format on
    return writeFile(dir_->file("dovecot.conf"), conf);
}

// Tries a new connection about every 50 ms until one brings the greeting. The deadline is only
// checked between tries, so a connection that stays silent can stretch the wait by its poll of two
// seconds.
bool Dovecot::waitForGreeting(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(options_.port);
    ::inet_pton(AF_INET, options_.address.c_str(), &sa.sin_addr);
    while (std::chrono::steady_clock::now() < deadline) {
        // A master that has exited, for instance over a bad configuration, will never greet, so
        // the wait ends at once.
        if (!master_.running()) return false;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::string greeting;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            pollfd p{fd, POLLIN, 0};
            char buffer[512];
            // The greeting may arrive in pieces; reading goes on until the line is complete, the
            // server closes or two seconds pass without data.
            while (greeting.find('\n') == std::string::npos && ::poll(&p, 1, 2000) > 0) {
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                greeting.append(buffer, static_cast<size_t>(n));
            }
        }
        ::close(fd);
        // An open port alone is not enough: the line must begin with "* OK", as a server that
        // turns the client away greets with "* BYE".
        if (greeting.rfind("* OK", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Changes the map first and then rewrites the whole file from it, so the helpers know the new
// password as well.
bool Dovecot::addUser(const std::string& name, const std::string& password) {
    if (!dir_) return false;
    passwords_[name] = password;
    return writePasswd();
}

// Each call is a session of its own with login and logout, so no selected folder carries over to
// the next. requestJson must be a valid JSON object, or parsing it throws.
std::string Dovecot::callHelper(const std::string& user, const std::string& requestJson) {
    auto found = passwords_.find(user);
    if (found == passwords_.end()) {
        ADD_FAILURE() << "Dovecot fixture has no user " << user;
        return {};
    }
    nlohmann::json request = nlohmann::json::parse(requestJson);
    request["host"] = options_.address;
    request["port"] = options_.port;
    request["user"] = user;
    request["password"] = found->second;
    // The request travels on stdin, which keeps the password off the command line.
    CommandResult r = runPython(kHelper, {}, request.dump());
    // The script leaves with a text on stderr and a non-zero code when the server refuses
    // something. On success it prints at least "{}", so callers can take an empty answer as
    // failure.
    if (r.exitCode != 0) {
        ADD_FAILURE() << "imaplib helper failed (" << r.exitCode << "): " << r.err << r.out;
        return {};
    }
    return r.out;
}

// The script stops at the first folder that is refused; those created before it remain.
bool Dovecot::createFolders(const std::string& user, const std::vector<std::string>& folders) {
    nlohmann::json request{{"op", "create"}, {"folders", folders}};
    return !callHelper(user, request.dump()).empty();
}

// The script hands the literal to imaplib itself, because imaplib's own append() would rewrite the
// line ends. A UID is 0 when the server's answer has no APPENDUID. If one message is refused the
// result is empty, though the ones before it are already stored.
std::vector<unsigned> Dovecot::append(const std::string& user, const std::string& folder,
                                      const std::vector<DovecotMessage>& messages) {
    if (!dir_) return {};
    // Bodies travel as files so that large ones need no escaping or pipe.
    TempDir bodies("lumvo-dovecot-append");
    nlohmann::json list = nlohmann::json::array();
    // Files are named by index, and the list keeps the order of the messages, so the UIDs come
    // back in that order too. The folder lives until this method returns, after the script has
    // read the files.
    for (size_t i = 0; i < messages.size(); ++i) {
        std::string path = bodies.file(std::to_string(i));
        if (!writeFile(path, messages[i].body)) return {};
        list.push_back(
            {{"path", path}, {"flags", messages[i].flags}, {"date", messages[i].internalDate}});
    }
    nlohmann::json request{{"op", "append"}, {"folder", folder}, {"messages", list}};
    std::string answer = callHelper(user, request.dump());
    if (answer.empty()) return {};
    return nlohmann::json::parse(answer).at("uids").get<std::vector<unsigned>>();
}

// Returns the messages by sequence number from 1 upwards. The script sends size and digest instead
// of the bytes, which keeps the answer small and free of binary data. An empty folder and a
// failure both give an empty list; only the failure is also reported to the test.
std::vector<DovecotFetched> Dovecot::fetchAll(const std::string& user, const std::string& folder) {
    nlohmann::json request{{"op", "fetch"}, {"folder", folder}};
    std::string answer = callHelper(user, request.dump());
    std::vector<DovecotFetched> out;
    if (answer.empty()) return out;
    nlohmann::json parsed = nlohmann::json::parse(answer);
    for (const auto& m : parsed.at("messages")) {
        DovecotFetched f;
        f.number = m.at("number");
        f.uid = m.at("uid");
        f.size = m.at("size");
        f.sha256 = m.at("sha256");
        f.flags = m.at("flags").get<std::vector<std::string>>();
        f.internalDate = m.at("internalDate");
        f.internalDateUnix = m.at("internalDateUnix");
        out.push_back(std::move(f));
    }
    return out;
}

// The pattern "*" matches folders at all levels. Names arrive already decoded to UTF-8, so they
// can be passed straight back to the other helpers.
std::vector<DovecotFolder> Dovecot::listFolders(const std::string& user) {
    std::string answer = callHelper(user, R"({"op":"list"})");
    std::vector<DovecotFolder> out;
    if (answer.empty()) return out;
    nlohmann::json parsed = nlohmann::json::parse(answer);
    for (const auto& f : parsed.at("folders")) {
        out.push_back({f.at("name"), f.at("attributes")});
    }
    return out;
}

}  // namespace lumvo::testsupport

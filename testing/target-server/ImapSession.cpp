#include "ImapSession.h"

#include <algorithm>
#include <cstdio>

namespace lumvo::targetserver::imap {
namespace {

const char* const kCapabilities = "IMAP4rev1 LITERAL+ AUTH=CRAM-MD5 ACL";

}  // namespace

std::string hex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string flagList(const std::vector<std::string>& flags) {
    std::string out = "(";
    for (size_t i = 0; i < flags.size(); ++i) out += (i ? " " : "") + flags[i];
    return out + ")";
}

Session::Session(Store& store, Faults& faults, int fd, int stopFd, std::string peer, int connection)
    : store_(store),
      faults_(faults),
      wire_(fd, stopFd),
      parser_(wire_),
      peer_(std::move(peer)),
      connection_(connection) {}

void Session::run() {
    {
        auto guard = store_.lock();
        id_ = store_.openSession("imap", peer_);
    }
    try {
        if (auto limit = faults_.closeAfter(connection_)) wire_.closeAfter(*limit);
        auto greetingFaults = faults_.onGreeting(connection_);
        for (const auto& f : greetingFaults) {
            if (f.kind == Fault::Bye) {
                wire_.send("* BYE Server not available\r\n");
                wire_.close();
                throw Closed{};
            }
            if (f.kind == Fault::Silent) wire_.drainUntilClosed();
        }
        wire_.send(std::string("* OK [CAPABILITY ") + kCapabilities +
                   "] Lumvo MailServer IMAP4rev1 ready\r\n");
        for (const auto& f : greetingFaults) {
            if (f.kind == Fault::Untagged) untagged(f.text);
        }
        while (!logout_) command();
    } catch (const Closed&) {
    } catch (const Fatal& f) {
        try {
            wire_.send("* BYE " + f.text + "\r\n");
        } catch (...) {
        }
    } catch (const std::exception& e) {
        try {
            wire_.send("* BYE Internal error\r\n");
        } catch (...) {
        }
        std::fprintf(stderr, "imap session %d: %s\n", id_, e.what());
    }
    wire_.close();
    auto guard = store_.lock();
    store_.closeSession(id_);
}

void Session::command() {
    text_.clear();
    tag_.clear();
    name_.clear();
    committed_ = false;
    current_.clear();
    wire_.record(&text_);
    parser_.beginCommand();
    uint64_t start = wire_.consumed();
    try {
        tag_ = parser_.tag();
        parser_.space();
        name_ = upper(parser_.atom());
        if (name_ == "UID") {
            parser_.space();
            name_ += " " + upper(parser_.atom());
        }
        current_ = faults_.onCommand(name_);
        for (const auto& f : current_) {
            if (f.kind == Fault::Close) wire_.closeAfter(start + f.bytes);
        }
        dispatch(name_);
    } catch (const Syntax& e) {
        parser_.skipCommand(wire_.consumed() != start);
        if (!committed_) commit(false);
        if (tag_.empty()) {
            untagged("* BAD " + e.text);
        } else {
            bad(e.text);
        }
    } catch (const Refused& r) {
        parser_.skipCommand(wire_.consumed() != start);
        if (!committed_) commit(false);
        no(r.text);
    } catch (...) {
        if (!committed_ && !text_.empty()) commit(true);
        throw;
    }
}

void Session::commit(bool partial) {
    std::string text = text_;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    committed_ = true;
    auto guard = store_.lock();
    store_.record(id_, text, partial);
}

bool Session::begin() {
    commit(false);
    for (const auto& f : current_) {
        if (f.kind == Fault::Untagged) untagged(f.text);
    }
    for (const auto& f : current_) {
        switch (f.kind) {
            case Fault::Bye:
                wire_.send("* BYE Server shutting down\r\n");
                wire_.close();
                throw Closed{};
            case Fault::Silent:
                wire_.drainUntilClosed();
                break;
            case Fault::Refuse:
                no(f.text.empty() ? "Refused" : f.text);
                return false;
            case Fault::Bad:
                bad(f.text.empty() ? "Refused" : f.text);
                return false;
            default:
                break;
        }
    }
    return true;
}

std::string Session::continuationLine() {
    // The command itself is already recorded; the answer is an entry of its own.
    text_.clear();
    while (text_.empty() || text_.back() != '\n') wire_.get();
    std::string line = text_;
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto guard = store_.lock();
    store_.record(id_, line);
    return line;
}

void Session::ok(const std::string& text) {
    wire_.send(tag_ + " OK " + text + "\r\n");
}
void Session::no(const std::string& text) {
    wire_.send(tag_ + " NO " + text + "\r\n");
}
void Session::bad(const std::string& text) {
    wire_.send(tag_ + " BAD " + text + "\r\n");
}
void Session::untagged(const std::string& line) {
    wire_.send(line + "\r\n");
}

void Session::require(Need need) {
    switch (need) {
        case Need::Any:
            return;
        case Need::NotAuthenticated:
            if (state_ != State::NotAuthenticated) throw Syntax{"Already authenticated"};
            return;
        case Need::Authenticated:
            if (state_ == State::NotAuthenticated) throw Syntax{"Not authenticated"};
            return;
        case Need::Mailbox:
        case Need::Selected:
            if (state_ == State::NotAuthenticated) throw Syntax{"Not authenticated"};
            // A master login acts on no account until it names one.
            if (account_.empty()) throw Refused{"Master session: X-SETUSER first"};
            if (need == Need::Selected && state_ != State::Selected) {
                throw Syntax{"No mailbox selected"};
            }
            return;
    }
}

void Session::dispatch(const std::string& name) {
    struct Entry {
        const char* name;
        Need need;
        void (Session::*run)();
    };
    static const Entry table[] = {
        {"CAPABILITY", Need::Any, &Session::doCapability},
        {"LOGOUT", Need::Any, &Session::doLogout},
        {"X-CHECKVERSION", Need::Any, &Session::doCheckVersion},
        {"LOGIN", Need::NotAuthenticated, &Session::doLogin},
        {"AUTHENTICATE", Need::NotAuthenticated, &Session::doAuthenticate},
        {"X-MASTERAUTH", Need::NotAuthenticated, &Session::doMasterAuth},
        {"X-SETUSER", Need::Authenticated, &Session::doSetUser},
        {"X-CREATEUSER", Need::Authenticated, &Session::doCreateUser},
        {"LIST", Need::Mailbox, &Session::doList},
        {"SELECT", Need::Mailbox, &Session::doSelect},
        {"STATUS", Need::Mailbox, &Session::doStatus},
        {"SETACL", Need::Mailbox, &Session::doSetAcl},
        {"DELETEACL", Need::Mailbox, &Session::doDeleteAcl},
        {"GETACL", Need::Mailbox, &Session::doGetAcl},
        {"DELETE", Need::Mailbox, &Session::doDelete},
    };
    for (const auto& e : table) {
        if (name == e.name) {
            require(e.need);
            (this->*e.run)();
            return;
        }
    }
    if (name == "CREATE" || name == "X-CREATE") {
        require(Need::Mailbox);
        doCreate(name == "X-CREATE");
    } else if (name == "APPEND" || name == "X-APPEND") {
        require(Need::Mailbox);
        doAppend(name == "X-APPEND");
    } else if (name == "FETCH" || name == "UID FETCH") {
        require(Need::Selected);
        doFetch(name == "UID FETCH");
    } else if (name == "STORE" || name == "UID STORE" || name == "ASTORE" || name == "UID ASTORE") {
        require(Need::Selected);
        doStore(name.rfind("UID ", 0) == 0, name.find("ASTORE") != std::string::npos);
    } else {
        throw Syntax{"Unknown command"};
    }
}

// ---------------------------------------------------------------------------
// Helpers over the store; each is called with the store's lock held.

User& Session::account() {
    User* user = store_.findUser(account_);
    if (!user) throw Refused{"Account no longer exists"};
    return *user;
}

Folder& Session::selectedFolder() {
    Folder* f = store_.findFolder(account(), selected_);
    if (!f || !f->selectable) {
        deselect();
        throw Refused{"Selected mailbox no longer exists"};
    }
    return *f;
}

Folder& Session::folderOrRefuse(const std::string& name) {
    Folder* f = store_.findFolder(account(), name);
    if (!f || !f->selectable) throw Refused{"[NONEXISTENT] Mailbox does not exist"};
    return *f;
}

void Session::deselect() {
    if (state_ == State::Selected) state_ = State::Authenticated;
    selected_.clear();
}

std::string Session::mailbox() {
    return Store::canonicalFolderName(parser_.astring());
}

std::vector<size_t> Session::resolveSet(const std::string& set, const Folder& folder, bool uid) {
    std::vector<size_t> out;
    const auto& msgs = folder.messages;
    uint64_t last = uid ? (msgs.empty() ? 0 : msgs.back().uid) : msgs.size();
    size_t pos = 0;
    while (pos <= set.size()) {
        size_t comma = set.find(',', pos);
        std::string item =
            set.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t colon = item.find(':');
        auto value = [&](const std::string& t) -> uint64_t {
            return t == "*" ? last : std::stoull(t);
        };
        uint64_t a = value(item.substr(0, colon));
        uint64_t b = colon == std::string::npos ? a : value(item.substr(colon + 1));
        if (a > b) std::swap(a, b);
        if (uid) {
            for (size_t i = 0; i < msgs.size(); ++i) {
                if (msgs[i].uid >= a && msgs[i].uid <= b) out.push_back(i);
            }
        } else {
            // "*" of an empty folder names nothing; any other number must exist.
            if (b > msgs.size() || (a == 0 && !msgs.empty())) {
                throw Syntax{"Invalid message sequence number"};
            }
            for (uint64_t n = std::max<uint64_t>(a, 1); n <= b; ++n) out.push_back(n - 1);
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// ---------------------------------------------------------------------------

void Session::doCapability() {
    parser_.crlf();
    if (!begin()) return;
    untagged(std::string("* CAPABILITY ") + kCapabilities);
    ok("CAPABILITY completed");
}

void Session::doLogout() {
    parser_.crlf();
    if (!begin()) return;
    untagged("* BYE Lumvo MailServer logging out");
    ok("LOGOUT completed");
    logout_ = true;
}

void Session::doCheckVersion() {
    parser_.crlf();
    if (!begin()) return;
    std::string version;
    {
        auto guard = store_.lock();
        version = store_.version;
    }
    ok("X-CHECKVERSION completed " + version);
}

}  // namespace lumvo::targetserver::imap

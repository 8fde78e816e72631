// The access-right commands of the target server: SETACL, DELETEACL and GETACL.
#include "ImapSession.h"

#include <algorithm>

namespace lumvo::targetserver::imap {
namespace {

// RFC 4314 rights, the obsolete c and d, and the server's own O.
const std::string kRights = "lrswipkxtecdaO0123456789";

bool validRights(const std::string& rights) {
    return rights.find_first_not_of(kRights) == std::string::npos;
}

}  // namespace

void Session::doSetAcl() {
    parser_.space();
    std::string name = mailbox();
    parser_.space();
    std::string identifier = parser_.astring();
    parser_.space();
    std::string rights = parser_.astring();
    parser_.crlf();
    if (!begin()) return;
    char mode = 0;
    if (!rights.empty() && (rights[0] == '+' || rights[0] == '-')) {
        mode = rights[0];
        rights.erase(0, 1);
    }
    if (identifier.empty() || !validRights(rights)) {
        bad("Invalid identifier or rights");
        return;
    }
    {
        auto guard = store_.lock();
        Folder& f = folderOrRefuse(name);
        auto it = std::find_if(f.acl.begin(), f.acl.end(),
                               [&](const auto& e) { return e.first == identifier; });
        std::string now = it == f.acl.end() ? std::string() : it->second;
        if (mode == '-') {
            for (char c : rights) now.erase(std::remove(now.begin(), now.end(), c), now.end());
        } else {
            if (!mode) now.clear();
            for (char c : rights) {
                if (now.find(c) == std::string::npos) now.push_back(c);
            }
        }
        if (now.empty()) {
            if (it != f.acl.end()) f.acl.erase(it);
        } else if (it == f.acl.end()) {
            f.acl.emplace_back(identifier, now);
        } else {
            it->second = now;
        }
    }
    ok("SETACL completed");
}

void Session::doDeleteAcl() {
    parser_.space();
    std::string name = mailbox();
    parser_.space();
    std::string identifier = parser_.astring();
    std::optional<std::string> rights;
    if (!parser_.atEnd()) {
        // The target's form names the rights to take away as well.
        parser_.space();
        rights = parser_.astring();
    }
    parser_.crlf();
    if (!begin()) return;
    if (rights && !validRights(*rights)) {
        bad("Invalid rights");
        return;
    }
    {
        auto guard = store_.lock();
        Folder& f = folderOrRefuse(name);
        auto it = std::find_if(f.acl.begin(), f.acl.end(),
                               [&](const auto& e) { return e.first == identifier; });
        if (it == f.acl.end()) throw Refused{"[NONEXISTENT] No such identifier"};
        if (rights) {
            for (char c : *rights) {
                it->second.erase(std::remove(it->second.begin(), it->second.end(), c),
                                 it->second.end());
            }
        }
        if (!rights || it->second.empty()) f.acl.erase(it);
    }
    ok("DELETEACL completed");
}

void Session::doGetAcl() {
    parser_.space();
    std::string name = mailbox();
    parser_.crlf();
    if (!begin()) return;
    std::string line;
    {
        auto guard = store_.lock();
        Folder& f = folderOrRefuse(name);
        line = "* ACL " + quote(f.name);
        for (const auto& [identifier, rights] : f.acl) {
            line += " " + quote(identifier) + " " + quote(rights);
        }
    }
    untagged(line);
    ok("GETACL completed");
}

}  // namespace lumvo::targetserver::imap

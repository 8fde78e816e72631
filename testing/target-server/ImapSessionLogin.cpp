// The login commands of the target server: LOGIN, AUTHENTICATE CRAM-MD5,
// X-MASTERAUTH, and the master session's X-SETUSER and X-CREATEUSER.
#include "ImapSession.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace lumvo::targetserver::imap {
namespace {

std::string md5Hex(const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), out, &n, EVP_md5(), nullptr);
    return hex(out, n);
}

std::string hmacMd5Hex(const std::string& key, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &n);
    return hex(out, n);
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::string& in) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                     (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kBase64[(v >> s) & 63]);
    }
    if (i + 1 == in.size()) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        out += {kBase64[(v >> 18) & 63], kBase64[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                     (static_cast<unsigned char>(in[i + 1]) << 8);
        out += {kBase64[(v >> 18) & 63], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], '='};
    }
    return out;
}

// Strict: whole groups of four, padding only at the end.
bool base64Decode(const std::string& in, std::string& out) {
    out.clear();
    if (in.size() % 4 != 0) return false;
    for (size_t i = 0; i < in.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + k];
            const char* p = c ? std::strchr(kBase64, c) : nullptr;
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            if (!p || pad) return false;
            v = (v << 6) | static_cast<uint32_t>(p - kBase64);
        }
        out.push_back(static_cast<char>(v >> 16));
        if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 255));
        if (pad < 1) out.push_back(static_cast<char>(v & 255));
    }
    return true;
}

std::string challenge() {
    unsigned char r[8];
    RAND_bytes(r, sizeof r);
    return "<" + hex(r, sizeof r) + "." + std::to_string(std::time(nullptr)) + "@lumvo.target>";
}

}  // namespace

void Session::loggedInAs(const std::string& account) {
    account_ = account;
    master_ = false;
    state_ = State::Authenticated;
    store_.setSessionLogin(id_, account_, false);
}

void Session::doLogin() {
    parser_.space();
    std::string user = parser_.astring();
    parser_.space();
    std::string password = parser_.astring();
    parser_.crlf();
    if (!begin()) return;
    auto guard = store_.lock();
    User* u = store_.findUser(user);
    if (!u || u->password != password) {
        guard.unlock();
        no("[AUTHENTICATIONFAILED] Authentication failed");
        return;
    }
    loggedInAs(u->address());
    guard.unlock();
    ok("LOGIN completed");
}

void Session::doAuthenticate() {
    parser_.space();
    std::string mechanism = upper(parser_.atom());
    if (!parser_.atEnd()) throw Syntax{"Initial responses are not supported"};
    parser_.crlf();
    if (!begin()) return;
    if (mechanism != "CRAM-MD5") {
        no("Unsupported authentication mechanism");
        return;
    }
    std::string text = challenge();
    wire_.send("+ " + base64Encode(text) + "\r\n");
    std::string line = continuationLine();
    if (line == "*") {
        bad("Authentication cancelled");
        return;
    }
    std::string answer;
    size_t blank;
    if (!base64Decode(line, answer) || (blank = answer.rfind(' ')) == std::string::npos) {
        bad("Invalid CRAM-MD5 answer");
        return;
    }
    auto guard = store_.lock();
    User* u = store_.findUser(answer.substr(0, blank));
    if (!u || hmacMd5Hex(u->password, text) != answer.substr(blank + 1)) {
        guard.unlock();
        no("[AUTHENTICATIONFAILED] Authentication failed");
        return;
    }
    loggedInAs(u->address());
    guard.unlock();
    ok("CRAM-MD5 authentication successful");
}

void Session::doMasterAuth() {
    parser_.crlf();
    if (!begin()) return;
    std::string text = challenge();
    wire_.send("+ " + text + "\r\n");
    std::string line = continuationLine();
    if (line == "*") {
        bad("Authentication cancelled");
        return;
    }
    auto guard = store_.lock();
    bool accepted =
        store_.masterLoginAllowed(peer_) && line == md5Hex(text + store_.backend.masterPassword);
    if (!accepted) {
        guard.unlock();
        no("[AUTHENTICATIONFAILED] Master authentication failed");
        return;
    }
    master_ = true;
    account_.clear();
    state_ = State::Authenticated;
    store_.setSessionLogin(id_, "", true);
    guard.unlock();
    ok("Master authentication successful");
}

void Session::doSetUser() {
    parser_.space();
    std::string address = parser_.astring();
    parser_.crlf();
    if (!begin()) return;
    if (!master_) {
        no("X-SETUSER needs a master login");
        return;
    }
    auto guard = store_.lock();
    User* u = store_.findUser(address);
    if (!u) {
        guard.unlock();
        no("[NONEXISTENT] No such user");
        return;
    }
    account_ = u->address();
    deselect();
    store_.setSessionLogin(id_, account_, true);
    guard.unlock();
    ok("X-SETUSER completed");
}

void Session::doCreateUser() {
    parser_.space();
    if (!parser_.next('(')) throw Syntax{"Parenthesised list expected"};
    std::map<std::string, std::string> fields;
    std::vector<std::string> groups;
    bool haveGroups = false;
    while (!parser_.next(')')) {
        if (!fields.empty() || haveGroups) parser_.space();
        std::string key = upper(parser_.atom());
        parser_.space();
        if (key == "GROUPS") {
            if (haveGroups || !parser_.next('(')) throw Syntax{"Invalid GROUPS"};
            haveGroups = true;
            while (!parser_.next(')')) {
                if (!groups.empty()) parser_.space();
                groups.push_back(parser_.astring());
            }
        } else if (key == "NAME" || key == "DOMAIN" || key == "PASSWORD" || key == "FULLNAME") {
            if (fields.count(key)) throw Syntax{"Repeated " + key};
            fields[key] = parser_.astring();
        } else {
            throw Syntax{"Unknown X-CREATEUSER field " + key};
        }
    }
    parser_.crlf();
    if (!fields.count("NAME") || !fields.count("DOMAIN") || !fields.count("PASSWORD")) {
        throw Syntax{"X-CREATEUSER needs NAME, DOMAIN and PASSWORD"};
    }
    if (!begin()) return;
    if (!master_) {
        no("X-CREATEUSER needs a master login");
        return;
    }
    const std::string& name = fields["NAME"];
    const std::string& domain = fields["DOMAIN"];
    auto invalid = [](const std::string& t) {
        return std::any_of(t.begin(), t.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == '@' || c == 0x7f;
        });
    };
    if (name.empty() || invalid(name) || invalid(domain)) {
        no("Invalid user name");
        return;
    }
    auto guard = store_.lock();
    User* u = store_.addUser(name, domain, fields["PASSWORD"], fields["FULLNAME"]);
    if (!u) {
        guard.unlock();
        no("[ALREADYEXISTS] User already exists");
        return;
    }
    u->groups = groups;
    guard.unlock();
    ok("X-CREATEUSER completed");
}

}  // namespace lumvo::targetserver::imap

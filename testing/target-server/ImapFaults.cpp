#include "ImapFaults.h"

#include <cstdlib>

#include "ImapWire.h"

namespace lumvo::targetserver::imap {
namespace {

bool parseCount(const std::string& text, uint64_t& out) {
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool Faults::add(const std::string& text, std::string& error) {
    error = "--imap-fault=" + text + ": ";
    size_t first = text.find(':');
    if (first == std::string::npos) {
        error += "KIND:TARGET expected";
        return false;
    }
    std::string kind = text.substr(0, first);
    size_t second = text.find(':', first + 1);
    std::string target = text.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string arg = second == std::string::npos ? std::string() : text.substr(second + 1);
    Fault f;
    static const std::map<std::string, Fault::Kind> kinds = {
        {"refuse", Fault::Refuse}, {"bad", Fault::Bad},     {"bye", Fault::Bye},
        {"silent", Fault::Silent}, {"close", Fault::Close}, {"untagged", Fault::Untagged},
        {"noguid", Fault::NoGuid}};
    auto k = kinds.find(kind);
    if (k == kinds.end()) {
        error += "unknown kind " + kind;
        return false;
    }
    f.kind = k->second;
    size_t at = target.rfind('@');
    if (at != std::string::npos) {
        uint64_t n = 0;
        if (!parseCount(target.substr(at + 1), n) || n == 0 || n > 1000000000) {
            error += "bad occurrence";
            return false;
        }
        f.occurrence = static_cast<unsigned>(n);
        target.erase(at);
    }
    if (target.empty()) {
        error += "no target";
        return false;
    }
    f.target = upper(target);
    if (f.kind == Fault::Close) {
        if (!parseCount(arg, f.bytes)) {
            error += "close needs a byte count";
            return false;
        }
    } else {
        f.text = arg;
    }
    if (f.target == "GREETING" &&
        (f.kind != Fault::Bye && f.kind != Fault::Silent && f.kind != Fault::Untagged)) {
        error += "GREETING takes bye, silent or untagged";
        return false;
    }
    if (f.kind == Fault::NoGuid && f.target != "CREATE" && f.target != "X-CREATE") {
        error += "noguid takes CREATE or X-CREATE";
        return false;
    }
    if (f.kind == Fault::Untagged && f.text.empty()) {
        error += "untagged needs the line to send";
        return false;
    }
    faults_.push_back(f);
    return true;
}

bool Faults::addCloseAfter(const std::string& text, std::string& error) {
    std::string count = text;
    int connection = 0;
    size_t at = text.find('@');
    if (at != std::string::npos) {
        uint64_t n = 0;
        if (!parseCount(text.substr(at + 1), n) || n == 0 || n > 1000000000) {
            error = "--imap-close-after=" + text + ": bad connection number";
            return false;
        }
        connection = static_cast<int>(n);
        count = text.substr(0, at);
    }
    uint64_t bytes = 0;
    if (!parseCount(count, bytes)) {
        error = "--imap-close-after=" + text + ": byte count expected";
        return false;
    }
    closeAfter_.emplace_back(bytes, connection);
    return true;
}

std::vector<Fault> Faults::onCommand(const std::string& command) {
    std::lock_guard<std::mutex> guard(mutex_);
    unsigned own = ++counts_[command];
    unsigned any = ++counts_["*"];
    std::vector<Fault> out;
    for (const auto& f : faults_) {
        if (f.target == "GREETING") continue;
        if (f.target != "*" && f.target != command) continue;
        unsigned n = f.target == "*" ? any : own;
        if (f.occurrence == 0 || f.occurrence == n) out.push_back(f);
    }
    return out;
}

std::vector<Fault> Faults::onGreeting(int connection) const {
    std::vector<Fault> out;
    for (const auto& f : faults_) {
        if (f.target != "GREETING") continue;
        if (f.occurrence == 0 || static_cast<int>(f.occurrence) == connection) out.push_back(f);
    }
    return out;
}

std::optional<uint64_t> Faults::closeAfter(int connection) const {
    std::optional<uint64_t> out;
    for (const auto& [bytes, which] : closeAfter_) {
        if (which == 0 || which == connection) {
            if (!out || bytes < *out) out = bytes;
        }
    }
    return out;
}

}  // namespace lumvo::targetserver::imap

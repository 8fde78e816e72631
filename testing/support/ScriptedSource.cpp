#include "support/ScriptedSource.h"

#include <algorithm>
#include <cctype>

namespace lumvo::testsupport {

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace

ScriptedSource::ScriptedSource(SourceScript script, const std::string& address, unsigned short port)
    : script_(std::move(script)),
      peer_(
          std::make_unique<ScriptedPeer>([this](PeerConnection& p) { serve(p); }, address, port)) {}

const SourceFault* ScriptedSource::fault(const std::string& key, const std::string& folder) {
    std::lock_guard<std::mutex> guard(mutex_);
    const unsigned count = ++received_[key + "\n" + folder];
    for (const SourceFault& f : script_.faults) {
        if (upper(f.command) != key || f.folder != folder) continue;
        if (f.occurrence == 0 || f.occurrence == count) return &f;
    }
    return nullptr;
}

void ScriptedSource::serve(PeerConnection& p) {
    p.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] scripted source\r\n");
    const std::vector<std::string>* selected = nullptr;
    std::string selectedName;
    for (std::string line; !(line = p.readLine()).empty();) {
        const std::string tag = line.substr(0, line.find(' '));
        std::string rest = line.size() > tag.size() ? line.substr(tag.size() + 1) : std::string();
        const std::string verb = upper(withoutLineEnd(rest.substr(0, rest.find(' '))));
        if (verb == "LOGOUT") {
            p.send("* BYE\r\n" + tag + " OK\r\n");
            return;
        }
        if (verb == "FETCH") {
            std::string words = withoutLineEnd(rest.substr(rest.find(' ') + 1));
            const std::string set = words.substr(0, words.find(' '));
            const std::string items = upper(words.substr(set.size()));
            const unsigned count = selected ? static_cast<unsigned>(selected->size()) : 0;
            const std::size_t colon = set.find(':');
            const unsigned first = static_cast<unsigned>(std::stoul(set));
            const unsigned last =
                colon == std::string::npos
                    ? first
                    : (set.substr(colon + 1) == "*"
                           ? count
                           : static_cast<unsigned>(std::stoul(set.substr(colon + 1))));
            std::string reply, status = "OK";
            for (unsigned n = first; n <= last && n <= count; ++n) {
                if (const SourceFault* f = fault("FETCH " + std::to_string(n), selectedName)) {
                    if (f->reply.empty()) {
                        p.send(reply);
                        p.close();
                        return;
                    }
                    status = f->reply;
                    continue;
                }
                std::string data;
                if (items.find("INTERNALDATE") != std::string::npos)
                    data += "INTERNALDATE \"17-Jul-1996 02:44:25 -0700\"";
                if (items.find("FLAGS") != std::string::npos)
                    data += std::string(data.empty() ? "" : " ") + "FLAGS ()";
                if (items.find("BODY.PEEK[]") != std::string::npos) {
                    const std::string& body = (*selected)[n - 1];
                    data += std::string(data.empty() ? "" : " ") + "BODY[] {" +
                            std::to_string(body.size()) + "}\r\n" + body;
                }
                reply += "* " + std::to_string(n) + " FETCH (" + data + ")\r\n";
            }
            p.send(reply + tag + " " + status + "\r\n");
            continue;
        }

        const std::string name = readNameArgument(p, rest);
        const auto folder = std::find_if(script_.folders.begin(), script_.folders.end(),
                                         [&](const auto& entry) { return entry.first == name; });
        std::string key = verb;
        if (verb == "SELECT" || verb == "STATUS") key += " " + name;
        if (const SourceFault* f = fault(key, "")) {
            if (f->reply.empty()) {
                p.close();
                return;
            }
            if (verb == "SELECT") {
                selected = nullptr;
                selectedName.clear();
            }
            p.send(tag + " " + f->reply + "\r\n");
            continue;
        }
        std::string reply;
        if (verb == "LOGIN") {
            reply = tag + " OK logged in\r\n";
        } else if (verb == "LIST") {
            for (const auto& entry : script_.folders)
                reply += "* LIST () \"/\" \"" + entry.first + "\"\r\n";
            reply += tag + " OK\r\n";
        } else if ((verb == "SELECT" || verb == "STATUS") && folder == script_.folders.end()) {
            reply = tag + " NO no such folder\r\n";
        } else if (verb == "SELECT") {
            selected = &folder->second;
            selectedName = name;
            reply = "* " + std::to_string(selected->size()) + " EXISTS\r\n" + tag +
                    " OK [READ-WRITE]\r\n";
        } else if (verb == "STATUS") {
            reply = "* STATUS \"" + name + "\" (MESSAGES " + std::to_string(folder->second.size()) +
                    ")\r\n" + tag + " OK\r\n";
        } else {
            reply = tag + " BAD\r\n";
        }
        p.send(reply);
    }
}

}  // namespace lumvo::testsupport

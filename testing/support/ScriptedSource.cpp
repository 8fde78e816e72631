/*
 * Answers a client as a small IMAP server, from a script that stays constant while it runs. Each
 * connection has its own serve() loop, which reads a line, logs it, and either passes a FETCH to
 * fetch() or looks for a scripted fault before giving the normal reply. The selected folder is
 * local to that loop, while the command log, the receipt counts and the connection numbers are
 * shared under the mutex. A false result from fetch() means that the connection is closed and ends
 * the loop.
 */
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

// The number or range of a FETCH's message set ("5", "3:9", "3:*", where *
// is `count`).
bool parseSet(const std::string& text, unsigned long long count, unsigned long long& first,
              unsigned long long& last) {
    // stoull throws on text without a number or with one too large, and the catch makes that
    // false. "3:*" gives 3 to 9 when count is 9, and is refused when count is 2.
    try {
        const std::size_t colon = text.find(':');
        first = std::stoull(text.substr(0, colon));
        if (colon == std::string::npos)
            last = first;
        else
            last = text.substr(colon + 1) == "*" ? count : std::stoull(text.substr(colon + 1));
        return first > 0 && first <= last;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

ScriptedSource::ScriptedSource(SourceScript script, const std::string& address, unsigned short port)
    : script_(std::move(script)),
      peer_(
          std::make_unique<ScriptedPeer>([this](PeerConnection& p) { serve(p); }, address, port)) {}

std::vector<std::string> ScriptedSource::commands() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_;
}

const SourceFault* ScriptedSource::fault(const std::string& key, const std::string& folder) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Every receipt counts, whether or not a fault applies, so occurrence 2 means the second time
    // this key came. The pointer returned stays valid after the lock because script_ is const.
    const unsigned count = ++received_[key + "\n" + folder];
    for (const SourceFault& f : script_.faults) {
        if (upper(f.command) != key || f.folder != folder) continue;
        if (f.occurrence == 0 || f.occurrence == count) return &f;
    }
    return nullptr;
}

void ScriptedSource::serve(PeerConnection& p) {
    int connection;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        connection = ++served_;
    }
    p.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] scripted source\r\n");
    const Bodies* selected = nullptr;
    std::string selectedName;
    // readLine gives an empty string when the peer has closed or sent nothing for five seconds;
    // serving ends then.
    for (std::string line; !(line = p.readLine()).empty();) {
        const std::string tag = line.substr(0, line.find(' '));
        std::string rest = line.size() > tag.size() ? line.substr(tag.size() + 1) : std::string();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Logged before any literal is read, so a name sent that way shows in commands() only
            // as its "{n+}" mark.
            commands_.push_back(std::to_string(connection) + " " + withoutLineEnd(rest));
        }
        const std::string verb = upper(withoutLineEnd(rest.substr(0, rest.find(' '))));
        if (verb == "LOGOUT") {
            p.send("* BYE bye\r\n" + tag + " OK\r\n");
            p.close();
            return;
        }
        // Taken before the fault lookup below, because fetch() looks up faults for each message
        // number.
        if (verb == "FETCH") {
            const std::string words = withoutLineEnd(rest.substr(rest.find(' ') + 1));
            const std::string set = words.substr(0, words.find(' '));
            if (!fetch(p, tag, set, upper(words.substr(set.size())), selected, selectedName,
                       connection == 1))
                return;
            continue;
        }

        // Also takes a literal off the stream, where it would otherwise be read as the next
        // command.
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
                // In IMAP a failed SELECT leaves no folder selected; a FETCH after it sees zero
                // messages and gets BAD.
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
            reply = "* " + std::to_string(selected->size()) +
                    " EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n" + tag +
                    " OK [READ-WRITE] selected\r\n";
        } else if (verb == "STATUS") {
            const unsigned long long said =
                script_.statusMessages != 0 ? script_.statusMessages : folder->second.size();
            reply = "* STATUS \"" + name + "\" (MESSAGES " + std::to_string(said) + ")\r\n" + tag +
                    " OK\r\n";
        } else {
            reply = tag + " BAD\r\n";
        }
        p.send(reply);
    }
}

bool ScriptedSource::fetch(PeerConnection& p, const std::string& tag, const std::string& set,
                           const std::string& items, const Bodies* selected,
                           const std::string& selectedName, bool firstConnection) {
    const unsigned long long count = selected ? selected->size() : 0;
    unsigned long long first = 0, last = 0;
    // Past this check selected is not null and every n has a body: without a folder count is 0,
    // while first is at least 1.
    if (!parseSet(set, count, first, last) || last > count) {
        p.send(tag + " BAD Error in IMAP command FETCH: Invalid messageset\r\n");
        return true;
    }
    const bool date = items.find("INTERNALDATE") != std::string::npos;
    const bool flags = items.find("FLAGS") != std::string::npos;
    const bool body = items.find("BODY.PEEK[]") != std::string::npos;
    // The items decide, not the set: a single message asked for with all three is a range here.
    const bool range = date && flags && body;
    if (!date && !flags && !body) {
        p.send(tag + " BAD unexpected\r\n");
        return true;
    }
    if (!range && script_.refuseSingles) {
        p.send(tag + " NO [SERVERBUG] cannot fetch\r\n");
        return true;
    }
    std::string status = "OK";
    for (unsigned long long n = first; n <= last; ++n) {
        const auto message = static_cast<unsigned>(n);
        // Each number in a set is a receipt of its own, so a FETCH 2 after FETCH 1:3 is the second
        // for message 2. With "NO refused" on message 2, FETCH 1:3 still sends 1 and 3 and then
        // ends with that NO; if several messages have faults, the last reply stands.
        if (const SourceFault* f = fault("FETCH " + std::to_string(n), selectedName)) {
            if (f->reply.empty()) {
                p.close();
                return false;
            }
            status = f->reply;
            continue;
        }
        if (range && script_.omitted.count(message)) continue;
        // In the order of the range's replies, not of the items asked.
        std::string described = range && script_.withUid ? "UID " + std::to_string(100 + n) : "";
        // A UID put in above is 100 + n, so 103 for message 3. A space goes in only when an item
        // precedes.
        if (flags) described += (described.empty() ? "" : " ") + ("FLAGS " + script_.flags);
        if (date)
            described += (described.empty() ? "" : " ") + ("INTERNALDATE \"" + script_.date + "\"");
        const std::string head = "* " + std::to_string(n) + " FETCH (";
        if (!body) {
            p.send(head + described + ")\r\n");
            continue;
        }
        const std::string& text = (*selected)[n - 1];
        const std::string literal = "BODY[] {" + std::to_string(text.size()) + "}\r\n";
        // The continue skips the closing and refusing switches below, which thus do nothing for a
        // message listed here.
        if (range && script_.misfit.count(message)) {
            p.send(head + literal);
            p.send(text);
            p.send(" " + described + ")\r\n");
            continue;
        }
        p.send(head + described + (described.empty() ? "" : " ") + literal);
        // The literal has announced the full size, so the client is cut off inside it: of 101
        // bytes 50 are sent. The default 0 matches no message, as numbers start at 1.
        if (range && firstConnection && message == script_.closeInside) {
            p.send(text.substr(0, text.size() / 2));
            p.close();
            return false;
        }
        p.send(text);
        p.send(")\r\n");
        // The message is complete here, but the command's tagged reply is never sent.
        if (range && firstConnection && message == script_.closeAfter) {
            p.close();
            return false;
        }
        // The connection stays open, hence true; later messages of the range are not sent.
        if (range && message == script_.refuseRangeAfter) {
            p.send(tag + " NO [SERVERBUG] range refused\r\n");
            return true;
        }
    }
    p.send(tag + " " + status + "\r\n");
    return true;
}

}  // namespace lumvo::testsupport

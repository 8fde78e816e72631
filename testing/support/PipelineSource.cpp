/*
 * Serves one scripted INBOX over IMAP and records what the client asked. Each connection runs
 * serve, which takes a connection number, greets, then reads, logs and answers one command at a
 * time; FETCHes with the range's items go to sendRange, where most of the script's faults are
 * applied. The script is constant after construction, so it is read without a lock, while the
 * command log and the connection count are shared between connections and guarded by mutex_.
 */
#include "support/PipelineSource.h"

#include <string>

namespace lumvo::testsupport {

namespace {

// The number or range of a FETCH's message set ("5", "3:9").
bool parseSet(const std::string& text, unsigned long long& first, unsigned long long& last) {
    // "5" gives 5 and 5, "3:9" gives 3 and 9. stoull throws on text without a leading number, such
    // as "*", and on overflow; both end as false, as do 0 and a reversed range like "9:3".
    try {
        const std::size_t colon = text.find(':');
        first = std::stoull(text.substr(0, colon));
        last = colon == std::string::npos ? first : std::stoull(text.substr(colon + 1));
        return first > 0 && first <= last;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// The handler captures this and may run as soon as peer_ exists, so the script, mutex and counters
// have to be constructed before it.
PipelineSource::PipelineSource(PipelineScript script)
    : script_(std::move(script)), peer_([this](PeerConnection& p) { serve(p); }) {}

std::vector<std::string> PipelineSource::commands() const {
    // Returns a copy made under the lock, because a connection may still be appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void PipelineSource::serve(PeerConnection& p) {
    int connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first connection gets 1, the number that enables the closing faults and prefixes the
        // logged commands.
        connection = ++served_;
    }
    const unsigned long long size = script_.bodies.size();
    p.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] scripted source\r\n");
    for (std::string line; !(line = p.readLine()).empty();) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::string tag = line.substr(0, line.find(' '));
        const std::string command = line.size() > tag.size() ? line.substr(tag.size() + 1) : "";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Logged before it is answered, so a test that has seen the reply will find the
            // command in commands().
            commands_.push_back(std::to_string(connection) + " " + command);
        }
        const std::string verb = command.substr(0, command.find(' '));
        if (verb == "LOGIN") {
            p.send(tag + " OK logged in\r\n");
        } else if (verb == "LIST") {
            p.send("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n" + tag + " OK\r\n");
        } else if (verb == "SELECT") {
            p.send("* " + std::to_string(size) + " EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n" + tag +
                   " OK [READ-WRITE] selected\r\n");
        } else if (verb == "STATUS") {
            const unsigned long long said =
                script_.statusMessages != 0 ? script_.statusMessages : size;
            p.send("* STATUS \"INBOX\" (MESSAGES " + std::to_string(said) + ")\r\n" + tag +
                   " OK\r\n");
        } else if (verb == "LOGOUT") {
            p.send("* BYE bye\r\n" + tag + " OK\r\n");
            p.close();
            return;
        } else if (verb == "FETCH") {
            // Skips "FETCH ", six characters. "FETCH 1:5 (FLAGS)" gives the set "1:5" and the
            // items "(FLAGS)".
            const std::string rest = command.substr(6);
            const std::string set = rest.substr(0, rest.find(' '));
            const std::string items = rest.substr(set.size() + 1);
            unsigned long long first = 0, last = 0;
            // After this check every number in the range is from 1 to size, so bodies[n - 1]
            // exists. With no messages, every set is refused.
            if (!parseSet(set, first, last) || last > size) {
                p.send(tag + " BAD Error in IMAP command FETCH: Invalid messageset\r\n");
            } else if (items == "(INTERNALDATE FLAGS BODY.PEEK[])") {
                // Tested before the single forms, so a set of one message with these items also
                // counts as a range and refuseSingles does not touch it. False means the
                // connection is closed and serve must stop.
                if (!sendRange(p, tag, first, last, connection == 1)) return;
            } else if (first != last) {
                p.send(tag + " BAD unexpected\r\n");
            } else if (script_.refuseSingles) {
                p.send(tag + " NO [SERVERBUG] cannot fetch\r\n");
            } else if (items == "(INTERNALDATE FLAGS)") {
                p.send("* " + set + " FETCH (INTERNALDATE \"" + script_.date + "\" FLAGS " +
                       script_.flags + ")\r\n" + tag + " OK\r\n");
            } else if (items == "BODY.PEEK[]") {
                // A reference, sent by itself between the two short parts, so the body is not
                // joined into a larger string.
                const std::string& body = script_.bodies[first - 1];
                p.send("* " + set + " FETCH (BODY[] {" + std::to_string(body.size()) + "}\r\n");
                p.send(body);
                p.send(")\r\n" + tag + " OK\r\n");
            } else {
                p.send(tag + " BAD unexpected\r\n");
            }
        } else {
            p.send(tag + " BAD unexpected\r\n");
        }
    }
}

bool PipelineSource::sendRange(PeerConnection& p, const std::string& tag, unsigned long long first,
                               unsigned long long last, bool firstConnection) {
    for (unsigned long long n = first; n <= last; ++n) {
        // Skips the rest of the loop, so a close or refusal set for an omitted message does not
        // happen.
        if (script_.omitted.count(static_cast<unsigned>(n))) continue;
        const std::string& body = script_.bodies[n - 1];
        const std::string number = std::to_string(n);
        const std::string literal = "BODY[] {" + std::to_string(body.size()) + "}\r\n";
        // With withUid, message 3 is described as UID 103, then its flags and date.
        const std::string described =
            (script_.withUid ? "UID " + std::to_string(100 + n) + " " : "") + "FLAGS " +
            script_.flags + " INTERNALDATE \"" + script_.date + "\"";
        if (script_.misfit.count(static_cast<unsigned>(n))) {
            p.send("* " + number + " FETCH (" + literal);
            p.send(body);
            p.send(" " + described + ")\r\n");
            // Leaves out the close and refusal checks below, as for an omitted message.
            continue;
        }
        p.send("* " + number + " FETCH (" + described + " " + literal);
        // The literal has already announced the full size: for a body of 9 bytes the client is
        // promised 9 and gets 4. The switch's default of 0 matches no message, as n starts at 1.
        if (firstConnection && n == script_.closeInside) {
            p.send(body.substr(0, body.size() / 2));
            p.close();
            return false;
        }
        p.send(body);
        p.send(")\r\n");
        if (firstConnection && n == script_.closeAfter) {
            p.close();
            return false;
        }
        // The tagged NO completes the command, so the result is true and the connection goes on.
        // Unlike the closes, this applies on every connection.
        if (n == script_.refuseRangeAfter) {
            p.send(tag + " NO [SERVERBUG] range refused\r\n");
            return true;
        }
    }
    p.send(tag + " OK fetched\r\n");
    return true;
}

}  // namespace lumvo::testsupport

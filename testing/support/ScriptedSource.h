// A small IMAP source scripted on a ScriptedPeer, for the copy's error
// branches and the pipelined copy's range behaviours: its folders in listing
// order ("/" as delimiter), each with its messages' bodies, faults that
// replace the answer to chosen commands, and switches for the replies to a
// range.
//
// It greets with its capabilities (LITERAL+ among them), accepts any LOGIN
// and answers LIST, SELECT (EXISTS), STATUS (MESSAGES), FETCH of message
// numbers (one number or a range "n:m" / "n:*"; INTERNALDATE, FLAGS and
// BODY.PEEK[] in any mix) and LOGOUT; a message number past the selected
// folder's end gets BAD, as Dovecot answers; anything else gets BAD. Names
// are read quoted or as "{n+}" literals. Bodies are sent from the script as
// they are, never copied whole, so that a test can watch the client's
// memory.
//
// A fault names a command by its verb and, for SELECT and STATUS, the folder
// ("SELECT A/B"), for FETCH a message number of the folder selected then
// ("FETCH 2", with `folder` set). Its reply is the tagged reply's status and
// text ("NO refused"); an empty reply closes the connection instead. A FETCH
// fault drops that message's data and ends the command with the reply. A
// fault with an occurrence n hits only the nth matching command, counted
// over every connection (the client reconnects after a close); 0 hits every
// one.
//
// The switches change the replies to a range FETCH, one that asks for
// INTERNALDATE, FLAGS and BODY.PEEK[] together as the pipelined copy does
// (a FETCH of one message's INTERNALDATE and FLAGS, or of its BODY.PEEK[],
// is a single one); those that close the connection do so on the first
// connection only (the client may reconnect).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/ScriptedPeer.h"

namespace lumvo::testsupport {

struct SourceFault {
    SourceFault(std::string command, std::string reply, unsigned occurrence = 0,
                std::string folder = std::string())
        : command(std::move(command)),
          reply(std::move(reply)),
          occurrence(occurrence),
          folder(std::move(folder)) {}

    std::string command;  // "LOGIN", "LIST", "SELECT <folder>", "STATUS <folder>", "FETCH <n>"
    std::string reply;    // "NO text" / "BAD text"; empty: close the connection
    unsigned occurrence;
    std::string folder;  // FETCH: the selected folder it applies in
};

struct SourceScript {
    // Message n of a folder is its bodies[n - 1].
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    std::vector<SourceFault> faults;
    std::string flags = "(\\Seen)";
    std::string date = "17-Jul-1996 02:44:25 -0700";
    // What STATUS says; 0: the number of messages, as SELECT does.
    unsigned long long statusMessages = 0;
    std::set<unsigned> omitted;  // left out of every range's replies
    std::set<unsigned> misfit;   // in a range's replies with BODY[] before the flags
    bool withUid = false;        // a range's replies carry a UID item first
    // The range holding this message ends with NO right after its reply.
    unsigned refuseRangeAfter = 0;
    unsigned closeInside = 0;    // the connection closes halfway through this body
    unsigned closeAfter = 0;     // ... or right after this message's reply
    bool refuseSingles = false;  // every single FETCH gets NO
};

class ScriptedSource {
public:
    // Listens on address:port (port 0: any free one).
    explicit ScriptedSource(SourceScript script, const std::string& address = "127.0.0.1",
                            unsigned short port = 0);
    ScriptedSource(const ScriptedSource&) = delete;
    ScriptedSource& operator=(const ScriptedSource&) = delete;

    const std::string& address() const { return peer_->address(); }
    unsigned short port() const { return peer_->port(); }
    // "address:port", as the source server is typed.
    std::string server() const { return address() + ":" + std::to_string(port()); }
    int connections() const { return peer_->connections(); }
    bool waitIdle(int timeoutMs = 5000) const { return peer_->waitIdle(timeoutMs); }
    // Every command line received, without its tag and line end, with the
    // connection it came on (from 1) before it, as "1 FETCH 1:5 (...)".
    std::vector<std::string> commands() const;

private:
    using Bodies = std::vector<std::string>;

    void serve(PeerConnection& p);
    // The replies to a FETCH of `set` in the selected folder; false when the
    // connection was closed.
    bool fetch(PeerConnection& p, const std::string& tag, const std::string& set,
               const std::string& items, const Bodies* selected, const std::string& selectedName,
               bool firstConnection);
    // The fault for this receipt of `key` in `folder`, counting it; null
    // when none applies.
    const SourceFault* fault(const std::string& key, const std::string& folder);

    const SourceScript script_;
    mutable std::mutex mutex_;
    std::map<std::string, unsigned> received_;
    std::vector<std::string> commands_;
    int served_ = 0;
    // Last, so that its handlers end before the members above go.
    std::unique_ptr<ScriptedPeer> peer_;
};

}  // namespace lumvo::testsupport

// Fault switches of the IMAP face, from "--imap-fault=KIND:TARGET[:ARG]"
// and "--imap-close-after=K[@N]".
//
// TARGET is a command name as the client sends it ("APPEND", "UID FETCH",
// "X-CREATE"), "*" for every command, or GREETING for the greeting of a new
// connection; "@N" limits it to the Nth time the server receives that
// command (the Nth connection for GREETING), counted over all connections
// from 1. KIND is one of
//   refuse    answer the command with a tagged NO (ARG: its text)
//   bad       answer it with a tagged BAD (ARG: its text)
//   bye       send "* BYE" and close instead of answering (GREETING: a
//             "* BYE" greeting)
//   silent    never answer; the connection stays open until the peer closes
//   close     close the connection once ARG bytes of the command, counted
//             from the first byte of its tag and literal data included,
//             have been read
//   untagged  send ARG, a whole untagged line without its line end, before
//             the command's own replies (GREETING: after the greeting)
//   noguid    (CREATE, X-CREATE) make the folder but leave the GUID out of
//             the tagged OK, as some versions of the server do
// "--imap-close-after=K[@N]" closes connection N (every connection without
// "@N") once K bytes have been read from it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumvo::targetserver::imap {

struct Fault {
    enum Kind { Refuse, Bad, Bye, Silent, Close, Untagged, NoGuid } kind = Refuse;
    std::string target;       // upper case
    unsigned occurrence = 0;  // 0: every time
    std::string text;         // refuse, bad, untagged
    uint64_t bytes = 0;       // close
};

class Faults {
public:
    bool add(const std::string& text, std::string& error);
    bool addCloseAfter(const std::string& text, std::string& error);

    // Counts one more receipt of `command` and returns the faults that
    // apply to it.
    std::vector<Fault> onCommand(const std::string& command);
    // The faults of the greeting of connection `connection` (from 1).
    std::vector<Fault> onGreeting(int connection) const;
    std::optional<uint64_t> closeAfter(int connection) const;

private:
    std::vector<Fault> faults_;
    std::vector<std::pair<uint64_t, int>> closeAfter_;  // bytes, connection (0: all)
    std::mutex mutex_;
    std::map<std::string, unsigned> counts_;
};

}  // namespace lumvo::targetserver::imap

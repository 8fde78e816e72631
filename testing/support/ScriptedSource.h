// A small IMAP source scripted on a ScriptedPeer, for the copy's error
// branches: its folders in listing order ("/" as delimiter), each with its
// messages' bodies, and faults that replace the answer to chosen commands.
//
// It greets with its capabilities, accepts any LOGIN and answers LIST,
// SELECT, STATUS (MESSAGES), FETCH of message numbers (one number or a range
// "n:m" / "n:*"; INTERNALDATE, FLAGS and BODY.PEEK[] in any mix) and LOGOUT;
// anything else gets BAD. Names are read quoted or as "{n+}" literals.
//
// A fault names a command by its verb and, for SELECT and STATUS, the folder
// ("SELECT A/B"), for FETCH a message number of the folder selected then
// ("FETCH 2", with `folder` set). Its reply is the tagged reply's status and
// text ("NO refused"); an empty reply closes the connection instead. A FETCH
// fault drops that message's data and ends the command with the reply. A
// fault with an occurrence n hits only the nth matching command, counted
// over every connection (the client reconnects after a close); 0 hits every
// one. Every receipt is counted under the command's key.
#pragma once

#include <map>
#include <memory>
#include <mutex>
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
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    std::vector<SourceFault> faults;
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

private:
    void serve(PeerConnection& connection);
    // The fault for this receipt of `key` in `folder`, counting it; null
    // when none applies.
    const SourceFault* fault(const std::string& key, const std::string& folder);

    SourceScript script_;
    std::mutex mutex_;
    std::map<std::string, unsigned> received_;
    // Last, so that its handlers end before the members above go.
    std::unique_ptr<ScriptedPeer> peer_;
};

}  // namespace lumvo::testsupport

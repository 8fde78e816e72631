// A source server for the pipelined copy's tests (ScriptedSource serves the
// copy's error branches over several folders), scripted on a ScriptedPeer: one
// folder, INBOX, of given messages, every LOGIN accepted, and the replies a
// copy asks for: LIST, SELECT (EXISTS), STATUS (MESSAGES), FETCH of a range
// with (INTERNALDATE FLAGS BODY.PEEK[]), FETCH of one message's
// (INTERNALDATE FLAGS) and of its BODY.PEEK[], and LOGOUT. A message number
// past the folder's end gets BAD, as Dovecot answers; any other command BAD.
// It announces LITERAL+. Its faults are the switches of PipelineScript, those
// that close the connection on its first connection only (the client may
// reconnect). Bodies are sent from the script as they are, never copied
// whole, so that a test can watch the client's memory.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/ScriptedPeer.h"

namespace lumvo::testsupport {

struct PipelineScript {
    std::vector<std::string> bodies;  // message n is bodies[n - 1]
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
    bool refuseSingles = false;  // the FETCHes of one message get NO
};

class PipelineSource {
public:
    explicit PipelineSource(PipelineScript script);

    const std::string& address() const { return peer_.address(); }
    unsigned short port() const { return peer_.port(); }
    int connections() const { return peer_.connections(); }
    bool waitIdle(int timeoutMs = 5000) const { return peer_.waitIdle(timeoutMs); }
    // Every command line received, without its tag and line end, with the
    // connection it came on (from 1) before it, as "1 FETCH 1:5 (...)".
    std::vector<std::string> commands() const;

private:
    void serve(PeerConnection& p);
    // The replies to a FETCH of messages first..last with the range's items;
    // false when the connection was closed on purpose.
    bool sendRange(PeerConnection& p, const std::string& tag, unsigned long long first,
                   unsigned long long last, bool firstConnection);

    const PipelineScript script_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    int served_ = 0;
    // Last, so that its handlers end before the members above go.
    ScriptedPeer peer_;
};

}  // namespace lumvo::testsupport

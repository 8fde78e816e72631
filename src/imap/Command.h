// One IMAP command: constructed on a connection (which hands out its tag),
// given its parameters, executed once, its replies read, destroyed. The
// connection must outlive the command; even a command never executed uses up
// its tag.
//
// execute() sends the line (ending it with CRLF unless a message follows),
// then, for an APPEND, the message's data parts and the CRLF that closes its
// literal, and reads replies until its own tagged completion: the tag and a
// blank, then exactly OK (0), NO (1) or BAD (2). A completion with any other
// status word ends the command as BAD. NO and BAD store the tagged line as
// the connection's last error response. Every other complete reply (a line,
// or a line announcing a literal with the literal's bytes and the lines that
// continue it) is kept, without its final CRLF, among the untagged responses,
// in arrival order; continuation requests and the completions of earlier
// commands included.
//
// Literals go in the form the connection chooses for their size
// (ConnectionInternal::takesNonSynchronisingLiteral). A synchronising one is
// sent as the line up to and including "{n}" CRLF; then the command waits
// (within the reply time-out) for the server's continuation ("+") before
// the bytes. A completion instead of the continuation ends the command with
// that completion (an OK as BAD when a message was to follow, since the
// server cannot have stored it), and none of the literal's bytes goes out.
//
// Failures (each leaves the connection closed, since its reply stream can no
// longer be trusted; the next command reconnects):
// - "* BYE" at the start of a reply: ImapServerBrokeConnection; the line
//   becomes the last error response.
// - an empty reply line (nothing arrived in time, or the peer closed):
//   ImapTimeoutException; the last error response is "CONNECTION TIMEOUT".
// - a literal cut short, a broken stream: ImapConnectionFailed; the line
//   that announced a literal cut short becomes the last error response
//   (ConnectionInternal::keptLine).
// - a reply past the limits below: ImapParserException.
// - message data that cannot be produced or sent, or that does not add up to
//   the size the message announced: IMessageLoadFailedException with the
//   underlying message; the connection is closed without another byte.
// A command is never sent twice: once a byte of it is on the wire, a failure
// fails the command.
//
// Commands whose exchange is not one line out and replies in (a challenge to
// answer, a literal left unread for streaming) build their own from the
// protected pieces: completeCommandString, sendCommandLine, readReply and
// isTaggedResponse.
//
// Every client-side limit below (and an announced literal size that is no
// number) closes the connection with an ImapParserException whose text
// becomes the last error response.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "imap/ImapParser.h"
#include "imap/Synthesizer.h"

namespace simpleimapclient {

class ConnectionInternal;
class IMessage;

class Command {
public:
    enum Response { OK = 0, NO = 1, BAD = 2 };

    // Limits on what one command holds from the server: a literal inside a
    // reply is read into memory (message bodies are streamed and never come
    // through here), so these only need to cover folder names, flags, headers
    // and listings, with ample room for very large accounts.
    static constexpr std::size_t maxLiteralSize = 64u << 20;
    static constexpr std::size_t maxUntaggedResponses = 1000000;
    static constexpr std::size_t maxHeldBytes = 256u << 20;  // all replies of one command

    Command(ConnectionInternal& connection, const std::string& name);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    void addParam(const std::string& text) { line_.addParam(text); }
    void addParam(unsigned n) { line_.addParam(n); }
    void addParamString(const std::string& text) { line_.addParamString(text); }
    void addParamStringEx(const std::string& text) { line_.addParamStringEx(text); }
    void addParamVector(const std::string& text) { line_.addParamVector(text); }
    void addParamVector(const std::vector<std::string>& items) { line_.addParamVector(items); }
    void addParamVectorString(const std::vector<std::string>& items) {
        line_.addParamVectorString(items);
    }

    Synthesizer& getCommandString() { return line_; }
    void completeCommandString() { line_.append("\r\n"); }

    unsigned execute(IMessage* message);

    void getResponse(std::string& tagged, std::vector<std::string>& untagged) const;
    std::string getTaggedResponse() const { return tagged_; }
    const std::vector<std::string>& getUntaggedResponses() const { return untagged_; }
    const std::string& getTag() const { return tag_; }
    const std::string& getName() const { return name_; }

    // Parses every untagged response and appends those of exactly the type
    // `type` (a ResponseType). Replies the parser cannot classify, such as
    // untagged words it does not know, are passed over. Returns the number
    // appended.
    int filterResponses(std::vector<lumvo::mail::imap::ResponseResult>& results,
                        unsigned type) const;
    // Parses one reply; false for one the parser cannot classify.
    static bool classify(const std::string& reply, lumvo::mail::imap::ResponseResult& result);

    // True when the reply is this command's completion; response is then OK,
    // NO or BAD (BAD also for an unknown status word).
    bool isTaggedResponse(const std::string& reply, Response& response) const;
    // The same for the completion of the command tagged `tag`.
    static bool isTaggedResponse(const std::string& reply, const std::string& tag,
                                 Response& response);

    // A line ending "}" CRLF announces a literal: false, with n its size
    // (saturated at the largest unsigned value). Any other line is whole.
    static bool isWholeResponse(const std::string& line, unsigned& n);
    // Removes a final LF, then a final CR.
    static void removeEOL(std::string& text);

protected:
    ConnectionInternal& connection() { return *connection_; }
    // Sends the line as the start of the command (the connection may
    // reconnect first, never later), its literals as the connection takes
    // them. False when the server ended the command instead of asking for a
    // literal: its completion is then the tagged response. Unflushed, the
    // line's end waits in the stream for the message data that follows it.
    bool sendCommandLine(bool flush = true);
    // Reads one complete reply, CRLF kept, with the failures listed above.
    void readReply(std::string& reply);
    // Keeps a reply among the untagged responses, within the limits.
    void keepUntagged(std::string reply);
    // The exchange of a login that answers a challenge: sends the line, and
    // when the first reply is a continuation, sends what answer() makes of it
    // and reads up to the completion. 0 OK, 1 NO or no continuation or no
    // answer (then the connection is closed), 2 BAD.
    int exchangeChallenge(
        const std::function<bool(const std::string& continuation, std::string& answer)>& answer);

private:
    void sendMessage(IMessage& message);
    // Waits for the continuation of a synchronising literal; false when the
    // command's completion came instead.
    bool awaitContinuation();
    // Records a completion line as this command's: its status.
    unsigned complete(std::string reply, Response response);
    // Reads replies up to this command's completion and gives its status.
    unsigned readCompletion();

    Synthesizer line_;
    std::string tag_;
    std::string name_;
    ConnectionInternal* connection_;
    std::vector<std::string> untagged_;
    std::string tagged_;
    std::size_t heldBytes_ = 0;
    unsigned earlyCompletion_ = OK;
};

}  // namespace simpleimapclient

// One IMAP connection with one server, used by one thread at a time.
//
// Calling order: initialize (user or master form; port 0 means 143, or 993
// with TLS), init(true) for a logged-in session or init(false) for a greeting
// test, then commands (Command.h), then logout and close, or destruction.
//
// init opens a new stream, reads the greeting (refused when empty or holding
// "* BYE") and logs in with X-MASTERAUTH in master mode, AUTHENTICATE
// CRAM-MD5 when asked, else LOGIN. Every failure closes the stream and throws
// ImapConnectionFailed (code 3; the message is the greeting when that was
// refused) or AuthenticateFailedException (code 0), and the last error
// response tells the server's words: "CONNECTION FAILED", the greeting, or
// the refusing reply.
//
// The session survives a lost connection between commands: when a command
// starts and the connection is closed (after a failure, or by the server),
// send() reconnects before writing the command's first byte, logs in again,
// repeats the X-SETUSER of a master session and selects the folder that was
// selected; if any of that fails the command fails with ImapConnectionFailed
// and the next command tries the same restore again (a master session never
// goes on without its X-SETUSER).
// Once a byte of a command is on the wire nothing is ever resent: a failure
// closes the connection and fails the command. close() and logout() end the
// session (a later command logs in afresh, without the X-SETUSER or folder).
//
// recvLine reads one reply line (the LF kept, or appended to a partial line
// cut by the peer's close; a line of a bare LF is "\n"; empty when the line
// did not end within the time-out or the peer closed before sending any);
// lines past maxLineLength close the connection and throw ImapParserException.
// A command whose reply line comes back empty says which it was: "CONNECTION
// CLOSED" when the peer had closed, else "CONNECTION TIMEOUT".
// recvData appends exactly n bytes of literal data; fewer (a time-out or a
// closed peer) close the connection and throw ImapConnectionFailed after
// appending what arrived. Data parts and answers inside a command go through
// sendData, which never reconnects.
//
// Time: the connect waits at most connectTimeout seconds (30 unless set); the
// stream's time-out bounds every wait for data, and besides that the whole of
// a reply line (the greeting included) and the whole of each read of literal
// data (at most dataPartSize bytes) must arrive within it, so a server that
// sends a byte now and then cannot hold the connection longer.
//
// Literals: the connection learns the server's capabilities from the
// greeting's CAPABILITY code, else by a CAPABILITY command the first time a
// literal needs them; again on every new connection, and anew from the code of
// a successful LOGIN or CRAM-MD5 login when it carries one.
// takesNonSynchronisingLiteral says which form a literal of n bytes takes: the
// non-synchronising one in master mode (the target takes it whatever it
// announces, and a continuation per message would cost a round trip each), or
// when the server announces LITERAL+, or LITERAL- and n is at most 4096 (RFC
// 7888); else the synchronising one.
//
// Protocol errors (protocolError): a line longer than maxLineLength, a reply
// line of a bare LF, a literal announcement whose size is no number, and the
// commands' own limits close the connection and throw ImapParserException; its
// text becomes the last error response. A greeting past the line limit is a
// connection failure like any refused greeting.
//
// Pipelined commands (several on the wire before their replies are read)
// write with sendPipelined, which never reconnects: a reconnect would lose
// the replies still due. A failed write there leaves the connection open for
// reading, since the server may have answered the earlier commands before it
// stopped reading; the connection then takes no more bytes.
//
// Tags are "K" and a counter from 0 that survives reconnects.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lumvo::utils {
class basic_tcpclientiostream;
}

namespace simpleimapclient {

class ConnectionInternal {
public:
    enum State {
        STATE_DISCONNECTED = 0,
        STATE_CONNECTED = 1,
        STATE_AUTHENTICATED = 2,
        STATE_SELECTED = 3,
    };

    static constexpr unsigned defaultImapPort = 143;
    static constexpr unsigned defaultImapSSLPort = 993;
    // A reply line without literals; far above any real line (a SEARCH of a
    // folder with hundreds of thousands of messages fits), yet bounded.
    static constexpr std::size_t maxLineLength = 4u << 20;
    // Long enough for any reachable server, short enough that a host that
    // drops the connection request does not hold a worker for minutes.
    static constexpr unsigned defaultConnectTimeoutSeconds = 30;
    // LITERAL- (RFC 7888) allows the non-synchronising form up to this size.
    static constexpr std::size_t literalMinusLimit = 4096;
    // A server's line kept as the last error response when no tagged line
    // says what failed: enough to show its words, while a hostile line of
    // megabytes does not end up whole in a log.
    static constexpr std::size_t keptLineLength = 256;
    // Parts of a message being appended, and the reads of literal data.
    static constexpr std::size_t dataPartSize = 10240;
    // The stream's areas: a read takes whatever the socket holds up to the
    // get area's size, so a body arriving fast costs a receive per several
    // parts; a whole part fits the put area and leaves in one send.
    static constexpr int streamGetAreaSize = 64 * 1024;
    static constexpr int streamPutAreaSize = 16 * 1024;
    static_assert(streamPutAreaSize >= static_cast<int>(dataPartSize), "a part is one send");

    ConnectionInternal();
    ~ConnectionInternal();
    ConnectionInternal(const ConnectionInternal&) = delete;
    ConnectionInternal& operator=(const ConnectionInternal&) = delete;

    void initialize(const std::string& host, unsigned port, const std::string& user,
                    const std::string& password, bool cramMD5, unsigned timeoutSeconds, bool tls);
    void initialize(const std::string& host, unsigned port, const std::string& masterPassword,
                    unsigned timeoutSeconds, bool tls);

    void init(bool login);
    void reconnect();
    void login();
    void masterAuthenticate();
    void authenticateCramMD5();
    // Sends LOGOUT when the session is open (never reconnecting for it), then
    // the state is disconnected; a "* BYE" answer throws
    // ImapServerBrokeConnection, which callers ignore.
    void logout();
    void close();

    // Reconnects (restoring the session) when the connection cannot carry a
    // command; see above. Throws when that fails.
    void ensureUsable();
    // Writes the start of a command; see above for the reconnect. Always true.
    bool send(const std::string& text);
    // Writes more bytes of the command under way; never reconnects. Without
    // flush they may wait in the stream until it fills, the next flush, or
    // the next receive (which flushes first).
    void sendData(const std::string& data, bool flush = true);
    // Writes bytes of pipelined commands; see above. False when the write
    // failed, now or before.
    bool sendPipelined(const std::string& data, bool flush);
    // Bytes of replies already read from the socket, so that reading them
    // does not wait.
    bool hasBufferedInput() const;
    bool recvLine(std::string& line);
    // recvLine for a command's replies, failing as a command does (each
    // failure closes the connection first): an empty line stores
    // "CONNECTION TIMEOUT" and throws ImapTimeoutException; a line that
    // starts a reply (startsReply) with "* BYE" becomes the last error
    // response and throws ImapServerBrokeConnection.
    void recvReplyLine(std::string& line, bool startsReply = true);
    // A line that begins with the words "* BYE".
    static bool isBye(const std::string& line);
    // A server's line as a last error response: without its line end, cut to
    // keptLineLength.
    static std::string keptLine(std::string line);
    unsigned recvData(std::string& out, unsigned n);
    // Good unless a write failed or the stream broke; end of data is forgiven.
    bool streamGood();

    std::string getTag();
    void setState(State state, const std::string& folder = std::string());
    State getState() const { return state_; }
    std::string getSelectedFolder() const;
    const std::string& getLastErrorResponse() const { return lastErrorResponse_; }
    void setLastErrorResponse(const std::string& text) { lastErrorResponse_ = text; }
    // The server's capability words, asked once and cached (see above).
    std::vector<std::string> getCapability();
    bool takesNonSynchronisingLiteral(std::size_t size);
    // Closes the connection and throws ImapParserException with the text,
    // which becomes the last error response.
    [[noreturn]] void protocolError(const std::string& text);
    // The time-out of the current stream only; new streams get the stored one.
    void setTimeout(unsigned seconds);
    // Seconds a connect may take, from the next new stream on (0: the
    // kernel's own wait).
    void setConnectTimeout(unsigned seconds) { connectTimeout_ = seconds; }
    unsigned getConnectTimeout() const { return connectTimeout_; }

    // The greeting as read: LF removed, CR kept.
    const std::string& getCurrentLine() const { return currentLine_; }
    bool isMasterMode() const { return masterMode_; }
    // The account a master session acts as (X-SETUSER), restored on reconnect.
    void setActingUser(const std::string& address) { actingUser_ = address; }
    const std::string& getActingUser() const { return actingUser_; }

    // For Command: the buffer the parts of an appended message pass through,
    // the bracket around sending a literal, and closing after a failure
    // inside a command (the session is kept for the next reconnect).
    std::string& dataPartBuffer() { return dataPart_; }
    void beginLiteral() { literalOpen_ = true; }
    void endLiteral() { literalOpen_ = false; }
    void abandon();

private:
    class NoReconnect;
    class ReadDeadline;

    void initStream();
    bool usable();
    bool peerHasClosed();
    void reconnectAndRestore();
    void forgetSession();
    // Takes the words of a "[CAPABILITY ...]" code of a greeting or a
    // completion; false when the line has none.
    bool learnCapabilities(const std::string& line);

    int tagCounter_ = 0;
    unsigned timeout_ = 0;
    unsigned connectTimeout_ = defaultConnectTimeoutSeconds;
    State state_ = STATE_DISCONNECTED;
    std::string currentLine_;
    std::vector<std::string> capabilities_;
    std::unique_ptr<lumvo::utils::basic_tcpclientiostream> stream_;
    bool tls_ = false;
    std::string host_;
    std::string password_;
    std::string user_;
    bool masterMode_ = true;
    bool cramMD5_ = false;
    unsigned port_ = 0;
    std::string lastErrorResponse_;
    std::string dataPart_;
    std::string selectedFolder_;

    std::string actingUser_;
    std::string sessionFolder_;  // selected before the connection was lost
    bool literalOpen_ = false;
    bool writeFailed_ = false;  // a pipelined write failed; nothing more is written
    int noReconnect_ = 0;       // inside init, the restore or LOGOUT: never reconnect
};

}  // namespace simpleimapclient

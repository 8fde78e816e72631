#include "imap/ConnectionInternal.h"

#include <algorithm>

#include "core/KTime.h"
#include "imap/Command.h"
#include "imap/ImapException.h"
#include "imap/LoginCommands.h"
#include "net/InetAddress.h"
#include "net/InetSocketAddress.h"
#include "net/TcpClientStream.h"
#include "net/Url.h"

namespace simpleimapclient {

using lumvo::utils::basic_tcpclientiostream;

// Marks a stretch in which send() must not reconnect: the login of init, the
// restore of a session, LOGOUT. Bounds reconnects to one level.
class ConnectionInternal::NoReconnect {
public:
    explicit NoReconnect(ConnectionInternal& c) : c_(c) { ++c_.noReconnect_; }
    ~NoReconnect() { --c_.noReconnect_; }
    NoReconnect(const NoReconnect&) = delete;
    NoReconnect& operator=(const NoReconnect&) = delete;

private:
    ConnectionInternal& c_;
};

// Bounds one whole read (a reply line, a part of literal data) by the
// stream's time-out, however the server spreads its bytes.
class ConnectionInternal::ReadDeadline {
public:
    explicit ReadDeadline(ConnectionInternal& c)
        : buffer_(c.stream_ ? c.stream_->buffer() : nullptr) {
        if (buffer_ == nullptr || buffer_->getTimeout() == 0) {
            buffer_ = nullptr;
            return;
        }
        const unsigned long long ms = static_cast<unsigned long long>(buffer_->getTimeout()) / 1000;
        deadline_ = lumvo::tiny::getMs64() + (ms == 0 ? 1 : ms);
        buffer_->setReadDeadline(deadline_);
    }
    bool passed() const { return buffer_ != nullptr && lumvo::tiny::getMs64() >= deadline_; }
    ~ReadDeadline() {
        if (buffer_ != nullptr) buffer_->setReadDeadline(0);
    }
    ReadDeadline(const ReadDeadline&) = delete;
    ReadDeadline& operator=(const ReadDeadline&) = delete;

private:
    lumvo::utils::tcpbuffer* buffer_;
    unsigned long long deadline_ = 0;
};

namespace {

// Whether the brace group at the end of a line ("{" ... "}" CRLF) is a
// number, as a literal's size must be.
bool announcesValidSize(const std::string& line) {
    if (line.size() < 3 || line[line.size() - 3] != '}') return true;
    const std::size_t open = line.rfind('{');
    if (open == std::string::npos) return true;
    const std::size_t close = line.size() - 3;
    return close > open + 1 && line.find_first_not_of("0123456789", open + 1) == close;
}

}  // namespace

ConnectionInternal::ConnectionInternal() {
    dataPart_.reserve(dataPartSize);
}

ConnectionInternal::~ConnectionInternal() {
    // Nothing may escape a destructor, and a connection stopped inside a
    // literal must not receive another byte (the server would read it as
    // message data).
    try {
        if ((state_ == STATE_AUTHENTICATED || state_ == STATE_SELECTED) && !literalOpen_ &&
            streamGood()) {
            NoReconnect guard(*this);
            Command command(*this, "LOGOUT");
            command.execute(nullptr);
        }
    } catch (...) {
    }
    try {
        close();
    } catch (...) {
    }
}

void ConnectionInternal::initialize(const std::string& host, unsigned port, const std::string& user,
                                    const std::string& password, bool cramMD5,
                                    unsigned timeoutSeconds, bool tls) {
    host_ = host;
    port_ = port != 0 ? port : (tls ? defaultImapSSLPort : defaultImapPort);
    user_ = user;
    password_ = password;
    cramMD5_ = cramMD5;
    timeout_ = timeoutSeconds;
    tls_ = tls;
    masterMode_ = false;
}

void ConnectionInternal::initialize(const std::string& host, unsigned port,
                                    const std::string& masterPassword, unsigned timeoutSeconds,
                                    bool tls) {
    host_ = host;
    port_ = port != 0 ? port : (tls ? defaultImapSSLPort : defaultImapPort);
    password_ = masterPassword;
    timeout_ = timeoutSeconds;
    tls_ = tls;
    masterMode_ = true;
    cramMD5_ = false;
}

void ConnectionInternal::initStream() {
    const std::string text = "imap://" + host_ + ":" + std::to_string(port_);
    try {
        std::unique_ptr<basic_tcpclientiostream> stream;
        if (tls_) {
            lumvo::utils::Url url(text);
            lumvo::utils::InetSSLSocketAddress peer(url, "", "");
            stream = std::make_unique<basic_tcpclientiostream>(
                peer, lumvo::utils::InetSSLSocketAddress::any(), streamGetAreaSize,
                streamPutAreaSize, true);
        } else {
            lumvo::utils::InetSocketAddress peer(text);
            stream = std::make_unique<basic_tcpclientiostream>(
                peer, lumvo::utils::InetSocketAddress::any(), streamGetAreaSize, streamPutAreaSize);
        }
        stream_ = std::move(stream);
        stream_->setTimeoutInSeconds(timeout_);
        stream_->setConnectTimeoutInSeconds(connectTimeout_);
        // Command lines and literal parts are flushed as each is complete;
        // with Nagle's algorithm a small write waits for the previous one's
        // acknowledgement, which a delayed ACK turns into ~40 ms a message.
        stream_->setNoDelay(true);
    } catch (const lumvo::utils::CantResolveException&) {
        throw ImapConnectionFailed();
    }
}

void ConnectionInternal::init(bool login) {
    NoReconnect guard(*this);
    // A new session; a reconnect puts back what it restores.
    forgetSession();
    selectedFolder_.clear();
    // A new connection may reach another server, or the same one changed.
    capabilities_.clear();
    try {
        initStream();
        stream_->create();
        if (!streamGood() || !stream_->isConnected()) {
            abandon();
            lastErrorResponse_ = "CONNECTION FAILED";
            throw ImapConnectionFailed();
        }
        state_ = STATE_CONNECTED;
        currentLine_.clear();
        std::string line;
        try {
            recvLine(line);
        } catch (const ImapParserException& e) {
            // A greeting that does not end is no greeting: the server is not
            // one to talk to, whatever the login would say.
            throw ImapConnectionFailed(e.what());
        }
        if (!line.empty() && line.back() == '\n') line.pop_back();
        currentLine_ = line;
        if (!streamGood() || line.empty() || line.find("* BYE") != std::string::npos) {
            abandon();
            lastErrorResponse_ = line;
            throw ImapConnectionFailed(line);
        }
        learnCapabilities(line);
        if (login) this->login();
    } catch (const ImapException&) {
        abandon();
        throw;
    }
}

void ConnectionInternal::reconnect() {
    close();
    init(true);
}

void ConnectionInternal::login() {
    if (masterMode_) {
        masterAuthenticate();
    } else if (cramMD5_) {
        authenticateCramMD5();
    } else {
        Command command(*this, "LOGIN");
        command.addParamString(user_);
        command.addParamString(password_);
        if (command.execute(nullptr) != Command::OK)
            throw AuthenticateFailedException("Authentication failed - Login");
        learnCapabilities(command.getTaggedResponse());
    }
    setState(STATE_AUTHENTICATED);
}

void ConnectionInternal::masterAuthenticate() {
    CommandXMasterAuth command(*this, password_);
    if (command.execute() != Command::OK)
        throw AuthenticateFailedException("Authentication failed - Master Authentication");
}

void ConnectionInternal::authenticateCramMD5() {
    CommandAuthCramMD5 command(*this, user_, password_);
    if (command.execute() != Command::OK)
        throw AuthenticateFailedException("Authentication failed - Authentication CRAM-MD5");
    learnCapabilities(command.getTaggedResponse());
}

void ConnectionInternal::logout() {
    try {
        if (usable()) {
            NoReconnect guard(*this);
            Command command(*this, "LOGOUT");
            command.execute(nullptr);
        }
    } catch (...) {
        forgetSession();
        setState(STATE_DISCONNECTED);
        throw;
    }
    forgetSession();
    setState(STATE_DISCONNECTED);
}

void ConnectionInternal::close() {
    forgetSession();
    abandon();
}

void ConnectionInternal::abandon() {
    if (stream_) stream_->close();
    literalOpen_ = false;
    writeFailed_ = false;
    // The selected folder is kept in sessionFolder_ for the restore.
    setState(STATE_DISCONNECTED);
}

void ConnectionInternal::forgetSession() {
    actingUser_.clear();
    sessionFolder_.clear();
}

bool ConnectionInternal::streamGood() {
    if (!stream_) return false;
    if (stream_->eof()) {
        stream_->clear();
        return true;
    }
    return stream_->good();
}

// True when the server has closed the connection while no command ran (an
// idle time-out, a restart): then the next command reconnects before its
// first byte instead of being written into a dead connection.
bool ConnectionInternal::peerHasClosed() {
    lumvo::utils::tcpbuffer* buffer = stream_->buffer();
    if (buffer->in_avail() > 0) return false;  // replies are waiting to be read
    if (buffer->getSocket() < 0) return true;
    // Readable, hung up or in error: reading tells data from a close.
    if (buffer->isRecvReady() == lumvo::utils::tcpbuffer::RECV_NOTHING_WAITING) return false;
    return buffer->sgetc() == std::char_traits<char>::eof();
}

bool ConnectionInternal::usable() {
    return stream_ && state_ != STATE_DISCONNECTED && !writeFailed_ && streamGood() &&
           !peerHasClosed();
}

void ConnectionInternal::reconnectAndRestore() {
    const std::string actingUser = actingUser_;
    const std::string folder = sessionFolder_;
    NoReconnect guard(*this);
    try {
        abandon();
        init(true);
        if (!actingUser.empty()) {
            CommandXSetUser command(*this, actingUser);
            if (command.execute() != Command::OK)
                throw ImapConnectionFailed("Session not restored");
        }
        if (!folder.empty()) {
            Command command(*this, "SELECT");
            command.addParamString(folder);
            if (command.execute(nullptr) != Command::OK)
                throw ImapConnectionFailed("Session not restored");
            setState(STATE_SELECTED, folder);
        }
    } catch (const ImapException& e) {
        abandon();
        // Kept for the next attempt: a master session must never go on
        // without its X-SETUSER.
        actingUser_ = actingUser;
        sessionFolder_ = folder;
        // A session that cannot be restored is a lost connection, whatever
        // step refused: the command that wanted it fails with 3.
        throw ImapConnectionFailed(e.what());
    }
}

void ConnectionInternal::ensureUsable() {
    if (usable()) return;
    if (!stream_ || noReconnect_ > 0) {
        // Open and sound but unusable: the peer has closed (a server that
        // closes right after its greeting).
        if (stream_ && state_ != STATE_DISCONNECTED && !writeFailed_ && streamGood())
            lastErrorResponse_ = "CONNECTION CLOSED";
        abandon();
        throw ImapConnectionFailed("Send failed");
    }
    reconnectAndRestore();
}

bool ConnectionInternal::send(const std::string& text) {
    ensureUsable();
    stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
    stream_->flush();
    if (!streamGood() || state_ == STATE_DISCONNECTED) {
        abandon();
        throw ImapConnectionFailed("Send failed");
    }
    return true;
}

void ConnectionInternal::sendData(const std::string& data, bool flush) {
    if (!stream_ || state_ == STATE_DISCONNECTED || writeFailed_ || !streamGood()) {
        abandon();
        throw ImapConnectionFailed("Send failed");
    }
    stream_->write(data.data(), static_cast<std::streamsize>(data.size()));
    if (flush) stream_->flush();
    if (!streamGood()) {
        abandon();
        throw ImapConnectionFailed("Send failed");
    }
}

bool ConnectionInternal::sendPipelined(const std::string& data, bool flush) {
    if (!stream_ || state_ == STATE_DISCONNECTED || writeFailed_ || !streamGood()) return false;
    stream_->write(data.data(), static_cast<std::streamsize>(data.size()));
    if (flush) stream_->flush();
    if (streamGood()) return true;
    // The unsent bytes stay behind in the stream and are never completed;
    // what the server sent before it stopped reading can still be read.
    writeFailed_ = true;
    stream_->clear();
    return false;
}

bool ConnectionInternal::hasBufferedInput() const {
    return stream_ && stream_->rdbuf()->in_avail() > 0;
}

bool ConnectionInternal::recvLine(std::string& line) {
    line.clear();
    if (stream_ && state_ != STATE_DISCONNECTED && streamGood()) {
        ReadDeadline deadline(*this);
        std::streambuf* buffer = stream_->rdbuf();
        bool ended = false;
        for (;;) {
            int c = buffer->sbumpc();
            if (c == std::char_traits<char>::eof()) {
                stream_->setstate(std::ios::eofbit);
                break;
            }
            if (c == '\n') {
                ended = true;
                break;
            }
            if (line.size() >= maxLineLength) protocolError("Reply line too long");
            line += static_cast<char>(c);
        }
        if (streamGood() && state_ != STATE_DISCONNECTED) {
            // A line the time-out cut is no line: what came of it is dropped
            // (the caller closes the connection), or a server that sends a
            // byte now and then would pass a line's fragments as replies.
            if (!ended && deadline.passed()) line.clear();
            if (!line.empty() || ended) line += '\n';
            return true;
        }
    }
    abandon();
    throw ImapConnectionFailed("recvLine failed");
}

void ConnectionInternal::recvReplyLine(std::string& line, bool startsReply) {
    recvLine(line);
    if (line == "\n") protocolError("Reply line of a bare LF");
    if (!announcesValidSize(line)) protocolError("Literal size is no number");
    if (startsReply && isBye(line)) {
        std::string text = line;
        Command::removeEOL(text);
        lastErrorResponse_ = text;
        abandon();
        throw ImapServerBrokeConnection();
    }
    if (line.empty()) {
        lastErrorResponse_ = peerHasClosed() ? "CONNECTION CLOSED" : "CONNECTION TIMEOUT";
        abandon();
        throw ImapTimeoutException();
    }
}

std::string ConnectionInternal::keptLine(std::string line) {
    Command::removeEOL(line);
    if (line.size() > keptLineLength) line.resize(keptLineLength);
    return line;
}

bool ConnectionInternal::isBye(const std::string& line) {
    if (line.compare(0, 5, "* BYE") != 0) return false;
    return line.size() == 5 || line[5] == ' ' || line[5] == '\r' || line[5] == '\n';
}

unsigned ConnectionInternal::recvData(std::string& out, unsigned n) {
    std::size_t missing = n;
    while (missing > 0) {
        std::size_t want = missing < dataPartSize ? missing : dataPartSize;
        std::streamsize got = 0;
        // Read in place behind what `out` holds; the room grows one read at
        // a time, so an announced size never allocates more than has come.
        const std::size_t start = out.size();
        out.resize(start + want);
        if (stream_ && state_ != STATE_DISCONNECTED && streamGood()) {
            ReadDeadline deadline(*this);
            got = stream_->rdbuf()->sgetn(&out[start], static_cast<std::streamsize>(want));
        }
        out.resize(start + static_cast<std::size_t>(got > 0 ? got : 0));
        if (static_cast<std::size_t>(got) < want) {
            abandon();
            throw ImapConnectionFailed("recvData failed");
        }
        missing -= want;
    }
    return n;
}

std::string ConnectionInternal::getTag() {
    return "K" + std::to_string(tagCounter_++);
}

void ConnectionInternal::setState(State state, const std::string& folder) {
    if (state_ == STATE_SELECTED && state != STATE_SELECTED) selectedFolder_.clear();
    switch (state_) {
        case STATE_DISCONNECTED:
            if (state == STATE_CONNECTED) state_ = state;
            break;
        case STATE_CONNECTED:
            if (state == STATE_AUTHENTICATED || state == STATE_DISCONNECTED) state_ = state;
            break;
        case STATE_AUTHENTICATED:
            if (state == STATE_DISCONNECTED || state == STATE_CONNECTED) {
                state_ = state;
            } else if (state == STATE_SELECTED) {
                state_ = state;
                selectedFolder_ = folder;
                sessionFolder_ = folder;
            }
            break;
        case STATE_SELECTED:
            if (state == STATE_AUTHENTICATED) {
                state_ = state;
                sessionFolder_.clear();  // left on purpose, not lost
            } else if (state == STATE_DISCONNECTED) {
                state_ = state;
            } else if (state == STATE_SELECTED) {
                selectedFolder_ = folder;
                sessionFolder_ = folder;
            }
            break;
    }
}

std::string ConnectionInternal::getSelectedFolder() const {
    return state_ == STATE_SELECTED ? selectedFolder_ : std::string();
}

bool ConnectionInternal::learnCapabilities(const std::string& line) {
    // "*" or the tag, the status word, then the bracketed code.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.compare(second + 1, 1, "[") != 0) return false;
    const std::size_t close = line.find(']', second);
    if (close == std::string::npos) return false;
    std::vector<std::string> words;
    const std::string code = line.substr(second + 2, close - second - 2);
    for (std::size_t at = 0; at < code.size();) {
        const std::size_t end = std::min(code.find(' ', at), code.size());
        if (end > at) words.push_back(code.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty() || !lumvo::mail::imap::equalsNoCase(words.front(), "CAPABILITY"))
        return false;
    words.erase(words.begin());
    capabilities_ = std::move(words);
    return true;
}

bool ConnectionInternal::takesNonSynchronisingLiteral(std::size_t size) {
    if (masterMode_) return true;
    bool minus = false;
    for (const std::string& word : getCapability()) {
        if (lumvo::mail::imap::equalsNoCase(word, "LITERAL+")) return true;
        if (lumvo::mail::imap::equalsNoCase(word, "LITERAL-")) minus = true;
    }
    return minus && size <= literalMinusLimit;
}

void ConnectionInternal::protocolError(const std::string& text) {
    lastErrorResponse_ = text;
    abandon();
    throw ImapParserException(text);
}

std::vector<std::string> ConnectionInternal::getCapability() {
    if (capabilities_.empty()) {
        Command command(*this, "CAPABILITY");
        if (command.execute(nullptr) == Command::OK) {
            std::vector<lumvo::mail::imap::ResponseResult> results;
            if (command.filterResponses(results, lumvo::mail::imap::RESPONSE_CAPABILITY) == 0)
                throw ImapConnectionFailed();
            const std::string words = results.front().getString();
            lumvo::mail::imap::Parser parser(words);
            for (std::string node; parser.getNode(node);) capabilities_.push_back(node);
        }
    }
    return capabilities_;
}

void ConnectionInternal::setTimeout(unsigned seconds) {
    if (stream_) stream_->setTimeoutInSeconds(seconds);
}

}  // namespace simpleimapclient

// Failures inside the IMAP client. Every failure travels as an ImapException
// (a std::runtime_error whose what() is the message given at construction)
// carrying a numeric code (ImapErrorCode); the subclasses name the kind of
// failure and fix the code: IMAP_ERROR_CONNECTION for everything that breaks
// the connection, IMAP_ERROR_MESSAGE_LOAD for message data that could not be
// produced or sent, IMAP_ERROR_NONE for a refused login and for a reply that
// cannot be parsed. The facade turns them into result numbers with
// handleImapException (SimpleImapClient.h), which looks at the type only.
#pragma once

#include <stdexcept>
#include <string>

namespace simpleimapclient {

// The codes equal the facade's results of the same meaning.
enum ImapErrorCode : long {
    IMAP_ERROR_NONE = 0,
    IMAP_ERROR_CONNECTION = 3,     // SimpleImapClient::IMAP_CONNECTION_FAILED
    IMAP_ERROR_MESSAGE_LOAD = 10,  // SimpleImapClient::IMAP_MESSAGE_LOAD_FAILED
};

class ImapException : public std::runtime_error {
public:
    ImapException(const std::string& message, long code)
        : std::runtime_error(message), code_(code) {}
    ~ImapException() override;

    long errorCode() const { return code_; }
    // The stored code, or dflt when none (0) is stored.
    long errorCode(long dflt) const { return code_ != 0 ? code_ : dflt; }
    bool hasErrorCode() const { return code_ != 0; }

private:
    long code_;
};

// Host not resolvable, connection refused, greeting refused, a write or a
// read that failed, a literal cut short.
class ImapConnectionFailed : public ImapException {
public:
    explicit ImapConnectionFailed(const std::string& message = std::string())
        : ImapException(message, IMAP_ERROR_CONNECTION) {}
    ~ImapConnectionFailed() override;
};

// A reply line came back empty: nothing arrived in time or the peer closed.
class ImapTimeoutException : public ImapException {
public:
    explicit ImapTimeoutException(const std::string& message = std::string())
        : ImapException(message, IMAP_ERROR_CONNECTION) {}
    ~ImapTimeoutException() override;
};

// The server sent "* BYE" while a command ran.
class ImapServerBrokeConnection : public ImapException {
public:
    explicit ImapServerBrokeConnection(const std::string& message = std::string())
        : ImapException(message, IMAP_ERROR_CONNECTION) {}
    ~ImapServerBrokeConnection() override;
};

class AuthenticateFailedException : public ImapException {
public:
    explicit AuthenticateFailedException(const std::string& message)
        : ImapException(message, IMAP_ERROR_NONE) {}
    ~AuthenticateFailedException() override;
};

// A reply the parser cannot read, or one past the client's size limits.
class ImapParserException : public ImapException {
public:
    explicit ImapParserException(const std::string& message = std::string())
        : ImapException(message, IMAP_ERROR_NONE) {}
    ~ImapParserException() override;
};

// Producing or sending the data of a message being appended failed.
class IMessageLoadFailedException : public ImapException {
public:
    explicit IMessageLoadFailedException(const std::string& message)
        : ImapException(message, IMAP_ERROR_MESSAGE_LOAD) {}
    ~IMessageLoadFailedException() override;
};

}  // namespace simpleimapclient

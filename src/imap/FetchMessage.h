// A message fetched from the source server whose body is still unread in the
// source connection's stream: the IMessage that a copy hands to the target's
// APPEND, so that the body moves from FETCH to APPEND in parts of at most
// ConnectionInternal::dataPartSize bytes and is never held whole.
//
// Filling: the FETCH commands (MessageCommands.h) set the source connection,
// give INTERNALDATE and FLAGS to setData and the body line to parseResponse,
// which takes the size of the "BODY[]" literal (0 bytes included). The folder
// copy sets the source, the date, setFlags and setSize itself.
//
// Flags keep only the six system flags, in StdImapFlag's order and spelling,
// each recognised only as a whole flag; keywords are dropped. \Recent is kept
// here and left out by the APPEND (the server alone sets it).
//
// Streaming: each data part reads min(remaining, dataPartSize) bytes from the
// source. Once the last part has been handed out, the next call reads the
// rest of the FETCH reply (literals in it are drained in pieces) and, when
// awaitCompletion named the FETCH's tag, the replies up to that FETCH's
// completion; then it answers false. A source that breaks after the last body
// byte does not fail the message (it is whole); a completion NO or BAD does:
// the call throws std::runtime_error, so the APPEND is abandoned before its
// closing CRLF and nothing is stored, and refusedBySource() is true. A short
// read of the body throws the connection's ImapConnectionFailed.
//
// While the body is pending the source connection must carry no other
// command. discardRest() leaves it at a reply boundary after an APPEND that
// did not take the body: it reads and drops up to drainLimit bytes, or closes
// the connection (which reconnects and selects the folder again on its next
// command). reset() and the destructor close it when a body is still
// pending. The source connection must outlive the message.
#pragma once

#include <string>

#include "imap/IMessage.h"

namespace simpleimapclient {

class ConnectionInternal;

extern const char* const StdImapFlag[6];

// The system flags of a blank-separated flag text, whole flags compared
// without regard to case, in StdImapFlag's order.
std::string removeNonStandartFlags(const std::string& text);

// An untagged FETCH line ("*", the message number, "FETCH" in any case, then
// the parenthesised items): true with the number and the item text after the
// opening parenthesis. A line the parser cannot read throws
// ImapParserException.
bool splitFetchLine(const std::string& line, std::string& number, std::string& items);

// `line` was read with recvLine; when it announces a literal, the literal is
// read and dropped in pieces, then the lines that continue the reply, until
// a line that announces none. Memory stays bounded whatever the server
// announces.
void skipReplyRest(ConnectionInternal& connection, const std::string& line);

class FetchMessage : public IMessage {
public:
    // Body left unread after a failed APPEND that is still read and dropped
    // to keep the source connection; a larger rest closes it instead, since
    // a reconnect costs less than reading megabytes nobody wants.
    static constexpr unsigned drainLimit = 1u << 20;
    // Unrelated replies passed over while waiting for a completion.
    static constexpr unsigned maxSkippedReplies = 100000;

    FetchMessage() = default;
    ~FetchMessage() override;
    FetchMessage(const FetchMessage&) = delete;
    FetchMessage& operator=(const FetchMessage&) = delete;

    // INTERNALDATE (kept) or FLAGS (setFlags); false for any other name.
    bool setData(const std::string& name, const std::string& value);
    // A parenthesised flag list; false, flags unchanged, for anything else.
    bool setFlags(std::string text);
    // The rest of a FETCH line after "BODY[]": "{n}" and CRLF, n up to
    // 4294967295. Sets size and remaining; the body is then pending.
    bool setSize(std::string text);
    // An untagged FETCH line ending with the "BODY[]" literal announcement;
    // with number not 0, only one for that message number.
    bool parseResponse(const std::string& line, unsigned number = 0);

    bool getFirstDataPart(std::string& part) override;
    bool getNextDataPart(std::string& part) override;
    std::string getFlags() override { return flags_; }
    std::string getDate() override { return date_; }
    unsigned getSize() override { return size_; }

    void setSource(ConnectionInternal* source) { source_ = source; }
    void setDate(const std::string& date) { date_ = date; }
    // Back to empty (the source stays); a pending body closes the source.
    void reset();
    // The tag of the FETCH whose completion follows the body.
    void awaitCompletion(const std::string& tag) { completionTag_ = tag; }
    void discardRest();

    bool bodyPending() const { return pending_ && !finished_; }
    unsigned getRemaining() const { return remaining_; }
    bool refusedBySource() const { return !refusal_.empty(); }
    // The source's completion line that refused the message.
    const std::string& sourceRefusal() const { return refusal_; }

private:
    bool deliver(std::string& part);
    // Reads the rest of the reply; false when the source's completion
    // refused the message.
    bool finish();

    std::string date_;
    std::string flags_;
    unsigned size_ = 0;
    unsigned remaining_ = 0;
    ConnectionInternal* source_ = nullptr;
    bool pending_ = false;
    bool finished_ = false;
    std::string completionTag_;
    std::string refusal_;
};

// The items of a FETCH reply that carries a message whole, after its opening
// parenthesis: INTERNALDATE (kept as the date) and FLAGS (setFlags) in any
// order, then "BODY[]" with its literal's announcement, which ends the line
// (setSize). Any other item before the body makes it false, unless
// passOverOthers (a UID, a size some servers add); so does anything that
// does not parse.
bool readBodyItems(const std::string& items, FetchMessage& message, bool passOverOthers);

}  // namespace simpleimapclient

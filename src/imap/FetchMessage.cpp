/*
 * Parses the FETCH reply that announces a message body and then hands the body out in parts,
 * straight from the source connection, so the whole message is never held here. A reply line is
 * split into items, and the literal size at its end sets how many bytes are still due. Each
 * request for a part lowers that count; the request after the last byte reads the rest of the
 * reply and, when a completion tag is set, the tagged answer. Until then the unread bytes occupy
 * the source connection, so a message dropped early must drain them or close it.
 */
#include "imap/FetchMessage.h"

#include <algorithm>
#include <stdexcept>

#include "core/StringFunctions.h"
#include "imap/Command.h"
#include "imap/ConnectionInternal.h"
#include "imap/ImapException.h"
#include "imap/ImapParser.h"

namespace simpleimapclient {

using lumvo::mail::imap::equalsNoCase;

const char* const StdImapFlag[6] = {"\\Seen",    "\\Answered", "\\Flagged",
                                    "\\Deleted", "\\Draft",    "\\Recent"};

namespace {

// Bounded pieces keep memory small however large the literal is. recvData appends, hence the clear
// before each read, and throws when fewer bytes arrive.
void readAndDrop(ConnectionInternal& connection, unsigned long long n) {
    std::string scratch;
    scratch.reserve(ConnectionInternal::dataPartSize);
    while (n > 0) {
        const unsigned piece = static_cast<unsigned>(
            std::min<unsigned long long>(n, ConnectionInternal::dataPartSize));
        scratch.clear();
        connection.recvData(scratch, piece);
        n -= piece;
    }
}

}  // namespace

// The result follows the table's order and spelling, not the input's, so duplicates and keywords
// vanish: "\seen $Work \Seen" gives "\Seen".
std::string removeNonStandartFlags(const std::string& text) {
    const std::vector<std::string> given = lumvo::utils::tokenise(text, " ");
    std::string kept;
    for (const char* flag : StdImapFlag) {
        if (std::none_of(given.begin(), given.end(),
                         [flag](const std::string& g) { return equalsNoCase(g, flag); }))
            continue;
        if (!kept.empty()) kept += ' ';
        kept += flag;
    }
    return kept;
}

// For "* 7 FETCH (FLAGS () BODY[] {120}" the number is "7" and the items start at "FLAGS"; only
// the opening parenthesis is removed.
bool splitFetchLine(const std::string& line, std::string& number, std::string& items) {
    lumvo::mail::imap::Parser parser(line);
    std::string node;
    if (!parser.getNode(node) || node != "*") return false;
    if (!parser.getNode(number)) return false;
    if (!parser.getNode(node) || !equalsNoCase(node, "FETCH")) return false;
    if (!parser.getRest(items) || items.front() != '(') return false;
    items.erase(0, 1);
    return true;
}

// BODY[] ends the scan, so the date and flags must precede it. On false the message may already
// hold a new date or flags.
bool readBodyItems(const std::string& items, FetchMessage& message, bool passOverOthers) {
    try {
        lumvo::mail::imap::Parser parser(items);
        bool date = false;
        bool flags = false;
        for (std::string name, value; parser.getNode(name);) {
            if (equalsNoCase(name, "INTERNALDATE")) {
                if (!parser.getNodeData(value)) return false;
                message.setDate(value);
                date = true;
            } else if (equalsNoCase(name, "FLAGS")) {
                if (!parser.getNode(value) || !message.setFlags(value)) return false;
                flags = true;
            } else if (equalsNoCase(name, "BODY[]")) {
                // Without its date and flags the copy would lose them.
                return date && flags && parser.getRest(value) && message.setSize(value);
            } else if (!passOverOthers || !parser.getNode(value)) {
                return false;
            }
        }
    } catch (const ImapException&) {
    }
    return false;
}

// A line ending in a literal announcement continues after the literal, so literal and next line
// are read in turn until a line completes the reply. These continuations are read as not starting
// a reply, so text resembling "* BYE" in them is not taken for one.
void skipReplyRest(ConnectionInternal& connection, const std::string& line) {
    std::string current = line;
    unsigned n = 0;
    for (unsigned literals = 0; !Command::isWholeResponse(current, n); ++literals) {
        if (literals >= FetchMessage::maxSkippedReplies) connection.protocolError("Reply too long");
        readAndDrop(connection, n);
        connection.recvReplyLine(current, false);
    }
}

FetchMessage::~FetchMessage() {
    // Body bytes left unread would be taken for replies to the next command, so the connection is
    // closed.
    if (bodyPending() && source_ != nullptr) source_->abandon();
}

// The source and completion tag are kept.
void FetchMessage::reset() {
    if (bodyPending() && source_ != nullptr) source_->abandon();
    date_.clear();
    flags_.clear();
    size_ = 0;
    remaining_ = 0;
    pending_ = false;
    finished_ = false;
    refusal_.clear();
}

bool FetchMessage::setData(const std::string& name, const std::string& value) {
    if (equalsNoCase(name, "INTERNALDATE")) {
        date_ = value;
        return true;
    }
    if (equalsNoCase(name, "FLAGS")) {
        setFlags(value);
        return true;
    }
    return false;
}

bool FetchMessage::setFlags(std::string text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    flags_ = removeNonStandartFlags(text.substr(1, text.size() - 2));
    return true;
}

bool FetchMessage::setSize(std::string text) {
    // "{n}" and the CRLF of the reply line; anything else would misframe the
    // source connection, so only digits are taken between the braces.
    if (text.size() <= 4 || text.front() != '{' || text.compare(text.size() - 3, 3, "}\r\n") != 0)
        return false;
    // In "{120}\r\n", seven characters, dropping the brace in front and three characters behind
    // leaves "120".
    const std::string digits = text.substr(1, text.size() - 4);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so the value cannot overflow: 4294967295 passes, 4294967296
        // is refused.
        if (value > 0xFFFFFFFFull) return false;
    }
    size_ = remaining_ = static_cast<unsigned>(value);
    pending_ = true;
    finished_ = false;
    return true;
}

// Number 0 accepts any message. Items before BODY[] are passed over without being stored.
bool FetchMessage::parseResponse(const std::string& line, unsigned number) {
    using lumvo::mail::imap::Parser;
    try {
        std::string given, rest;
        if (!splitFetchLine(line, given, rest)) return false;
        if (number != 0 && given != std::to_string(number)) return false;
        Parser items(rest);
        for (std::string name, value; items.getNode(name);) {
            if (equalsNoCase(name, "BODY[]")) {
                std::string announcement;
                return items.getRest(announcement) && setSize(announcement);
            }
            if (!items.getNode(value)) return false;
        }
        return false;
    } catch (const ImapParserException&) {
        // An item value that is itself a literal, or a malformed line: not
        // the body line this message waits for.
        return false;
    }
}

bool FetchMessage::getFirstDataPart(std::string& part) {
    return deliver(part);
}

bool FetchMessage::getNextDataPart(std::string& part) {
    return deliver(part);
}

// A body of 25000 bytes comes as parts of 10240, 10240 and 4520; the fourth call finishes the
// reply and returns false. An empty body finishes on the first call.
bool FetchMessage::deliver(std::string& part) {
    part.clear();
    if (!pending_ || finished_ || source_ == nullptr) return false;
    if (remaining_ > 0) {
        const unsigned n = std::min<unsigned>(remaining_, ConnectionInternal::dataPartSize);
        try {
            source_->recvData(part, n);
        } catch (...) {
            // The connection closed itself; nothing more will come of it.
            remaining_ = 0;
            finished_ = true;
            throw;
        }
        remaining_ -= n;
        return true;
    }
    // A refusal after the last byte must throw, since a plain false would tell the caller the
    // message is complete.
    if (!finish()) throw std::runtime_error("The source refused the message: " + refusal_);
    return false;
}

// Marked finished before reading, so a failure cannot lead to a second attempt. Only a tagged
// answer other than OK gives false.
bool FetchMessage::finish() {
    finished_ = true;
    try {
        std::string line;
        source_->recvReplyLine(line, false);
        skipReplyRest(*source_, line);
        if (completionTag_.empty()) return true;
        for (unsigned skipped = 0; skipped < maxSkippedReplies; ++skipped) {
            source_->recvReplyLine(line);
            Command::Response response;
            if (Command::isTaggedResponse(line, completionTag_, response)) {
                if (response == Command::OK) return true;
                Command::removeEOL(line);
                refusal_ = line;
                source_->setLastErrorResponse(refusal_);
                return false;
            }
            skipReplyRest(*source_, line);
        }
        // The tagged answer did not come within the limit; closing keeps the late replies from
        // reaching the next command.
        source_->abandon();
    } catch (const ImapException&) {
        // Every byte of the body arrived before the source failed (it went
        // silent, closed or said "* BYE"): the message is whole. The
        // connection has closed itself and reconnects later.
    }
    return true;
}

void FetchMessage::discardRest() {
    if (!bodyPending() || source_ == nullptr) return;
    // A short remainder is read off to keep the session usable; beyond the limit the connection is
    // given up instead.
    if (remaining_ > drainLimit) {
        source_->abandon();
        remaining_ = 0;
        finished_ = true;
        return;
    }
    try {
        readAndDrop(*source_, remaining_);
    } catch (const ImapException&) {
        remaining_ = 0;
        finished_ = true;
        return;
    }
    remaining_ = 0;
    // A refusal is not thrown here, as the caller no longer wants the message.
    finish();
}

}  // namespace simpleimapclient

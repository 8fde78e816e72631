#include "imap/MessageCommands.h"

#include "core/StringFunctions.h"
#include "imap/ConnectionInternal.h"
#include "imap/ImapDates.h"
#include "imap/ImapException.h"
#include "imap/ImapParser.h"

namespace simpleimapclient {

using lumvo::mail::imap::equalsNoCase;
using lumvo::mail::imap::Parser;
using lumvo::mail::imap::ResponseResult;

namespace {

// A UID in decimal. One that does not fit 32 bits is no UID (0): saturated
// it could name another message.
unsigned uidValue(const std::string& text) {
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<unsigned>(value);
}

// RFC 3501 lets no client set \Recent, and a strict server refuses the whole
// APPEND for it.
std::string withoutRecent(const std::string& flags) {
    std::string kept;
    for (const std::string& flag : lumvo::utils::tokenise(flags, " ")) {
        if (flag.empty() || equalsNoCase(flag, "\\Recent")) continue;
        if (!kept.empty()) kept += ' ';
        kept += flag;
    }
    return kept;
}

void buildAppend(Command& command, const std::string& folder, const std::string& flags,
                 const std::string& date, const lumvo::mailserver::common::KUuid* guid,
                 unsigned size) {
    command.addParamString(folder);
    const std::string kept = withoutRecent(flags);
    if (!kept.empty()) command.addParamVector(kept);
    const std::string fixed = lumvo::mail::fixInternalDate(date);
    if (!fixed.empty()) command.addParamString(fixed);
    if (guid != nullptr && !guid->isNull()) command.addParamString(guid->toString());
    command.getCommandString().append(" {" + std::to_string(size) + "+}\r\n");
}

}  // namespace

CommandAppend::CommandAppend(ConnectionInternal& connection, const std::string& folder,
                             const std::string& flags, const std::string& date, unsigned size,
                             bool extended)
    : Command(connection, extended ? "X-APPEND" : "APPEND") {
    buildAppend(*this, folder, flags, date, nullptr, size);
}

CommandAppend::CommandAppend(ConnectionInternal& connection, const std::string& folder,
                             const std::string& flags, const std::string& date,
                             const lumvo::mailserver::common::KUuid& guid, unsigned size,
                             bool extended)
    : Command(connection, extended ? "X-APPEND" : "APPEND") {
    buildAppend(*this, folder, flags, date, &guid, size);
}

unsigned CommandAppend::getUid() const {
    const std::string tagged = getTaggedResponse();
    ResponseResult result;
    try {
        Parser(tagged).parseResponse(result);
        std::string code = result.getCode();
        if (code.empty()) return 0;
        lumvo::mail::imap::trim(code);
        Parser parser(code);
        std::string word, validity, uid;
        if (!parser.getNode(word) || !parser.getNode(validity) || !parser.getNode(uid)) return 0;
        return uidValue(uid);
    } catch (const ImapParserException&) {
        return 0;
    }
}

CommandFetch::CommandFetch(ConnectionInternal& connection, unsigned number, FetchMessage& message)
    : Command(connection, "FETCH"), number_(number) {
    addParam(number);
    addParamVector("INTERNALDATE FLAGS");
    message.setSource(&connection);
}

int CommandFetch::getDateAndFlags(FetchMessage& message) {
    int found = 0;
    // Every reply for this number counts, in order: an unsolicited flag
    // update after the answer is the newer state.
    for (const std::string& reply : getUntaggedResponses()) {
        ResponseResult result;
        if (!classify(reply, result) ||
            static_cast<unsigned>(result.getType()) != lumvo::mail::imap::RESPONSE_FETCH ||
            static_cast<unsigned>(result.getNumber()) != number_)
            continue;
        try {
            const std::string text = result.getString();
            Parser outer(text);
            std::string items;
            if (!outer.getNodeData(items)) continue;
            Parser pairs(items);
            for (std::string name, value; pairs.getNode(name) && pairs.getNode(value);)
                message.setData(name, value);
            found = 1;
        } catch (const ImapParserException&) {
            // An item list that does not end, say: no date and flags of it.
            if (unreadable_.empty()) unreadable_ = ConnectionInternal::keptLine(reply);
        }
    }
    return found;
}

namespace {

// An untagged FETCH reply for message `number`.
bool answersNumber(const std::string& line, unsigned number) {
    try {
        std::string given, items;
        return splitFetchLine(line, given, items) && given == std::to_string(number);
    } catch (const ImapParserException&) {
        return false;
    }
}

}  // namespace

CommandFetchBody::CommandFetchBody(ConnectionInternal& connection, unsigned number,
                                   FetchMessage& message)
    : Command(connection, "FETCH"), message_(&message), number_(number) {
    addParam(number);
    addParam("BODY.PEEK[]");
    message.setSource(&connection);
}

unsigned CommandFetchBody::execute() {
    ConnectionInternal& c = connection();
    completeCommandString();
    if (!sendCommandLine()) return NO;
    std::string line;
    // This message's reply in a form that cannot be streamed (a literal
    // announced with a bare LF, a body that is no literal): the words to keep
    // when no refusal says more.
    std::string unusable;
    for (unsigned skipped = 0; skipped < FetchMessage::maxSkippedReplies; ++skipped) {
        c.recvReplyLine(line);
        if (message_->parseResponse(line, number_)) {
            message_->awaitCompletion(getTag());
            return OK;
        }
        Response response;
        if (isTaggedResponse(line, response)) {
            removeEOL(line);
            if (response != OK)
                c.setLastErrorResponse(line);
            else
                c.setLastErrorResponse(unusable.empty() ? line : unusable);
            return NO;
        }
        if (unusable.empty() && answersNumber(line, number_))
            unusable = ConnectionInternal::keptLine(line);
        skipReplyRest(c, line);
    }
    c.protocolError("Too many replies");
}

CommandStore::CommandStore(ConnectionInternal& connection, unsigned uid,
                           const AnnotationList& annotations, bool annotationStore)
    : Command(connection, getCommandStoreString(annotationStore)) {
    params(uid);
    // The annotation text holds literals with their CRLF.
    getCommandString().append(" " + annotations.createStringForStore());
}

std::string CommandStore::getCommandStoreString(bool annotationStore) {
    return annotationStore ? "UID ASTORE" : "UID STORE";
}

void CommandStore::params(unsigned uid) {
    addParam(std::to_string(uid) + ":" + std::to_string(uid));
}

unsigned extractUID(const std::string& line) {
    try {
        Parser parser(line);
        std::string node;
        if (!parser.getNode(node) || node != "*") return 0;
        if (!parser.getNode(node)) return 0;
        if (!parser.getNode(node) || !(equalsNoCase(node, "fetch") || equalsNoCase(node, "afetch")))
            return 0;
        if (!parser.getNode(node)) return 0;
        lumvo::mail::imap::trim(node);
        return extractUIDInternal(node);
    } catch (const ImapParserException&) {
        return 0;
    }
}

unsigned extractUIDInternal(const std::string& items) {
    try {
        Parser parser(items);
        std::string name, value;
        if (!parser.getNode(name) || !parser.getNode(value) || !equalsNoCase(name, "UID")) return 0;
        return uidValue(value);
    } catch (const ImapParserException&) {
        return 0;
    }
}

}  // namespace simpleimapclient

#include "imap/Command.h"

#include <cstdint>
#include <stdexcept>

#include "imap/ConnectionInternal.h"
#include "imap/IMessage.h"
#include "imap/ImapException.h"

namespace simpleimapclient {

namespace {

std::string withoutEOL(std::string text) {
    Command::removeEOL(text);
    return text;
}

}  // namespace

Command::Command(ConnectionInternal& connection, const std::string& name)
    : tag_(connection.getTag()), name_(name), connection_(&connection) {
    line_.append(tag_);
    line_.append(" ");
    line_.append(name);
}

unsigned Command::execute(IMessage* message) {
    if (message == nullptr) completeCommandString();
    if (!sendCommandLine(message == nullptr)) {
        // A server that claims to have stored a message it never received
        // has not done what was asked.
        if (message != nullptr && earlyCompletion_ == OK) earlyCompletion_ = BAD;
        return earlyCompletion_;
    }
    if (message != nullptr) sendMessage(*message);
    return readCompletion();
}

unsigned Command::complete(std::string reply, Response response) {
    removeEOL(reply);
    tagged_ = std::move(reply);
    if (response != OK) connection_->setLastErrorResponse(tagged_);
    return response;
}

unsigned Command::readCompletion() {
    std::string reply;
    for (;;) {
        readReply(reply);
        Response response;
        if (isTaggedResponse(reply, response)) return complete(std::move(reply), response);
        keepUntagged(std::move(reply));
    }
}

bool Command::sendCommandLine(bool flush) {
    ConnectionInternal& c = *connection_;
    const std::string& line = line_.get();
    // A reconnect may only come before the first byte, and it decides which
    // server (and so which literal forms) the command speaks to.
    c.ensureUsable();
    std::size_t sent = 0;
    for (const Synthesizer::Literal& literal : line_.literals()) {
        if (c.takesNonSynchronisingLiteral(literal.size)) continue;
        // The line up to the announcement, which loses its "+".
        const std::size_t plus = literal.dataStart - 4;
        // The connection was made usable above: the first byte goes out
        // without a second check (nor a reconnect to another server).
        c.sendData(line.substr(sent, plus - sent) + "}\r\n");
        sent = literal.dataStart;
        if (!awaitContinuation()) return false;
    }
    if (sent < line.size()) c.sendData(sent == 0 ? line : line.substr(sent), flush);
    return true;
}

bool Command::awaitContinuation() {
    std::string reply;
    for (;;) {
        readReply(reply);
        if (reply.compare(0, 1, "+") == 0) return true;
        Response response;
        if (isTaggedResponse(reply, response)) {
            earlyCompletion_ = complete(std::move(reply), response);
            return false;
        }
        keepUntagged(std::move(reply));
    }
}

void Command::sendMessage(IMessage& message) {
    ConnectionInternal& c = *connection_;
    const std::uint64_t announced = message.getSize();
    std::uint64_t sent = 0;
    std::string& part = c.dataPartBuffer();
    part.clear();
    // From here until the closing CRLF the server reads literal bytes: a
    // failure must close the connection without writing anything more.
    c.beginLiteral();
    try {
        bool more = message.getFirstDataPart(part);
        while (more) {
            if (sent + part.size() > announced)
                throw std::runtime_error("Message data longer than its announced size");
            // Out when the stream's area fills or with the closing CRLF: a
            // small message leaves with its command line in one send.
            c.sendData(part, false);
            sent += part.size();
            more = message.getNextDataPart(part);
        }
        if (sent != announced)
            throw std::runtime_error("Message data shorter than its announced size");
    } catch (const std::exception& e) {
        c.abandon();
        throw IMessageLoadFailedException(e.what());
    } catch (...) {
        c.abandon();
        throw;
    }
    c.sendData("\r\n");
    c.endLiteral();
}

void Command::readReply(std::string& reply) {
    ConnectionInternal& c = *connection_;
    reply.clear();
    reply.reserve(1024);
    std::string line;
    line.reserve(1024);
    for (;;) {
        c.recvReplyLine(line, reply.empty());
        unsigned n = 0;
        if (isWholeResponse(line, n)) {
            if (reply.size() + line.size() > maxHeldBytes) c.protocolError("Reply too long");
            reply += line;
            return;
        }
        // Checked before anything is reserved, so an announced size cannot
        // make the client allocate it.
        if (n > maxLiteralSize || reply.size() + line.size() + n > maxHeldBytes)
            c.protocolError("Literal too large");
        reply.reserve(reply.size() + n + line.size() + 1024);
        reply += line;
        try {
            c.recvData(reply, n);
        } catch (const ImapConnectionFailed&) {
            // A reply that never ended: the line that announced its literal
            // is what the server said.
            c.setLastErrorResponse(ConnectionInternal::keptLine(line));
            throw;
        }
    }
}

void Command::keepUntagged(std::string reply) {
    removeEOL(reply);
    // What a kept reply really holds: the room reserved while it was read is
    // given back, and the entry itself counts.
    reply.shrink_to_fit();
    heldBytes_ += reply.capacity() + sizeof reply;
    if (untagged_.size() >= maxUntaggedResponses || heldBytes_ > maxHeldBytes)
        connection_->protocolError("Too many replies");
    untagged_.push_back(std::move(reply));
}

int Command::exchangeChallenge(
    const std::function<bool(const std::string& continuation, std::string& answer)>& answer) {
    ConnectionInternal& c = *connection_;
    completeCommandString();
    if (!sendCommandLine()) return static_cast<int>(earlyCompletion_);
    std::string reply;
    readReply(reply);
    Response response;
    if (reply.compare(0, 1, "+") != 0) {
        // Refused before any challenge; whatever else the server sends for
        // this command stays unread, so the connection cannot be reused.
        if (isTaggedResponse(reply, response)) tagged_ = withoutEOL(reply);
        c.setLastErrorResponse(withoutEOL(reply));
        c.abandon();
        return NO;
    }
    std::string text;
    if (!answer(reply, text)) {
        c.setLastErrorResponse(withoutEOL(reply));
        c.abandon();
        return NO;
    }
    c.sendData(text + "\r\n");
    return static_cast<int>(readCompletion());
}

void Command::getResponse(std::string& tagged, std::vector<std::string>& untagged) const {
    tagged = tagged_;
    untagged = untagged_;
}

int Command::filterResponses(std::vector<lumvo::mail::imap::ResponseResult>& results,
                             unsigned type) const {
    int appended = 0;
    for (const std::string& reply : untagged_) {
        lumvo::mail::imap::ResponseResult result;
        if (!classify(reply, result) || static_cast<unsigned>(result.getType()) != type) continue;
        results.push_back(result);
        ++appended;
    }
    return appended;
}

bool Command::classify(const std::string& reply, lumvo::mail::imap::ResponseResult& result) {
    try {
        lumvo::mail::imap::Parser(reply).parseResponse(result);
        return true;
    } catch (const ImapParserException&) {
        return false;
    }
}

bool Command::isTaggedResponse(const std::string& reply, Response& response) const {
    return isTaggedResponse(reply, tag_, response);
}

bool Command::isTaggedResponse(const std::string& reply, const std::string& tag,
                               Response& response) {
    if (reply.size() <= tag.size() || reply.compare(0, tag.size(), tag) != 0 ||
        reply[tag.size()] != ' ')
        return false;
    std::size_t start = reply.find_first_not_of(' ', tag.size());
    std::size_t end =
        start == std::string::npos ? std::string::npos : reply.find_first_of(" \r\n", start);
    std::string word =
        start == std::string::npos ? std::string() : reply.substr(start, end - start);
    if (word == "OK")
        response = OK;
    else if (word == "NO")
        response = NO;
    else
        response = BAD;
    return true;
}

bool Command::isWholeResponse(const std::string& line, unsigned& n) {
    if (line.size() < 3 || line[line.size() - 3] != '}') return true;
    std::size_t open = line.rfind('{');
    if (open == std::string::npos) return true;
    n = lumvo::mail::imap::leadingNumber(line, open + 1);
    return false;
}

void Command::removeEOL(std::string& text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
}

}  // namespace simpleimapclient

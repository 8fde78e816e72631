// Any reply a server sends goes through the parser; the only failure allowed
// out of it is ImapParserException.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imap/Command.h"
#include "imap/ConnectionInternal.h"
#include "imap/FetchMessage.h"
#include "imap/ImapParser.h"

using namespace lumvo::mail::imap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    try {
        ResponseResult result;
        Parser(reply).parseResponse(result);
        std::string code = result.getCode();
        if (!code.empty()) Parser(code).parseResponseOption(result);
    } catch (const simpleimapclient::ImapParserException&) {
    }
    try {
        Parser parser(reply);
        std::string node;
        for (int i = 0; i < 64 && parser.getNodeData(node); ++i) {
            Parser inner(node);
            std::string item;
            while (inner.getNode(item)) {
            }
        }
        parser.getRest(node);
    } catch (const simpleimapclient::ImapParserException&) {
    }
    try {
        Position pos = reply.begin();
        std::string out;
        readParenthesis(reply, pos, '(', ')', out);
    } catch (const simpleimapclient::ImapParserException&) {
    }
    simpleimapclient::FetchMessage message;
    simpleimapclient::readBodyItems(reply, message, true);
    unsigned n = 0;
    simpleimapclient::Command::isWholeResponse(reply, n);
    simpleimapclient::ConnectionInternal connection;
    simpleimapclient::Command command(connection, "NOOP");
    simpleimapclient::Command::Response response;
    command.isTaggedResponse(reply, response);
    return 0;
}

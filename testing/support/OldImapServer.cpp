/*
 * Builds a connection handler that plays an IMAP server out of a map of folders. Each command line
 * is split into tag, verb and name, the verb selects a branch, and the reply goes out in one send.
 * The one thing remembered between commands is the selected folder, which the body FETCH reads, so
 * a successful SELECT has to come first. The handler ends at LOGOUT or when readLine returns an
 * empty string.
 */
#include "support/OldImapServer.h"

#include <algorithm>

namespace lumvo::testsupport {

ScriptedPeer::Handler oldImapServer(std::map<std::string, std::string> folders) {
    // Captured by value, so the handler keeps its own folders after this function has returned.
    return [folders](PeerConnection& p) {
        p.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] old server\r\n");
        std::string selected;
        for (std::string line; !(line = p.readLine()).empty();) {
            const std::string tag = line.substr(0, line.find(' '));
            std::string rest = line.substr(tag.size() + 1);
            const std::string verb = rest.substr(0, rest.find(' '));
            const std::string name = readNameArgument(p, rest);
            const auto folder = folders.find(name);
            std::string reply;
            if (verb == "LOGIN") {
                reply = tag + " OK\r\n";
            } else if (verb == "LIST") {
                for (const auto& [n, body] : folders) {
                    // A name with any byte above 0x7F is sent as a literal with its length in
                    // bytes: a three-byte name goes out as {3}, a line break, then the bytes.
                    const bool raw =
                        std::any_of(n.begin(), n.end(), [](char ch) { return (ch & 0x80) != 0; });
                    reply +=
                        "* LIST () \"/\" " +
                        (raw ? "{" + std::to_string(n.size()) + "}\r\n" + n : "\"" + n + "\"") +
                        "\r\n";
                }
                reply += tag + " OK\r\n";
            } else if ((verb == "SELECT" || verb == "STATUS") && folder == folders.end()) {
                // Tested before the plain SELECT and STATUS branches, which can therefore take the
                // folder as existing.
                reply = tag + " NO no such folder\r\n";
            } else if (verb == "SELECT") {
                selected = name;
                reply = "* 1 EXISTS\r\n" + tag + " OK [READ-WRITE]\r\n";
            } else if (verb == "STATUS") {
                reply = "* STATUS \"x\" (MESSAGES 1)\r\n" + tag + " OK\r\n";
            } else if (verb == "FETCH" && rest.find("BODY.PEEK[]") != std::string::npos) {
                const std::string& body = folders.at(selected);
                reply = "* 1 FETCH (BODY[] {" + std::to_string(body.size()) + "}\r\n" + body +
                        ")\r\n" + tag + " OK\r\n";
            } else if (verb == "FETCH") {
                reply = "* 1 FETCH (INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" FLAGS ())\r\n" +
                        tag + " OK\r\n";
            } else if (verb == "LOGOUT") {
                p.send("* BYE\r\n" + tag + " OK\r\n");
                return;
            } else {
                reply = tag + " BAD\r\n";
            }
            p.send(reply);
        }
    };
}

}  // namespace lumvo::testsupport

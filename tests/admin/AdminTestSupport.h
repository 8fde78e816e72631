// Shared helpers of the administration client's tests: a temporary HOME for
// the known-hosts file, server certificates for scripted TLS peers, and the
// server side of the login exchange.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ReplyBody.h"
#include "support/OpensslServer.h"
#include "support/TempDir.h"
#include "support/TlsPeer.h"

namespace lumvo::testsupport {

// A self-signed server certificate for the scripted peers of a test program,
// and (other) a second one for a server whose certificate changed. Empty
// paths when openssl failed (already reported).
inline const TestPki::Pair& serverCertificate(bool other = false) {
    static TestPki pki;
    static const TestPki::Pair pairs[] = {pki.selfSigned("admin", "admin.test"),
                                          pki.selfSigned("other", "other.test")};
    return pairs[other ? 1 : 0];
}

// What a scripted server answers at each step of the login.
struct LoginScript {
    std::string methods = std::string("\x01\x00", 2);
    char challengeAnswer = 0x00;  // 0x02 refuses
    char accepted = 0x01;
    uint32_t accessLevel = 3;
    char protocol = 22;
    uint16_t versions[3] = {6, 7, 3};
    char acknowledgement = 0x01;
    uint32_t sessionId = 0x01020304;
    bool sendsSessionId = true;
};

// Plays the server's side; returns false when the script ends the login.
// What the client sent stays in connection.received.
inline bool serveLogin(TlsConnection& c, const LoginScript& s) {
    if (c.readExact(1).size() != 1) return false;
    c.send(s.methods);
    if (s.methods.find('\x01') == std::string::npos ||
        s.methods.find('\x01') > s.methods.find('\0'))
        return false;
    if (c.readExact(2).size() != 2) return false;
    c.send(std::string(1, s.challengeAnswer));
    if (s.challengeAnswer == 0x02) return false;
    for (int field = 0; field < 2; ++field) {
        std::string length = c.readExact(4);
        if (length.size() != 4) return false;
        const uint32_t n = fromBe32(length);
        if (c.readExact(n).size() != n) return false;
    }
    c.send(std::string(1, s.accepted));
    if (s.accepted != 0x01) return false;
    c.send(be32(s.accessLevel) + std::string(1, s.protocol));
    if (s.protocol != 22) return false;
    c.send(be16(0) + be16(s.versions[0]) + be16(s.versions[1]) + be16(s.versions[2]));
    if (c.readExact(33).size() != 33) return false;
    c.send(std::string(1, s.acknowledgement));
    if (s.acknowledgement != 0x01) return false;
    if (s.sendsSessionId) c.send(be32(s.sessionId));
    return true;
}

// Reads one statement frame; returns its text without the NUL, or
// "<bad frame>".
inline std::string readStatement(TlsConnection& c) {
    std::string header = c.readExact(12);
    if (header.size() != 12 || header[0] != '\x01') return "<bad frame>";
    const uint32_t n = fromBe32(header, 4);
    std::string text = c.readExact(n);
    if (text.size() != n || n == 0 || text.back() != '\0') return "<bad frame>";
    text.pop_back();
    return text;
}

}  // namespace lumvo::testsupport

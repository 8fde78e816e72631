// The client error codes of the administration protocol functions. Every
// function returns 0, one of these, or (for a statement) the server's own
// non-zero status.
#pragma once

namespace lumvo::zuvodu {

enum ZuvoduError {
    ZUVODU_ERR_MEMORY = 100,       // no memory for a reply
    ZUVODU_ERR_SOCKET = 101,       // resolve, connect, send or receive failed
    ZUVODU_ERR_BAD_REPLY = 102,    // malformed reply, bad request or index
    ZUVODU_ERR_TLS = 103,          // TLS set-up or handshake failed
    ZUVODU_ERR_BUFFER = 402,       // the caller's buffer is too small for a cell
    ZUVODU_ERR_FINGERPRINT = 604,  // fingerprint refused or known-hosts file unusable
    ZUVODU_ERR_PROTOCOL = 700,     // the server's protocol byte is not 22
    ZUVODU_ERR_HANDLE = 701,       // no session handle could be made
    ZUVODU_ERR_LOGIN = 702,        // login refused or reply out of order
    ZUVODU_ERR_LOCK = 703,         // known-hosts file locked elsewhere for 30 s
};

// What a client code says, for the log; null for any other number (a status
// the server sent).
inline const char* zuvoduErrorText(int code) {
    switch (code) {
        case ZUVODU_ERR_MEMORY:
            return "no memory for the reply";
        case ZUVODU_ERR_SOCKET:
            return "resolve, connect, send or receive failed";
        case ZUVODU_ERR_BAD_REPLY:
            return "malformed reply";
        case ZUVODU_ERR_TLS:
            return "TLS set-up or handshake failed";
        case ZUVODU_ERR_BUFFER:
            return "buffer too small for a cell";
        case ZUVODU_ERR_FINGERPRINT:
            return "fingerprint refused";
        case ZUVODU_ERR_PROTOCOL:
            return "protocol byte is not 22";
        case ZUVODU_ERR_HANDLE:
            return "no session handle";
        case ZUVODU_ERR_LOGIN:
            return "login refused";
        case ZUVODU_ERR_LOCK:
            return "known-hosts file locked";
        default:
            return nullptr;
    }
}

// The protocol byte both sides must speak.
constexpr unsigned char kProtocolByte = 22;

}  // namespace lumvo::zuvodu

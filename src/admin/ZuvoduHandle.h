// The session handle behind the opaque pointer of the protocol functions.
// Created by zuvodu_initsession, freed by zuvodu_close; used by one thread
// at a time.
//
// error: the last system error, TLS error or server error number recorded
// by a failing call; errorFromServer: it is the server's number, which means
// nothing to this machine's error texts. ioSeconds: the channel time-out of
// every read and write, and of each whole reply. broken: a reply was left
// half read (or unread), so the byte stream is out of step and every further
// statement fails at once instead of taking stray bytes for its reply.
#pragma once

#include <cstdint>
#include <string>

#include "admin/ZuvoduSession.h"
#include "admin/ZuvoduSocket.h"
#include "net/SSLContext.h"

namespace lumvo::zuvodu {

struct zuvodu_cl {
    int32_t error = 0;
    bool errorFromServer = false;
    int32_t updateSocket = -1;
    uint8_t protocol = 0;
    uint32_t sessionId = 0;
    int ioSeconds = ChannelTimeouts::defaultIoSeconds;
    // Declared before the socket so that it outlives the TLS connection
    // made from it.
    ssl::SSLContext context;
    ZuvoduClientSocket socket{nullptr};
    bool broken = false;

    bool loadContext() { return socket.doSetSslContext(&context); }
    bool getPeersCrtFingerprint(std::string& text);
};

}  // namespace lumvo::zuvodu

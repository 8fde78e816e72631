// Sessions of the administration protocol: connecting, the TLS handshake,
// the server's certificate check against the known hosts, the binary login
// and closing. Callers hold a session as an opaque void*.
//
// zuvodu_open: a session ready for login, or a client code with *handle
//   null and nothing left open. Connecting, every read and write of the
//   session and every whole reply are bounded by the channel time-outs.
//   With hostCheck, a server whose fingerprint is not the remembered one is
//   accepted only when hostCheck says so; without it, only the remembered
//   one is. *fingerprint (optional) receives the accepted fingerprint.
//   rememberNew false accepts as hostCheck says without writing the
//   known-hosts file. *check (optional): what the fingerprint check found
//   (KnownHosts.h).
// zuvodu_connect: the TCP connection alone (IPv4, first address of the
//   name); *ipText receives the dotted address. ZUVODU_ERR_SOCKET with
//   *error := errno.
// zuvodu_initsession: takes over the connected descriptor (closed on
//   failure) and performs the TLS handshake; ZUVODU_ERR_TLS or
//   ZUVODU_ERR_HANDLE on failure with *handle null.
// zuvodu_authenticate: the login exchange; 0, ZUVODU_ERR_SOCKET,
//   ZUVODU_ERR_PROTOCOL or ZUVODU_ERR_LOGIN (ZuvoduErrors.h). A failed
//   login leaves the session open for its owner to close. Null outputs
//   are skipped; a null accessLevel also skips asking for a session id.
// zuvodu_close: closes everything the handle holds and frees it; 0.
#pragma once

#include <string>

#include "admin/KnownHosts.h"

namespace lumvo::zuvodu {

struct zuvodu_cl;

// Where the administration service listens: on the target, and on a source
// host that is probed for one.
constexpr unsigned kAdministrationPort = 44337;

// Seconds allowed for connecting, and for each read or write of a session
// and each whole reply. A silent server must not hold the client (and every
// thread waiting for it) forever; a probe wants much less than a run.
struct ChannelTimeouts {
    static constexpr int defaultConnectSeconds = 30;
    static constexpr int defaultIoSeconds = 60;
    int connectSeconds = defaultConnectSeconds;
    int ioSeconds = defaultIoSeconds;
};

int zuvodu_open(void** handle, const char* host, const char* port, int* error, HostCheck hostCheck,
                std::string* fingerprint, const ChannelTimeouts& timeouts = ChannelTimeouts(),
                bool rememberNew = true, FingerprintCheck* check = nullptr);
int zuvodu_connect(const char* host, const char* port, int* socket, int* error, std::string* ipText,
                   int connectSeconds = ChannelTimeouts::defaultConnectSeconds);
int zuvodu_initsession(void** handle, int socket, int* error,
                       int ioSeconds = ChannelTimeouts::defaultIoSeconds);
int zuvodu_authenticate(void* handle, const char* user, const char* password, unsigned* accessLevel,
                        int* protocol, int* version1, int* version2, int* version3,
                        const char* clientName, int updates);
int zuvodu_close(void* handle);
zuvodu_cl* cl_get(void* p);

}  // namespace lumvo::zuvodu

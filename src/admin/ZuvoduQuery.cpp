// Sending statements and reading update datagrams on a session.
#include "admin/ZuvoduQuery.h"

#include <sys/socket.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "admin/ByteOrder.h"
#include "admin/ZuvoduErrors.h"
#include "admin/ZuvoduHandle.h"
#include "admin/ZuvoduSession.h"
#include "core/KTime.h"
#include "net/SocketFunctions.h"

namespace lumvo::zuvodu {

namespace {

using detail::loadBe32;
using detail::storeBe32;

constexpr unsigned char kStatementFrame = 0x01;
constexpr size_t kStatementHeader = 12;
constexpr size_t kReplyHeader = 16;
constexpr size_t kMaxDatagram = 1500;

}  // namespace

int zuvodu_send_query(void* handle, const char* statement, zuvodu_query_result* result) {
    if (!result) return ZUVODU_ERR_BAD_REPLY;
    std::memset(result, 0, sizeof *result);
    zuvodu_cl* session = cl_get(handle);
    if (!session || !statement) return ZUVODU_ERR_BAD_REPLY;
    if (session->broken) return ZUVODU_ERR_SOCKET;
    session->errorFromServer = false;

    const size_t length = std::strlen(statement) + 1;
    if (length > UINT32_MAX) return ZUVODU_ERR_BAD_REPLY;
    unsigned char header[kStatementHeader] = {kStatementFrame};
    storeBe32(header + 4, static_cast<uint32_t>(length));
    if (!session->socket.write(header, sizeof header) ||
        !session->socket.write(statement, length)) {
        session->error = errno;
        session->broken = true;
        return ZUVODU_ERR_SOCKET;
    }

    // The whole reply within the time-out: a server that sends a byte now and
    // then must not hold the session (and every thread waiting for it).
    const unsigned long long deadline =
        tiny::getMs64() + 1000ull * static_cast<unsigned>(std::max(session->ioSeconds, 0));
    unsigned char reply[kReplyHeader];
    if (!session->socket.read(reinterpret_cast<char*>(reply), sizeof reply, deadline)) {
        session->error = errno;
        session->broken = true;
        return ZUVODU_ERR_SOCKET;
    }
    const uint32_t bodyLength = loadBe32(reply + 4);
    const uint32_t status = loadBe32(reply + 8);
    if (status != 0) {
        session->error = static_cast<int32_t>(loadBe32(reply + 12));
        session->errorFromServer = true;
        // A refusal carries no body. One that announces a body leaves it
        // unread on the stream, where the next statement would take it for
        // its own reply.
        if (bodyLength != 0) session->broken = true;
        return static_cast<int>(status);
    }
    if (bodyLength == 0) {
        session->error = errno;
        return ZUVODU_ERR_BAD_REPLY;
    }
    // The size is the server's word: bound it before trusting it with memory.
    if (bodyLength > kMaxReplyBody) {
        session->error = EMSGSIZE;
        session->broken = true;
        return ZUVODU_ERR_BAD_REPLY;
    }
    char* body = static_cast<char*>(std::malloc(bodyLength));
    if (!body) {
        session->broken = true;
        return ZUVODU_ERR_MEMORY;
    }
    if (!session->socket.read(body, bodyLength, deadline)) {
        session->error = errno;
        session->broken = true;
        std::free(body);
        return ZUVODU_ERR_SOCKET;
    }
    const int rc = detail::parseReplyBody(body, bodyLength, result);
    if (rc != 0) session->error = EPROTO;
    return rc;
}

int zuvodu_get_error(void* handle) {
    zuvodu_cl* session = cl_get(handle);
    return session ? session->error : 1;
}

int zuvodu_getupdatedata(void* handle, void* buffer, int* length) {
    if (!length) return 0;
    zuvodu_cl* session = cl_get(handle);
    const int wanted = *length;
    *length = 0;
    if (!session || session->updateSocket == -1 || session->updateSocket == 0 || !buffer) return 0;
    if (utils::selectSock(session->updateSocket, true, 0) <= 0) return 0;
    unsigned char datagram[kMaxDatagram];
    ssize_t got;
    for (;;) {
        got = ::recv(session->updateSocket, datagram, sizeof datagram, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            tiny::msleep(1);
            continue;
        }
        break;
    }
    if (got <= 0 || wanted < got || datagram[0] != session->protocol) return 0;
    std::memcpy(buffer, datagram + 1, static_cast<size_t>(got - 1));
    *length = static_cast<int>(got - 1);
    return 0;
}

}  // namespace lumvo::zuvodu

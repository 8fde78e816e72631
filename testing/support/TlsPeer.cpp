/*
 * Runs a scripted TLS server for tests. ScriptedPeer hands each connection to the lambda in the
 * TlsPeer constructor, which performs the handshake and then passes a TlsConnection to the test's
 * handler. Reads and writes go through the SSL object, while waiting is done with poll() on the
 * descriptor.
 */
#include "support/TlsPeer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "support/Process.h"

namespace lumvo::testsupport {

namespace {
constexpr int kReceiveWaitSeconds = 5;
}  // namespace

std::string certificateFingerprint(const std::string& certFile) {
    CommandResult result =
        runCommand({"openssl", "x509", "-in", certFile, "-noout", "-fingerprint", "-sha1"});
    // "SHA1 Fingerprint=AB:CD:..." -> "ab:cd:..."
    const size_t equals = result.out.find('=');
    std::string out;
    if (equals != std::string::npos) {
        // Starting after "=" keeps the letters of the label out of the result; the filter also
        // drops the line end.
        for (char c : result.out.substr(equals + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c)) || c == ':')
                out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    // A SHA-1 digest has 20 bytes: 40 hex digits and 19 colons make 59 characters.
    if (result.exitCode != 0 || out.size() != 59) {
        ADD_FAILURE() << "no fingerprint of " << certFile << ": " << result.err;
        return {};
    }
    return out;
}

bool TlsConnection::send(const std::string& bytes) {
    return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                                static_cast<int>(bytes.size());
}

std::string TlsConnection::readExact(size_t n, int timeoutMs) {
    std::string out;
    while (out.size() < n) {
        // Bytes already decrypted sit inside the SSL object, where poll() cannot see them; polling
        // then could time out with data at hand. timeoutMs applies to each wait, not to the whole
        // read.
        if (SSL_pending(ssl_) == 0) {
            pollfd p{peer_.fd(), POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
        }
        char buffer[4096];
        int got = SSL_read(ssl_, buffer, static_cast<int>(std::min(n - out.size(), sizeof buffer)));
        if (got <= 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    received += out;
    return out;
}

std::string TlsConnection::readLine() {
    // Reading one byte at a time leaves whatever follows the line for the next read.
    std::string line;
    char c;
    while (SSL_read(ssl_, &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    received += line;
    return line;
}

bool TlsConnection::waitClosed(int timeoutMs) {
    pollfd p{peer_.fd(), POLLIN, 0};
    // A readable descriptor may mean data or an end. If a byte arrives instead, the result is
    // false and that byte is consumed.
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return SSL_read(ssl_, &c, 1) <= 0;
}

TlsPeer::TlsPeer(const std::string& certFile, const std::string& keyFile, Handler handler,
                 const std::string& address)
    : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free), handler_(std::move(handler)) {
    if (!context_ ||
        SSL_CTX_use_certificate_file(context_.get(), certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        ADD_FAILURE() << "TLS peer cannot use " << certFile << " and " << keyFile;
    peer_ = std::make_unique<ScriptedPeer>(
        [this](PeerConnection& peer) {
            // The limit is set before the handshake, so a client that connects and stays silent
            // cannot block SSL_accept() for good.
            timeval wait{kReceiveWaitSeconds, 0};
            ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(context_.get()), SSL_free);
            SSL_set_fd(ssl.get(), peer.fd());
            if (SSL_accept(ssl.get()) != 1) {
                ++handshakeFailures_;
                ERR_clear_error();
                return;
            }
            TlsConnection connection(peer, ssl.get());
            handler_(connection);
            // A handler that closed the descriptor leaves nothing to notify,
            // and its number may belong to someone else by now.
            if (peer.fd() >= 0) SSL_shutdown(ssl.get());
            ERR_clear_error();
        },
        address);
}

}  // namespace lumvo::testsupport

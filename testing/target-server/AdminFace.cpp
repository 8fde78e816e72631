/*
 * Serves the administration protocol over TLS on top of AdminDatabase. Command-line switches
 * become AdminOptions, start() runs the initial statements, builds the TLS context and only then
 * opens the listener, whose connections go to serve(). There a connection passes through
 * handshake, login() and the statements() loop, and the database notes what happened on the way.
 * The statement count, the drop count and the stalled flag belong to the face and not to a
 * connection, so the drop and stall switches count across reconnects.
 */
#include "AdminFace.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumvo::targetserver {
namespace {

// Where the build put the certificates "a" and "b".
const char* const kCertDir = LUMVO_ADMIN_CERT_DIR;

// A user name or password is a short text; anything longer is a broken
// client and must not make the server allocate what it announced.
constexpr std::uint32_t kMaxCredentialLength = 4096;
// The client name is a field of fixed width: all 32 bytes are read, and a name that fills them
// carries no NUL.
constexpr std::size_t kClientNameLength = 32;

// Empties OpenSSL's error queue for this thread, oldest entry first, so one message holds the
// whole chain of causes and nothing stays behind for a later one.
std::string sslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? "unknown TLS error" : text;
}

// SSL_read may deliver less than was asked for, hence the loop; the cap keeps the length within
// its int parameter. A close and an error both give false, and the buffer may then be partly
// filled.
bool readAll(SSL* ssl, void* data, std::size_t length) {
    auto* out = static_cast<unsigned char*>(data);
    while (length > 0) {
        int n = SSL_read(ssl, out, static_cast<int>(std::min<std::size_t>(length, 1 << 30)));
        if (n <= 0) return false;
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(SSL* ssl, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readByte(SSL* ssl, std::uint8_t& byte) {
    return readAll(ssl, &byte, 1);
}

// A 4-byte length (the text's length plus its NUL), then the text and NUL.
bool readCString(SSL* ssl, std::string& out) {
    unsigned char lengthBytes[4];
    if (!readAll(ssl, lengthBytes, 4)) return false;
    std::uint32_t length = getU32(lengthBytes);
    // The length counts the NUL, so an empty text arrives as 1 and 0 is malformed. The check
    // stands before the allocation; the longest text accepted is 4095 bytes.
    if (length == 0 || length > kMaxCredentialLength) return false;
    std::string value(length, '\0');
    if (!readAll(ssl, value.data(), length) || value.back() != '\0') return false;
    // The text ends at its first NUL even if more bytes follow. On failure `out` keeps its old
    // value.
    out = value.substr(0, value.find('\0'));
    return true;
}

// Leading digits of each dot-separated part; missing parts count 0.
void versionNumbers(const std::string& version, std::uint16_t numbers[3]) {
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        numbers[i] = 0;
        // A start beyond the end means the parts are used up. For "10.3" the second part has no
        // dot after it, start becomes 5, and the third number stays 0.
        if (start > version.size()) continue;
        std::size_t dot = version.find('.', start);
        std::string part =
            version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // atoi stops at the first character that is no digit and gives 0 when there is none, so a
        // part "1-x" counts as 1.
        numbers[i] = static_cast<std::uint16_t>(std::atoi(part.c_str()));
        start = dot == std::string::npos ? version.size() + 1 : dot + 1;
    }
}

// Lets the unique_ptr in serve() free the connection on every way out. The socket stays open,
// because SSL_set_fd does not hand over its ownership.
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

bool flag(Options& options, const char* name) {
    return options.take(name).has_value();
}

}  // namespace

// Each switch starts from the value already in `admin`, so an absent one keeps its default. On
// false `admin` may be half filled and must not be used.
bool readAdminOptions(Options& options, AdminOptions& admin, std::string& error) {
    admin.certFile = options.take("admin-cert", admin.certFile);
    admin.keyFile = options.take("admin-key", admin.keyFile);
    admin.altCertFile = options.take("admin-alt-cert", admin.altCertFile);
    admin.altKeyFile = options.take("admin-alt-key", admin.altKeyFile);
    admin.swapCertificate = flag(options, "admin-swap-cert");
    admin.user = options.take("admin-user", admin.user);
    admin.password = options.take("admin-password", admin.password);
    admin.refuseLogin = flag(options, "admin-refuse-login");
    admin.refuseMethod = flag(options, "admin-refuse-method");
    // takeNumber works on this wide variable; its upper limit is what makes the narrowing cast
    // afterwards lossless.
    unsigned long long number = admin.accessLevel;
    if (!options.takeNumber("admin-access-level", 0, 0xffffffffULL, number, error)) return false;
    admin.accessLevel = static_cast<std::uint32_t>(number);
    number = admin.protocolByte;
    if (!options.takeNumber("admin-protocol-byte", 0, 255, number, error)) return false;
    admin.protocolByte = static_cast<std::uint8_t>(number);
    number = ~0ULL;  // stays when the switch is absent
    if (!options.takeNumber("admin-drop-after", 0, 1u << 30, number, error)) return false;
    // The marker lies above the permitted maximum, so no given number can be mistaken for it. 0 is
    // a real setting: the very first statement is dropped.
    if (number != ~0ULL) admin.dropAfter = static_cast<long>(number);
    number = static_cast<unsigned long long>(admin.dropTimes);
    if (!options.takeNumber("admin-drop-times", 1, 1u << 30, number, error)) return false;
    admin.dropTimes = static_cast<long>(number);
    number = ~0ULL;
    if (!options.takeNumber("admin-stall-after", 0, 1u << 30, number, error)) return false;
    if (number != ~0ULL) admin.stallAfter = static_cast<long>(number);
    if (auto reply = options.take("admin-fail-reply")) {
        unsigned long status = 0, errorNumber = 0;
        char* end = nullptr;
        const char* text = reply->c_str();
        status = std::strtoul(text, &end, 10);
        // "1:5" gives status 1 and error 5. Status 0 is refused because it means success in a
        // reply; the upper bound matters where unsigned long has 64 bits.
        bool good = end != text && *end == ':' && status != 0 && status <= 0xffffffffUL;
        if (good) {
            text = end + 1;
            errorNumber = std::strtoul(text, &end, 10);
            good = end != text && *end == '\0' && errorNumber <= 0xffffffffUL;
        }
        if (!good) {
            error = "--admin-fail-reply: STATUS:ERROR expected, STATUS not 0";
            return false;
        }
        admin.failStatus = static_cast<std::uint32_t>(status);
        admin.failError = static_cast<std::uint32_t>(errorNumber);
    }
    if (auto methods = options.take("admin-methods")) {
        // A given list replaces the default methods and is not added to them.
        admin.methods.clear();
        std::string list = *methods;
        std::size_t start = 0;
        // A comma always leads to another item, so "2,5," ends with an empty item and is refused.
        for (;;) {
            std::size_t comma = list.find(',', start);
            std::string item =
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            char* end = nullptr;
            unsigned long id = std::strtoul(item.c_str(), &end, 10);
            // 0 ends the list on the wire, so it cannot be offered.
            if (item.empty() || *end != '\0' || id < 1 || id > 255) {
                error = "--admin-methods: bad method id '" + item + "'";
                return false;
            }
            admin.methods.push_back(static_cast<std::uint8_t>(id));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    for (const auto& pattern : options.takeAll("admin-fail-statement")) {
        // Compiled here only to test it; the constructor of AdminFace compiles the stored text
        // again for use.
        if (!AdminPattern(pattern).valid()) {
            error = "--admin-fail-statement: bad regular expression " + pattern;
            return false;
        }
        admin.failPatterns.push_back(pattern);
    }
    admin.initialStatements = options.takeAll("admin-exec");
    return true;
}

AdminPattern::AdminPattern(const std::string& pattern)
    : valid_(regcomp(&regex_, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0) {}

// After a failed regcomp there is nothing to free, and regfree must not be called on the regex.
AdminPattern::~AdminPattern() {
    if (valid_) regfree(&regex_);
}

// Finds the pattern anywhere in the text unless it is anchored. An invalid pattern matches
// nothing.
bool AdminPattern::search(const std::string& text) const {
    return valid_ && regexec(&regex_, text.c_str(), 0, nullptr, 0) == 0;
}

// The listener's callback holds `this`, so the face must stay at its address while the listener
// runs.
AdminFace::AdminFace(Store& store, AdminOptions options)
    : options_(std::move(options)),
      database_(store),
      context_(nullptr, SSL_CTX_free),
      listener_([this](int fd, const std::string& peer, int) { serve(fd, peer); }) {
    // Held by pointer, so a growing vector moves pointers and not the compiled regex that the
    // destructor frees.
    for (const auto& pattern : options_.failPatterns)
        failPatterns_.push_back(std::make_unique<AdminPattern>(pattern));
}

// The initial statements run before the listener opens, so the first client already sees their
// effect. The first refused one ends the start; those before it are not undone.
bool AdminFace::start(std::string& error) {
    for (const auto& statement : options_.initialStatements) {
        AdminReply reply = database_.execute(statement);
        if (reply.status != 0) {
            error = "--admin-exec " + statement + ": " + reply.message;
            return false;
        }
    }
    const char* which = options_.swapCertificate ? "b" : "a";
    std::string cert = options_.swapCertificate ? options_.altCertFile : options_.certFile;
    std::string key = options_.swapCertificate ? options_.altKeyFile : options_.keyFile;
    // Certificate and key fall back separately. If only one is given, the other comes from the
    // build directory, and the key check below refuses a pair that does not match.
    if (cert.empty()) cert = std::string(kCertDir) + "/admin-" + which + ".crt";
    if (key.empty()) key = std::string(kCertDir) + "/admin-" + which + ".key";
    context_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = context_.get();
    // Clients of this service speak TLS 1.0, which OpenSSL 3 allows only at
    // security level 0. Compression stays off whatever a client offers.
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) ||
        !SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0")) {
        error = "TLS context: " + sslErrors();
        return false;
    }
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        error = "certificate " + cert + ": " + sslErrors();
        return false;
    }
    return listener_.start(options_.host, options_.port, error);
}

// Reads the raw socket below TLS and throws the bytes away, so the client sees an open connection
// that never answers. Blocks its thread until the peer closes or the socket fails.
void AdminFace::holdUntilClosed(int fd) {
    char discard[256];
    for (;;) {
        const ssize_t got = ::recv(fd, discard, sizeof discard, 0);
        if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
}

void AdminFace::serve(int fd, const std::string& peer) {
    if (stalled_) {
        holdUntilClosed(fd);
        return;
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_.get()));
    bool orderly = false;
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
        database_.noteHandshake(true);
        int session = database_.openSession(peer);
        bool readOnly = false;
        // A failed login counts as orderly and skips the statements. After a good login the result
        // of statements() decides: false, for a dropped or stalled connection, means it ends
        // without a TLS close message.
        orderly = !login(ssl.get(), session, readOnly) || statements(ssl.get(), session, readOnly);
        database_.closeSession(session);
    } else {
        database_.noteHandshake(false);
    }
    // The error queue belongs to the thread, so leftovers could be taken for errors of a later TLS
    // call on it.
    ERR_clear_error();
    if (orderly) SSL_shutdown(ssl.get());
}

// True means that statements may follow. A connection that breaks before the method and level are
// read leaves no login record.
bool AdminFace::login(SSL* ssl, int session, bool& readOnly) {
    AdminLogin record;
    std::uint8_t byte = 0;
    if (!readByte(ssl, byte) || byte != 0x01) return false;
    std::string methods(options_.methods.begin(), options_.methods.end());
    methods.push_back('\0');
    if (!writeAll(ssl, methods)) return false;
    std::uint8_t chosen = 0, level = 0;
    if (!readByte(ssl, chosen) || !readByte(ssl, level)) return false;
    // Level 0x81 differs from 0x01 only in asking for the session number, which is added to the
    // last answer.
    if (chosen != 0x02 || (level != 0x01 && level != 0x81)) return false;
    record.askedSessionId = level == 0x81;
    if (options_.refuseMethod) {
        database_.noteLogin(session, record);
        writeAll(ssl, std::string(1, '\x02'));
        return false;
    }
    if (!writeAll(ssl, std::string(1, '\x01'))) return false;
    if (!readCString(ssl, record.user) || !readCString(ssl, record.password)) return false;
    record.accepted = !options_.refuseLogin && record.user == options_.user &&
                      record.password == options_.password;
    if (!record.accepted) {
        database_.noteLogin(session, record);
        writeAll(ssl, std::string(1, '\0'));
        return false;
    }
    // On the wire: the success byte, four bytes of access level, the protocol byte, a zero 16-bit
    // number and three version numbers, "10.3" being sent as 10, 3, 0.
    std::string reply(1, '\x01');
    putU32(reply, options_.accessLevel);
    reply.push_back(static_cast<char>(options_.protocolByte));
    std::uint16_t numbers[3];
    versionNumbers(database_.version(), numbers);
    putU16(reply, 0);
    for (std::uint16_t number : numbers) putU16(reply, number);
    if (!writeAll(ssl, reply)) return false;
    // A client that sees a wrong protocol byte stops here and closes.
    if (!readByte(ssl, byte) || byte != 0x05) {
        record.accepted = false;
        database_.noteLogin(session, record);
        return false;
    }
    char name[kClientNameLength];
    if (!readAll(ssl, name, sizeof name)) return false;
    record.clientName = std::string(name, strnlen(name, sizeof name));
    database_.noteLogin(session, record);
    std::string done(1, '\x01');
    if (record.askedSessionId) putU32(done, static_cast<std::uint32_t>(session));
    if (!writeAll(ssl, done)) return false;
    // Only level 3 may change data; any other number, a higher one too, makes the session
    // read-only.
    readOnly = options_.accessLevel != 3;
    return true;
}

// Answers statements one at a time until the connection ends. True asks serve() for an orderly TLS
// close, false for none.
bool AdminFace::statements(SSL* ssl, int session, bool readOnly) {
    for (;;) {
        unsigned char header[12];
        if (!readAll(ssl, header, sizeof header)) return true;
        std::string why;
        std::uint32_t length = parseStatementHeader(header, why);
        if (length == 0) return true;  // no way to find the next frame
        std::string body(length, '\0');
        if (!readAll(ssl, body.data(), length)) return true;
        std::string text = body.substr(0, length - 1);
        // Noted before any switch acts, so unanswered statements are recorded too; noteDropped()
        // relies on this, as it marks the last one noted.
        database_.noteStatement(session, text);
        long seen = ++statementsSeen_;
        // With dropAfter 2 and dropTimes 1, statements 1 and 2 are answered and 3 is dropped; at 4
        // the drop count reaches 2 and it is answered again. Drops are counted only once the first
        // two tests hold.
        if (options_.dropAfter >= 0 && seen > options_.dropAfter &&
            ++dropsDone_ <= options_.dropTimes) {
            database_.noteDropped();
            return false;
        }
        if (options_.stallAfter >= 0 && seen > options_.stallAfter) {
            // Set before the wait, so that connections arriving meanwhile are held as well,
            // without a handshake.
            stalled_ = true;
            holdUntilClosed(SSL_get_fd(ssl));
            return false;
        }
        AdminReply reply;
        bool injected = false;
        for (const auto& pattern : failPatterns_) injected = injected || pattern->search(text);
        // The frame must end in its only NUL. This test comes before the injected failure, and
        // neither case reaches the database, so nothing is changed.
        if (body.back() != '\0' || text.find('\0') != std::string::npos) {
            reply.status = kAdminStatusFailed;
            reply.errorNumber = kErrBadFrame;
        } else if (injected) {
            reply.status = options_.failStatus;
            reply.errorNumber = options_.failError;
        } else {
            reply = database_.execute(text, readOnly);
        }
        if (!writeAll(ssl, reply.wire())) return true;
    }
}

std::unique_ptr<Face> makeAdminFace(Store& store, const Endpoint& endpoint, Options& options,
                                    std::string& error) {
    AdminOptions admin;
    admin.host = endpoint.host;
    admin.port = endpoint.adminPort;
    if (!readAdminOptions(options, admin, error)) return nullptr;
    auto face = std::make_unique<AdminFace>(store, std::move(admin));
    // Set before start(), so that initial statements already find the IMAP binding in
    // ServicePorts. The face is returned without being started.
    face->database().setImapBinding(endpoint.host, endpoint.imapPort);
    return face;
}

}  // namespace lumvo::targetserver

/*
 * Tests certificates, keys and key files, using the openssl command as an independent judge of
 * what the library reads and writes. The fixture issues two certificates once for the whole suite,
 * and the tests share them by file path and put their own files beside them under other names.
 * Certificates come in from files, PEM text, a context, a live TLS peer or fresh creation, and are
 * compared by fingerprint, PEM text or public key. Several tests provoke failures on purpose and
 * finish by fetching the stored error text from the shared handler.
 */
#include "net/Certificate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "core/SslErrHandler.h"
#include "net/KSslSocket.h"
#include "net/SSLContext.h"
#include "support/OpensslServer.h"

using lumvo::crypto::Certificate;
using lumvo::crypto::CrtKeyFile;
using lumvo::crypto::Key;
using lumvo::crypto::Password;
using lumvo::ssl::KSslSocket;
using lumvo::ssl::SSLContext;
using lumvo::testsupport::readFile;
using lumvo::testsupport::runCommand;
using lumvo::testsupport::TestPki;
using lumvo::testsupport::writeFile;

namespace {

// The text is thrown away; the call is made for its effect on the handler, which is shared by the
// whole process.
void clearStore() {
    std::string text;
    lumvo::ssl::errHandler->getLastError(text);
}

// `openssl x509 -noout -fingerprint -sha1`, lower-cased, without its label.
std::string opensslFingerprint(const std::string& certFile) {
    auto run = runCommand({"openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", certFile});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // If the output has no "=", find gives npos and adding 1 wraps to 0, so the whole output is
    // kept and the later comparison shows it.
    std::string text = run.out.substr(run.out.find('=') + 1);
    text.erase(text.find_last_not_of("\r\n") + 1);
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Issuing certificates is slow, so it happens once per suite. The members are static because gtest
// builds a new fixture object for each test. A pair holds file paths, not PEM text, and tests must
// leave those files as they are.
class CertificateTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new TestPki();
        // A failed ASSERT leaves this function at once, so nothing is issued from a setup that did
        // not come up.
        ASSERT_TRUE(pki->ok());
        leaf = pki->issue("leaf", "localhost", {"DNS:localhost"});
        other = pki->issue("other", "other.example", {"DNS:other.example"});
    }
    static void TearDownTestSuite() { delete pki; }
    static TestPki* pki;
    static TestPki::Pair leaf, other;
};
TestPki* CertificateTest::pki = nullptr;
TestPki::Pair CertificateTest::leaf, CertificateTest::other;

TEST_F(CertificateTest, FingerprintMatchesOpenssl) {
    Certificate cert;
    std::string text = "unchanged";
    // An empty object has no fingerprint, and the failed call must leave the caller's string
    // alone.
    EXPECT_FALSE(cert.getFingerprint(text));
    EXPECT_EQ(text, "unchanged");

    for (const auto* pair : {&leaf, &other}) {
        ASSERT_TRUE(cert.loadCertificate(pair->cert));
        ASSERT_TRUE(cert.getFingerprint(text));
        EXPECT_EQ(text, opensslFingerprint(pair->cert));
        // A SHA-1 digest has 20 bytes: 40 hex digits and 19 colons make 59 characters.
        EXPECT_EQ(text.size(), 59u);
        EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 19);
        EXPECT_EQ(cert.getCertificate(), readFile(pair->cert));
    }
    // After these failed loads the fingerprint of the earlier certificate must be gone too;
    // otherwise a caller who ignored the result would go on with the wrong certificate.
    EXPECT_FALSE(cert.loadCertificate(pki->path("missing.pem")));
    EXPECT_FALSE(cert.setCertificate("no certificate here", nullptr));
    EXPECT_FALSE(cert.getFingerprint(text));
    clearStore();
}

TEST_F(CertificateTest, CreateMakesAVerifiableSelfSignedCertificate) {
    Certificate::Details details;
    details.serialNumber = 4711;
    details.notAfterOffset = 3600;
    details.subjectEntries = {{"C", "DE"}, {"CN", "created.example"}};
    Certificate cert;
    ASSERT_TRUE(cert.create(details));
    // The certificate's own public key verifies its signature, which is what self-signed means.
    EXPECT_EQ(X509_verify(cert.get(), cert.publicKey().get()), 1);

    std::string path = pki->path("created.pem");
    ASSERT_TRUE(writeFile(path, cert.getCertificate()));
    auto fields = runCommand({"openssl", "x509", "-noout", "-subject", "-issuer", "-serial", "-ext",
                              "basicConstraints", "-in", path});
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    EXPECT_NE(fields.out.find("subject=C = DE, CN = created.example"), std::string::npos)
        << fields.out;
    EXPECT_NE(fields.out.find("issuer=C = DE, CN = created.example"), std::string::npos);
    // openssl prints the serial in hex: 4711 is 0x1267.
    EXPECT_NE(fields.out.find("serial=1267"), std::string::npos);
    auto text = runCommand({"openssl", "x509", "-noout", "-text", "-in", path});
    EXPECT_NE(text.out.find("Version: 3"), std::string::npos);
    EXPECT_NE(text.out.find("sha256WithRSAEncryption"), std::string::npos);
    // The file serves both as trust anchor and as the certificate to check, so the chain is
    // complete with one member.
    auto verify = runCommand({"openssl", "verify", "-CAfile", path, path});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;

    Certificate::Details bad = details;
    bad.subjectEntries = {{"NoSuchField", "x"}};
    EXPECT_FALSE(cert.create(bad));
    // A failed create does not reset the object, so callers have to go by the return value and not
    // by whether get() is null.
    EXPECT_NE(cert.get(), nullptr) << "the partly built certificate stays";
    clearStore();
}

// Follows OpenSSL's password callback: it returns the length without a NUL, here 13, and 0 when
// the buffer is too small, which OpenSSL treats as failure.
int passwordCallback(char* buffer, int size, int, void*) {
    const char secret[] = "from-callback";
    int length = static_cast<int>(sizeof secret) - 1;
    if (length > size) return 0;
    std::copy(secret, secret + length, buffer);
    return length;
}

TEST_F(CertificateTest, KeysInPem) {
    Key key;
    key.generateRSAKey(2048, 65537);
    ASSERT_NE(key.get(), nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);

    Password password(std::string("pass phrase"));
    std::string encrypted = key.getKey(EVP_aes_128_cbc(), Key::Private, &password);
    EXPECT_NE(encrypted.find("ENCRYPTED"), std::string::npos);
    std::string publicPem = key.getKey(nullptr, Key::Public, nullptr);
    std::string path = pki->path("encrypted.key");
    writeFile(path, encrypted);
    // openssl decrypts the private key with the pass phrase and derives the public half. Equal PEM
    // text proves the encryption, the password handling and the public export together.
    auto oracle =
        runCommand({"openssl", "pkey", "-in", path, "-passin", "pass:pass phrase", "-pubout"});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    EXPECT_EQ(oracle.out, publicPem);

    Key back;
    EXPECT_TRUE(back.setKey(encrypted, Key::Private, &password));
    EXPECT_EQ(EVP_PKEY_eq(back.get(), key.get()), 1);
    Password wrong(std::string("wrong"));
    // A failed setKey drops the key held before, so a wrong password leaves null and not the old
    // key.
    EXPECT_FALSE(back.setKey(encrypted, Key::Private, &wrong));
    EXPECT_EQ(back.get(), nullptr);
    EXPECT_TRUE(back.setKey(publicPem, Key::Public, nullptr));
    // EVP_PKEY_eq compares the public parts, so a key loaded from public PEM equals the full pair.
    EXPECT_EQ(EVP_PKEY_eq(back.get(), key.get()), 1);
    EXPECT_FALSE(back.setKey("no key", Key::Private, nullptr));
    EXPECT_EQ(back.get(), nullptr);

    Password viaCallback(&passwordCallback);
    std::string byCallback = key.getKey(EVP_aes_256_cbc(), Key::Private, &viaCallback);
    // Encrypting with the callback and decrypting with the same words as a string shows that both
    // kinds of password yield the same bytes.
    Password callbackText(std::string("from-callback"));
    EXPECT_TRUE(back.setKey(byCallback, Key::Private, &callbackText));
    clearStore();
}

TEST_F(CertificateTest, OwnCertificateOfAContext) {
    Certificate cert;
    SSLContext empty;
    EXPECT_FALSE(cert.loadFromContext(empty));

    SSLContext context;
    // This call reports success as 0, unlike the bool results around it.
    ASSERT_EQ(context.certificate(leaf.cert.c_str(), SSL_FILETYPE_PEM), 0);
    ASSERT_TRUE(cert.loadFromContext(context));
    EXPECT_EQ(cert.getCertificate(), "") << "the context's, not ours to hand out";
    // The fingerprint must still work once the context is closed, so the certificate may not
    // depend on the context's lifetime.
    context.close();
    std::string text;
    ASSERT_TRUE(cert.getFingerprint(text));
    EXPECT_EQ(text, opensslFingerprint(leaf.cert));
    clearStore();
}

TEST_F(CertificateTest, KeyFilesAreForTheOwnerOnly) {
    Key key;
    key.generateRSAKey(2048, 65537);
    Certificate cert;
    ASSERT_TRUE(cert.loadCertificate(leaf.cert));
    CrtKeyFile file;
    std::string keyPath = pki->path("written.key"), certPath = pki->path("written.pem");
    EXPECT_FALSE(file.write(key)) << "nothing open";
    ASSERT_TRUE(file.open(keyPath.c_str()));
    EXPECT_TRUE(file.write(key));
    EXPECT_TRUE(file.close());
    ASSERT_TRUE(file.open(certPath.c_str()));
    EXPECT_TRUE(file.write(cert));
    EXPECT_TRUE(file.close());
    // Closing twice is allowed and still reports success.
    EXPECT_TRUE(file.close());

    struct stat info {};
    ASSERT_EQ(::stat(keyPath.c_str(), &info), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(runCommand({"openssl", "pkey", "-in", keyPath, "-noout"}).exitCode, 0);
    EXPECT_EQ(readFile(certPath), readFile(leaf.cert));
}

TEST_F(CertificateTest, PeerCertificateReplacesThePublicKey) {
    lumvo::testsupport::OpensslServer server;
    ASSERT_TRUE(server.start(leaf.cert, leaf.key, {"-rev"}));
    SSLContext context;
    ASSERT_EQ(context.set_mode(12), 0);
    KSslSocket socket(nullptr);
    ASSERT_TRUE(socket.init(&context));

    Certificate cert;
    EXPECT_FALSE(cert.getFromPeer(socket)) << "no connection yet";
    // Loads a different certificate first, so a public key left over from it would be noticed
    // after the peer's has been taken.
    ASSERT_TRUE(cert.loadCertificate(other.cert));

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(server.port());
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The test makes the TCP connection itself. The TLS socket takes the connected descriptor in
    // open() and shakes hands in connect(), and only then is there a peer certificate to read.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    ASSERT_TRUE(socket.open(fd));
    ASSERT_TRUE(socket.connect());
    ASSERT_TRUE(cert.getFromPeer(socket));
    std::string text;
    ASSERT_TRUE(cert.getFingerprint(text));
    EXPECT_EQ(text, opensslFingerprint(leaf.cert));

    Key leafKey;
    ASSERT_TRUE(leafKey.setKey(readFile(leaf.key), Key::Private, nullptr));
    // The private key file of the server is the reference: its public part must equal the key now
    // held by cert, not the one from other.
    EXPECT_EQ(EVP_PKEY_eq(cert.publicKey().get(), leafKey.get()), 1);
    socket.close();
    clearStore();
}

}  // namespace

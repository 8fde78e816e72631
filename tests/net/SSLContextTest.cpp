#include "net/SSLContext.h"

#include <gtest/gtest.h>

#include "core/SslErrHandler.h"
#include "support/OpensslServer.h"

using lumvo::ssl::SSLContext;

namespace {

std::string takeErrors() {
    std::string text;
    lumvo::ssl::errHandler->getLastError(text);
    return text;
}

TEST(SSLContextTest, ModesPickMethodAndVersions) {
    constexpr unsigned long kAll = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 |
                                   SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
    enum Side { Client, Server, Either };
    struct Case {
        int mode;
        Side side;
        bool dead;  // no protocol left: SSLv2 and SSLv3 are gone
        int minVersion;
        int securityLevel;  // -1: the library's configured default
    } cases[] = {
        {1, Client, true, 0, -1},
        {2, Server, true, 0, -1},
        {3, Either, true, 0, -1},
        {4, Client, true, 0, -1},
        {5, Server, true, 0, -1},
        {0, Either, true, 0, -1},
        {6, Either, true, 0, -1},
        {13, Either, true, 0, -1},
        {-4, Either, true, 0, -1},
        {7, Client, false, 0, -1},
        {8, Server, false, 0, -1},
        {9, Either, false, 0, -1},
        {10, Client, false, TLS1_VERSION, 0},
        {11, Server, false, TLS1_VERSION, 0},
        {12, Either, false, TLS1_VERSION, 0},
    };
    SSL_CTX* plain = SSL_CTX_new(TLS_method());
    const int defaultLevel = SSL_CTX_get_security_level(plain);
    SSL_CTX_free(plain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SSLContext context;
        ASSERT_EQ(context.set_mode(c.mode), 0);
        EXPECT_EQ(context.get_mode(), c.mode);
        SSL_CTX* ctx = context.context();
        ASSERT_NE(ctx, nullptr);
        const SSL_METHOD* method = SSL_CTX_get_ssl_method(ctx);
        EXPECT_EQ(method, c.side == Client   ? TLS_client_method()
                          : c.side == Server ? TLS_server_method()
                                             : TLS_method());
        unsigned long options = SSL_CTX_get_options(ctx);
        EXPECT_EQ((options & kAll) == kAll, c.dead);
        EXPECT_NE(options & SSL_OP_NO_COMPRESSION, 0u);
        EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), c.minVersion);
        EXPECT_EQ(SSL_CTX_get_security_level(ctx),
                  c.securityLevel < 0 ? defaultLevel : c.securityLevel);
    }
}

TEST(SSLContextTest, ModeIsFixedUntilClose) {
    SSLContext context;
    EXPECT_EQ(context.get_mode(), -1);
    ASSERT_EQ(context.set_mode(12), 0);
    EXPECT_EQ(context.set_mode(9), -1);
    EXPECT_EQ(context.get_mode(), 12);
    context.close();
    EXPECT_EQ(context.get_mode(), 12);
    ASSERT_NE(context.context(), nullptr);
    EXPECT_EQ(context.get_mode(), 9);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context.context()), 0);

    SSLContext lazy;
    ASSERT_NE(lazy.context(), nullptr);
    EXPECT_EQ(lazy.get_mode(), 9);
    EXPECT_EQ(SSLContext::instance(), SSLContext::instance());
    EXPECT_TRUE(SSLContext::ssl_library_init()->isInitialized());
}

class SSLContextFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new lumvo::testsupport::TestPki();
        ASSERT_TRUE(pki->ok());
        leaf = pki->issue("leaf", "localhost", {"DNS:localhost"});
        otherLeaf = pki->issue("other", "other", {"DNS:other"});
    }
    static void TearDownTestSuite() { delete pki; }
    static lumvo::testsupport::TestPki* pki;
    static lumvo::testsupport::TestPki::Pair leaf, otherLeaf;
};
lumvo::testsupport::TestPki* SSLContextFiles::pki = nullptr;
lumvo::testsupport::TestPki::Pair SSLContextFiles::leaf, SSLContextFiles::otherLeaf;

TEST_F(SSLContextFiles, FailedLoadsMayBeRetried) {
    SSLContext context;
    std::string missing = pki->path("missing.pem");
    takeErrors();
    EXPECT_EQ(context.certificate(missing.c_str(), SSL_FILETYPE_PEM), -1);
    EXPECT_FALSE(takeErrors().empty()) << "the library's reasons are kept";
    EXPECT_EQ(context.certificate_type(), -1);
    EXPECT_EQ(context.certificate(leaf.cert.c_str(), SSL_FILETYPE_PEM), 0);
    EXPECT_EQ(context.certificate_type(), SSL_FILETYPE_PEM);
    EXPECT_STREQ(context.certificate_file_name(), leaf.cert.c_str());
    // After a success only the first call counts.
    EXPECT_EQ(context.certificate(missing.c_str(), SSL_FILETYPE_PEM), 0);
    EXPECT_STREQ(context.certificate_file_name(), leaf.cert.c_str());

    // A key that does not belong to the certificate is a failure, then the
    // right one is taken.
    EXPECT_EQ(context.private_key(otherLeaf.key.c_str(), SSL_FILETYPE_PEM), -1);
    EXPECT_FALSE(takeErrors().empty());
    EXPECT_EQ(context.private_key(leaf.key.c_str(), SSL_FILETYPE_PEM), 0);
    EXPECT_EQ(context.verify_private_key(), 0);
    EXPECT_EQ(context.private_key_type(), SSL_FILETYPE_PEM);

    context.close();
    EXPECT_EQ(context.certificate_type(), -1);
    EXPECT_EQ(context.private_key_type(), -1);
    EXPECT_STREQ(context.certificate_file_name(), leaf.cert.c_str());
}

TEST_F(SSLContextFiles, DhParameters) {
    std::string params = pki->path("dh.pem");
    auto made =
        lumvo::testsupport::runCommand({"openssl", "genpkey", "-genparam", "-algorithm", "DH",
                                        "-pkeyopt", "group:ffdhe2048", "-out", params});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    SSLContext asn1;
    EXPECT_EQ(asn1.dh_params(params.c_str(), SSL_FILETYPE_ASN1), -1);
    EXPECT_EQ(asn1.dh_params(params.c_str(), SSL_FILETYPE_ASN1), -1) << "a failure stays one";
    EXPECT_EQ(asn1.dh_params(params.c_str(), SSL_FILETYPE_PEM), 0);
    EXPECT_EQ(asn1.dh_params_file_type(), SSL_FILETYPE_PEM);

    SSLContext garbage;
    EXPECT_EQ(garbage.dh_params(leaf.cert.c_str(), SSL_FILETYPE_PEM), -1);
    EXPECT_EQ(garbage.dh_params(pki->path("missing.pem").c_str(), SSL_FILETYPE_PEM), -1);
    takeErrors();
}

TEST_F(SSLContextFiles, TrustedAuthorities) {
    SSLContext client;
    ASSERT_EQ(client.set_mode(10), 0);
    EXPECT_EQ(client.load_trusted_ca(pki->caCert().c_str(), nullptr), -1);
    EXPECT_EQ(client.have_trusted_ca(), 0);
    EXPECT_EQ(client.load_trusted_ca(pki->caCert().c_str(), pki->path("").c_str()), 0);
    EXPECT_EQ(client.have_trusted_ca(), 1);
    EXPECT_EQ(sk_X509_NAME_num(SSL_CTX_get_client_CA_list(client.context())), 0);

    SSLContext server;
    ASSERT_EQ(server.set_mode(11), 0);
    EXPECT_EQ(server.load_trusted_ca(pki->caCert().c_str(), pki->path("").c_str()), 0);
    STACK_OF(X509_NAME)* names = SSL_CTX_get_client_CA_list(server.context());
    ASSERT_EQ(sk_X509_NAME_num(names), 1);
    char text[256];
    X509_NAME_oneline(sk_X509_NAME_value(names, 0), text, sizeof text);
    EXPECT_STREQ(text, "/CN=Lumvo Test CA");
}

TEST(SSLContextTest, VerifyPeer) {
    struct Case {
        int failIfNone, once, depth;
        int mode, appliedDepth;
    } cases[] = {
        {1, 0, 0, 3, -1},
        {0, 0, 4, 1, 5},
        {0, 1, 0, 5, -1},
        {1, 1, 2, 7, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SSLContext context;
        int defaultDepth = SSL_CTX_get_verify_depth(context.context());
        context.set_verify_peer(c.failIfNone, c.once, c.depth);
        EXPECT_EQ(context.default_verify_mode(), c.mode);
        EXPECT_EQ(SSL_CTX_get_verify_mode(context.context()), c.mode);
        EXPECT_EQ(SSL_CTX_get_verify_depth(context.context()),
                  c.appliedDepth < 0 ? defaultDepth : c.appliedDepth);
    }
}

}  // namespace

#include "core/SslErrHandler.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

using lumvo::ssl::errHandler;
using lumvo::ssl::SslErrHandler;

namespace {

// Two failures with known, distinct library texts.
void queueTwoFailures() {
    ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
}

struct SslHandle {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{SSL_CTX_new(TLS_method()), &SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{SSL_new(ctx.get()), &SSL_free};
    SSL* getSSL() { return ssl.get(); }
};

class SslErrHandlerTest : public testing::Test {
protected:
    void SetUp() override {
        SslErrHandler::emptyErrorQueue();
        std::string discard;
        errHandler->getLastError(discard);
    }
};

}  // namespace

TEST_F(SslErrHandlerTest, NothingRecordedEmptiesTextAndGivesZero) {
    std::string text = "stale";
    EXPECT_EQ(errHandler->getLastError(text), 0u);
    EXPECT_EQ(text, "");

    errHandler->checkForError();  // empty queue: no entry
    text = "stale";
    EXPECT_EQ(errHandler->getLastError(text), 0u);
    EXPECT_EQ(text, "");
}

TEST_F(SslErrHandlerTest, FailuresComeBackInOrderOnceAfterTheOldText) {
    queueTwoFailures();
    errHandler->checkForError();
    EXPECT_EQ(ERR_peek_error(), 0u) << "queue moved into the store";

    std::string text = "before\n";
    unsigned long last = errHandler->getLastError(text);
    EXPECT_EQ(ERR_GET_LIB(last), ERR_LIB_X509);
    EXPECT_EQ(ERR_GET_REASON(last), X509_R_CERT_ALREADY_IN_HASH_TABLE);
    size_t first = text.find("no start line\n");
    size_t second = text.find("cert already in hash table\n");
    EXPECT_EQ(text.rfind("before\n", 0), 0u) << text;
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    text.clear();
    EXPECT_EQ(errHandler->getLastError(text), 0u);
}

TEST_F(SslErrHandlerTest, TlsCategoryIsNamedNotTakenForALibraryCode) {
    SslHandle handle;
    ASSERT_TRUE(handle.getSSL());
    ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
    errHandler->checkForError();
    // A failed call with nothing queued is a system-call failure.
    errHandler->checkForError(handle, -1);

    std::string text;
    EXPECT_EQ(errHandler->getLastError(text), static_cast<unsigned long>(SSL_ERROR_SYSCALL));
    EXPECT_NE(text.find("no start line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nSSL_ERROR_SYSCALL\n"), std::string::npos) << text;
    // The category alone must not have been formatted as packed code 5.
    char packed[256];
    ERR_error_string_n(SSL_ERROR_SYSCALL, packed, sizeof packed);
    EXPECT_EQ(text.find(packed), std::string::npos) << text;
}

TEST_F(SslErrHandlerTest, ThreadsSeeOnlyTheirOwnFailures) {
    queueTwoFailures();
    errHandler->checkForError();
    unsigned long otherLast = 1;
    std::string otherText = "x";
    std::thread([&] {
        ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
        std::thread([&] { errHandler->getLastError(otherText); }).join();
        errHandler->checkForError();
        std::string mine;
        otherLast = errHandler->getLastError(mine);
    }).join();
    EXPECT_EQ(otherText, "");
    EXPECT_EQ(ERR_GET_REASON(otherLast), PEM_R_NO_START_LINE);

    std::string text;
    EXPECT_EQ(ERR_GET_REASON(errHandler->getLastError(text)), X509_R_CERT_ALREADY_IN_HASH_TABLE);
}

TEST_F(SslErrHandlerTest, EndedThreadLeavesNothingForALaterThreadWithTheSameHandle) {
    pthread_t ended{};
    std::thread([&] {
        ended = pthread_self();
        queueTwoFailures();
        errHandler->checkForError();
    }).join();
    // The C library hands the same handle to a later thread once the first
    // one's stack is free again; try until that happens.
    for (int attempt = 0; attempt < 50; ++attempt) {
        bool reused = false;
        unsigned long got = 1;
        std::thread([&] {
            reused = pthread_equal(pthread_self(), ended);
            std::string text;
            got = errHandler->getLastError(text);
        }).join();
        if (reused) {
            EXPECT_EQ(got, 0u) << "failures of an ended thread were handed to its successor";
            return;
        }
    }
    GTEST_SKIP() << "thread handle never reused";
}

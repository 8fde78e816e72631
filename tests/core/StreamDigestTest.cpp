#include "core/StreamDigest.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/Md2Digest.h"
#include "core/SslErrHandler.h"
#include "core/StringFunctions.h"
#include "support/Process.h"

using namespace lumvo::crypto;

namespace {

template <class Digest>
std::string asciiDigestOf(const std::string& data) {
    Digest digest;
    digest.write(data.data(), static_cast<std::streamsize>(data.size()));
    return digest.getAsciiDigest();
}

std::string millionA() {
    return std::string(1000000, 'a');
}

}  // namespace

// Published vectors: RFC 1319 appendix A.5 for MD2, the original FIPS 180
// examples for SHA-0.
TEST(StreamDigestTest, Md2AndSha0PublishedVectors) {
    struct Case {
        const char* name;
        std::string input;
        const char* md2;
    } md2Cases[] = {
        {"empty", "", "8350e5a3e24c153df2275c9f80692773"},
        {"a", "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {"abc", "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {"message digest", "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {"alphabet", "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {"alphanumerics", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "da33def2a42df13975352846c30338cd"},
        {"eighty digits",
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "d5976f79d83d3a0dc9806c3c66f3efd8"},
    };
    for (const auto& c : md2Cases) {
        // A stream with nothing written gives no digest at all, so the empty
        // input goes to the engine itself.
        if (c.input.empty()) {
            Md2Digest engine;
            unsigned char out[16];
            engine.final(out);
            EXPECT_EQ(lumvo::utils::stringToHex(std::string(reinterpret_cast<char*>(out), 16)),
                      c.md2);
            continue;
        }
        EXPECT_EQ(asciiDigestOf<StreamDigestMD2>(c.input), c.md2) << c.name;
    }

    struct Sha0Case {
        const char* name;
        std::string input;
        const char* sha0;
    } sha0Cases[] = {
        {"abc", "abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
        {"million a", millionA(), "3232affa48628a26653b5aaa44541fd90d690603"},
    };
    for (const auto& c : sha0Cases)
        EXPECT_EQ(asciiDigestOf<StreamDigestSHA>(c.input), c.sha0) << c.name;
}

// Python's hashlib is the oracle for the OpenSSL-backed algorithms and for
// MD5 of random data of every length around the block size.
TEST(StreamDigestTest, AgreesWithPythonHashlib) {
    std::mt19937 rng(5);
    std::vector<std::string> inputs = {"abc", std::string("\0\xff\0", 3), "\xff"};
    for (size_t length : {1, 55, 56, 63, 64, 65, 127, 128, 1000}) {
        std::string data(length, '\0');
        for (auto& b : data) b = static_cast<char>(rng());
        inputs.push_back(data);
    }
    std::string hexLines;
    for (const auto& input : inputs) hexLines += lumvo::utils::stringToHex(input) + "\n";
    const auto oracle = lumvo::testsupport::runPython(
        "import hashlib, sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    d = bytes.fromhex(line)\n"
        "    print(hashlib.md5(d).hexdigest(), hashlib.sha1(d).hexdigest(),\n"
        "          hashlib.new('ripemd160', d).hexdigest())\n",
        {}, hexLines);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    std::istringstream lines(oracle.out);
    for (const auto& input : inputs) {
        std::string md5, sha1, ripemd160;
        ASSERT_TRUE(lines >> md5 >> sha1 >> ripemd160);
        const std::string label = lumvo::utils::stringToHex(input.substr(0, 8));
        EXPECT_EQ(asciiDigestOf<StreamDigestMD5>(input), md5) << label;
        EXPECT_EQ(asciiDigestOf<StreamDigestSHA1>(input), sha1) << label;
        EXPECT_EQ(asciiDigestOf<StreamDigestRIPEMD160>(input), ripemd160) << label;
    }
    EXPECT_EQ(asciiDigestOf<StreamDigestMD5>("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(StreamDigestTest, DigestLifecycle) {
    StreamDigestMD5 digest;
    EXPECT_EQ(digest.getDigest(), "");
    EXPECT_EQ(digest.getAsciiDigest(), "");

    digest << "a";
    const std::string first = digest.getDigest();
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(digest.getDigest(), first);  // no new bytes: the same digest
    EXPECT_EQ(lumvo::utils::stringToHex(first), asciiDigestOf<StreamDigestMD5>("a"));

    digest << "b";  // starts a digest of its own
    EXPECT_EQ(digest.getAsciiDigest(), asciiDigestOf<StreamDigestMD5>("b"));

    StreamDigestMD5 byByte;
    for (char c : std::string("abc")) byByte.put(c);
    EXPECT_EQ(byByte.getAsciiDigest(), "900150983cd24fb0d6963f7d28e17f72");

    StreamDigestSHA sha0;
    sha0 << "ab";
    EXPECT_EQ(sha0.getAsciiDigest().size(), 40u);
    sha0 << "abc";
    EXPECT_EQ(sha0.getAsciiDigest(), "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880");

    StreamDigest bare;
    bare << "data";
    EXPECT_TRUE(bare.good());
    EXPECT_EQ(bare.getDigest(), "");
}

TEST(StreamDigestTest, EachAlgorithmsSize) {
    std::unique_ptr<StreamDigest> digests[] = {
        std::make_unique<StreamDigestMD2>(), std::make_unique<StreamDigestMD5>(),
        std::make_unique<StreamDigestRIPEMD160>(), std::make_unique<StreamDigestSHA>(),
        std::make_unique<StreamDigestSHA1>()};
    const size_t sizes[] = {16, 16, 20, 20, 20};
    for (size_t i = 0; i < std::size(digests); ++i) {
        *digests[i] << 12345 << "text";
        const std::string raw = digests[i]->getDigest();
        EXPECT_EQ(raw.size(), sizes[i]) << i;
        EXPECT_EQ(digests[i]->getAsciiDigest(), lumvo::utils::stringToHex(raw)) << i;
    }
}

// A digest whose OpenSSL steps fail must come back empty with the errors in
// the thread's store, never as the digest before it.
TEST(StreamDigestTest, FailedDigestIsEmptyAndRecorded) {
    std::string ignored;
    lumvo::ssl::errHandler->getLastError(ignored);

    StreamDigestMD5 digest;
    digest << "a";
    ASSERT_EQ(digest.getDigest().size(), 16u);

    auto* buffer = dynamic_cast<StreamDigest::BufDigest*>(digest.rdbuf());
    ASSERT_NE(buffer, nullptr);
    buffer->setDigestAlgorithm(static_cast<const EVP_MD*>(nullptr));
    digest << "b";
    EXPECT_TRUE(digest.good());
    EXPECT_EQ(digest.getDigest(), "");
    std::string errors;
    EXPECT_NE(lumvo::ssl::errHandler->getLastError(errors), 0u);
    EXPECT_FALSE(errors.empty());

    buffer->setDigestAlgorithm(EVP_md5());
    digest << "b";
    EXPECT_EQ(digest.getAsciiDigest(), asciiDigestOf<StreamDigestMD5>("b"));
}

#include "core/Random.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <set>

#include "support/Process.h"
#include "support/TempDir.h"

using lumvo::utils::Random;
using lumvo::utils::uniqID;

namespace {

bool isLowerHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(RandomTest, AsciiIsTheDigestOfEachBlock) {
    lumvo::testsupport::TempDir dir;
    std::string source;
    for (int i = 0; i < 32; ++i) source += static_cast<char>(i * 7 + 3);
    lumvo::testsupport::writeFile(dir.file("source"), source);
    auto oracle = lumvo::testsupport::runPython(
        "import hashlib,sys; d=open(sys.argv[1],'rb').read();"
        "print(hashlib.md5(d[:16]).hexdigest()+hashlib.md5(d[16:32]).hexdigest())",
        {dir.file("source")});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    std::string expected = oracle.out.substr(0, 64);

    Random random(dir.file("source"));
    std::string out = "old";
    EXPECT_EQ(random.getAscii(out, 40), expected.substr(0, 40));
    EXPECT_EQ(out.size(), 40u);
}

TEST(RandomTest, Lengths) {
    Random random;
    std::string out = "old";
    EXPECT_EQ(random.getAscii(out, 0), "");
    EXPECT_EQ(random.getString(out, 0), "");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        random.getAscii(out, 12);
        EXPECT_EQ(out.size(), 12u);
        EXPECT_TRUE(isLowerHex(out)) << out;
        seen.insert(out);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(random.getString(out, 1000).size(), 1000u);
}

TEST(RandomTest, ShortSourceIsCompletedByTheLibrary) {
    lumvo::testsupport::TempDir dir;
    std::string ten = "0123456789";
    lumvo::testsupport::writeFile(dir.file("ten"), ten);
    Random shortSource(dir.file("ten"));
    std::string out;
    shortSource.getString(out, 16);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out.substr(0, 10), ten);

    Random missing(dir.file("missing"));
    EXPECT_EQ(missing.getString(out, 16).size(), 16u);
}

TEST(RandomTest, IntegersFromSourceBytes) {
    lumvo::testsupport::TempDir dir;
    lumvo::testsupport::writeFile(dir.file("source"),
                                  bytes({1, 2, 3, 4, 0x7F, 0, 0, 0, 0, 0, 0, 0x2A, 0x41}));
    Random random(dir.file("source"));
    EXPECT_EQ(random.getUInt(), 0x01020304u);
    EXPECT_EQ(random.getInt64(), 0x7F0000000000002ALL);
    EXPECT_EQ(random.getChar(), 'A');
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int failBytes(unsigned char*, int) {
    return 0;
}
int failStatus() {
    return 0;
}

TEST(RandomTest, NoSecureSourceMeansAnEmptyResult) {
    lumvo::testsupport::TempDir dir;
    lumvo::testsupport::writeFile(dir.file("ten"), "0123456789");
    RAND_METHOD failing{nullptr, failBytes, nullptr, nullptr, failBytes, failStatus};
    ASSERT_EQ(RAND_set_rand_method(&failing), 1);
    Random random(dir.file("ten"));
    std::string out = "old";
    std::string& same = random.getString(out, 16);
    std::string ascii = "old";
    random.getAscii(ascii, 12);
    unsigned number = random.getUInt();
    RAND_set_rand_method(RAND_OpenSSL());
    EXPECT_EQ(&same, &out);
    EXPECT_EQ(out, "") << "never the 10 bytes alone";
    EXPECT_EQ(ascii, "");
    EXPECT_EQ(number, 0u);
}
#pragma GCC diagnostic pop

TEST(RandomTest, UniqueIds) {
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        std::string id = uniqID(8);
        EXPECT_EQ(id.size(), 8u);
        EXPECT_TRUE(isLowerHex(id));
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_EQ(uniqID(40).size(), 32u);
    EXPECT_EQ(uniqID(0), "");
}

}  // namespace

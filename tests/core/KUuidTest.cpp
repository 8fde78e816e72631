#include "core/KUuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"

using lumvo::mailserver::common::KUuid;

namespace {
const char* const kCounting = "00112233-4455-6677-8899-AABBCCDDEEFF";
}

TEST(KUuidTest, NullIdentifier) {
    KUuid null;
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(KUuid::nullUuid.isNull());
    EXPECT_EQ(null.toString(), "");
    EXPECT_TRUE(KUuid::fromString(null.toString()).isNull());
    EXPECT_FALSE(null.equals(KUuid()));
    EXPECT_TRUE(null.comparePlatformSpecific(KUuid()));
}

TEST(KUuidTest, TextFormBytesInOrder) {
    const KUuid id = KUuid::fromString("00112233-4455-6677-8899-aabbccddeeff");
    ASSERT_FALSE(id.isNull());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(id.bytes()[i], 0x11 * i) << i;
    EXPECT_EQ(id.toString(), kCounting);
    EXPECT_TRUE(id.equals(KUuid::fromString(kCounting)));
    KUuid copy;
    copy = id;
    EXPECT_TRUE(copy.equals(id));
}

TEST(KUuidTest, MalformedTextsGiveNull) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"empty", ""},
        {"group shortened", "0011223-4455-6677-8899-AABBCCDDEEFF"},
        {"one longer", "00112233-4455-6677-8899-AABBCCDDEEFF0"},
        {"not hexadecimal", "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"},
        {"one bad digit", "00112233-4455-6677-8899-AABBCCDDEEFG"},
        {"dash moved", "0011223-34455-6677-8899-AABBCCDDEEFF"},
        {"no dashes", "00112233x4455x6677x8899xAABBCCDDEEFF"},
        {"blank digits", "0011223 -4455-6677-8899-AABBCCDDEEFF"},
        {"signed digits", "+0112233-4455-6677-8899-AABBCCDDEEFF"},
    };
    for (const auto& c : cases) EXPECT_TRUE(KUuid::fromString(c.text).isNull()) << c.name;
}

TEST(KUuidTest, OrderingPutsNullFirstThenBytes) {
    std::vector<KUuid> ids = {KUuid::fromString("FF000000-0000-0000-0000-000000000000"), KUuid(),
                              KUuid::fromString("00000000-0000-0000-0000-000000000001"),
                              KUuid::fromString("0A000000-0000-0000-0000-000000000000"), KUuid()};
    std::sort(ids.begin(), ids.end());
    EXPECT_TRUE(ids[0].isNull());
    EXPECT_TRUE(ids[1].isNull());
    std::vector<std::string> texts;
    for (const auto& id : ids) texts.push_back(id.toString());
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
    EXPECT_FALSE(KUuid() < KUuid());
    EXPECT_EQ(texts[4], "FF000000-0000-0000-0000-000000000000");
}

// Python's uuid module reads our texts and checks the version and variant
// bits; it also hands us its own random identifiers to parse.
TEST(KUuidTest, GeneratedIdentifiersAgainstPythonUuid) {
    std::ostringstream ours;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const KUuid id = KUuid::generate();
        ASSERT_FALSE(id.isNull());
        seen.insert(id.toString());
        ours << id.toString() << "\n";
    }
    EXPECT_EQ(seen.size(), 50u);
    const auto check = lumvo::testsupport::runPython(
        "import sys, uuid\n"
        "for line in sys.stdin.read().split():\n"
        "    u = uuid.UUID(line)\n"
        "    assert u.version == 4 and u.variant == uuid.RFC_4122, line\n"
        "    assert str(u).upper() == line, line\n"
        "print('ok')\n",
        {}, ours.str());
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n");

    const auto theirs = lumvo::testsupport::runPython(
        "import uuid\nfor _ in range(20): print(str(uuid.uuid4()))\n");
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    std::istringstream lines(theirs.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::string upper = line;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_EQ(KUuid::fromString(line).toString(), upper);
        ++count;
    }
    EXPECT_EQ(count, 20);
}

// Target names for source folders, and the source server text.
#include "engine/FolderNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "EngineTestSupport.h"

using lumvo::migration::fixFolderName;
using lumvo::migration::parseImapServerString;
using lumvo::testsupport::widen;

namespace {

// Checks how source folder names in modified UTF-7 become target paths, and how a "host:port" text
// is taken apart. A table fixes single repairs; two loops then run through the reserved and the
// special names and work out the expected result for each. For reserved names that result rests on
// the test's own list and on its order, because a name is decided by the first entry that fits.
// The name tests load the iconv library first, since names are decoded through it; the server text
// needs no conversion and is tested without the fixture.
class FolderNames : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lumvo::testsupport::loadIconvLibrary()); }
};

// The target store's own names, as an independent copy of the list.
const char* const kReserved[] = {
    "authuser",
    "anyone",
    "settings.usr",
    "settings.usr.new",
    "stats.usr",
    "filter.siv",
    "filter.siv.new",
    "sub.fld",
    "vacation.adr",
    "deleted.fld",
    "index.fld",
    "index.new",
    "properties.fld",
    "properties.fld.new",
    "search.fld",
    "sort.fld",
    "status.fld",
    "status.fld.new",
    "sync.fld",
    "acl.fld",
    "usravail.vcf",
    "usravail.vcf.new",
    "con",
    "prn",
    "aux",
    "nul",
    "#msgs",
    "#assoc",
    "#sync",
    "com1",
    "com2",
    "com3",
    "com4",
    "com5",
    "com6",
    "com7",
    "com8",
    "com9",
    "lpt1",
    "lpt2",
    "lpt3",
    "lpt4",
    "lpt5",
    "lpt6",
    "lpt7",
    "lpt8",
    "lpt9",
};

// Names are decoded before they are repaired, so an encoded name can't slip past a rule:
// "&AC8ALgAu-" is "/..", whose empty level and ".." each become "_". A reserved name counts only
// if it ends there or a dot follows: "Con.txt" becomes "con_txt", while "com10" stays. A leading
// ".." turns into one "_", so "...x" gives "_.x", but ".x" is left alone.
TEST_F(FolderNames, RepairOfNamesAsTheSourceSpellsThem) {
    struct Case {
        const char* name;
        // Matters only for the special names, and then only for the first level of the path:
        // "a/Contacts" stays as it is even when true. Special names keep their case, while
        // reserved ones are put in lower case.
        bool topLevel;
        std::wstring expected;
    } const cases[] = {
        {"INBOX", true, L"INBOX"},
        {"Contacts", true, L"Contacts_Fixed"},
        {"contacts", true, L"contacts_Fixed"},
        {"Contacts", false, L"Contacts"},
        {"Notes", false, L"Notes"},
        {"Old Contacts", true, L"Old Contacts"},
        {"a:b*c", true, L"a_b_c"},
        {"<>:*?\"|\\", true, L"________"},
        {".", true, L"_"},
        {"..", false, L"_"},
        {"...x", true, L"_.x"},
        {".x", true, L".x"},
        {"CON", true, L"con_"},
        {"Con.txt", true, L"con_txt"},
        {"com10", true, L"com10"},
        {"NUL", false, L"nul_"},
        {"nul.x.y", false, L"nul_x.y"},
        {"lpt10", true, L"lpt10"},
        {"AUTHUSER", true, L"authuser_"},
        {"anyone.old", true, L"anyone_old"},
        {"settings.usr.new", true, L"settings.usr_new"},
        {"#Msgs", true, L"#msgs_"},
        {"&AOQ-rger", true, L"\u00e4rger"},
        {"Gel&APY-scht &- Co", false, L"Gel\u00f6scht & Co"},
        {"", true, L""},
        // A "/" inside a component divides levels on the target: each level
        // is repaired on its own.
        {"a/b", true, L"a/b"},
        {"a//b", true, L"a/_/b"},
        {"x/..", false, L"x/_"},
        {"con/Aux.txt", true, L"con_/aux_txt"},
        {"a/Contacts", true, L"a/Contacts"},
        // Printable ASCII sent in base64 meets the same rules.
        {"&AC8ALgAu-", true, L"_/_"},
        {"&AGEALwAuAC4-", false, L"a/_"},
        {"&AC4ALg-", true, L"_"},
        {"&AFw-", true, L"_"},
        {"&ADo-x", true, L"_x"},
        {"&AAo-", true, L"_"},
        {"&AAA-", true, L"_"},
        {"a&AAk-b", true, L"a_b"},
        {"&AEMATwBO-", true, L"con_"},
        {"&AGEAdQB4AC4AdAB4AHQ-", false, L"aux_txt"},
        {"&AEMAbwBuAHQAYQBjAHQAcw-", true, L"Contacts_Fixed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.topLevel ? " (top level)" : " (nested)"));
        EXPECT_EQ(c.expected, fixFolderName(c.name, c.topLevel));
    }
}

// The earlier entry that `reserved` continues with "." and more, if any:
// that one is tried first and decides.
std::string earlierStem(const std::string& reserved) {
    for (const char* entry : kReserved) {
        const std::string stem(entry);
        // Reaching the name itself means that no earlier entry fits, so the search must stop here
        // and not go on to later ones.
        if (stem == reserved) return "";
        // The dot is part of the comparison: "settings.usr.new" starts with "settings.usr." and
        // yields "settings.usr", whereas a mere common beginning wouldn't count.
        if (reserved.compare(0, stem.size() + 1, stem + ".") == 0) return stem;
    }
    return "";
}

TEST_F(FolderNames, EveryReservedNameIsRepairedInAnyCase) {
    for (const char* reserved : kReserved) {
        std::string upper(reserved);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::string stem = earlierStem(reserved);
        for (const std::string& name : {std::string(reserved), upper}) {
            SCOPED_TRACE(name);
            // Only the part that matched is put in lower case. "CON" gives "con_", but
            // "SETTINGS.USR.NEW" matches "settings.usr" and gives "settings.usr_NEW", with the
            // tail as it was.
            const std::wstring expected =
                stem.empty() ? widen(reserved) + L"_"
                             : widen(stem) + L"_" + widen(name.substr(stem.size() + 1));
            EXPECT_EQ(expected, fixFolderName(name, false));
            // One more letter makes "con" an ordinary name that keeps its case. This can't be
            // asked of names with an earlier stem: "settings.usr.newx" still begins with
            // "settings.usr." and is repaired.
            if (stem.empty()) {
                EXPECT_EQ(widen(name) + L"x", fixFolderName(name + "x", false));
            }
        }
    }
}

TEST_F(FolderNames, EverySpecialNameIsFixedOnlyAtTheTopLevel) {
    for (const char* special : {"Contacts", "Calendar", "Tasks", "Notes", "Journal"}) {
        SCOPED_TRACE(special);
        EXPECT_EQ(widen(special) + L"_Fixed", fixFolderName(special, true));
        EXPECT_EQ(widen(special), fixFolderName(special, false));
    }
}

// A missing or empty port is valid and gives 0. Otherwise only digits up to 65535 pass, without
// sign or space. 65679 is 65536 + 143 and would look like port 143 if cut to 16 bits; the number
// of twenty nines doesn't fit 64 bits either. The text is divided at its first colon, so
// "[::1]:993" leaves "[" as host and is refused.
TEST(ServerText, HostAndPort) {
    struct Case {
        std::wstring server;
        bool valid;
        std::wstring host;
        unsigned port;
    } const cases[] = {
        {L"imap.example.com:993", true, L"imap.example.com", 993},
        {L"imap.example.com", true, L"imap.example.com", 0},
        {L"imap.example.com:", true, L"imap.example.com", 0},
        {L"10.1.2.3:143", true, L"10.1.2.3", 143},
        {L"host:65535", true, L"host", 65535},
        {L"host:0", true, L"host", 0},
        {L"host:65536", false, L"host", 0},
        {L"host:65679", false, L"host", 0},
        {L"host:99999999999999999999", false, L"host", 0},
        {L"host:imap", false, L"host", 0},
        {L"host:143x", false, L"host", 0},
        {L"host: 143", false, L"host", 0},
        {L"host:+143", false, L"host", 0},
        {L"host:-1", false, L"host", 0},
        {L"host:1:2", false, L"host", 0},
        {L"[::1]:993", false, L"[", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server.begin(), c.server.end()));
        // Both outputs start with values no case expects, since they are written on failure too:
        // the host is the text before the colon and the port is 0.
        std::wstring host = L"stale";
        unsigned port = 7;
        EXPECT_EQ(c.valid, parseImapServerString(c.server, host, port));
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
    }
}

}  // namespace

#include "admin/NameRules.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cstdlib>
#include <string>

#include "admin/LvxRecords.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace lumvo::zuvodu {
namespace {

struct NameCase {
    const char* label;
    std::string name;
    std::string fullName;
    bool valid;
};

TEST(NameRulesTest, UserNames) {
    const NameCase cases[] = {
        {"single letter", "a", "", true},
        {"dotted", "j.smith", "", true},
        {"dash and underscore", "x-y_z", "", true},
        {"digits", "user42", "", true},
        {"double dot", "a..b", "", false},
        {"leading dot", ".a", "", false},
        {"trailing dot", "a.", "", false},
        {"blank", "a b", "", false},
        {"at sign", "a@b", "", false},
        {"empty", "", "", false},
        {"127 characters", std::string(127, 'a'), "", true},
        {"128 characters", std::string(128, 'a'), "", false},
        {"reserved nul", "nul", "", false},
        {"reserved nul.x", "nul.x", "", false},
        {"reserved upper case", "NUL", "", false},
        {"longer than a reserved name", "null", "", true},
        {"CON", "CON", "", false},
        {"con.txt", "con.txt", "", false},
        {"console", "console", "", true},
        {"com10", "com10", "", true},
        {"lpt", "lpt", "", true},
        {"reserved entry then dot", "Settings.usr.old", "", false},
        {"full name of 128 bytes", "a", std::string(128, 'x'), true},
        {"full name of 129 bytes", "a", std::string(129, 'x'), false},
        {"full name with <", "a", "Ann <a@b>", false},
        {"full name with @", "a", "a@b", false},
        {"full name with quote", "a", "O'Neil", true},
        {"NUL inside the name", std::string("ab\0c", 4), "", false},
        {"NUL inside the full name", "a", std::string("A\0B", 3), false},
        {"byte above 127 in the C locale", "caf\xE9", "", false},
    };
    for (const auto& c : cases) {
        LvxUser user{"example.com", c.name, "pw", c.fullName};
        EXPECT_EQ(user.hasValidName(), c.valid) << c.label;
    }
}

TEST(NameRulesTest, AccentedLetterInALatin1Locale) {
    // A locale whose single bytes above 127 are letters, built for the test.
    lumvo::testsupport::TempDir dir("lumvo-locale");
    auto built = lumvo::testsupport::runCommand(
        {"localedef", "-i", "de_DE", "-f", "ISO-8859-1", dir.file("de_DE.ISO-8859-1")});
    if (built.exitCode != 0) GTEST_SKIP() << "localedef failed: " << built.err;
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    const bool set = std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1") != nullptr;
    LvxUser user{"", "caf\xE9", "", ""};
    const bool valid = user.hasValidName();
    std::setlocale(LC_CTYPE, "C");
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(set);
    EXPECT_TRUE(valid);
}

TEST(NameRulesTest, DomainNames) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"a-1.b_c", true}, {"example.com", true}, {"EXAMPLE.COM", true}, {"a..b", false},
        {".a", false},     {"a.", false},         {"a b", false},        {"", false},
        {"aux", false},    {"aux.x", false},      {"auxiliary", true},   {"x.aux", true},
        {"a@b", false},
    };
    for (const auto& c : cases) {
        LvxDomain domain{c.name, "", "", "", ""};
        EXPECT_EQ(domain.hasValidName(), c.valid) << c.name;
    }
    LvxDomain withNul{std::string("ab\0c", 4), "", "", "", ""};
    EXPECT_FALSE(withNul.hasValidName());
}

TEST(NameRulesTest, ReservedRangeAndNull) {
    const char* text = "con.txt and more";
    EXPECT_TRUE(isNameForbidden(text, text + 3));   // "con"
    EXPECT_TRUE(isNameForbidden(text, text + 7));   // "con.txt"
    EXPECT_FALSE(isNameForbidden(text, text + 2));  // "co"
    EXPECT_FALSE(isNameForbidden(nullptr, nullptr));
    size_t count = 0;
    while (forbiddenStrings[count]) ++count;
    EXPECT_EQ(count, 48u);
}

TEST(NameRulesTest, DomainNameToContext) {
    const struct {
        const char* domain;
        const char* context;
    } cases[] = {
        {"x.y.z", "dc=x,dc=y,dc=z"}, {"a..b", "dc=a,dc=b"}, {"", ""}, {".a.", "dc=a"},
        {"single", "dc=single"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::domainNameToContext(c.domain), c.context);
}

TEST(NameRulesTest, LdapDefaults) {
    LvxLdap ldap("ex.org", "ldap.ex.org", "cn=admin", "secret", "", "", "", 389, 0, "");
    EXPECT_EQ(ldap.userBaseDn, "dc=ex,dc=org");
    EXPECT_EQ(ldap.groupBaseDn, "dc=ex,dc=org");
    EXPECT_EQ(ldap.realm, "EX.ORG");
    LvxLdap given("ex.org", "s", "b", "p", "R", "ou=u", "ou=g", 636, 1, "m");
    EXPECT_EQ(given.userBaseDn, "ou=u");
    EXPECT_EQ(given.groupBaseDn, "ou=g");
    EXPECT_EQ(given.realm, "R");
}

TEST(NameRulesTest, UserGetName) {
    EXPECT_EQ((LvxUser{"ex.org", "ann", "", ""}).getName(), "ann@ex.org");
    EXPECT_EQ((LvxUser{"", "ann", "", ""}).getName(), "ann");
}

}  // namespace
}  // namespace lumvo::zuvodu

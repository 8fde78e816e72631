/*
 * Parses address lists into chains of mail_addr records and checks the records and the texts
 * printed from them. For the comparison with Python, a chain is written in the same form that a
 * Python snippet produces, so both sides compare as strings. Chain holds a parsed list and frees
 * it at the end of the scope. The remaining tests look at record fields, at input that breaks off,
 * and at printing into buffers of limited size.
 */
#include "mime/MailAddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MimeTestSupport.h"
#include "mime/EncodedWords.h"

namespace lumvo::mime {
namespace {

using testsupport::pythonEach;

class Addresses : public testsupport::WithIconv {};

// Sole owner of a parsed list: a copy would free the same records twice, so keep it a local
// variable. The null second argument starts a new list.
struct Chain {
    explicit Chain(const char* text) : head(mail_addr_parse(text, nullptr)) {}
    ~Chain() { mail_addr_free(head); }
    mail_addr* head;
};

// Record fields may be null, and a std::string can't be built from a null pointer.
std::string orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Each address as group>name|mailbox|host (names decoded, a missing host
// empty), joined by "; ", the form the Python oracle prints too.
std::string describe(const mail_addr* list) {
    std::string out, group;
    for (const mail_addr* a = list; a != nullptr; a = a->next) {
        if (a->group == kGroupName) {
            group = orEmpty(a->mailbox) + ">";
            continue;
        }
        if (a->group == kNotInGroup) group.clear();
        if (!out.empty()) out += "; ";
        // The parser fills in this host where the text names none; Python gives an empty domain.
        const std::string host = orEmpty(a->host) == "unspecified-domain" ? "" : orEmpty(a->host);
        out += group + decodeMimeHeader(orEmpty(a->name)) + "|" + orEmpty(a->mailbox) + "|" + host;
    }
    return out;
}

// One digit for each address, in the order of describe. Records that hold a group's name are
// skipped, or the digits would shift against its entries.
std::string validity(const mail_addr* list) {
    std::string out;
    for (const mail_addr* a = list; a != nullptr; a = a->next) {
        if (a->group != kGroupName) out += a->valid ? '1' : '0';
    }
    return out;
}

const char* const kPythonAddresses =
    "from email.policy import default\n"
    "def addresses(data):\n"
    "    out = []\n"
    "    for g in default.header_factory('To', data.decode()).groups:\n"
    "        prefix = g.display_name + '>' if g.display_name else ''\n"
    "        for a in g.addresses:\n"
    "            out.append(prefix + a.display_name + '|' + a.username + '|' + a.domain)\n"
    "    return '; '.join(out).encode()\n";

// `ours` and `python` are separate expectations, so a row can record a difference between the two
// readings.
struct Case {
    const char* name;
    const char* input;
    std::string ours;
    const char* valid;
    std::string python;  // email.policy.default's reading
};

const Case kCases[] = {
    {"QuotedNameAngleAddress", "\"John Doe\" <john@example.com>", "John Doe|john|example.com", "1",
     "John Doe|john|example.com"},
    {"Several", "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
     "Mary Smith|mary|x.test; |jdoe|example.org; Who?|one|y.test", "111",
     "Mary Smith|mary|x.test; |jdoe|example.org; Who?|one|y.test"},
    {"DotsInName", "\"Joe Q. Public\" <john.q.public@example.com>",
     "Joe Q. Public|john.q.public|example.com", "1", "Joe Q. Public|john.q.public|example.com"},
    {"EscapedQuote", "\"quoted \\\" name\" <q@x.y>", "quoted \" name|q|x.y", "1",
     "quoted \" name|q|x.y"},
    {"Group", "Group: a@b.c, \"X\" <x@y.z>;, after@d.e", "Group>|a|b.c; Group>X|x|y.z; |after|d.e",
     "111", "Group>|a|b.c; Group>X|x|y.z; |after|d.e"},
    {"EncodedName", "=?utf-8?Q?J=C3=B6rg?= <j@x.de>", "J\xC3\xB6rg|j|x.de", "1",
     "J\xC3\xB6rg|j|x.de"},
    {"BlanksInDomain", "a@ b . c", "|a|b.c", "1", "|a|b.c"},
    {"SourceRoute", "<@route1,@route2:user@host>", "|user|host", "1", "|user|host"},
    // Where we read more leniently than Python.
    {"CommentIsTheName", "john@example.com (John Doe)", "John Doe|john|example.com", "1",
     "|john|example.com"},
    {"BareWord", "bare", "|bare|", "0", "|bare|"},
    {"DoubleDotInDomain", "a@b..c", "|a|b.c", "1", "||"},
    {"BlankInsideDomainJoins", "<a@b.c x>", "|a|b.cx", "1", "|a|b.c"},
    {"TextAfterDomain", "<a@b.c;x>, d@e.f", "|a|b.c; |d|e.f", "01", "|a|b.c; |d|e.f"},
};

TEST_F(Addresses, CasesAgainstPythonsAddressParser) {
    std::vector<std::string> inputs;
    for (const Case& c : kCases) inputs.push_back(c.input);
    const auto python = pythonEach(kPythonAddresses, "addresses(data)", inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        Chain chain(c.input);
        EXPECT_EQ(describe(chain.head), c.ours);
        EXPECT_EQ(validity(chain.head), c.valid);
        // Checking Python's side too shows when its own reading changes, which would make the
        // row's recorded difference untrue.
        EXPECT_EQ(python[i], c.python);
    }
}

// The older email.utils.getaddresses reads a trailing comment as the name,
// as we do.
TEST_F(Addresses, NamesAndAddressesAgreeWithGetaddresses) {
    const std::vector<std::string> inputs = {
        "john@example.com (John Doe)",
        "\"Doe, John\" <john@example.com>, jane@example.org",
        "Mary Smith <mary@x.test>, Who? <one@y.test>",
    };
    const auto python = pythonEach(
        "import email.utils",
        "'; '.join(n + '|' + a for n, a in email.utils.getaddresses([data.decode()])).encode()",
        inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Chain chain(inputs[i].c_str());
        std::string ours;
        for (const mail_addr* a = chain.head; a != nullptr; a = a->next) {
            if (!ours.empty()) ours += "; ";
            ours += orEmpty(a->name) + "|" + orEmpty(a->mailbox) + "@" + orEmpty(a->host);
        }
        EXPECT_EQ(ours, python[i]) << inputs[i];
    }
}

TEST_F(Addresses, RecordsKeepTheirSourceTextRouteAndGroups) {
    Chain chain("Friends: \"A\" <a@x.y>, b@x.y;, <@r1,@r2:c@x.y>, d@x.y (Dee)");
    std::vector<const mail_addr*> all;
    for (const mail_addr* a = chain.head; a != nullptr; a = a->next) all.push_back(a);
    // Four addresses make five records, since the group name has one of its own.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0]->group, kGroupName);
    EXPECT_STREQ(all[0]->mailbox, "Friends");
    EXPECT_FALSE(all[0]->valid);
    EXPECT_EQ(all[1]->group, kGroupMember);
    EXPECT_STREQ(all[1]->text, "\"A\" <a@x.y>");
    EXPECT_EQ(all[2]->group, kGroupMember);
    EXPECT_STREQ(all[2]->text, "b@x.y");
    EXPECT_EQ(all[3]->group, kNotInGroup);
    // The route is stored without the colon that ends it, while text keeps the address as written,
    // angle brackets included.
    EXPECT_STREQ(all[3]->adl, "@r1,@r2");
    EXPECT_STREQ(all[3]->text, "<@r1,@r2:c@x.y>");
    EXPECT_STREQ(all[4]->name, "Dee");
    EXPECT_STREQ(all[4]->text, "d@x.y (Dee)");

    // Appending to a chain adds behind its last record.
    mail_addr* list = chain.head;
    // The head stays the same, so the appended record belongs to chain and is freed with it.
    mail_addr_parse("e@x.y", &list);
    EXPECT_EQ(list, chain.head);
    EXPECT_STREQ(all[4]->next->mailbox, "e");
}

// The inputs break off within a quoted string, comment, escape, angle address, route or group. A
// chain without records passes as well; what counts is that parsing ends and each record has its
// text.
TEST_F(Addresses, UnfinishedInputEndsInsideTheText) {
    const char* inputs[] = {"\"open quote", "(open comment", "a@b (c \\", "<a@b",
                            "x\\",          "<@r1,@r2",      "g: a@b",    "\"a\\"};
    for (const char* input : inputs) {
        Chain chain(input);
        for (const mail_addr* a = chain.head; a != nullptr; a = a->next) {
            EXPECT_NE(a->text, nullptr) << input;
        }
    }
}

TEST_F(Addresses, PrintedListsStopAtWholeAddresses) {
    Chain chain("a@b.c, \"X Y\" <x@y.z>, =?utf-8?Q?J=C3=B6rg?= <j@x.de>");
    const std::string full = "a@b.c, \"X Y\" <x@y.z>, \"J\xC3\xB6rg\" <j@x.de>";
    char dst[80];
    dst[0] = '\0';
    mail_addr_string(chain.head, dst, sizeof dst, true);
    EXPECT_EQ(std::string(dst), full);
    for (unsigned long size = 1; size <= 64; ++size) {
        // The extra byte holds a # that must survive, which reveals a write past size. The full
        // text has 38 bytes, so sizes up to 64 cover cuts at each point as well as the whole.
        std::vector<char> buffer(size + 1, '#');
        buffer[0] = '\0';
        mail_addr_string(chain.head, buffer.data(), size, true);
        const std::string printed(buffer.data());
        EXPECT_EQ(buffer[size], '#') << size;
        EXPECT_LT(printed.size(), size);
        EXPECT_EQ(full.compare(0, printed.size(), printed), 0) << size;
        // The printed text may have 0, 5, 20 or 38 bytes, the places where an address ends; any
        // other length would mean a cut address.
        EXPECT_TRUE(printed.empty() || printed.size() == full.size() ||
                    full.compare(printed.size(), 2, ", ") == 0)
            << size << " [" << printed << "]";
    }
    // It appends to what dst holds already.
    std::strcpy(dst, "To: ");
    // As dst isn't empty, a separator comes first, hence the comma right after the prefix. With
    // false, encoded names stay as they are.
    mail_addr_string(chain.head, dst, sizeof dst, false);
    EXPECT_STREQ(dst, "To: , a@b.c, \"X Y\" <x@y.z>, \"=?utf-8?Q?J=C3=B6rg?=\" <j@x.de>");
}

TEST_F(Addresses, StrAddress) {
    Chain chain("\"X\" <x@y.z>, bare");
    EXPECT_EQ(getStrAddress(chain.head, kAddressWithName), "\"X\" <x@y.z>");
    EXPECT_EQ(getStrAddress(chain.head, 0), "<x@y.z>");
    EXPECT_EQ(getStrAddress(chain.head->next, kAddressNeedsMailbox), "<bare@unspecified-domain>");
    EXPECT_EQ(getStrAddress(nullptr, 0), "");
    // Built by hand because the parser would fill in a host, while here it is null. The record
    // lives on the stack and its mailbox points to a literal, so it must not go to mail_addr_free.
    mail_addr hostless{};
    hostless.mailbox = const_cast<char*>("m");
    EXPECT_EQ(getStrAddress(&hostless, kAddressNeedsHost), "");
    EXPECT_EQ(getStrAddress(&hostless, kAddressNeedsMailbox), "<m@>");
}

}  // namespace
}  // namespace lumvo::mime

// The parser's tree against a real IMAP server's reading of the same
// messages: Dovecot's RFC822.SIZE, BODYSTRUCTURE sizes, line counts and part
// numbering, the bytes of BODY[n.m], and the address lists of ENVELOPE.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MessageChecks.h"
#include "MimeTestSupport.h"
#include "support/Dovecot.h"

namespace lumvo::mime {
namespace {

using lumvo::testsupport::Dovecot;
using lumvo::testsupport::DovecotMessage;
using lumvo::testsupport::DovecotOptions;

// Fetches every message of INBOX and answers, per message, its size, its
// parts (number, type, subtype, size, lines, bytes of BODY[number]) and the
// From, To and Cc address quadruples of its ENVELOPE.
const char* const kFetchScript = R"PY(
import imaplib, json, sys
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

def flatten(dat):
    out = b''
    for item in dat:
        if isinstance(item, tuple):
            out += item[0] + b'\r\n' + item[1]
        elif item is not None:
            out += item
    return out

def parse(s, i):
    while s[i:i+1] == b' ':
        i += 1
    c = s[i:i+1]
    if c == b'(':
        items, i = [], i + 1
        while True:
            while s[i:i+1] == b' ':
                i += 1
            if s[i:i+1] == b')':
                return items, i + 1
            item, i = parse(s, i)
            items.append(item)
    if c == b'"':
        out, i = b'', i + 1
        while s[i:i+1] != b'"':
            if s[i:i+1] == b'\\':
                i += 1
            out += s[i:i+1]
            i += 1
        return out.decode('latin-1'), i + 1
    if c == b'{':
        end = s.index(b'}', i)
        n = int(s[i+1:end])
        start = end + 3
        return s[start:start+n].decode('latin-1'), start + n
    end = i
    while s[end:end+1] not in (b' ', b')', b''):
        end += 1
    atom = s[i:end].decode('latin-1')
    return (None if atom == 'NIL' else atom), end

def walk(bs, number, out, numbered=True):
    if isinstance(bs[0], list):
        k = 0
        for child in bs:
            if not isinstance(child, list):
                break
            k += 1
            walk(child, number + [str(k)], out)
        if number and numbered:
            out.append({'number': '.'.join(number), 'type': 'multipart',
                        'subtype': bs[k].lower(), 'size': None, 'lines': None})
        return
    entry = {'number': '.'.join(number or ['1']), 'type': bs[0].lower(),
             'subtype': bs[1].lower(), 'size': int(bs[6]), 'lines': None}
    if entry['type'] == 'text':
        entry['lines'] = int(bs[7])
    if entry['type'] == 'message' and entry['subtype'] == 'rfc822':
        entry['lines'] = int(bs[9])
        inner = bs[8]
        here = number or ['1']
        walk(inner, here if isinstance(inner[0], list) else here + ['1'], out, False)
    out.append(entry)

def addresses(value):
    return [[a[0], a[1], a[2], a[3]] for a in value] if value else []

M = imaplib.IMAP4(host, port)
M.login(user, password)
typ, dat = M.select('INBOX', readonly=True)
result = []
for n in range(1, int(dat[0]) + 1):
    raw = flatten(M.fetch(str(n), '(RFC822.SIZE BODYSTRUCTURE ENVELOPE)')[1])
    items, _ = parse(raw, raw.index(b'('))
    fields = dict(zip(items[0::2], items[1::2]))
    parts = []
    walk(fields['BODYSTRUCTURE'], [], parts)
    for p in parts:
        dat = M.fetch(str(n), '(BODY.PEEK[%s])' % p['number'])[1]
        literals = [item[1] for item in dat if isinstance(item, tuple)]
        p['body'] = literals[0].hex() if literals else ''
    env = fields['ENVELOPE']
    result.append({'size': int(fields['RFC822.SIZE']), 'parts': parts,
                   'from': addresses(env[2]), 'to': addresses(env[5]), 'cc': addresses(env[6])})
M.logout()
json.dump(result, sys.stdout)
)PY";

// One message as it is stored on the server and given to the parser; the name labels failures.
struct Fixture {
    const char* name;
    std::string text;
};

// The order matters: answers_[i] belongs to entry i, and EnvelopeAddresses picks
// MixedWithAttachment by its index, so new entries are best added at the end. The texts use CRLF
// line ends because sizes are compared byte for byte. They cover padded boundary lines, empty
// parts, an outer boundary that closes an inner multipart, and bodies without a final line end.
const Fixture kFixtures[] = {
    {"SinglePart", "From: a@b.c\r\nSubject: x\r\n\r\nline1\r\nline2\r\n"},
    {"SinglePartNoFinalLineEnd", "From: a@b.c\r\n\r\nline1\r\nline2"},
    {"MixedWithAttachment",
     "From: \"A B\" <a@b.c>\r\nTo: x@y.z, Friends: m@n.o, \"P\" <p@q.r>;\r\n"
     "Cc: <@r1,@r2:c@d.e>, bare\r\nMIME-Version: 1.0\r\n"
     "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
     "preamble\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello\r\nworld\r\n"
     "\r\n--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
     "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\nBBBB\r\n--b1--\r\nepilogue\r\n"},
    {"NestedAlternative",
     "Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\n"
     "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n"
     "Content-Type: text/plain\r\n\r\nplain text\r\n--inner\r\n"
     "Content-Type: text/html\r\n\r\n<p>html</p>\r\n\r\n--inner--\r\n\r\n--outer\r\n"
     "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBO\r\n--outer--\r\n"},
    {"EncapsulatedMultipart",
     "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n\r\nfirst\r\n--m\r\n"
     "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n"
     "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\n\r\none\r\n--a\r\n"
     "Content-Type: text/html\r\n\r\n<b>two</b>\r\n--a--\r\n--m--\r\n"},
    {"EncapsulatedSinglePart",
     "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\nFrom: i@j.k\r\n\r\ninner body\r\n"
     "second line\r\n"},
    {"BoundaryPadding",
     "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b  \r\n\r\none\r\n--b\t\r\n\r\ntwo\r\n"
     "--b-- \r\n"},
    {"OuterCloseEndsInner",
     "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
     "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\ninside\r\n--o--\r\n"},
    {"EmptyParts", "Content-Type: multipart/mixed; boundary=e\r\n\r\n--e\r\n--e\r\n\r\n--e--\r\n"},
    {"PartEndingWithoutBlankLine",
     "Content-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\n\r\na\r\nb\r\n--z--\r\n"},
    {"LongLine", "Subject: long\r\n\r\n" + std::string(20000, 'x') + "\r\nend\r\n"},
};

// The server is started and queried once for the whole suite. The tests then read the stored
// answers and never talk to it themselves, so they can run in any order.
class DovecotStructure : public testsupport::WithIconv {
protected:
    // Problems are not reported here but left for SetUp to find: a server that is not running, a
    // text in error_, or answers_ still null, whose size is 0 and so differs from the number of
    // fixtures.
    static void SetUpTestSuite() {
        DovecotOptions options;
        options.users = {{"mime", "secret"}};
        dovecot_ = std::make_unique<Dovecot>(options);
        if (!dovecot_->running()) return;
        std::vector<DovecotMessage> messages;
        // Appended in table order to INBOX. The script fetches by message number from 1 up, which
        // keeps its results in the same order.
        for (const Fixture& f : kFixtures) messages.push_back({f.text, {}, ""});
        dovecot_->append("mime", "INBOX", messages);
        // The arguments must stay in the order in which the script reads them: host, port, user,
        // password.
        const auto fetched = lumvo::testsupport::runPython(
            kFetchScript,
            {dovecot_->address(), std::to_string(dovecot_->port()), "mime", "secret"});
        if (fetched.exitCode != 0) {
            error_ = fetched.err;
            return;
        }
        // The script prints one JSON array after its last fetch, with one object per message.
        answers_ = nlohmann::json::parse(fetched.out);
    }
    // Lets go of the server when the suite ends instead of leaving it to the destruction of static
    // objects at program exit.
    static void TearDownTestSuite() { dovecot_.reset(); }

    void SetUp() override {
        // The override hides the base version, so its setup has to be called by hand.
        WithIconv::SetUp();
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // rely on a running server and complete answers.
        ASSERT_TRUE(dovecot_ && dovecot_->running());
        ASSERT_EQ(error_, "");
        // Without one answer per fixture the pairing by index would compare different messages.
        ASSERT_EQ(answers_.size(), std::size(kFixtures));
    }

    static std::unique_ptr<Dovecot> dovecot_;
    static nlohmann::json answers_;
    static std::string error_;
};

std::unique_ptr<Dovecot> DovecotStructure::dovecot_;
nlohmann::json DovecotStructure::answers_;
std::string DovecotStructure::error_;

// Parses each fixture and looks up every part Dovecot lists by its number, then compares type,
// size, lines and bytes. The comparison runs from Dovecot's list to the tree.
TEST_F(DovecotStructure, SizesLinesAndPartBodies) {
    for (std::size_t i = 0; i < std::size(kFixtures); ++i) {
        SCOPED_TRACE(kFixtures[i].name);
        Parsed parsed(kFixtures[i].text);
        ASSERT_TRUE(parsed.root);
        checkTree(parsed);
        const nlohmann::json& answer = answers_[i];
        // The total covers headers and body. SinglePart has 13 + 12 + 2 bytes up to the blank line
        // and 14 of body, 41 in all.
        EXPECT_EQ(parsed.root->totals.bytes, answer["size"].get<long long>());
        // The script's walk derives the numbers. A message that is not multipart is part 1, and an
        // outermost multipart gets no entry. In NestedAlternative the list is 1.1, 1.2, 1 and 2.
        // The multipart inside an encapsulated message has no number of its own, so its children
        // in EncapsulatedMultipart are 2.1 and 2.2.
        for (const auto& p : answer["parts"]) {
            const std::string number = p["number"];
            SCOPED_TRACE("part " + number);
            const mail_struct* part = parsed.root->get_mime_part(number.c_str());
            // The lines below read through the pointer, so a missing part has to end the test
            // here.
            ASSERT_NE(part, nullptr);
            // The script lower-cases Dovecot's type and subtype, so the tree must hold them in
            // lower case for these checks to pass.
            EXPECT_EQ(std::string(part->type), p["type"].get<std::string>());
            EXPECT_EQ(std::string(part->subtype), p["subtype"].get<std::string>());
            // A multipart entry has no size in BODYSTRUCTURE and the script leaves it null; its
            // bytes are still compared below.
            if (!p["size"].is_null()) {
                EXPECT_EQ(part->totals.body_bytes, p["size"].get<long long>());
            }
            // Line counts come only with text parts and encapsulated messages.
            if (!p["lines"].is_null()) {
                // Dovecot counts line ends; a last line without its line end
                // (the one before a boundary gave it away) is a line here too.
                const std::string body = bodyOf(parsed, *part);
                // For the body "line1\r\nline2" Dovecot counts one line end, and the unfinished
                // last line adds one, which gives 2. An empty body adds nothing and must be tested
                // first, since back on an empty string is undefined.
                const long long partial = !body.empty() && body.back() != '\n' ? 1 : 0;
                EXPECT_EQ(part->totals.body_lines, p["lines"].get<long long>() + partial);
            }
            // Hex lets arbitrary bytes pass through JSON and makes a difference readable in the
            // failure text.
            EXPECT_EQ(testsupport::toHex(bodyOf(parsed, *part)), p["body"].get<std::string>());
        }
    }
}

// Puts the address chain into the field order of an ENVELOPE address: name, route, mailbox, host.
// Null fields become the word NIL, the same stand for absence that the Dovecot side uses.
std::vector<std::vector<std::string>> quadruples(const mail_addr* list) {
    std::vector<std::vector<std::string>> out;
    auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string("NIL"); };
    for (const mail_addr* a = list; a != nullptr; a = a->next) {
        out.push_back({text(a->name), text(a->adl), text(a->mailbox), text(a->host)});
    }
    return out;
}

TEST_F(DovecotStructure, EnvelopeAddresses) {
    // The index of MixedWithAttachment, the fixture with a group, a source route and an address
    // without a host.
    const std::size_t mixed = 2;
    Parsed parsed(kFixtures[mixed].text);
    ASSERT_TRUE(parsed.root);
    const mail_struct_envelope& envelope = parsed.root->envelope;
    // The script turns NIL into None, which arrives as JSON null; it is changed back to the word
    // so that both sides compare as plain strings.
    auto dovecot = [&](const char* field) {
        std::vector<std::vector<std::string>> out;
        for (const auto& a : answers_[mixed][field]) {
            std::vector<std::string> q;
            for (const auto& item : a)
                q.push_back(item.is_null() ? "NIL" : item.get<std::string>());
            out.push_back(q);
        }
        return out;
    };
    // The one sender has a host and is in no group, so Dovecot's answer can be compared without
    // the adjustment made for To and Cc.
    EXPECT_EQ(quadruples(envelope.from), dovecot("from"));
    // Dovecot ends a group with an entry of NIL and names a missing host NIL
    // (a group's name) or "MISSING_DOMAIN"; the chain marks group members
    // instead and says "unspecified-domain".
    auto asChain = [](std::vector<std::vector<std::string>> list) {
        // The group ends must go before hosts are renamed, because the renaming would change their
        // last NIL and they would no longer match. For To, Dovecot's five entries are x, the group
        // name Friends, m, p and the end mark; four remain, and Friends gets the host
        // "unspecified-domain".
        list.erase(std::remove(list.begin(), list.end(),
                               std::vector<std::string>{"NIL", "NIL", "NIL", "NIL"}),
                   list.end());
        for (auto& q : list) {
            if (q[3] == "NIL" || q[3] == "MISSING_DOMAIN") q[3] = "unspecified-domain";
        }
        return list;
    };
    EXPECT_EQ(quadruples(envelope.to), asChain(dovecot("to")));
    // Covers the source route, which lands in the second field, and the mailbox "bare", whose
    // missing host is the other case that asChain renames.
    EXPECT_EQ(quadruples(envelope.cc), asChain(dovecot("cc")));
}

}  // namespace
}  // namespace lumvo::mime

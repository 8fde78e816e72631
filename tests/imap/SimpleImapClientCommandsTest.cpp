// The command classes and value types under the facade, without a server:
// the exact lines the commands build, rights and their letters, annotation
// texts both ways, and what a fetched message takes from a reply.
#include <gtest/gtest.h>

#include "SimpleImapClientTestSupport.h"
#include "imap/AclCommands.h"
#include "imap/Annotations.h"
#include "imap/ConnectionInternal.h"
#include "imap/FetchMessage.h"
#include "imap/FolderCommands.h"
#include "imap/ImapDates.h"
#include "imap/MessageCommands.h"
#include "imap/SimpleImapClient.h"

using namespace simpleimapclient;
using lumvo::mail::ACL;
using lumvo::mailserver::common::KUuid;

namespace {

// Upper-case hex without braces, because one append case parses this text into a KUuid and expects
// the same spelling back in the line.
const char kGuid[] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

// A command's line as it would go out; the connection only hands out tags.
template <class C, class... Args>
std::string lineOf(Args&&... args) {
    // A new connection per call starts the tags afresh, so the expected lines can begin with K0
    // whatever the order of the cases.
    ConnectionInternal connection;
    C command(connection, std::forward<Args>(args)...);
    // The return by value copies the text before the command and its connection are destroyed.
    return command.getCommandString().get();
}

// The lines are built while the table is initialised, so a constructor that throws ends the test
// before any comparison.
TEST(FolderCommands, Lines) {
    // CREATE's last argument picks X-CREATE, whose parentheses stay even with nothing inside. Its
    // mask yields a single word, that of the lowest bit: 0x12 is 0x10 (X-MAIL) plus 0x02
    // (X-CALENDAR), so X-CALENDAR is written. 0x10000 has no word and leaves "()".
    struct Case {
        const char* name;
        std::string line;
        std::string expected;
    } const cases[] = {
        {"LIST", lineOf<CommandList>("", "*", false), "K0 LIST \"\" \"*\""},
        {"LIST with GUIDs", lineOf<CommandList>("", "*", true), "K0 LIST (GUID) \"\" \"*\""},
        {"SELECT escapes", lineOf<CommandSelect>("a\"b\\c"), "K0 SELECT \"a\\\"b\\\\c\""},
        {"STATUS", lineOf<CommandStatus>("F", false), "K0 STATUS \"F\" (MESSAGES)"},
        {"STATUS with GUID", lineOf<CommandStatus>("F", true), "K0 STATUS \"F\" (MESSAGES GUID)"},
        {"CREATE plain", lineOf<CommandCreate>("F", 0u, "", false), "K0 CREATE \"F\""},
        {"CREATE with GUID only", lineOf<CommandCreate>("F", 0u, kGuid, false),
         "K0 CREATE (GUID \"" + std::string(kGuid) + "\") \"F\""},
        {"X-CREATE mail", lineOf<CommandCreate>("F", 0x10u, "", true),
         "K0 X-CREATE (X-MAIL) \"F\""},
        {"X-CREATE lowest class and GUID", lineOf<CommandCreate>("F", 0x12u, kGuid, true),
         "K0 X-CREATE (X-CALENDAR GUID \"" + std::string(kGuid) + "\") \"F\""},
        {"X-CREATE of a bit without word", lineOf<CommandCreate>("F", 0x10000u, "", true),
         "K0 X-CREATE () \"F\""},
        {"DELETE", lineOf<CommandDelete>("F", false), "K0 DELETE \"F\""},
        {"DELETE recursive", lineOf<CommandDelete>("F", true), "K0 DELETE (RECURSIVE) \"F\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.line) << c.name;

    // The full mask is a case of its own: 0x7FFF also contains 0x02, yet it gives X-ALL and not
    // X-CALENDAR.
    EXPECT_EQ("X-ALL", convertListExtension(0x7FFFu));
    EXPECT_EQ("X-CALENDAR", convertListExtension(0x12u));
    EXPECT_EQ("X-NOTE", convertListExtension(0x40u));
    EXPECT_EQ("", convertListExtension(0x10000u));
    // The other direction ORs the bits of all recognised words: \Noselect gives 0x10000 and
    // \LumvoMail 0x10, together 0x10010. A word that is not recognised adds nothing.
    EXPECT_EQ(0x10010u, convertListExtension(std::string("\\Noselect \\LumvoMail")));
    EXPECT_EQ(0u, convertListExtension(std::string("\\NoSelect")));
}

TEST(MessageCommands, Lines) {
    // The expected date comes from the same helper, so these cases check that the command applies
    // it, not what it produces. Some rows pass the raw date and others the converted one; both
    // must end as this text, so converting twice has to change nothing.
    const std::string date = lumvo::mail::fixInternalDate("17-Jul-1996 02:44:25 -0700");
    const KUuid guid = KUuid::fromString(kGuid);
    AnnotationList annotations;
    annotations.add("/comment", "hi", "");
    // {7+} is a non-synchronizing literal: the line announces the byte count and the message
    // follows without waiting for the server. \Recent is dropped in any letter case, and when no
    // flag is left the parentheses go too. A GUID stands between date and size. STORE writes its
    // one UID as a range, 3955:3955, and "hi" as a literal of 2 bytes.
    struct Case {
        const char* name;
        std::string line;
        std::string expected;
    } const cases[] = {
        {"no flags", lineOf<CommandAppend>("F", "", "17-Jul-1996 02:44:25 -0700", 7u, false),
         "K0 APPEND \"F\" \"" + date + "\" {7+}\r\n"},
        {"two flags",
         lineOf<CommandAppend>("F", "\\Seen \\Flagged", "17-Jul-1996 02:44:25 -0700", 7u, false),
         "K0 APPEND \"F\" (\\Seen \\Flagged) \"" + date + "\" {7+}\r\n"},
        {"\\Recent is never sent", lineOf<CommandAppend>("F", "\\Recent \\Seen", date, 7u, false),
         "K0 APPEND \"F\" (\\Seen) \"" + date + "\" {7+}\r\n"},
        {"only \\Recent", lineOf<CommandAppend>("F", "\\RECENT", date, 0u, false),
         "K0 APPEND \"F\" \"" + date + "\" {0+}\r\n"},
        {"null GUID as without", lineOf<CommandAppend>("F", "", date, KUuid(), 3u, true),
         "K0 X-APPEND \"F\" \"" + date + "\" {3+}\r\n"},
        {"GUID", lineOf<CommandAppend>("F", "", date, guid, 3u, true),
         "K0 X-APPEND \"F\" \"" + date + "\" \"" + kGuid + "\" {3+}\r\n"},
        {"FETCH date and flags", lineOf<CommandFetch>(4u, *std::make_unique<FetchMessage>()),
         "K0 FETCH 4 (INTERNALDATE FLAGS)"},
        {"FETCH body", lineOf<CommandFetchBody>(4u, *std::make_unique<FetchMessage>()),
         "K0 FETCH 4 BODY.PEEK[]"},
        {"STORE", lineOf<CommandStore>(3955u, annotations, false),
         "K0 UID STORE 3955:3955 ANNOTATION (\"/comment\" (\"value\" {2+}\r\nhi))"},
        {"ASTORE", lineOf<CommandStore>(7u, AnnotationList(), true),
         "K0 UID ASTORE 7:7 ANNOTATION ()"},
        {"SETACL as given", lineOf<CommandSetAcl>("F", "anna lrs"), "K0 SETACL \"F\" anna lrs"},
        {"SETACL quoted", lineOf<CommandSetAcl>("F", "anna", "lrs"),
         "K0 SETACL \"F\" \"anna\" \"lrs\""},
        {"DELETEACL as given", lineOf<CommandDeleteAcl>("F", "anna"), "K0 DELETEACL \"F\" anna"},
        {"DELETEACL with rights", lineOf<CommandDeleteAcl>("F", "anna", "lr"),
         "K0 DELETEACL \"F\" \"anna\" \"lr\""},
        {"GETACL", lineOf<CommandGetAcl>("F"), "K0 GETACL \"F\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.line) << c.name;

    // Text handed on unquoted still never ends the line early.
    EXPECT_THROW(lineOf<CommandSetAcl>("F", "anna lr\r\nK9 LOGOUT"), ImapException);

    // The UID is found when it is the first item in the parentheses; after FLAGS it counts as
    // absent. AFETCH is read like FETCH in any case, and a tagged line never matches. The last row
    // is the largest 32-bit value, which must not be cut or refused.
    struct Uid {
        const char* line;
        // 0 means no UID was found, which is unambiguous because IMAP UIDs start at 1.
        unsigned uid;
    } const uids[] = {
        {"* 1 FETCH (UID 5 FLAGS ())", 5},
        {"* 1 FETCH (FLAGS () UID 5)", 0},
        {"* 1 afetch (UID 7)", 7},
        {"K1 FETCH (UID 5)", 0},
        {"* 1 EXISTS", 0},
        {"* 1 FETCH (UID 4294967295)", 4294967295u},
    };
    for (const auto& u : uids) EXPECT_EQ(u.uid, extractUID(u.line)) << u.line;
}

// An ACL keeps known letters as bits and the remaining ones as extra text, so rights this client
// does not know survive a round trip.
TEST(Acl, LettersAndRights) {
    // The bits follow the order of "lrswipcda", from l = 0x1 to a = 0x100, with O = 0x200 after
    // them. So "adcl" is 0x100 + 0x80 + 0x40 + 0x1 = 0x1C1 and is written back in bit order as
    // "lcda". Letter case counts: "o" is not O.
    struct Case {
        const char* letters;
        unsigned long long rights;
        std::string str;
        // Letters that set no new bit. A second r lands here as well, while an unknown letter is
        // kept once: "xyx" leaves "xy".
        std::string extra;
    } const cases[] = {
        {"lrswipcda", 0x1FF, "lrswipcda", ""},
        {"O", 0x200, "O", ""},
        {"adcl", 0x1C1, "lcda", ""},
        {"lrx", 0x3, "lrx", "x"},
        {"rr", 0x2, "rr", "r"},
        {"o", 0, "o", "o"},
        {"xyx", 0, "xy", "xy"},
        {"", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        ACL acl{std::string(c.letters)};
        EXPECT_EQ(c.rights, acl.get());
        EXPECT_EQ(c.str, acl.getStr());
        EXPECT_EQ(c.extra, acl.extra());
    }
    ACL lrx{std::string("lrx")};
    // A letter without a bit is looked up in the extra text.
    EXPECT_TRUE(lrx.testRight('x'));
    EXPECT_FALSE(lrx.testRight('w'));
    EXPECT_TRUE(lrx.testRight(0x3ull));
    // A mask test needs all of its bits: 0x3 asks for l and r, and l alone is not enough.
    EXPECT_FALSE(ACL{std::string("l")}.testRight(0x3ull));
    // The ten known rights fill 0x3FF; higher bits are cut off both here and in add().
    ACL all(0xFFFFull);
    EXPECT_EQ(0x3FFull, all.get());
    all.add(0x400ull);
    EXPECT_EQ(0x3FFull, all.get());
    // x is already held and not repeated, y joins the extra letters, and w sets bit 0x8, which is
    // written before them.
    lrx.add(std::string("xyw"));
    EXPECT_EQ("lrwxy", lrx.getStr());
    // set() replaces the bits but keeps the extra letters; clear() below drops both.
    lrx.set(0x200ull);
    EXPECT_EQ("Oxy", lrx.getStr());
    lrx.clear();
    EXPECT_EQ("", lrx.getStr());
}

// An annotation carries two values; the texts built for storing contain the first one, so "second"
// appears in none of them.
TEST(Annotations, WrittenAndRead) {
    AnnotationList list;
    list.add("/comment", "abc", "second");
    list.add("/empty", "", "");
    list.addNil("/gone");
    // A repeated name is appended, not merged: both entries are written when storing, and a lookup
    // by name finds the earlier one.
    list.add("/comment", "later", "");
    EXPECT_EQ("\"/comment\" (\"value\" {3+}\r\nabc)",
              Annotation("/comment", "abc", "", false).createString());
    EXPECT_EQ("\"/gone\" (\"value\" NIL)", Annotation("/gone", "", "", true).createString());
    // An empty value is a literal of 0 bytes, which differs from NIL, the form that removes the
    // annotation.
    EXPECT_EQ("ANNOTATION (\"/e\" (\"value\" {0+}\r\n))",
              Annotation("/e", "", "", false).createStringForStore(false));
    EXPECT_EQ("ANNOTATION ()", AnnotationList().createStringForStore());
    EXPECT_EQ(
        "ANNOTATION (\"/comment\" (\"value\" {3+}\r\nabc) \"/empty\" (\"value\" {0+}\r\n) "
        "\"/gone\" (\"value\" NIL) \"/comment\" (\"value\" {5+}\r\nlater))",
        list.createStringForStore());

    std::string out = "untouched";
    EXPECT_TRUE(list.getValue("/comment", out, true));
    EXPECT_EQ("abc", out);
    // The last argument chooses the value: true for the first, false for the second.
    EXPECT_TRUE(list.getValue("/comment", out, false));
    EXPECT_EQ("second", out);
    // An unknown name leaves the output as it was, so it still holds "second" from the call
    // before.
    EXPECT_FALSE(list.getValue("/absent", out, true));
    EXPECT_EQ("second", out);
    // An index past the end behaves differently from an unknown name: it also fails, but empties
    // the output.
    EXPECT_FALSE(list.getValue(list.count(), out, true));
    EXPECT_EQ("", out);
    EXPECT_TRUE(list.getName(2, out));
    EXPECT_EQ("/gone", out);

    // The limit is inclusive: exactly maxValueSize bytes pass, one more fails.
    EXPECT_TRUE(
        Annotation("/a", std::string(Annotation::maxValueSize, 'x'), "", false).createStringTest());
    AnnotationList big;
    big.add("/a", "small", "");
    EXPECT_TRUE(big.createStringForStoreTest());
    // One oversized value is enough to make the whole list fail the test.
    big.add("/b", std::string(Annotation::maxValueSize + 1, 'x'), "");
    EXPECT_FALSE(big.createStringForStoreTest());

    // A value NIL reads back as a removal, an empty string as a value.
    AnnotationList read;
    // "value.shared" fills the same slot as "value". The literal is taken by its count, so {3}
    // reads "x y" with its blank. "/e" has no value list and yields no entry, which leaves four.
    read.parse(
        "(\"/a\" (\"value.shared\" \"one\") \"/b\" (\"value\" NIL) \"/c\" (\"value\" \"\") "
        "\"/d\" (\"value\" {3}\r\nx y) \"/e\")");
    ASSERT_EQ(4u, read.count());
    // getValue succeeds with an empty string for both /b (NIL) and /c (""); isNil() is what tells
    // them apart.
    struct Entry {
        const char* name;
        const char* value;
    } const entries[] = {{"/a", "one"}, {"/b", ""}, {"/c", ""}, {"/d", "x y"}};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_TRUE(read.getName(i, out));
        EXPECT_EQ(entries[i].name, out);
        EXPECT_TRUE(read.getValue(i, out, true));
        EXPECT_EQ(entries[i].value, out);
    }
    std::string text = "\"/b\" (\"value\" NIL) rest";
    Annotation nil;
    // parse() takes the annotation off the front of the text together with the blank behind it, so
    // a caller can loop over the remainder.
    ASSERT_TRUE(nil.parse(text));
    EXPECT_TRUE(nil.isNil());
    EXPECT_EQ("rest", text);
    EXPECT_EQ("\"/b\" (\"value\" NIL)", nil.createString());
    // In quotes, NIL is an ordinary three-letter value.
    text = "\"/c\" (\"value\" \"NIL\")";
    Annotation quoted;
    ASSERT_TRUE(quoted.parse(text));
    EXPECT_FALSE(quoted.isNil());
    EXPECT_EQ("NIL", quoted.value());
    text = "\"/e\"";
    // On failure the text is not consumed, so the caller still has it whole.
    EXPECT_FALSE(quoted.parse(text));
    EXPECT_EQ("\"/e\"", text);

    // A list from createAnnotationList goes back through destroyAnnotationList, which accepts
    // null.
    AnnotationList* heap = createAnnotationList();
    heap->addNil("/x");
    destroyAnnotationList(heap);
    destroyAnnotationList(nullptr);
}

TEST(FetchMessage, FlagsSizesAndBodyLines) {
    // Whole words are compared, ignoring case, so \Seenx and $Seen drop out. What remains gets its
    // standard spelling, once each, in a fixed order rather than the given one. \Recent is kept
    // here, although APPEND leaves it out.
    struct Flags {
        const char* given;
        const char* kept;
    } const flags[] = {
        {"\\Flagged $kw \\Seen", "\\Seen \\Flagged"},
        {"\\SEEN \\flagged \\deleted \\DRAFT \\answered",
         "\\Seen \\Answered \\Flagged \\Deleted \\Draft"},
        {"\\Recent", "\\Recent"},
        {"", ""},
        {"\\Seenx \\Draftsman $Seen Seen \\Flag", ""},
        {"\\Seen  \\Seen", "\\Seen"},
    };
    for (const auto& f : flags) EXPECT_EQ(f.kept, removeNonStandartFlags(f.given)) << f.given;

    FetchMessage message;
    EXPECT_TRUE(message.setFlags("(\\Answered keyword)"));
    EXPECT_EQ("\\Answered", message.getFlags());
    // Flags need their enclosing parentheses. A refused text leaves the earlier flags in place,
    // while "()" is accepted and clears them.
    EXPECT_FALSE(message.setFlags("\\Seen"));
    EXPECT_FALSE(message.setFlags("("));
    EXPECT_EQ("\\Answered", message.getFlags());
    EXPECT_TRUE(message.setFlags("()"));
    EXPECT_EQ("", message.getFlags());
    EXPECT_TRUE(message.setData("internaldate", "17-Jul-1996 02:44:25 -0700"));
    EXPECT_EQ("17-Jul-1996 02:44:25 -0700", message.getDate());
    // The result of setData tells whether the item name is known, not whether the value could be
    // used; UID is not among the names it takes.
    EXPECT_TRUE(message.setData("FLAGS", "not a list"));
    EXPECT_FALSE(message.setData("UID", "5"));

    // The closing CRLF is required and the size must fit 32 bits: 4294967295 is accepted,
    // 4294967296 is refused instead of wrapping to 0.
    struct Size {
        const char* text;
        bool accepted;
        unsigned size;
    } const sizes[] = {
        {"{1234}\r\n", true, 1234},
        {"{1234}", false, 0},
        {"{0}\r\n", true, 0},
        {"{4294967295}\r\n", true, 4294967295u},
        {"{4294967296}\r\n", false, 0},
        {"{12a}\r\n", false, 0},
        {"{}\r\n", false, 0},
        {"1234}\r\n", false, 0},
        {"{99999999999999999999999}\r\n", false, 0},
    };
    for (const auto& s : sizes) {
        FetchMessage m;
        EXPECT_EQ(s.accepted, m.setSize(s.text)) << s.text;
        if (s.accepted) {
            EXPECT_EQ(s.size, m.getSize()) << s.text;
        }
    }

    // The line must be an untagged FETCH that ends with the size of a complete BODY[]; a section
    // such as BODY[HEADER] or a NIL body is refused. An unclosed quote swallows the rest of the
    // line, so its BODY[] is not seen.
    struct Line {
        const char* line;
        // 0 accepts any message number; another value must equal the one in the line.
        unsigned number;
        bool accepted;
        unsigned size;
    } const lines[] = {
        {"* 3 FETCH (FLAGS (\\Seen) BODY[] {12}\r\n", 0, true, 12},
        {"* 3 FETCH (BODY[] {12}\r\n", 3, true, 12},
        {"* 3 FETCH (BODY[] {12}\r\n", 4, false, 0},
        {"K1 FETCH (BODY[] {12}\r\n", 0, false, 0},
        {"* 3 FETCH (BODY[] NIL)\r\n", 0, false, 0},
        {"* 3 FETCH (FLAGS (\\Seen))\r\n", 0, false, 0},
        {"* 3 FETCH (BODY[HEADER] {5}\r\n", 0, false, 0},
        {"* 3 EXISTS\r\n", 0, false, 0},
        {"* 3 FETCH (X \"unclosed BODY[] {12}\r\n", 0, false, 0},
    };
    for (const auto& l : lines) {
        FetchMessage m;
        EXPECT_EQ(l.accepted, m.parseResponse(l.line, l.number)) << l.line;
        // Checked for refused lines too: they must leave the size at 0.
        EXPECT_EQ(l.size, m.getSize()) << l.line;
    }
}

TEST(Facade, ReplyReading) {
    // Success needs a readable OK in any letter case; NO, an empty line and an unclosed quote all
    // count as a failed fetch.
    struct Tagged {
        const char* line;
        SimpleImapClient::ImapClientResult result;
    } const tagged[] = {
        {"a OK done", SimpleImapClient::IMAP_SUCCESS},
        {"a ok done", SimpleImapClient::IMAP_SUCCESS},
        {"a NO stopped", SimpleImapClient::IMAP_FETCH_FAILED},
        {"", SimpleImapClient::IMAP_FETCH_FAILED},
        {"a \"unclosed", SimpleImapClient::IMAP_FETCH_FAILED},
    };
    for (const auto& t : tagged)
        EXPECT_EQ(t.result, SimpleImapClient::parseTaggedResponse(t.line)) << t.line;

    const std::string date = "\"17-Jul-1996 02:44:25 -0700\"";
    // Acceptance needs INTERNALDATE, FLAGS and a BODY[] size, with date and flags in either order,
    // and no item that setData does not know, such as UID.
    struct Fetch {
        std::string line;
        bool accepted;
        // Set for a refused FETCH too, so a caller can tell an unusable FETCH reply from another
        // untagged or tagged line.
        bool isFetch;
    } const fetches[] = {
        {"* 1 FETCH (INTERNALDATE " + date + " FLAGS (\\Seen) BODY[] {5}\r\n", true, true},
        {"* 1 fetch (FLAGS () INTERNALDATE " + date + " BODY[] {0}\r\n", true, true},
        {"* 1 FETCH (FLAGS () BODY[] {5}\r\n", false, true},
        {"* 1 FETCH (UID 5 FLAGS () INTERNALDATE " + date + " BODY[] {5}\r\n", false, true},
        {"* 1 FETCH (FLAGS (\\Deleted))\r\n", false, true},
        {"* 4 EXISTS\r\n", false, false},
        {"K1 OK done\r\n", false, false},
    };
    for (const auto& f : fetches) {
        FetchMessage m;
        // Starts as the opposite of the expected value, so a call that forgets to set it fails the
        // check.
        bool isFetch = !f.isFetch;
        EXPECT_EQ(f.accepted, SimpleImapClient::loadFetchResponse(f.line, m, isFetch)) << f.line;
        EXPECT_EQ(f.isFetch, isFetch) << f.line;
        if (f.accepted) {
            EXPECT_EQ("17-Jul-1996 02:44:25 -0700", m.getDate());
        }
    }

    // Letter case is ignored but the whole text must match: "IPF.Note.Extra" is not taken for
    // mail.
    struct Kind {
        const wchar_t* text;
        SimpleImapClient::FolderType kind;
    } const kinds[] = {
        {L"IPF.Note", SimpleImapClient::FOLDER_TYPE_MAIL},
        {L"ipf.contact", SimpleImapClient::FOLDER_TYPE_CONTACTS},
        {L"IPF.Appointment", SimpleImapClient::FOLDER_TYPE_CALENDAR},
        {L"IPF.Task", SimpleImapClient::FOLDER_TYPE_TASKS},
        {L"ipf.JOURNAL", SimpleImapClient::FOLDER_TYPE_JOURNAL},
        {L"IPF.StickyNote", SimpleImapClient::FOLDER_TYPE_NOTES},
        {L"IPF.Note.Extra", SimpleImapClient::FOLDER_TYPE_NONE},
        {L"", SimpleImapClient::FOLDER_TYPE_NONE},
    };
    ASSERT_TRUE(lumvo::testsupport::loadIconv());
    for (const auto& k : kinds)
        EXPECT_EQ(k.kind, SimpleImapClient::convertFolderType(k.text))
            << lumvo::migration::unicodeToUtf8(k.text);

    // Nothing is sent by a client that is not connected.
    SimpleImapClient offline;
    // The outputs start with recognisable values to show which ones a refused call touches. The
    // FolderInfo list, the delimiter and the message count stay as they are; the list of names is
    // emptied.
    std::vector<FolderInfo> folders{FolderInfo{}};
    std::vector<std::wstring> names{L"kept?"};
    char delimiter = '.';
    unsigned count = 5, copied = 7, failed = 7;
    KUuid guid;
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, offline.list(folders, false, delimiter));
    EXPECT_EQ(1u, folders.size());
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, offline.list(names, false, delimiter));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, offline.status(L"F", count));
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, offline.createFolder(L"F", guid, L"IPF.Note"));
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, offline.deleteFolder(L"F", true));
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, offline.copyMessage(L"F", offline, 1));
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED,
              offline.copyFolder(L"F", offline, 1, 0, copied, failed));
    // Both counters started at 7, so copyFolder must reset them even when it refuses to run.
    EXPECT_EQ(0u, copied + failed);
    EXPECT_EQ(SimpleImapClient::IMAP_NOT_CONNECTED, offline.storeAnnotations(1, AnnotationList()));
    EXPECT_EQ(5u, count);
    EXPECT_EQ('.', delimiter);
    // Refused calls do not count as an abort, and abort() takes effect without a connection.
    EXPECT_FALSE(offline.wasAborted());
    offline.abort();
    EXPECT_TRUE(offline.wasAborted());
}

}  // namespace

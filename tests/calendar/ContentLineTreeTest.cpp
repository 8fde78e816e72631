// The content-line tree: reading, writing, folding and the lookups.
#include "calendar/ContentLineTree.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>

#include "CalendarTestSupport.h"
#include "core/KStdIStream.h"

using namespace lumvo::mail;
using lumvo::testsupport::readTree;
using lumvo::testsupport::utc;
using lumvo::testsupport::writeTree;

namespace {

// The lines passed in must bring their own CR LF, or END:VCARD would be joined to the last of
// them.
std::string card(const std::string& lines) {
    return "BEGIN:VCARD\r\n" + lines + "END:VCARD\r\n";
}

// Text in, text written back.
TEST(ContentLineTree, ReadsAndWritesBack) {
    // The rows are compared as whole texts, so they also fix the order and the spelling of what is
    // written. In the quoted-printable row, "=C3=A9" becomes é and "=3D" an equals sign, while the
    // "=" at the line end is a soft break that joins "ok" to the line: "café =ok". In the
    // byte-order mark row the literal is split after \xBF because the B of BEGIN would count as
    // another hex digit.
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } const cases[] = {
        {"one item per name, named as first written, every line kept",
         card("TEL:1\r\nTEL;TYPE=home:2\r\ntel:3\r\n"),
         card("TEL:1\r\nTEL;TYPE=home:2\r\nTEL:3\r\n")},
        {"a repeated parameter merges, repeated values once",
         card("EMAIL;TYPE=work;type=WORK,Home;TYPE=pref:a@b\r\n"),
         card("EMAIL;TYPE=work,Home,pref:a@b\r\n")},
        {"bare parameters are not written", card("TEL;HOME;WORK:1\r\n"), card("TEL:1\r\n")},
        {"a value of semicolons only is not written", card("N:;;;;\r\nFN:x\r\n"), card("FN:x\r\n")},
        {"a component that writes nothing vanishes", card("N:;;\r\nNOTE:\r\n"), ""},
        {"properties before sub-components",
         "BEGIN:A\r\nBEGIN:B\r\nX:1\r\nEND:B\r\nY:2\r\nEND:A\r\n",
         "BEGIN:A\r\nY:2\r\nBEGIN:B\r\nX:1\r\nEND:B\r\nEND:A\r\n"},
        {"parameter values are quoted when they must be; a double quote becomes '",
         card("X;P=\"a b\";Q=x\"y;R=\"u:v,w\":v\r\n"), card("X;P=\"a b\";Q=x'y;R=\"u:v,w\":v\r\n")},
        {"a backslash and a TAB in a parameter value read back the same",
         card("X;P=a\\b;Q=\"a\tb\":v\r\n"), card("X;P=a\\b;Q=\"a\tb\":v\r\n")},
        {"quoted-printable is decoded and its ENCODING dropped",
         card("NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9 "
              "=3D=\r\nok\r\nFN;QUOTED-PRINTABLE:a=3Db\r\n"),
         card("NOTE:café =ok\r\nFN:a=b\r\n")},
        {"any other ENCODING stays, since its value stays encoded",
         card("PHOTO;ENCODING=b;TYPE=JPEG:QUJD\r\nKEY;ENCODING=BASE64:QUJD\r\n"),
         card("PHOTO;ENCODING=b;TYPE=JPEG:QUJD\r\nKEY;ENCODING=BASE64:QUJD\r\n")},
        {"escapes decoded, and kept in the structured properties",
         card("X-DATA:a\\\\b\\,c\\;d\\nx\\ty\r\nN:Doe\\;x;John;;\r\nORG:A\\\\B\\, Inc.;Sales\r\n"),
         card("X-DATA:a\\\\b,c;d\\nx\\ty\r\nN:Doe\\;x;John;;\r\nORG:A\\\\B\\, Inc.;Sales\r\n")},
        {"a value of one TEXT escapes its separators again",
         card("NOTE:a\\,b;c\r\nFN:x\\;y\r\nCATEGORIES:a,b\r\n"),
         card("NOTE:a\\,b\\;c\r\nFN:x\\;y\r\nCATEGORIES:a,b\r\n")},
        {"a BEGIN whose value is no name is passed over",
         card("BEGIN:X\\nEND:VCARD\\nBEGIN:EVIL\r\nBEGIN:A B\r\nFN:x\r\n"), card("FN:x\r\n")},
        {"lines without a name, outside and inside",
         "garbage without colon\r\n;x\r\n" + card(":y\r\nFN:x\r\n"), card("FN:x\r\n")},
        {"a byte-order mark, LF line ends and blank lines",
         "\xEF\xBB\xBF"
         "BEGIN:VCARD\n\nFN:x\n\r\nEND:VCARD\n",
         card("FN:x\r\n")},
        {"an END outside a component is ignored; the END value is not compared",
         "END:VCARD\r\nBEGIN:VCARD\r\nFN:x\r\nEND:OTHER\r\nNOTE:after\r\n", card("FN:x\r\n")},
        {"input ending inside a component", "BEGIN:VCARD\r\nFN:x", card("FN:x\r\n")},
        {"a value and a continuation line, one blank dropped",
         card("NOTE:ab\r\n cd\r\nFN:ab\r\n  cd\r\n"), card("NOTE:abcd\r\nFN:ab cd\r\n")},
        {"CR LF inside a value is written as \\n", card("NOTE:a\\r\\nb\r\n"),
         card("NOTE:a\\nb\r\n")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, writeTree(readTree(c.in))) << c.what;
}

// The wanted name is matched without regard to case, at whatever level it stands, and the first
// match wins: UID a, not b. METHOD lines met on the way are reported through the pointer, a later
// one replacing an earlier one, so "ignored" gives way to "REQUEST".
TEST(ContentLineTree, FindsTheWantedComponent) {
    const std::string text =
        "METHOD:ignored\r\nBEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nX:1\r\n"
        "BEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:b\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    std::string method;
    bool entered = false;
    vcNode event = readTree(text, "vevent", &method, &entered);
    EXPECT_TRUE(entered);
    EXPECT_EQ("VEVENT", event.name);
    EXPECT_EQ("a", event.getItem("UID").value());
    EXPECT_EQ("REQUEST", method);  // outside the wanted component
    // entered still holds true from the first read, so this also shows that a failed search resets
    // it. A null method pointer is accepted.
    vcNode none = readTree(text, "VTODO", nullptr, &entered);
    EXPECT_FALSE(entered);
    EXPECT_TRUE(none.isClean());
    // An empty name takes the first component, VCALENDAR. Its METHOD now lies inside the wanted
    // component and is not reported, so the line before it replaces the "REQUEST" left in method.
    vcNode top = readTree(text, "", &method);
    EXPECT_EQ(2u, top.nodes.size());
    EXPECT_EQ("ignored", method);
}

// Deep nesting is cut at kMaxDepth: the component there is passed over
// whole, and reading goes on in its parent.
TEST(ContentLineTree, NestingDepthIsBounded) {
    // C0 is the root of the tree at depth 0, so the deepest component kept is C(kMaxDepth - 1).
    // The eight levels beyond the limit give the reader nested BEGIN and END lines to pair up
    // while it passes over them.
    const int levels = vcNode::kMaxDepth + 8;
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "BEGIN:C" + std::to_string(i) + "\r\nX:" + std::to_string(i) + "\r\n";
    for (int i = levels - 1; i >= 0; --i) {
        text += "END:C" + std::to_string(i) + "\r\n";
        // Placed right after the END of the first component that is cut, so this line belongs to
        // its parent. If the skipping stopped at the wrong END, Y would land elsewhere or be lost.
        if (i == vcNode::kMaxDepth) text += "Y:after\r\n";
    }
    vcNode tree = readTree(text);
    const vcNode* node = &tree;
    int depth = 0;
    // No level has more than one child, so following the first one reaches the deepest component.
    while (!node->nodes.empty()) {
        node = &node->nodes.front();
        ++depth;
    }
    EXPECT_EQ(vcNode::kMaxDepth - 1, depth);
    EXPECT_EQ("after", node->getItem("Y").value());
    // X still has the component's own number, so no X line of a skipped level was added ahead of
    // it.
    EXPECT_EQ(std::to_string(vcNode::kMaxDepth - 1), node->getItem("X").value());
}

// Gives the encoded value alone, without a property name or a closing CR LF, so the folding counts
// in the next test start at the value's first byte.
std::string written(const std::string& value, bool structured = false) {
    std::string out;
    mime_encode_content(value, out, false, structured);
    return out;
}

// The first segment holds 56 bytes of the value and later ones 76, and a fold is written when more
// output follows. Bytes are counted as read: a line feed counts once though it is written as two
// characters, and a dropped control byte counts although nothing is written. A fold that would
// split a UTF-8 character waits for its continuation bytes: after 55 a's, C3 is byte 56 and A9
// still joins it, so the fold comes after byte 57.
TEST(ContentLineTree, FoldsValues) {
    const std::string a56(56, 'a');
    const std::string b76(76, 'b');
    struct Case {
        const char* what;
        std::string value;
        std::string expected;
    } const cases[] = {
        {"56 bytes stay on one line", a56, a56},
        {"57 bytes fold before the last", a56 + "c", a56 + "\r\n c"},
        {"56 + 76 + 1 bytes fold twice", a56 + b76 + "c", a56 + "\r\n " + b76 + "\r\n c"},
        {"a character on the 56th byte stays whole",
         std::string(55, 'a') + "\xC3\xA9"
                                "b",
         std::string(55, 'a') + "\xC3\xA9\r\n b"},
        {"the next segment counts from the fold", std::string(55, 'a') + "\xC3\xA9" + b76 + "c",
         std::string(55, 'a') + "\xC3\xA9\r\n " + b76 + "\r\n c"},
        {"no more than three continuation bytes are waited for", a56 + std::string(5, '\x80'),
         a56 + "\x80\x80\x80\r\n \x80\x80"},
        {"escapes count as one byte", std::string(55, 'a') + "\n\n",
         std::string(55, 'a') + "\\n\r\n \\n"},
        {"dropped bytes count too",
         std::string(55, 'a') + "\r\x01"
                                "b",
         std::string(55, 'a') + "\r\n b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, written(c.value)) << c.what;
    // A backslash is doubled, a TAB becomes \t, CR LF becomes one \n, and the byte 7F is dropped.
    EXPECT_EQ("a\\\\b\\tc\\nd", written("a\\b\tc\r\nd\x7f"));
    // A structured value carries its own escapes already, so doubling the backslash would change
    // it.
    EXPECT_EQ("a\\b", written("a\\b", true));

    std::string value;
    // mime_encode_value() appends to its output, so the three results run together. The leading
    // blank puts the second one in quotes; the third has its double quote turned into ' and its CR
    // LF into \n.
    mime_encode_value("plain", value);
    mime_encode_value(" lead", value);
    mime_encode_value("q\"u\r\no", value);
    EXPECT_EQ("plain\" lead\"q'u\\no", value);
}

TEST(ContentLineTree, LookupsAndEdits) {
    vcNode node;
    // A failed lookup returns a reference to a shared null object, so these tests compare
    // addresses, not contents.
    EXPECT_EQ(&vcItem::null, &node.getItem("X"));
    EXPECT_EQ(&vcNode::null, &node.getNode("X"));
    EXPECT_EQ("", node.getItem("X").value());
    // addValue() finds the item regardless of case and adds a line to it, whereas insertItem()
    // does not merge. That leaves two items, and a lookup gives the first, with its two lines.
    node.addValue("TEL", "1");
    node.addValue("tel", "2");
    node.insertItem(vcItem("Tel"));  // a second item of the name, on purpose
    EXPECT_EQ(2u, node.getItems().size());
    EXPECT_EQ(2u, node.getItem("TEL").lines.size());
    // Erasing by name removes the first item of that name. The lookups after it must then find the
    // second, whose place in the list has changed.
    node.eraseItem("TEL");
    EXPECT_EQ("Tel", node.getItems().front().getName());
    EXPECT_EQ(&node.getItems().front(), &node.getItem("tel"));
    EXPECT_EQ(&node.getItems().front(), &node.fetchItem("TEL"));
    node.eraseItem(node.findItem("TEL"));
    EXPECT_TRUE(node.getItems().empty());

    // fetchItem() creates the item when there is none. It starts without lines, so getLine() gives
    // the null line until value() makes one.
    vcItem& item = node.fetchItem("EMAIL");
    EXPECT_EQ(&vcLine::null, &item.getLine());
    item.value("x@y");
    EXPECT_EQ("x@y", item.value());
    // Asking for index 2 fills the list up to three lines: "x@y", an empty one and "third". The
    // two insertions at the front then give "zeroth", "first", "x@y", "", "third".
    item.fetchLineIndex(2).value = "third";
    EXPECT_EQ(3u, item.lines.size());
    item.newLineToBegin().value = "first";
    item.addLineToBegin(vcLine()).value = "zeroth";
    EXPECT_EQ("zeroth", item.value());
    EXPECT_TRUE(item.deleteLineByIndex(0));
    EXPECT_FALSE(item.deleteLineByIndex(9));
    // With "zeroth" deleted, this is the "first" line, and lines[1] is "x@y". The reference is
    // used further down, so no line may be added or removed in between.
    vcLine& work = item.fetchLine();
    work.addParam("TYPE", "WORK");
    work.setPreferred();
    EXPECT_TRUE(work.isPreferred());
    EXPECT_EQ("WORK", work.getTypeWithoutPref());
    EXPECT_EQ(&work, &item.findLineByType("work"));
    EXPECT_EQ(&item.lines[1], &item.findLineByType(""));  // no TYPE at all
    work.cleanPreferred();
    EXPECT_FALSE(work.isPreferred());
    // A parameter with a name and no value; isTypeParam() accepts the name itself as the type.
    item.lines[1].newParam("HOME");  // a bare vCard 2.1 type
    EXPECT_TRUE(item.lines[1].isTypeParam("home"));
    EXPECT_EQ(&vcLine::null, &item.findLineByType("CELL"));

    vcLine line;
    EXPECT_EQ(&vcParam::null, &line.getParam("X"));
    line.addParam("X", "a");
    // "A" equals "a" without regard to case, so X ends up with two values, a and b.
    line.addParam("x", "A");
    line.addParam("X", "b");
    EXPECT_EQ(1u, line.getParams().size());
    EXPECT_EQ(2u, line.getParam("X").getValues().size());
    EXPECT_TRUE(line.isParam("x", "B"));
    line.setParam("X", "c");
    EXPECT_EQ("c", line.getParam("X").firstValue().value);
    // The last value goes but the parameter stays, with firstValue() giving the null value. That
    // is why the first deleteParam() below still succeeds and the second does not.
    line.delParamValue("X", "C");
    EXPECT_EQ(&vcValue::null, &line.getParam("X").firstValue());
    EXPECT_TRUE(line.deleteParam("x"));
    EXPECT_FALSE(line.deleteParam("x"));
    line.addParam("Y", "1");
    line.addParam("Z", "2");
    line.erase(line.findParam("Y"));
    EXPECT_EQ("2", line.getParam("Z").firstValue().value);  // the index follows the erase
    line.clearParams();
    EXPECT_TRUE(line.getParams().empty());

    vcParam param("TYPE");
    // PREF does not count as a type, so a parameter that holds nothing else gives an empty string.
    param.addValue(vcValue("PREF"));
    EXPECT_EQ("", param.getTypeWithoutPref());
    param.addValue(vcValue("cell"));
    EXPECT_EQ("cell", param.findValue("CELL").value);
    param.delValue("pref");
    EXPECT_EQ("cell", param.firstValue().value);

    vcValue number;
    number.setInteger(-42);
    EXPECT_EQ(-42, number.getInteger());
    number.setBoolean(true);
    EXPECT_TRUE(number.getBoolean());
    EXPECT_FALSE(vcValue("yes").getBoolean());
    // Semicolons alone count as empty, the rule by which the writer leaves out a line such as
    // N:;;;;.
    EXPECT_TRUE(vcValue(";;").empty());
    EXPECT_EQ(0, vcValue("x1").getInteger());

    vcNode parent;
    // The insert functions return a reference to the element inside the parent, so the name is set
    // on the stored node and not on the temporary.
    parent.insertNode(vcNode()).name = "B";
    parent.insertNodeToBegin(vcNode()).name = "A";
    EXPECT_EQ("A", parent.nodes.front().name);
    EXPECT_EQ("B", parent.getNode("b").name);
    parent.eraseNode(parent.findNode("A"));
    EXPECT_EQ(1u, parent.nodes.size());
    parent.clearSubNodes();
    parent.name = "P";
    // There are no sub-nodes left; the name alone keeps the node from being clean.
    EXPECT_FALSE(parent.isClean());
    parent.clean();
    EXPECT_TRUE(parent.isClean());

    // A copy is deep, and its lookups work on its own elements.
    vcNode original = readTree(card("FN:x\r\nNOTE:y\r\n"));
    vcNode copy = original;
    // If the copied lookup still led to the original's items, this would change original instead
    // of copy.
    copy.fetchItem("fn").value("changed");
    EXPECT_EQ("x", original.getItem("FN").value());
    EXPECT_EQ("changed", copy.getItem("FN").value());
    // An item replaced through a reference is still found under its name.
    copy.fetchItem("NOTE") = vcItem("OTHER");
    // The lookup has to go by the name the item has now, not the one it was stored under.
    EXPECT_EQ(&vcItem::null, &copy.getItem("NOTE"));
    EXPECT_EQ("OTHER", copy.getItem("other").getName());
}

TEST(ContentLineTree, DateTimes) {
    vcNode event = readTree(
        "BEGIN:VEVENT\r\nEXDATE;VALUE=DATE:20080101,20080315,\r\n"
        "DTSTART;TZID=Berlin:20080701T120000\r\nDTEND;TZID=Nowhere:20080701T120000\r\n"
        "DUE:20080701T120000Z\r\nEND:VEVENT\r\n");
    auto berlin = lumvo::testsupport::berlin();
    vcZoneMap zones = {{"Berlin", berlin}};

    std::vector<KDateTime> dates;
    // The pieces are kept one for one: an empty piece gives a null date instead of being left out,
    // so positions match the text.
    event.getItem("EXDATE").getLine().getDateTimeVector(dates, zones);
    ASSERT_EQ(3u, dates.size());
    EXPECT_TRUE(dates[0].isDateOnly());
    EXPECT_EQ(utc(2008, 3, 15), dates[1].get64());
    EXPECT_TRUE(dates[2].isNull());  // the empty piece after the last ","

    const vcLine& start = event.getItem("DTSTART").getLine();
    EXPECT_EQ(berlin, start.getTzFromTzid(zones));
    // 12:00 in Berlin is 10:00 UTC in July, two hours ahead in summer.
    EXPECT_EQ(utc(2008, 7, 1, 10), start.getDateTime(zones).get64());
    // An unknown TZID gives the UTC zone and adds nothing to the map; a line without a TZID, like
    // DUE below, gives a null pointer.
    auto fallback = event.getItem("DTEND").getLine().getTzFromTzid(zones);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(kUtcZoneName, fallback->getTZId());
    EXPECT_EQ(1u, zones.size());
    EXPECT_FALSE(event.getItem("DUE").getLine().getTzFromTzid(zones));
    EXPECT_EQ(utc(2008, 7, 1, 12), event.getItem("DUE").getLine().getDateTime(zones).get64());

    vcLine zoned;
    zoned.addParam("X-OLD", "gone");
    // 10:00 UTC is written as 12:00 local time. The TZID comes from the zone's own name, not from
    // the key "Berlin" used in zones, and the parameters already on the line are dropped.
    zoned.setDateTime(KDateTime::from64(utc(2008, 7, 1, 10)).overwriteTimeZone(berlin),
                      KDateTime::IsoExtended);
    EXPECT_EQ("20080701T120000", zoned.value);
    EXPECT_EQ("Europe/Berlin", zoned.getParam("TZID").firstValue().value);
    EXPECT_FALSE(zoned.isParam("X-OLD"));
    vcLine date;
    date.setDateTime(KDateTime(15, 3, 2008), 0);
    EXPECT_EQ("20080315", date.value);
    EXPECT_TRUE(date.valueIsDate());
    std::string out;
    // The line does not know its property name, so the output starts at the parameters.
    date.write(out, false, false);
    EXPECT_EQ(";VALUE=DATE:20080315\r\n", out);
}

// What a line source cannot deliver whole ends the input; the tree keeps
// what came before.
TEST(ContentLineTree, LongPhysicalLines) {
    // With "NOTE:" in front, the physical line has 4101 bytes. The string reader takes it whole,
    // while the KStdIStream reader stops there.
    const std::string longValue(4096, 'v');
    const std::string text = card("FN:x\r\nNOTE:" + longValue + "\r\nTITLE:y\r\n");
    vcNode fromString = readTree(text);
    EXPECT_EQ(longValue, fromString.getItem("NOTE").value());
    EXPECT_EQ("y", fromString.getItem("TITLE").value());

    // Each object reads through the one before it, so all three must live until read() returns.
    std::istringstream in(text);
    lumvo::utils::KStdIStream stream(in);
    vcKStreamLex lexer(stream, "utf-8");
    vcNode fromKStream;
    // The input ending early is not a failure: read() returns true, FN is kept and TITLE is
    // missing.
    EXPECT_TRUE(fromKStream.read(lexer, "", nullptr, false));
    EXPECT_EQ("x", fromKStream.getItem("FN").value());
    EXPECT_EQ(&vcItem::null, &fromKStream.getItem("TITLE"));
}

// Very many names on one object read in linear time: the ctest time-out
// catches a quadratic merge (the figures are in bench_calendar). The
// parameters stay within the one physical line a stream lexer reads.
TEST(ContentLineTree, ManyDistinctNames) {
    // The parameter line comes to about 628 kB and the value list to about 589 kB, each a single
    // physical line.
    const int count = 100000;
    const int paramCount = 50000;
    std::string properties;
    std::string params = "X-MANY";
    std::string values = "X-VALUES;P=";
    for (int i = 0; i < count; ++i) {
        properties += "X-P" + std::to_string(i) + ":v\r\n";
        if (i < paramCount) params += ";Q" + std::to_string(i) + "=" + std::to_string(i);
        values += (i ? "," : "") + std::to_string(i);
    }
    vcNode tree = readTree(card(properties + params + ":v\r\n" + values + ":v\r\n"));
    // The two extra items are X-MANY and X-VALUES.
    EXPECT_EQ(static_cast<std::size_t>(count) + 2, tree.getItems().size());
    EXPECT_EQ("v", tree.getItem("x-p99999").value());
    EXPECT_EQ(static_cast<std::size_t>(paramCount),
              tree.getItem("X-MANY").getLine().getParams().size());
    EXPECT_EQ(static_cast<std::size_t>(count),
              tree.getItem("X-VALUES").getLine().getParam("P").getValues().size());
    // Writing, reading and writing again must give the same text, which also takes the two long
    // lines through folding and unfolding.
    EXPECT_EQ(writeTree(tree), writeTree(readTree(writeTree(tree))));
}

}  // namespace

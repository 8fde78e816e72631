// The folder tree built from a LIST result, and its lookups.
#include "engine/FolderListImpl.h"

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "FolderTreeSupport.h"

using lumvo::migration::FolderListImpl;
using lumvo::migration::IFolderList;
using lumvo::testsupport::FolderTree;
using lumvo::testsupport::treeOf;
using simpleimapclient::FolderInfo;
using KUuid = lumvo::mailserver::common::KUuid;

namespace {

// Builds folder trees from hand-made LIST records, without a server, and checks the tree, its
// lookups and what reaches the debug log. Records go through the fixture's build into createList,
// and treeOf turns the result into text lines in walk order. Tables cover listings that give a
// tree and listings that don't; further tests query one tree with known and unknown identifiers,
// or add folders directly to see how paths are kept apart. The last two tests call plain helper
// functions and need neither logs nor a tree. The debug log grows during a test, so several builds
// in one test share it.
FolderInfo folder(const std::string& name, bool selectable = true) {
    FolderInfo f;
    f.name = name;
    f.selectable = selectable;
    return f;
}

// A record as a LIST reply gives it, with its own delimiter (0: NIL).
FolderInfo listed(const std::string& name, char delimiter) {
    FolderInfo f = folder(name);
    // A record with its own delimiter is divided by that one, whatever build() is given:
    // "Mail.Sent" with '.' becomes "Mail/Sent" in a listing built with '/'. Records straight from
    // folder() follow the delimiter given to build().
    f.delimiter = static_cast<unsigned char>(delimiter);
    return f;
}

class FolderList : public lumvo::testsupport::WithLogFiles {
protected:
    bool build(const std::vector<FolderInfo>& folders, char delimiter = '/') {
        return FolderListImpl::createList(newLogger(), folders, list_, delimiter);
    }

    boost::shared_ptr<IFolderList> list_;
};

// Two orders are in play. A complete listing keeps the server's order among siblings, so "Zeta/b"
// stays before "Zeta/a". Once a parent has to be added, the folders come in byte order of their
// raw names: "&AOQ-rger" sorts before "Contacts" although its decoded form would come after it. In
// both, a parent precedes its children. Of repeated records the first one counts, so "C" stays
// selectable when its repeat is not.
TEST_F(FolderList, TreesFromListings) {
    struct Case {
        const char* name;
        std::vector<FolderInfo> folders;
        char delimiter;
        // Each folder as "<target path> <- <decoded source name>", with
        // "(noselect)" for folders that hold no messages, in walk order.
        std::vector<std::string> tree;
        // An empty text is found in any log, so a case that leaves it empty asks nothing of the
        // log.
        std::string debugLine;  // a text the debug log must hold
    } const cases[] = {
        {"missing parents come first, in byte order",
         {folder("X"), folder("A/B/C")},
         '/',
         {"A <- A (noselect)", "A/B <- A/B (noselect)", "A/B/C <- A/B/C", "X <- X"},
         "Added 2 parent folders to FolderList"},
        {"a complete listing keeps the server's order",
         {folder("Zeta"), folder("Alpha"), folder("Zeta/b"), folder("Zeta/a", false)},
         '/',
         {"Zeta <- Zeta", "Zeta/b <- Zeta/b", "Zeta/a <- Zeta/a (noselect)", "Alpha <- Alpha"},
         ""},
        {"repaired names that collide",
         {folder("P"), folder("P/a:b"), folder("P/a_b"), folder("Foo"), folder("foo")},
         '/',
         {"P <- P", "P/a_b <- P/a:b", "P/a_b1 <- P/a_b", "Foo <- Foo", "foo1 <- foo"},
         ""},
        {"a repeated line neither hides a parent nor counts",
         {folder("A/B"), folder("C"), folder("A/B", false)},
         '/',
         {"A <- A (noselect)", "A/B <- A/B", "C <- C"},
         "Added 1 parent folders to FolderList"},
        {"a repeated line in a complete listing",
         {folder("C"), folder("C", false)},
         '/',
         {"C <- C"},
         "Dropped repeated folder 'C' from FolderList"},
        {"a name ending in its delimiter beside its folder and a child",
         {folder("Mail"), folder("Mail/"), folder("Mail/Old")},
         '/',
         {"Mail <- Mail", "Mail/Old <- Mail/Old"},
         "Folder 'Mail/' ends with its delimiter: not added to the folder list"},
        {"a name ending in its delimiter alone",
         {folder("INBOX"), folder("Mail/")},
         '/',
         {"INBOX <- INBOX", "Mail <- Mail (noselect)"},
         "Folder 'Mail/' ends with its delimiter: not added to the folder list"},
        {"a name the server sent as NIL",
         {folder(""), folder("C")},
         '/',
         {"C <- C"},
         "Dropped a folder without a name from FolderList"},
        {"dot as delimiter, a slash inside a name",
         {folder("INBOX"), folder("INBOX.Sent"), folder("a/b"), folder("x.y/z")},
         '.',
         {"INBOX <- INBOX", "INBOX/Sent <- INBOX.Sent", "a/b <- a/b", "x <- x (noselect)",
          "x/y/z <- x.y/z"},
         ""},
        {"each record divided by its own delimiter",
         {listed("Mail", '.'), listed("Mail.Sent", '.'), listed("Other/Sub", '/')},
         '/',
         {"Mail <- Mail", "Mail/Sent <- Mail.Sent", "Other <- Other (noselect)",
          "Other/Sub <- Other/Sub"},
         "Added 1 parent folders to FolderList"},
        {"a NIL delimiter keeps the name whole",
         {listed("a/b", '\0'), listed("c", '/')},
         '/',
         {"a/b <- a/b", "c <- c"},
         ""},
        {"special and reserved names, encoded or not",
         {folder("Contacts"), folder("Contacts/Contacts"), folder("&AC8ALgAu-"),
          folder("&AOQ-rger/CON")},
         '/',
         {"_/_ <- /..", "\xc3\xa4rger <- \xc3\xa4rger (noselect)",
          "\xc3\xa4rger/con_ <- \xc3\xa4rger/CON", "Contacts_Fixed <- Contacts",
          "Contacts_Fixed/Contacts <- Contacts/Contacts"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases write to one debug log. Searching from its size before this build keeps an
        // earlier case from answering for this one: "Added 1 parent folders" and the message about
        // 'Mail/' each occur in two cases.
        const std::size_t logged = debug().size();
        ASSERT_TRUE(build(c.folders, c.delimiter));
        const FolderTree tree = treeOf(*list_);
        // Colliding targets are compared without case, and the folder that comes first keeps the
        // plain name: "P/a:b" is repaired to "P/a_b", so the real "P/a_b" becomes "P/a_b1", and
        // "foo" after "Foo" becomes "foo1".
        EXPECT_EQ(c.tree, tree.lines);
        // Repeated, nameless and delimiter-ended records are dropped without being counted as
        // skipped.
        EXPECT_EQ(0u, list_->getSkippedFolders());
        EXPECT_NE(std::string::npos, debug().find(c.debugLine, logged)) << c.debugLine;
    }
}

TEST_F(FolderList, AFolderThatCannotBeAddedTakesItsSubtreeWithIt) {
    // "A/" is not added (it names A again), so nothing below it finds a
    // place; a second folder with the identifier of another cannot be added.
    FolderInfo duplicate = folder("Y");
    FolderInfo first = folder("X");
    // Both records carry one identifier. "X" comes first in the listing and keeps it, so "Y" is
    // refused, and "Y/z" with it.
    first.guid = duplicate.guid = KUuid::generate();
    // Refused folders don't fail the build; the caller learns of them from the skipped count and
    // the log.
    ASSERT_TRUE(build({folder("A"), folder("A/"), folder("A//x"), folder("A//x/y"), first,
                       duplicate, folder("Y/z")}));
    EXPECT_EQ((std::vector<std::string>{"A <- A", "X <- X"}), treeOf(*list_).lines);
    // The four are "A//x", "A//x/y", "Y" and "Y/z". "A/" is left out of the list but not counted.
    EXPECT_EQ(4u, list_->getSkippedFolders());
    const std::string log = debug();
    EXPECT_NE(std::string::npos, log.find("GUID of folder 'Y' duplicated in folder list"));
    EXPECT_NE(std::string::npos, log.find("Error inserting folder 'Y' to the folder list"));
    EXPECT_NE(std::string::npos,
              log.find("Skipping folder 'Y/z': its parent is not in the folder list"));
    EXPECT_NE(std::string::npos,
              log.find("Skipping folder 'A//x/y': its parent is not in the folder list"));
}

// A build fails when no folder is left to place, and also when a folder sits below an empty name:
// "/x" has "" as its parent, and the valid "INBOX" beside it doesn't rescue the listing.
TEST_F(FolderList, ListingsThatGiveNoTree) {
    struct Case {
        const char* name;
        std::vector<FolderInfo> folders;
    } const cases[] = {
        {"no folder at all", {}},
        {"only nameless folders", {folder("")}},
        {"a folder below an empty name", {folder("INBOX"), folder("/x")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(build(c.folders));
        // The list object is handed out even on failure, so the return value and not the pointer
        // tells whether there is a tree.
        EXPECT_TRUE(list_);
        EXPECT_NE(std::string::npos, debug().find("Error processing folder tree"));
    }
}

TEST_F(FolderList, LookupsOfKnownAndUnknownFolders) {
    ASSERT_TRUE(build({folder("INBOX"), folder("INBOX/Reports", false)}));
    std::list<KUuid> top, children, none;
    // The null identifier stands for the root, so this gives the top-level folders. The test
    // learns the identifiers by walking down from here.
    ASSERT_TRUE(list_->getSubfolders(KUuid(), top));
    ASSERT_EQ(1u, top.size());
    const KUuid inbox = top.front();
    ASSERT_TRUE(list_->getSubfolders(inbox, children));
    ASSERT_EQ(1u, children.size());
    const KUuid reports = children.front();
    // A folder without children is a success with an empty list.
    EXPECT_TRUE(list_->getSubfolders(reports, none));
    EXPECT_TRUE(none.empty());
    const KUuid unknown = KUuid::generate();
    // The entry put in first shows that the call empties the list. An unknown identifier gives
    // true here, unlike the name and attribute lookups below, so a caller can't tell it from a
    // leaf.
    none.push_back(unknown);
    EXPECT_TRUE(list_->getSubfolders(unknown, none));
    EXPECT_TRUE(none.empty());

    std::wstring name = L"stale", imapName;
    EXPECT_TRUE(list_->getFolderName(reports, name, imapName));
    EXPECT_EQ(L"INBOX/Reports", name);
    EXPECT_EQ(L"INBOX/Reports", imapName);
    // A failed lookup clears the name, so the value of the previous folder can't be taken for this
    // one.
    EXPECT_FALSE(list_->getFolderName(unknown, name, imapName));
    EXPECT_EQ(L"", name);
    EXPECT_NE(std::string::npos,
              debug().find("Folder name '" + unknown.toString() + "' not found"));

    bool selectable = true;
    EXPECT_TRUE(list_->getIsFolderSelectable(reports, selectable));
    EXPECT_FALSE(selectable);
    // Set back to true so that the false below has to come from the call: an unknown folder counts
    // as not selectable.
    selectable = true;
    EXPECT_FALSE(list_->getIsFolderSelectable(unknown, selectable));
    EXPECT_FALSE(selectable);

    std::wstring containerClass;
    // The stale entry must go: a folder without ACLs gives an empty list, not the caller's old
    // one.
    std::list<std::wstring> acls{L"stale"};
    EXPECT_TRUE(list_->getFolderAttributes(inbox, name, imapName, containerClass, acls));
    EXPECT_EQ(L"IPF.Note", containerClass);
    EXPECT_TRUE(acls.empty());
    // 9 is a value the call has to overwrite; "IPF.Note" maps to 0. This overload differs from the
    // one above only in giving the class as a number.
    unsigned long type = 9;
    EXPECT_TRUE(list_->getFolderAttributes(inbox, name, imapName, type, acls));
    EXPECT_EQ(0u, type);
    EXPECT_FALSE(list_->getFolderAttributes(unknown, name, imapName, type, acls));

    // The status survives a change of the ACL list.
    EXPECT_EQ(IFolderList::FolderOk, list_->getFolderStatus(inbox));
    // An unknown folder reports the failed status, so code that asks before using a folder won't
    // take it for a ready one.
    EXPECT_EQ(IFolderList::FolderCreationFailed, list_->getFolderStatus(unknown));
    list_->setFolderStatus(inbox, IFolderList::FolderCreationFailed);
    // Setting a status for an unknown identifier must not create an entry; the size of 2 checked
    // further down would show it.
    list_->setFolderStatus(unknown, IFolderList::FolderOk);
    EXPECT_TRUE(list_->resetFolderAcls(inbox, {L"anna lr", L"bert lrswi"}));
    EXPECT_EQ(IFolderList::FolderCreationFailed, list_->getFolderStatus(inbox));
    EXPECT_TRUE(list_->getFolderAcls(inbox, acls));
    // The new ACLs replace the old ones and keep their order.
    EXPECT_EQ((std::list<std::wstring>{L"anna lr", L"bert lrswi"}), acls);
    EXPECT_FALSE(list_->resetFolderAcls(unknown, {}));
    EXPECT_FALSE(list_->getFolderAcls(unknown, acls));
    EXPECT_NE(std::string::npos,
              debug().find("Folder '" + unknown.toString() + "' can't be found in folder list"));
    EXPECT_EQ(2u, list_->getSize());

    list_->dumpFolders();
    const std::string log = debug();
    // A top-level folder is dumped with an empty parentGuid; the line break in the searched text
    // makes sure nothing follows it.
    const auto first = log.find("Folder INBOX, guid: " + inbox.toString() + ", parentGuid: \n");
    const auto second = log.find("Folder INBOX/Reports, guid: " + reports.toString() +
                                 ", parentGuid: " + inbox.toString() + "\n");
    EXPECT_NE(std::string::npos, first);
    EXPECT_LT(first, second);
}

// Adds folders one by one, without createList, so the identifiers, names and parents are exactly
// those given here.
TEST_F(FolderList, AddFolderMakesEveryPathUnique) {
    FolderListImpl list(newLogger());
    const KUuid inbox = KUuid::generate();
    ASSERT_TRUE(
        list.addFolder(inbox, KUuid(), L"Inbox", L"INBOX", L"IPF.Note", false, true, "INBOX"));
    // Three ways to be refused: a null identifier, an empty name, and a parent that isn't in the
    // list. The last means parents have to be added before their children.
    EXPECT_FALSE(list.addFolder(KUuid(), KUuid(), L"x", L"x", L"IPF.Note", false, true, "x"));
    EXPECT_FALSE(
        list.addFolder(KUuid::generate(), KUuid(), L"", L"x", L"IPF.Note", false, true, "x"));
    EXPECT_FALSE(list.addFolder(KUuid::generate(), KUuid::generate(), L"orphan", L"orphan",
                                L"IPF.Note", false, true, "orphan"));
    std::vector<KUuid> reports;
    for (int i = 0; i < 3; ++i) {
        reports.push_back(KUuid::generate());
        // The same name under the same parent is accepted each time; only the target path is
        // changed.
        ASSERT_TRUE(list.addFolder(reports.back(), inbox, L"Reports", L"INBOX/Reports", L"IPF.Note",
                                   false, true, "INBOX/Reports"));
    }
    const KUuid whole = KUuid::generate();
    // With the sixth argument true the name is taken as the whole path; otherwise the parent's
    // would go in front and give "Inbox/inbox/REPORTS". Ignoring case it meets "Inbox/Reports" and
    // its numbered versions 1 and 2, so the next free number is 3, and its own spelling is kept.
    ASSERT_TRUE(list.addFolder(whole, inbox, L"inbox/REPORTS", L"x", L"IPF.Note", true, true, "x"));
    std::wstring name, imapName;
    const wchar_t* const expected[] = {L"Inbox/Reports", L"Inbox/Reports1", L"Inbox/Reports2"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(list.getFolderName(reports[i], name, imapName));
        EXPECT_EQ(expected[i], name);
    }
    ASSERT_TRUE(list.getFolderName(whole, name, imapName));
    EXPECT_EQ(L"inbox/REPORTS3", name);
    std::string sourceName;
    // The source name stays "INBOX" although the target is "Inbox": repairs and numbers touch the
    // target path only.
    EXPECT_TRUE(list.getFolderSourceName(inbox, sourceName));
    EXPECT_EQ("INBOX", sourceName);
    EXPECT_FALSE(list.getFolderSourceName(KUuid::generate(), sourceName));
}

// Classes are matched without regard to case. An unknown or empty class falls back to 0, the value
// of "IPF.Note", so such folders are treated as mail.
TEST(FolderClasses, ContainerClassToFolderType) {
    struct Case {
        std::wstring containerClass;
        unsigned long type;
    } const cases[] = {
        {L"IPF.Note", 0},    {L"ipf.contact", 1},    {L"IPF.APPOINTMENT", 2}, {L"IPF.Task", 3},
        {L"IPF.Journal", 4}, {L"IPF.StickyNote", 5}, {L"IPF.Unknown", 0},     {L"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type, lumvo::migration::FolderListDetail::lvxFolderTypeFromContainerClass(
                              c.containerClass));
}

TEST(FolderPaths, ComponentsOfANameAndADelimiter) {
    using namespace lumvo::migration;
    // A name without the delimiter is its own last component and has neither a parent nor a rest.
    // A trailing delimiter gives an empty last component: "a/" has parent "a". With '.' the slash
    // in "a.b/c" is an ordinary character, and the delimiter '\0' leaves "a/b" whole.
    struct Case {
        std::string name;
        char delimiter;
        std::string last, parent, afterFirst, trimmed;
    } const cases[] = {
        {"a/b/c", '/', "c", "a/b", "b/c", "a/b/c"},
        {"a", '/', "a", "", "", "a"},
        {"a/", '/', "", "a", "", "a"},
        {"a.b/c", '.', "b/c", "a", "b/c", "a.b/c"},
        {"a/b", '\0', "a/b", "", "", "a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.last, getLastSubfolder(c.name, c.delimiter));
        EXPECT_EQ(c.parent, removeLastSubFolder(c.name, c.delimiter));
        EXPECT_EQ(c.afterFirst, removeFirstParentFolder(c.name, c.delimiter));
        std::string trimmed = c.name;
        // Works on its argument in place, hence the copy.
        removeSeparatorFromEndOfFolderName(trimmed, c.delimiter);
        EXPECT_EQ(c.trimmed, trimmed);
    }
}

}  // namespace

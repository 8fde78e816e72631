// The worker's faults, each against Dovecot and the target test server:
// the domain and user steps (and what each leaves in the report), refusals
// and drops of the target's IMAP face, the source login under the mailbox
// alone, an empty password, and stops at each stop point.
#include <gtest/gtest.h>

#include <algorithm>

#include "WorkerTestSupport.h"

using lumvo::migration::UserInfo;
using lumvo::testsupport::Account;
using lumvo::testsupport::kFirst;
using lumvo::testsupport::kNext;
using lumvo::testsupport::DovecotMessage;
using lumvo::testsupport::imapSessions;
using lumvo::testsupport::linesWith;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TargetServerOptions;
using lumvo::testsupport::WorkerRig;

namespace {

// Builds `count` messages that differ in subject number and filler letter, so no two are alike
// while the letters last. `size` counts the filler alone. For i from 0 to 9 the header "Subject:
// n" with its two line ends adds 9 + 1 + 4 = 14 bytes, so a size of 5000 gives 5014 bytes in all,
// a sum the APPEND test relies on.
std::vector<DovecotMessage> messages(unsigned count, std::size_t size = 1000) {
    std::vector<DovecotMessage> out;
    for (unsigned i = 0; i < count; ++i)
        out.push_back({"Subject: " + std::to_string(i) + "\r\n\r\n" + std::string(size, 'a' + i),
                       {"\\Seen"},
                       ""});
    return out;
}

// True when at least one line holds `part`. The tests pass only the fixed piece of a report line,
// so whatever else stands on that line does not matter.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    return !linesWith(lines, part).empty();
}

// Index of the first and last line holding `part` (npos when none).
std::pair<std::size_t, std::size_t> span(const std::vector<std::string>& lines,
                                         const std::string& part) {
    std::size_t first = std::string::npos, last = std::string::npos;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(part) == std::string::npos) continue;
        if (first == std::string::npos) first = i;
        // Overwritten at each hit, so the value left after the loop is the last one.
        last = i;
    }
    return {first, last};
}

// Adds nothing to the rig; it gives these tests a suite name of their own.
class Worker : public WorkerRig {};

// The domain and user steps. The first account meets the case; the second
// follows on the same worker, and the first account's lines all come before
// the second's.
TEST_F(Worker, DomainAndUserSteps) {
    struct Case {
        const char* label;
        std::string version;
        // Patterns of administration statements the target is to refuse. They are narrowed to the
        // first account, as with "one\.test" and ".first.", so that the second account's own
        // inserts still go through and it can end in StateDone.
        std::vector<std::string> failing;
        bool domainExists, userExists, publicFolders;
        // Decides, with the version, whether a contact is expected: the 6.6.0 row with an empty
        // name expects no AddressBookAdd, while the same version with a name expects one.
        std::string fullName;
        // Final state of the first account. A refused domain or user ends in StateFailed, whereas
        // a refused contact or refused folder rights only leave a line in the report and the
        // account still ends in StateDone.
        UserInfo::UserState state;
        std::vector<std::string> lines;   // in the report
        std::vector<std::string> absent;  // not in the report
        const char* statement;            // administration statement made (or not)
        // Tells whether the statement was attempted, not whether it succeeded: the rows with a
        // refused user, contact or folder right expect true as well.
        bool statementMade;
        // clang-format off
    } const cases[] = {
        {"domain created", "", {}, false, false, false, "First Person", UserInfo::StateDone,
         {"Domain one.test created.", "Account first@one.test created. (password from csv file)"},
         {"Account first@one.test already exists."}, "insert Domain", true},
        {"domain exists", "", {}, true, false, false, "First Person", UserInfo::StateDone,
         {"Account first@one.test created. (password from csv file)"},
         {"Domain one.test created."}, "insert Domain", false},
        {"domain refused", "", {"^insert Domain.*one\\.test"}, false, false, false, "First Person",
         UserInfo::StateFailed,
         {"Domain one.test could not be created, (error=5)!.", "Skipping user first@one.test"},
         {"migration finished"}, "insert User", false},
        {"user exists", "", {}, false, true, false, "First Person", UserInfo::StateDone,
         {"Account first@one.test already exists.",
          "Account already exists on LVX, password was not changed."},
         {"(password from csv file)"}, "insert User", false},
        {"user refused", "", {"^insert User set Name=.first."}, false, false, false, "First Person",
         UserInfo::StateFailed, {"Account first@one.test could not be created."},
         {"migration finished"}, "insert User", true},
        {"6.6 publishes the contact", "6.6.0", {}, false, false, false, "First Person",
         UserInfo::StateDone, {"Account first@one.test created. (password from csv file)"}, {},
         "AddressBookAdd", true},
        {"6.6 without a full name", "6.6.0", {}, false, false, false, "", UserInfo::StateDone,
         {"Account first@one.test created. (password from csv file)"}, {}, "AddressBookAdd",
         false},
        {"6.7 does not publish", "6.7.0", {}, false, false, false, "First Person",
         UserInfo::StateDone, {}, {}, "AddressBookAdd", false},
        {"contact refused", "6.6.0", {"AddressBookAdd"}, false, false, false, "First Person",
         UserInfo::StateDone,
         {"Creating contact in Public folders for account first@one.test failed.",
          "Account first@one.test created. (password from csv file)"},
         {}, "AddressBookAdd", true},
        {"public-folder manager", "", {}, false, false, true, "First Person", UserInfo::StateDone,
         {"Account first@one.test is Public Folder manager."}, {}, "FolderSetAcl", true},
        {"manager's rights refused", "", {"FolderSetAcl"}, false, false, true, "First Person",
         UserInfo::StateDone,
         {"Account first@one.test created; public-folder rights could not be set"},
         {"is Public Folder manager."}, "FolderSetAcl", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // GoogleTest runs SetUp once for the whole test, not once for each pass of this loop, so
        // every case calls it again before it starts its servers.
        SetUp();
        // A copy, so the name and the manager flag set here last for this case only and kFirst
        // stays as the other tests expect it.
        Account first = kFirst;
        first.fullName = c.fullName;
        first.publicFolders = c.publicFolders;
        TargetServerOptions target;
        target.version = c.version;
        target.adminFailStatements = c.failing;
        if (c.domainExists) target.domains = {first.domain};
        if (c.userExists) target.users = {{first.address(), "old-pw"}};
        startServers({first, kNext}, target);
        // Two messages in the source INBOX let the end of the case tell an account that was really
        // copied from one that was merely created.
        ASSERT_TRUE(source_->append(first.address(), "INBOX", messages(2)).size() == 2);
        ASSERT_TRUE(prepare({first, kNext}));
        runWorker();

        EXPECT_EQ(c.state, state(first.address()));
        // The second account has to finish in every case, which shows that a failure of the first
        // does not stop the worker.
        EXPECT_EQ(UserInfo::StateDone, state(kNext.address()));
        const auto report = newReportLines();
        for (const auto& line : c.lines) EXPECT_TRUE(contains(report, line)) << line;
        // The lines before the second account's first mention belong to the first account. The
        // absent texts are looked for there only, because the second account may rightly write the
        // same text, for example "(password from csv file)" when only the first user existed
        // already.
        const std::size_t nextFrom = span(report, "next@two.test").first;
        // If the second account is never mentioned, nextFrom is npos, and min() cuts it to the
        // report's size so that the range ends at the last line.
        const std::vector<std::string> own(report.begin(),
                                           report.begin() + std::min(nextFrom, report.size()));
        for (const auto& line : c.absent) EXPECT_FALSE(contains(own, line)) << line;
        const auto firstLines = span(report, "first@one.test");
        const auto nextLines = span(report, "next@two.test");
        // Both positions are checked before they are compared. A missing second account would give
        // npos, the largest value, and the comparison below would then pass for the wrong reason.
        ASSERT_NE(std::string::npos, firstLines.second);
        ASSERT_NE(std::string::npos, nextLines.first);
        EXPECT_LT(firstLines.second, nextLines.first);

        // The snapshot is held in a named object because findUser and findFolder hand back plain
        // pointers that are read further down.
        const nlohmann::json onTarget = target_->state();
        // A statement counts only if it also names one.test; the second account, in two.test,
        // causes statements of the same kind.
        bool made = false;
        for (const auto& s : TargetServer::adminStatements(onTarget))
            if (s.find(c.statement) != std::string::npos && s.find("one.test") != std::string::npos)
                made = true;
        EXPECT_EQ(c.statementMade, made) << c.statement;
        const nlohmann::json* user = TargetServer::findUser(onTarget, first.address());
        const nlohmann::json* inbox = TargetServer::findFolder(onTarget, first.address(), "INBOX");
        // A finished account must hold both messages. A failed one may be missing altogether, may
        // have no INBOX or may have an empty one, but it must not hold any message.
        if (c.state == UserInfo::StateDone) {
            ASSERT_NE(nullptr, inbox);
            EXPECT_EQ(2u, (*inbox)["messages"].size());
        } else if (user) {
            EXPECT_TRUE(inbox == nullptr || (*inbox)["messages"].empty());
        }
        // Passwords reach neither log.
        for (const char* secret : {"first-pw", "next-pw", "secret"}) {
            EXPECT_EQ(std::string::npos, newDebug().find(secret)) << secret;
            EXPECT_FALSE(contains(report, secret)) << secret;
        }
        // Must be read before the reset below, since it comes from the migrator of this case.
        const std::string master = lumvo::migration::unicodeToUtf8(migrator_->masterPassword());
        EXPECT_EQ(std::string::npos, newDebug().find(master));
        // The migrator goes first and the two servers after it, so nothing of this case is left
        // when the next pass starts its own.
        migrator_.reset();
        target_.reset();
        source_.reset();
    }
}

TEST_F(Worker, EmptyPasswordIsRefusedWithoutCreatingTheUser) {
    Account first = kFirst;
    first.password = "";
    // The source does know the first account, with a real password, through the extra logins. The
    // refusal can therefore come only from the empty password in the account given to prepare().
    startServers({kNext}, {}, {{"first@one.test", "first-pw"}});
    ASSERT_TRUE(prepare({first, kNext}));
    runWorker();
    EXPECT_EQ(UserInfo::StateFailed, state(first.address()));
    EXPECT_EQ(UserInfo::StateDone, state(kNext.address()));
    const nlohmann::json onTarget = target_->state();
    EXPECT_EQ(nullptr, TargetServer::findUser(onTarget, first.address()));
    // Looks at the statements as well as at the stored users: a user insert that was tried and
    // refused would also leave no user, but it would show up here by name.
    for (const auto& s : TargetServer::adminStatements(onTarget))
        EXPECT_EQ(std::string::npos, s.find("'first'")) << s;
    EXPECT_TRUE(contains(newReportLines(), "Account first@one.test has no password"));
}

TEST_F(Worker, SourceLoginUnderTheMailboxAlone) {
    const Account bob{"bob", "login.test", "bob-pw", ""};
    startServers({}, {}, {{"bob", "bob-pw"}});
    ASSERT_EQ(1u, source_->append("bob", "INBOX", messages(1)).size());
    ASSERT_TRUE(prepare({bob}));
    runWorker();
    EXPECT_EQ(UserInfo::StateDone, state(bob.address()));
    const auto report = newReportLines();
    // The report has to show the failed login with server, port and full address, and then the
    // second try. The message counted at the end proves that the second login was really used for
    // the copy.
    EXPECT_TRUE(contains(report, "Unable to authenticate to source IMAP server (" +
                                     source_->address() + ":" + std::to_string(source_->port()) +
                                     ") as bob@login.test"));
    EXPECT_TRUE(contains(report, "Trying logging as bob"));
    EXPECT_EQ(1u, statistics(bob.address()).messagesDone);
}

// Faults of the target's IMAP face, on one account whose source holds
// INBOX (three messages) and "Solo" (two) with "Solo/Kid" (one).
TEST_F(Worker, TargetImapFaults) {
    struct Case {
        const char* label;
        // A number after @ picks which command of that kind is hit. The first X-CREATE is the one
        // for Solo and the second the one for Solo/Kid, because no X-CREATE is sent for INBOX.
        std::vector<std::string> faults;
        UserInfo::UserState state;
        // Out of 3 + 2 + 1 = 6 messages, refusing Solo leaves the 3 of INBOX, and refusing
        // Solo/Kid leaves 3 + 2 = 5. A refused parent counts as one folder error although its
        // child is lost too, and the messages left behind are not counted as errors.
        unsigned messagesDone, messagesErrors, foldersErrors;
        std::vector<std::string> lines;
        std::vector<std::string> onTarget;  // folders with their message count as "name=n"
        // clang-format off
    } const cases[] = {
        {"OK without a GUID", {"noguid:X-CREATE"}, UserInfo::StateDone, 6, 0, 0,
         {"Creating folder Solo ... created", "Creating folder Solo/Kid ... created"},
         {"INBOX=3", "Solo/Kid=1", "Solo=2"}},
        {"X-CREATE of the parent refused", {"refuse:X-CREATE@1"}, UserInfo::StateDone, 3, 0, 1,
         {"Error while creating folder Solo", "Skipping folder \"Solo\""}, {"INBOX=3"}},
        {"X-CREATE of the child refused", {"refuse:X-CREATE@2"}, UserInfo::StateDone, 5, 0, 1,
         {"Error while creating folder Solo/Kid", "Skipping folder \"Solo/Kid\""},
         {"INBOX=3", "Solo=2"}},
        {"X-SETUSER refused", {"refuse:X-SETUSER"}, UserInfo::StateFailed, 0, 0, 0,
         {"Unable to switch to account first@one.test"}, {"INBOX=0"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        TargetServerOptions target;
        target.imapFaults = c.faults;
        startServers({kFirst}, target);
        ASSERT_TRUE(source_->createFolders(kFirst.address(), {"Solo", "Solo/Kid"}));
        ASSERT_EQ(3u, source_->append(kFirst.address(), "INBOX", messages(3)).size());
        ASSERT_EQ(2u, source_->append(kFirst.address(), "Solo", messages(2)).size());
        ASSERT_EQ(1u, source_->append(kFirst.address(), "Solo/Kid", messages(1)).size());
        ASSERT_TRUE(prepare({kFirst}));
        runWorker();

        EXPECT_EQ(c.state, state(kFirst.address()));
        const auto s = statistics(kFirst.address());
        EXPECT_EQ(c.messagesDone, s.messagesDone);
        EXPECT_EQ(c.messagesErrors, s.messagesErrors);
        EXPECT_EQ(c.foldersErrors, s.foldersErrors);
        const auto report = newReportLines();
        for (const auto& line : c.lines) EXPECT_TRUE(contains(report, line)) << line;
        const nlohmann::json onTarget = target_->state();
        std::vector<std::string> found;
        const nlohmann::json* user = TargetServer::findUser(onTarget, kFirst.address());
        // The user must exist even where X-SETUSER is refused: the account is created before the
        // switch to it, so that row still finds an INBOX, with no messages.
        ASSERT_NE(nullptr, user);
        for (const auto& f : (*user)["folders"])
            found.push_back(f["name"].get<std::string>() + "=" +
                            std::to_string(f["messages"].size()));
        // Sorting makes the result independent of the order in which the target lists its folders.
        // The expected lists follow byte order, in which '/' comes before '=', so "Solo/Kid=1"
        // stands ahead of "Solo=2".
        std::sort(found.begin(), found.end());
        EXPECT_EQ(c.onTarget, found);
        migrator_.reset();
        target_.reset();
        source_.reset();
    }
}

// A non-selectable folder whose creation failed: nothing below it is walked.
TEST_F(Worker, NonSelectableParentNotCreated) {
    // Only Top/Kid is created on the source, so Top is there merely as its parent and cannot be
    // selected. The walk reaches Top first, and the refused first X-CREATE is therefore the one
    // for Top.
    TargetServerOptions target;
    target.imapFaults = {"refuse:X-CREATE@1"};
    startServers({kFirst}, target);
    ASSERT_TRUE(source_->createFolders(kFirst.address(), {"Top/Kid"}));
    ASSERT_EQ(1u, source_->append(kFirst.address(), "Top/Kid", messages(1)).size());
    ASSERT_TRUE(prepare({kFirst}));
    runWorker();
    const auto report = newReportLines();
    EXPECT_TRUE(contains(report, "Error while creating folder Top"));
    EXPECT_TRUE(contains(report, "Skiping non-selectable folder 'Top'"));
    // The debug log tells that the child was not even opened on the source; its absence on the
    // target alone would not tell that from a failed creation.
    EXPECT_EQ(std::string::npos, newDebug().find("Source folder \"Top/Kid\" was selected."));
    EXPECT_EQ(nullptr, TargetServer::findFolder(target_->state(), kFirst.address(), "Top/Kid"));
    // Only the parent is counted. The child's single message shows up neither as a folder error
    // nor as a message error.
    EXPECT_EQ(1u, statistics(kFirst.address()).foldersErrors);
    EXPECT_EQ(0u, statistics(kFirst.address()).messagesErrors);
}

// The target refusing one APPEND costs that message only; a connection
// dropped inside an APPEND's literal fails the account, ends the level with
// the line naming the folder, leaves nothing partial on the target, and the
// enclosing level goes on over the reconnected client.
TEST_F(Worker, AppendRefusedAndDroppedInsideTheLiteral) {
    struct Case {
        const char* label;
        std::string fault;
        UserInfo::UserState state;
        // Messages of A/B on the target afterwards. A refusal costs the second of three and leaves
        // 2; a drop during the second ends the folder, so only the first is there.
        unsigned storedInB;
        const char* line;
        // clang-format off
    } const cases[] = {
        {"second APPEND refused", "refuse:APPEND@2", UserInfo::StateDone, 2,
         "Unable to upload message ID=2 to target folder \"A/B\", skipping this message"},
        {"dropped inside the second literal", "close:APPEND@2:300", UserInfo::StateFailed, 1,
         "Folders after \"A/B\" at this level were not copied"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        TargetServerOptions target;
        target.imapFaults = {c.fault};
        startServers({kFirst}, target);
        // Only A/B holds messages, so the APPENDs are counted there alone.
        ASSERT_TRUE(source_->createFolders(kFirst.address(), {"A", "A/B", "A/C", "D"}));
        ASSERT_EQ(3u, source_->append(kFirst.address(), "A/B", messages(3, 5000)).size());
        ASSERT_TRUE(prepare({kFirst}));
        runWorker();

        EXPECT_EQ(c.state, state(kFirst.address()));
        const auto report = newReportLines();
        EXPECT_TRUE(contains(report, c.line));
        const nlohmann::json onTarget = target_->state();
        const nlohmann::json* b = TargetServer::findFolder(onTarget, kFirst.address(), "A/B");
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(c.storedInB, (*b)["messages"].size());
        // Each stored message must have its full length, the 5000 filler bytes plus the 14 of its
        // header. A message cut off by the dropped connection would be shorter.
        for (const auto& m : (*b)["messages"]) EXPECT_EQ(5000u + 14, m["size"].get<unsigned>());
        const auto s = statistics(kFirst.address());
        // One error in both cases. After the drop the third message counts neither as done nor as
        // an error, so the two counters add up to 2 of 3.
        EXPECT_EQ(1u, s.messagesErrors);
        EXPECT_EQ(c.storedInB, s.messagesDone);
        // The top level goes on after a fatal result below it.
        EXPECT_NE(std::string::npos, newDebug().find("Source folder \"D\" was selected."));
        // The order in which the folders A/B and A/C are walked is not taken for granted but read
        // from the report. If A/C comes second, it is given up with its level: one folder error,
        // and it is never selected. If it came first, it was already copied and there is no folder
        // error. An A/C that was never created gives npos, which is greater than any index and so
        // counts as second.
        if (c.state == UserInfo::StateFailed) {
            // A/C comes after A/B in the tree exactly when it was created after it.
            const bool cAfterB = span(report, "Creating folder A/C").first >
                                 span(report, "Creating folder A/B").first;
            EXPECT_EQ(cAfterB ? 1u : 0u, s.foldersErrors);
            EXPECT_EQ(cAfterB,
                      newDebug().find("Source folder \"A/C\" was selected.") == std::string::npos);
        }
        migrator_.reset();
        target_.reset();
        source_.reset();
    }
}

// Stops at each stop point. Two accounts; the first one's INBOX holds three
// messages.
TEST_F(Worker, StopPoints) {
    struct Case {
        const char* label;
        // Sets the stop before the worker starts, so not even the domain step runs; stopAt is 0 in
        // that row.
        bool stopFirst;
        unsigned stopAt;  // statusChanged that sets the flag
        // A stop before any copying leaves the account in StateWaiting, as if untouched, even when
        // its user has just been created. Only a stop in the middle of the copy makes it
        // StateFailed.
        UserInfo::UserState first, next;
        bool userMade;
        unsigned copied;
        unsigned stopLines;
        // Whether the report must say that the account was left half copied; that is so only when
        // the stop came after its first message.
        bool incomplete;
        // clang-format off
    } const cases[] = {
        {"before the domain", true, 0, UserInfo::StateWaiting, UserInfo::StateWaiting, false, 0, 1,
         false},
        {"after the user", false, 1, UserInfo::StateWaiting, UserInfo::StateWaiting, true, 0, 1,
         false},
        // 1 user, 2 tree (INBOX), 2 select and status, then two a message.
        {"before the second message", false, 8, UserInfo::StateFailed, UserInfo::StateWaiting,
         true, 1, 2, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        startServers({kFirst, kNext});
        ASSERT_EQ(3u, source_->append(kFirst.address(), "INBOX", messages(3)).size());
        ASSERT_TRUE(prepare({kFirst, kNext}));
        // In the last row the calls before the first message add up to 1 + 2 + 2 = 5 and that
        // message makes them 7. Call 8 is thus the first for the second message, and exactly one
        // message has been copied.
        runWorker(c.stopAt, c.stopFirst);

        EXPECT_EQ(c.first, state(kFirst.address()));
        EXPECT_EQ(c.next, state(kNext.address()));
        const nlohmann::json onTarget = target_->state();
        EXPECT_EQ(c.userMade, TargetServer::findUser(onTarget, kFirst.address()) != nullptr);
        // The second account is never begun, wherever the stop falls.
        EXPECT_EQ(nullptr, TargetServer::findUser(onTarget, kNext.address()));
        EXPECT_EQ(c.copied, statistics(kFirst.address()).messagesDone);
        const auto report = newReportLines();
        EXPECT_EQ(c.stopLines, linesWith(report, "Migration stopped by user.").size());
        EXPECT_EQ(c.incomplete,
                  contains(report,
                           "Migration of account first@one.test stopped before it was "
                           "complete"));
        // A stop before the copy must come before the worker opens an IMAP session on the target,
        // also in the row where the user already exists.
        if (!c.incomplete) {
            EXPECT_EQ(0u, imapSessions(onTarget));
        }
        migrator_.reset();
        target_.reset();
        source_.reset();
    }
}

}  // namespace

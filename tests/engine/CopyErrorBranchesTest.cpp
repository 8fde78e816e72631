// Each way the copy of one account can fail, against a scripted source and
// the target test server: the report's literal lines in their order, the
// account's state and counters, and which servers were reached. The source
// holds A (two messages), A/B (two) and C (one); a fault that ends a level
// lets the walk go on at the level above, over a reconnected client. Then a
// stop three folder levels deep, which each enclosing level and the worker
// report once more.
#include <gtest/gtest.h>

#include <algorithm>

#include "WorkerTestSupport.h"
#include "support/Loopback.h"
#include "support/ScriptedSource.h"

using lumvo::migration::UserInfo;
using lumvo::testsupport::Account;
using lumvo::testsupport::kFirst;
using lumvo::testsupport::kNext;
using lumvo::testsupport::imapSessions;
using lumvo::testsupport::linesWith;
using lumvo::testsupport::ScriptedSource;
using lumvo::testsupport::SourceFault;
using lumvo::testsupport::SourceScript;
using lumvo::testsupport::TargetServerOptions;
using lumvo::testsupport::WorkerRig;

namespace {

std::vector<std::string> bodies(unsigned count, const std::string& folder) {
    std::vector<std::string> out;
    for (unsigned i = 1; i <= count; ++i)
        out.push_back("Subject: " + folder + " " + std::to_string(i) + "\r\n\r\nbody\r\n");
    return out;
}

// True when `expected` appears in `lines` in this order, each line whole.
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected,
             std::string& missing) {
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            missing = line;
            return false;
        }
        ++at;
    }
    return true;
}

class CopyErrorBranches : public WorkerRig {};

TEST_F(CopyErrorBranches, EachFailureWithItsLinesAndCounters) {
    // "S" and "T" in a line stand for the source's "address:port" and the
    // target's address.
    struct Case {
        const char* name;
        std::vector<SourceFault> faults;
        std::string sourceServer;  // empty: the scripted source; "S" its address
        std::vector<std::string> targetFaults;
        std::string targetHost;  // set after the preparation; empty: the target's address
        std::vector<std::string> lines;
        std::string errorResponse;  // a "Last ... IMAP error response" line holds it
        UserInfo::UserState state;
        unsigned foldersDone, foldersErrors, messagesDone, messagesErrors;
        bool sourceReached, targetReached;
    };
    const std::string unreachable = lumvo::testsupport::reserveLoopbackAddress() + ":143";
    // clang-format off
    const Case cases[] = {
        {"source unreachable", {}, unreachable, {}, "",
         {"Unable to connected to source IMAP server (" + unreachable + ") as first@one.test"},
         "", UserInfo::StateFailed, 0, 0, 0, 0, false, false},
        {"source port not a number", {}, "S:1430x", {}, "",
         {"Unable to connected to source IMAP server (S:0) as first@one.test"},
         "", UserInfo::StateFailed, 0, 0, 0, 0, false, false},
        {"source port too big", {}, "S:99999", {}, "",
         {"Unable to connected to source IMAP server (S:0) as first@one.test"},
         "", UserInfo::StateFailed, 0, 0, 0, 0, false, false},
        {"address and mailbox logins refused", {{"LOGIN", "NO [AUTHENTICATIONFAILED] refused"}},
         "", {}, "",
         {"Unable to authenticate to source IMAP server (S) as first@one.test",
          "Trying logging as first",
          "Unable to authenticate to source IMAP server (S) as first"},
         "", UserInfo::StateFailed, 0, 0, 0, 0, true, false},
        {"LIST refused", {{"LIST", "NO list refused"}}, "", {}, "",
         {"List folders failed - source IMAP server (S) for account first@one.test"},
         "NO list refused", UserInfo::StateFailed, 0, 0, 0, 0, true, false},
        {"target port not a number", {}, "", {}, "T:1430x",
         {"Unable to connected to target IMAP server (T:0) as MASTER"},
         "", UserInfo::StateFailed, 0, 0, 0, 0, false, false},
        {"master login refused", {}, "", {"refuse:X-MASTERAUTH:master refused"}, "",
         {"Unable to authenticate to target IMAP server (T:0) as MASTER"},
         "master refused", UserInfo::StateFailed, 0, 0, 0, 0, true, true},
        {"master login unreachable", {}, "", {}, "T-closed",
         {"Unable to connected to target IMAP server (T:0) as MASTER"},
         "", UserInfo::StateFailed, 0, 0, 0, 0, true, false},
        {"SELECT refused", {{"SELECT A/B", "NO select refused"}}, "", {}, "",
         {"Creating folder A/B ... created",
          "Unable to select source folder \"A/B\", skipping this folder"},
         "NO select refused", UserInfo::StateDone, 3, 1, 3, 0, true, true},
        {"STATUS refused", {{"STATUS A/B", "NO status refused"}}, "", {}, "",
         {"Unable to obtain status of source folder \"A/B\", skipping this folder"},
         "NO status refused", UserInfo::StateDone, 3, 1, 3, 0, true, true},
        {"FETCH refused", {{"FETCH 2", "NO fetch refused", 0, "A"}}, "", {}, "",
         {"Unable to download message ID=2 from source folder \"A\", skipping this message"},
         "NO fetch refused", UserInfo::StateDone, 3, 0, 4, 1, true, true},
        // A message its folder's FETCH left out is asked for again on its own.
        {"FETCH refused once", {{"FETCH 2", "NO fetch refused", 1, "A"}}, "", {}, "",
         {}, "", UserInfo::StateDone, 3, 0, 5, 0, true, true},
        {"SELECT dropped", {{"SELECT A/B", "", 1}}, "", {}, "",
         {"Fatal Error (error code = 3) - Selecting source folder \"A/B\"failed",
          "Folders after \"A/B\" at this level were not copied"},
         "", UserInfo::StateFailed, 3, 0, 3, 0, true, true},
        {"STATUS dropped", {{"STATUS A/B", "", 1}}, "", {}, "",
         {"Fatal Error (error code = 3) - Getting status of source folder \"A/B\"failed",
          "Folders after \"A/B\" at this level were not copied"},
         "", UserInfo::StateFailed, 3, 0, 3, 0, true, true},
        {"FETCH dropped", {{"FETCH 1", "", 1, "A/B"}}, "", {}, "",
         {"Fatal Error (error code = 3) - Copy message from source folder \"A/B\"failed",
          "Folders after \"A/B\" at this level were not copied"},
         "", UserInfo::StateFailed, 3, 0, 3, 1, true, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SourceScript script;
        script.folders = {{"A", bodies(2, "A")}, {"A/B", bodies(2, "A/B")}, {"C", bodies(1, "C")}};
        script.faults = c.faults;
        // On the IMAP port: a port taken as the default one would reach it.
        ScriptedSource source(script, lumvo::testsupport::reserveLoopbackAddress(), 143);
        TargetServerOptions target;
        target.imapFaults = c.targetFaults;
        if (c.targetHost == "T-closed") target.imapPort = 1143;
        startTarget(target);
        auto expand = [&](std::string text) {
            for (const auto& [from, to] :
                 {std::pair<std::string, std::string>{"(S:", "(" + source.address() + ":"},
                  {"(S)", "(" + source.server() + ")"},
                  {"(T:", "(" + target_->address() + ":"}}) {
                for (std::size_t at; (at = text.find(from)) != std::string::npos;)
                    text.replace(at, from.size(), to);
            }
            return text;
        };
        sourceServer_ = source.server();
        if (!c.sourceServer.empty() && c.sourceServer[0] == 'S')
            sourceServer_ = source.address() + c.sourceServer.substr(1);
        else if (!c.sourceServer.empty())
            sourceServer_ = c.sourceServer;
        ASSERT_TRUE(prepare({kFirst}));
        if (c.targetHost == "T:1430x") {
            lumvo::migration::Configuration configuration = migrator_->getConfiguration();
            configuration.targetHost = lumvo::testsupport::widen(target_->address() + ":1430x");
            ASSERT_TRUE(migrator_->init(configuration));
        }
        runWorker();

        EXPECT_EQ(c.state, state(kFirst.address()));
        const auto s = statistics(kFirst.address());
        EXPECT_EQ(c.foldersDone, s.foldersDone);
        EXPECT_EQ(c.foldersErrors, s.foldersErrors);
        EXPECT_EQ(c.messagesDone, s.messagesDone);
        EXPECT_EQ(c.messagesErrors, s.messagesErrors);

        std::vector<std::string> expected;
        for (const std::string& line : c.lines) expected.push_back(expand(line));
        for (const std::string& line :
             std::vector<std::string>{"Account First Person migration finished:",
                                      "Folders done: " + std::to_string(c.foldersDone),
                                      "Folders failed count: " + std::to_string(c.foldersErrors),
                                      "Messages done: " + std::to_string(c.messagesDone),
                                      "Messages errors: " + std::to_string(c.messagesErrors)})
            expected.push_back(line);
        const auto report = newReportLines();
        std::string missing;
        EXPECT_TRUE(inOrder(report, expected, missing))
            << "missing or out of order: " << missing << "\n"
            << testing::PrintToString(report);
        if (!c.errorResponse.empty()) {
            const std::string debug = newDebug();
            bool found = false;
            for (const std::string& line : lumvo::testsupport::logLines(debug))
                found = found || (line.find(" IMAP error response: ") != std::string::npos &&
                                  line.find(c.errorResponse) != std::string::npos);
            EXPECT_TRUE(found) << c.errorResponse;
        }
        EXPECT_EQ(c.sourceReached, source.connections() > 0);
        EXPECT_EQ(c.targetReached, imapSessions(target_->state()) > 0);
        migrator_.reset();
        target_.reset();
    }
}

// The copy stopped in A/B/C, where every level has a folder after the one
// being copied: the message loop reports the stop (leaving A/B's level),
// then A's level at A/E and the root's at F, each at its next stop point,
// and the worker once more when it takes the next account, which it hands
// back. Nothing after C's first message is copied.
TEST_F(CopyErrorBranches, AStopThreeFolderLevelsDeep) {
    SourceScript script;
    script.folders = {{"A", {}},
                      {"A/B", {}},
                      {"A/B/C", bodies(3, "C")},
                      {"A/B/D", bodies(1, "D")},
                      {"A/E", bodies(1, "E")},
                      {"F", bodies(1, "F")}};
    ScriptedSource source(script);
    sourceServer_ = source.server();
    startTarget();
    ASSERT_TRUE(prepare({kFirst, kNext}));

    struct StopInC : lumvo::migration::ICallbacks {
        void started() override {}
        void statusChanged() override {
            lumvo::migration::MigrationStatus status;
            migrator->getStatus(status);
            for (const auto& row : status.rows)
                if (row.currentFolder == L"A/B/C" && row.folderMessagesDone >= 1)
                    worker->setTerminated(true);
        }
        void stopped(bool) override {}
        lumvo::migration::Migrator* migrator = nullptr;
        lumvo::migration::MigratorThread* worker = nullptr;
    } callbacks;
    callbacks.migrator = migrator_.get();
    boost::shared_ptr<lumvo::migration::CallbacksWrapper> wrapper(
        new lumvo::migration::CallbacksWrapper(&callbacks));
    {
        lumvo::migration::MigratorThread worker(migrator_.get(), wrapper);
        callbacks.worker = &worker;
        worker.execute();
    }

    EXPECT_EQ(UserInfo::StateFailed, state(kFirst.address()));
    EXPECT_EQ(UserInfo::StateWaiting, state(kNext.address()));
    EXPECT_EQ(1u, statistics(kFirst.address()).messagesDone);
    const auto report = newReportLines();
    EXPECT_EQ(4u, linesWith(report, "Migration stopped by user.").size())
        << testing::PrintToString(report);
    std::string missing;
    EXPECT_TRUE(inOrder(
        report,
        {"Migration stopped by user.", "Migration stopped by user.", "Migration stopped by user.",
         "Migration of account first@one.test stopped before it was complete",
         "Account First Person migration finished:", "Messages done: 1",
         "Migration stopped by user."},
        missing))
        << missing;
    const std::string debug = newDebug();
    for (const char* folder : {"A/B/D", "A/E", "F"})
        EXPECT_EQ(std::string::npos,
                  debug.find(std::string("Source folder \"") + folder + "\" was selected."))
            << folder;
}

}  // namespace

// The worker's folder copy over the pipelined copy: a refused APPEND among
// many in flight, messages the source gives only on their own, and a source
// whose STATUS counts more messages than its SELECT; the report's lines and
// the account's counters against what the target stored.
#include <gtest/gtest.h>

#include <algorithm>

#include "WorkerTestSupport.h"
#include "support/ScriptedSource.h"

using lumvo::migration::UserInfo;
using lumvo::testsupport::Account;
using lumvo::testsupport::DovecotMessage;
using lumvo::testsupport::linesWith;
using lumvo::testsupport::ScriptedSource;
using lumvo::testsupport::SourceScript;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TargetServerOptions;
using lumvo::testsupport::WorkerRig;

namespace {

const Account kAnna{"anna", "pipe.test", "anna-pw", ""};

std::string body(unsigned n) {
    return "Subject: " + std::to_string(n) + "\r\n\r\n" + std::string(500 + n, 'a' + n % 26);
}

class PipelinedFolderCopy : public WorkerRig {};

// The target refuses the tenth of twenty APPENDs while others are on the
// wire: that message alone is reported, with the NO that answered it.
TEST_F(PipelinedFolderCopy, ARefusedAppendAmongOthersInFlight) {
    TargetServerOptions target;
    target.imapFaults = {"refuse:APPEND@10:[OVERQUOTA] no room"};
    startServers({kAnna}, target);
    std::vector<DovecotMessage> messages;
    for (unsigned n = 1; n <= 20; ++n) messages.push_back({body(n), {"\\Seen"}, ""});
    ASSERT_EQ(20u, source_->append(kAnna.address(), "INBOX", messages).size());
    const auto fetched = source_->fetchAll(kAnna.address(), "INBOX");
    ASSERT_TRUE(prepare({kAnna}));
    runWorker();

    EXPECT_EQ(UserInfo::StateDone, state(kAnna.address()));
    const auto s = statistics(kAnna.address());
    EXPECT_EQ(19u, s.messagesDone);
    EXPECT_EQ(1u, s.messagesErrors);
    const auto report = newReportLines();
    EXPECT_EQ(1u, linesWith(report, "Unable to upload message ID=").size());
    EXPECT_EQ(1u, linesWith(report,
                            "Unable to upload message ID=10 to target folder \"INBOX\", "
                            "skipping this message")
                      .size());
    const std::string debug = newDebug();
    const std::size_t line = debug.find("Unable to upload message ID=10");
    ASSERT_NE(std::string::npos, line);
    const std::size_t next = debug.find("Last LVX IMAP error response: K", line);
    ASSERT_NE(std::string::npos, next);
    EXPECT_NE(std::string::npos,
              debug.substr(next, debug.find('\n', next) - next).find(" NO [OVERQUOTA] no room"));

    std::vector<std::string> expected, stored;
    for (const auto& f : fetched)
        if (f.number != 10) expected.push_back(f.sha256);
    const nlohmann::json onTarget = target_->state();
    const nlohmann::json* inbox = TargetServer::findFolder(onTarget, kAnna.address(), "INBOX");
    ASSERT_NE(nullptr, inbox);
    for (const auto& m : (*inbox)["messages"]) stored.push_back(m["sha256"].get<std::string>());
    EXPECT_EQ(expected, stored);
}

TEST_F(PipelinedFolderCopy, WhatTheSourceGivesOnlyOnItsOwnOrNotAtAll) {
    struct Case {
        const char* name;
        unsigned long long statusMessages;
        unsigned refuseRangeAfter;
        unsigned done, errors;
        std::vector<std::string> lines;  // each once in the report
        std::string absent;              // in no line of the report
    } const cases[] = {
        // Its range is refused after message 4 and so is each message
        // after: the lines and counts of messages fetched one by one.
        {"a refused range",
         0,
         4,
         3,
         5,
         {"Unable to download message ID=4 from source folder \"INBOX\", skipping this message",
          "Unable to download message ID=8 from source folder \"INBOX\", skipping this message"},
         "No more messages"},
        {"a status that counts more than the folder holds",
         4294967295ull,
         0,
         8,
         0,
         {"No more messages in source folder \"INBOX\" after ID=8, though its status counted "
          "4294967295"},
         "Unable to download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SourceScript script;
        script.folders = {{"INBOX", {}}};
        for (unsigned n = 1; n <= 8; ++n) script.folders.front().second.push_back(body(n));
        script.statusMessages = c.statusMessages;
        script.refuseRangeAfter = c.refuseRangeAfter;
        script.refuseSingles = c.refuseRangeAfter != 0;
        ScriptedSource source(script);
        sourceServer_ = source.server();
        startTarget();
        ASSERT_TRUE(prepare({kAnna}));
        runWorker();

        EXPECT_EQ(UserInfo::StateDone, state(kAnna.address()));
        const auto s = statistics(kAnna.address());
        EXPECT_EQ(c.done, s.messagesDone);
        EXPECT_EQ(c.errors, s.messagesErrors);
        const auto report = newReportLines();
        for (const std::string& line : c.lines)
            EXPECT_EQ(1u, linesWith(report, line).size()) << line;
        EXPECT_TRUE(linesWith(report, c.absent).empty());
        EXPECT_EQ(c.errors, linesWith(report, "Unable to download message ID=").size());
        const nlohmann::json onTarget = target_->state();
        const nlohmann::json* inbox = TargetServer::findFolder(onTarget, kAnna.address(), "INBOX");
        ASSERT_NE(nullptr, inbox);
        EXPECT_EQ(c.done, (*inbox)["messages"].size());
        migrator_.reset();
        target_.reset();
    }
}

}  // namespace

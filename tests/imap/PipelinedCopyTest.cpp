// The pipelined copy from a scripted source into the target test server:
// each message's result, in the order given, against what the target
// stored (every message reported stored is there once, no other), the
// messages copied on their own, and what went on the wire after a failure
// or a stop. The windows are small so that a failure falls inside one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "SimpleImapClientTestSupport.h"
#include "imap/SimpleImapClient.h"
#include "support/ScriptedSource.h"
#include "support/TargetServer.h"
#include "support/TempDir.h"

using lumvo::testsupport::ScriptedSource;
using lumvo::testsupport::SourceScript;
using lumvo::testsupport::TargetServer;
using lumvo::testsupport::TargetServerOptions;
using lumvo::testsupport::W;
using Result = SimpleImapClient::ImapClientResult;
using Window = SimpleImapClient::CopyWindow;

namespace {

const char kAccount[] = "anna@pipe.test";
const char kMaster[] = "master-pw";
constexpr unsigned kMessages = 30;

// Distinct bodies: an empty one, one of two and a half parts, small others.
std::vector<std::string> folderBodies() {
    std::vector<std::string> bodies;
    for (unsigned n = 1; n <= kMessages; ++n) {
        const std::size_t size = n == 5 ? 0 : n == 6 ? 25000 : 300 + 97 * n;
        bodies.push_back(size == 0 ? ""
                                   : lumvo::testsupport::sizedBody(size, "m" + std::to_string(n)));
    }
    return bodies;
}

// Records what the copy says; as the engine does, a result other than
// stored, refused or not fetched ends the copy.
class Recorder : public SimpleImapClient::CopyObserver {
public:
    explicit Recorder(const SimpleImapClient& target) : target_(target) {}
    bool beforeMessage(unsigned n) override {
        befores.push_back(n);
        return n != stopBefore;
    }
    bool messageCopied(unsigned n, Result r) override {
        results.emplace_back(n, r);
        if (r == SimpleImapClient::IMAP_APPEND_FAILED)
            refusals[n] = lumvo::migration::unicodeToUtf8(target_.getLastErrorResponse());
        return r == SimpleImapClient::IMAP_SUCCESS || r == SimpleImapClient::IMAP_APPEND_FAILED ||
               r == SimpleImapClient::IMAP_FETCH_FAILED;
    }
    // "1-11:0 12:9 13-30:0": runs of consecutive messages with one result.
    std::string text() const {
        std::string out;
        for (std::size_t i = 0; i < results.size();) {
            std::size_t j = i;
            while (j + 1 < results.size() && results[j + 1].first == results[j].first + 1 &&
                   results[j + 1].second == results[i].second)
                ++j;
            if (!out.empty()) out += ' ';
            out += std::to_string(results[i].first);
            if (j > i) out += "-" + std::to_string(results[j].first);
            out += ":" + std::to_string(results[i].second);
            i = j + 1;
        }
        return out;
    }

    unsigned stopBefore = 0;
    std::vector<unsigned> befores;
    std::vector<std::pair<unsigned, Result>> results;
    std::map<unsigned, std::string> refusals;

private:
    const SimpleImapClient& target_;
};

struct Copied {
    std::string results;
    std::vector<std::string> stored;    // each message on the target, in order
    std::vector<std::string> reported;  // each message reported stored, in order
    std::set<unsigned> onTheirOwn;      // fetched by a FETCH of one message
    std::vector<std::string> ranges;    // the range FETCHes, in order
    std::string lastSourceCommand;
    unsigned appendSessions = 0;  // target sessions that carried an APPEND
    long peakGrowthKb = 0;        // of this process, during the copy
};

long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class Pipeline : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lumvo::testsupport::loadIconv()); }

    // Copies the folder of `script` into the account's INBOX.
    Copied copy(const SourceScript& script, const std::vector<std::string>& targetFaults,
                const Window& window, Recorder& recorder, SimpleImapClient& to) {
        Copied out;
        ScriptedSource source(script);
        TargetServerOptions options;
        options.users = {{kAccount, "anna-pw"}};
        options.backendMode = true;
        options.masterPassword = kMaster;
        options.imapFaults = targetFaults;
        target_ = std::make_unique<TargetServer>(options);
        EXPECT_TRUE(target_->running());
        SimpleImapClient from;
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS,
                  from.connect(W(source.address()), source.port(), L"u", L"p", false, false));
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, from.select(L"INBOX"));
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS,
                  to.connect(W(target_->address()), target_->imapPort(), W(kMaster), false));
        EXPECT_EQ(SimpleImapClient::IMAP_SUCCESS, to.setUser(L"anna", L"pipe.test"));
        const std::vector<std::string>& bodies = script.folders.front().second;
        const unsigned count = static_cast<unsigned>(bodies.size());
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = peakResidentKb();
        from.copyPipelined(L"INBOX", to, 1, count, recorder, window);
        out.peakGrowthKb = peakResidentKb() - before;
        from.disconnect(true);
        to.disconnect(true);
        EXPECT_TRUE(source.waitIdle());

        out.results = recorder.text();
        for (const auto& [n, r] : recorder.results)
            if (r == SimpleImapClient::IMAP_SUCCESS) out.reported.push_back(bodies[n - 1]);
        const nlohmann::json state = target_->state();
        if (const auto* inbox = TargetServer::findFolder(state, kAccount, "INBOX"))
            for (const auto& m : (*inbox)["messages"])
                out.stored.push_back(lumvo::testsupport::readFile(m["file"].get<std::string>()));
        std::set<int> sessions;
        for (const auto& e : state["transcript"])
            if (e["text"].get<std::string>().find(" APPEND ") != std::string::npos)
                sessions.insert(e["session"].get<int>());
        out.appendSessions = static_cast<unsigned>(sessions.size());
        for (const std::string& c : source.commands()) {
            const std::string command = c.substr(c.find(' ') + 1);
            out.lastSourceCommand = command;
            if (command.find("(INTERNALDATE FLAGS BODY.PEEK[])") != std::string::npos)
                out.ranges.push_back(command);
            else if (command.rfind("FETCH ", 0) == 0 &&
                     command.find(" (INTERNALDATE FLAGS)") != std::string::npos)
                out.onTheirOwn.insert(static_cast<unsigned>(std::stoul(command.substr(6))));
        }
        return out;
    }

    std::unique_ptr<TargetServer> target_;
};

TEST_F(Pipeline, EachMessageItsResult) {
    const Window small{8, 2, 6, 4u << 20};
    struct Case {
        const char* name;
        SourceScript script;
        std::vector<std::string> targetFaults;
        Window window;
        unsigned stopBefore;
        std::string results;  // a result "!" stands for any that ends the copy
        std::set<unsigned> onTheirOwn;
        unsigned appendSessions;
    };
    SourceScript plain;
    SourceScript rangeRefused;
    rangeRefused.refuseRangeAfter = 12;
    SourceScript rangeAndSinglesRefused = rangeRefused;
    rangeAndSinglesRefused.refuseSingles = true;
    SourceScript omitted;
    omitted.omitted = {7};
    SourceScript misfit;
    misfit.misfit = {9};
    SourceScript withUid;
    withUid.withUid = true;
    SourceScript dropInside;
    dropInside.closeInside = 17;
    SourceScript dropAfter;
    dropAfter.closeAfter = 17;
    // clang-format off
    const Case cases[] = {
        {"the default window", plain, {}, Window(), 0, "1-30:0", {}, 1},
        {"ranges of 8", plain, {}, small, 0, "1-30:0", {}, 1},
        {"APPEND 12 refused inside a window", plain, {"refuse:APPEND@12:[OVERQUOTA] no room"},
         small, 0, "1-11:0 12:9 13-30:0", {}, 1},
        // 12 came whole but its range was refused right after it: its APPEND
        // is never finished, and it is copied again with those the range owed.
        {"a range answered NO after message 12", rangeRefused, {}, small, 0,
         "1-11:0 17-24:0 12-16:0 25-30:0", {12, 13, 14, 15, 16}, 2},
        {"the range and then each message refused", rangeAndSinglesRefused, {}, small, 0,
         "1-11:0 17-24:0 12-16:14 25-30:0", {12, 13, 14, 15, 16}, 2},
        {"message 7 left out of its range", omitted, {}, small, 0, "1-6:0 8-16:0 7:0 17-30:0",
         {7}, 1},
        {"message 9 in another shape", misfit, {}, small, 0, "1-8:0 10-24:0 9:0 25-30:0", {9}, 1},
        {"replies that carry a UID too", withUid, {}, small, 0, "1-30:0", {}, 1},
        {"the source drops inside message 17", dropInside, {}, small, 0, "1-16:0 17:10", {}, 1},
        {"the source drops after message 17", dropAfter, {}, small, 0, "1-17:0 18:3", {}, 1},
        {"the target drops inside APPEND 12", plain, {"close:APPEND@12:300"}, small, 0,
         "1-11:0 12:!", {}, 1},
        {"a stop before message 12", plain, {}, small, 12, "1-11:0", {}, 1},
        {"a window of one message", plain, {}, Window{1, 1, 1, 4u << 20}, 0, "1-30:0", {}, 1},
        {"a window of the whole folder", plain, {}, Window{kMessages, 1, kMessages, 1u << 30}, 0,
         "1-30:0", {}, 1},
    };
    // clang-format on
    const std::vector<std::string> bodies = folderBodies();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceScript script = c.script;
        script.folders = {{"INBOX", bodies}};
        SimpleImapClient to;
        Recorder recorder(to);
        recorder.stopBefore = c.stopBefore;
        const Copied got = copy(script, c.targetFaults, c.window, recorder, to);

        const std::size_t wild = c.results.find('!');
        if (wild == std::string::npos) {
            EXPECT_EQ(c.results, got.results);
        } else {
            EXPECT_EQ(c.results.substr(0, wild), got.results.substr(0, wild));
            ASSERT_FALSE(recorder.results.empty());
            const Result last = recorder.results.back().second;
            EXPECT_TRUE(last == SimpleImapClient::IMAP_CONNECTION_FAILED ||
                        last == SimpleImapClient::IMAP_MESSAGE_LOAD_FAILED)
                << last;
        }
        // Every message reported stored is on the target once, in the order
        // of the reports, and no other.
        EXPECT_EQ(got.reported.size(), got.stored.size());
        EXPECT_TRUE(got.reported == got.stored);
        // Each message asked about once, each result given once.
        std::vector<unsigned> asked = recorder.befores, answered;
        for (const auto& r : recorder.results) answered.push_back(r.first);
        std::sort(asked.begin(), asked.end());
        std::sort(answered.begin(), answered.end());
        EXPECT_EQ(asked.end(), std::adjacent_find(asked.begin(), asked.end()));
        EXPECT_EQ(answered.end(), std::adjacent_find(answered.begin(), answered.end()));
        // Only the message stopped before, and those behind a lost target,
        // are asked about without a result.
        if (c.stopBefore != 0)
            answered.insert(std::lower_bound(answered.begin(), answered.end(), c.stopBefore),
                            c.stopBefore);
        if (wild == std::string::npos) {
            EXPECT_EQ(asked, answered);
        }
        EXPECT_EQ(c.onTheirOwn, got.onTheirOwn);
        // After a drop or a stop nothing went to another session.
        EXPECT_EQ(c.appendSessions, got.appendSessions);
        for (const auto& [n, line] : recorder.refusals) {
            EXPECT_EQ(0u, line.rfind("K", 0)) << line;
            EXPECT_NE(std::string::npos, line.find(" NO [OVERQUOTA] no room")) << line;
        }
        if (c.stopBefore != 0) {
            // The source was left by closing it, not by another command.
            EXPECT_NE(std::string::npos, got.lastSourceCommand.find("BODY.PEEK[]"));
        }
        if (c.window.fetchRanges == 1 && c.window.fetchRange == 1) {
            ASSERT_EQ(kMessages, got.ranges.size());
            EXPECT_EQ("FETCH 1 (INTERNALDATE FLAGS BODY.PEEK[])", got.ranges.front());
            EXPECT_EQ("FETCH 30 (INTERNALDATE FLAGS BODY.PEEK[])", got.ranges.back());
        }
        if (c.window.fetchRange == kMessages) {
            EXPECT_EQ(std::vector<std::string>{"FETCH 1:30 (INTERNALDATE FLAGS BODY.PEEK[])"},
                      got.ranges);
        }
        target_.reset();
    }
}

// Without a pipeline to use (here: a target that is not connected) each
// message goes through copyMessage, with its results.
TEST_F(Pipeline, WithoutAPipelineEachMessageOnItsOwn) {
    SourceScript script;
    script.folders = {{"INBOX", folderBodies()}};
    ScriptedSource source(script);
    SimpleImapClient from, offline;
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS,
              from.connect(W(source.address()), source.port(), L"u", L"p", false, false));
    ASSERT_EQ(SimpleImapClient::IMAP_SUCCESS, from.select(L"INBOX"));
    Recorder recorder(offline);
    from.copyPipelined(L"INBOX", offline, 1, kMessages, recorder, Window());
    from.disconnect(true);
    EXPECT_EQ("1:1", recorder.text());
    EXPECT_EQ(std::vector<unsigned>{1}, recorder.befores);
    ASSERT_TRUE(source.waitIdle());
    for (const std::string& c : source.commands())
        EXPECT_EQ(std::string::npos, c.find("BODY.PEEK[])")) << c;
}

// A message held whole on its way would show in this process's peak memory.
TEST_F(Pipeline, FiftyMebibytesAmongSmallOnesStreamThrough) {
    SourceScript script;
    script.folders = {{"INBOX", {}}};
    for (unsigned n = 1; n <= 20; ++n)
        script.folders.front().second.push_back(
            lumvo::testsupport::sizedBody(n == 10 ? 50u << 20 : 2000 + n));
    SimpleImapClient to;
    Recorder recorder(to);
    const Copied got = copy(script, {}, Window(), recorder, to);
    EXPECT_EQ("1-20:0", got.results);
    EXPECT_EQ(20u, got.stored.size());
    EXPECT_TRUE(got.reported == got.stored);
    EXPECT_LT(got.peakGrowthKb, 8 * 1024) << "peak grew by " << got.peakGrowthKb << " KiB";
}

}  // namespace

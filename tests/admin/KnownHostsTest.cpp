#include "admin/KnownHosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AdminTestSupport.h"
#include "admin/ZuvoduErrors.h"
#include "support/Process.h"

namespace lumvo::zuvodu {
namespace {

using lumvo::testsupport::readFile;
using lumvo::testsupport::writeFile;

const std::string kOld = "aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd";
const std::string kNew = "01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67";

// Points HOME at a temporary folder for one test and records every question
// the host check is asked.
class KnownHostsTest : public testing::Test {
protected:
    void SetUp() override { questions.clear(); }
    std::string folder() const { return home_.path() + "/.lumvo/admin"; }
    std::string file() const { return folder() + "/known_hosts.cfg"; }
    void writeKnownHosts(const std::string& content) {
        ASSERT_EQ(::system(("mkdir -p '" + folder() + "'").c_str()), 0);
        ASSERT_TRUE(writeFile(file(), content));
    }

    struct Question {
        std::string stored, current, hostText;
        unsigned short port;
        std::string product;
    };
    static std::vector<Question> questions;
    static bool answer;
    static bool recordingCheck(const std::string& stored, const std::string& current,
                               const std::string& hostText, unsigned short port,
                               const std::string& product) {
        questions.push_back({stored, current, hostText, port, product});
        return answer && callback(stored, current, hostText, port, product);
    }

    lumvo::testsupport::TemporaryHome home_;
};
std::vector<KnownHostsTest::Question> KnownHostsTest::questions;
bool KnownHostsTest::answer = true;

TEST_F(KnownHostsTest, UnknownHostIsRememberedUnderNameAndAddress) {
    std::string accepted;
    ASSERT_EQ(detail::verifyFingerprint(kNew, "target.example", "44337", recordingCheck, &accepted,
                                        "192.0.2.7"),
              0);
    EXPECT_EQ(accepted, kNew);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].stored, "");
    EXPECT_EQ(questions[0].hostText, "target.example (192.0.2.7)");
    EXPECT_EQ(questions[0].port, 0);
    EXPECT_EQ(questions[0].product, "Lumvo MailServer");
    EXPECT_EQ(readFile(file()),
              "target.example:44337: " + kNew + "\n192.0.2.7:44337: " + kNew + "\n");
    struct stat st;
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second connection finds it and asks nothing.
    questions.clear();
    EXPECT_EQ(detail::verifyFingerprint(kNew, "target.example", "44337", recordingCheck, nullptr,
                                        "192.0.2.7"),
              0);
    EXPECT_TRUE(questions.empty());
}

TEST_F(KnownHostsTest, ChangedFingerprintIsRefusedEvenForLoopback) {
    const struct {
        const char* host;
        const char* ip;
    } hosts[] = {
        {"127.0.0.1", "127.0.0.1"}, {"LOCALHOST", "127.0.0.1"}, {"localhost", "127.0.0.1"}};
    for (const auto& h : hosts) {
        const std::string content = std::string(h.host) + ":44337: " + kOld + "\n";
        writeKnownHosts(content);
        questions.clear();
        EXPECT_EQ(detail::verifyFingerprint(kNew, h.host, "44337", recordingCheck, nullptr, h.ip),
                  ZUVODU_ERR_FINGERPRINT)
            << h.host;
        ASSERT_EQ(questions.size(), 1u) << h.host;
        EXPECT_EQ(questions[0].stored, kOld);
        EXPECT_EQ(readFile(file()), content) << "file unchanged for " << h.host;
    }
}

TEST_F(KnownHostsTest, MatchingRules) {
    const struct {
        const char* label;
        std::string content;
        const char* host;
        const char* port;
        int expected;
        bool asks;
    } cases[] = {
        {"upper-case key matches", "TARGET.EXAMPLE:44337: " + kNew + "\n", "target.example",
         "44337", 0, false},
        {"CR LF file", "other:1: " + kOld + "\r\ntarget.example:44337: " + kNew + "\r\n",
         "target.example", "44337", 0, false},
        {"first matching line wins",
         "target.example:44337: " + kNew + "\ntarget.example:44337: " + kOld + "\n",
         "target.example", "44337", 0, false},
        {"another port is another host", "target.example:44338: " + kNew + "\n", "target.example",
         "44337", 0, true},
        {"entry without value", "target.example:44337: \n", "target.example", "44337",
         ZUVODU_ERR_FINGERPRINT, false},
        {"last line without LF", "target.example:44337: " + kNew, "target.example", "44337", 0,
         false},
    };
    for (const auto& c : cases) {
        writeKnownHosts(c.content);
        questions.clear();
        EXPECT_EQ(detail::verifyFingerprint(kNew, c.host, c.port, recordingCheck, nullptr, c.host),
                  c.expected)
            << c.label;
        EXPECT_EQ(!questions.empty(), c.asks) << c.label;
    }
}

TEST_F(KnownHostsTest, OtherPortsAreNamedByNumber) {
    ASSERT_EQ(
        detail::verifyFingerprint(kNew, "10.0.0.1", "70000", recordingCheck, nullptr, "10.0.0.1"),
        0);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].hostText, "10.0.0.1");
    EXPECT_EQ(questions[0].port, 70000 % 65536);
    EXPECT_EQ(questions[0].product, "");
    EXPECT_EQ(readFile(file()), "10.0.0.1:70000: " + kNew + "\n");  // one key, written once
    questions.clear();
    detail::verifyFingerprint(kNew, "fw.example", "44333", recordingCheck, nullptr, "10.0.0.2");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].product, "Lumvo Portvane Firewall");
}

TEST_F(KnownHostsTest, RewriteKeepsOtherLinesIntact) {
    const struct {
        const char* label;
        std::string before;
        std::string after;
    } cases[] = {
        {"missing final LF gets one before the new line", "other:1: " + kOld,
         "other:1: " + kOld + "\nhost:44337: " + kNew + "\n"},
        {"short hand-edited value", "host:44337: abc\nnext:2: " + kOld + "\n",
         "host:44337: " + kNew + "\nnext:2: " + kOld + "\n"},
        {"long hand-edited value", "host:44337: " + kOld + kOld + "\nnext:2: x\n",
         "host:44337: " + kNew + "\nnext:2: x\n"},
        {"entry without value", "host:44337: \r\nnext:2: " + kOld + "\r\n",
         "host:44337: " + kNew + "\r\nnext:2: " + kOld + "\r\n"},
        {"key keeps its spelling", "HOST:44337: " + kOld + "\n", "HOST:44337: " + kNew + "\n"},
    };
    for (const auto& c : cases) {
        writeKnownHosts(c.before);
        EXPECT_EQ(KnownHostsFile::writeFingerprint(file(), "host:44337", kNew), 0) << c.label;
        EXPECT_EQ(readFile(file()), c.after) << c.label;
    }
}

TEST_F(KnownHostsTest, FailuresOfTheFile) {
    std::string value;
    // A folder where the file should be cannot be read: no server may pass
    // as unknown because of it.
    ASSERT_EQ(::system(("mkdir -p '" + file() + "'").c_str()), 0);
    EXPECT_EQ(KnownHostsFile::getSetFingerprint(true, "h", "1", value), ZUVODU_ERR_FINGERPRINT);
    EXPECT_EQ(detail::verifyFingerprint(kNew, "h", "1", callback, nullptr, "h"),
              ZUVODU_ERR_FINGERPRINT);
    // A host text with a line break would forge a line of its own.
    EXPECT_EQ(KnownHostsFile::getSetFingerprint(true, "h\nx:1: ab", "1", value),
              ZUVODU_ERR_FINGERPRINT);
    EXPECT_EQ(detail::verifyFingerprint(kNew, "h", "1", nullptr, nullptr, "h"),
              ZUVODU_ERR_FINGERPRINT);
    ::unsetenv("HOME");
    EXPECT_EQ(KnownHostsFile::getSetFingerprint(true, "h", "1", value), ZUVODU_ERR_FINGERPRINT);
    EXPECT_EQ(detail::verifyFingerprint(kNew, "h", "1", callback, nullptr, "h"),
              ZUVODU_ERR_FINGERPRINT);
    EXPECT_EQ(KnownHostsFile::linkAdminToadmin(), ZUVODU_ERR_FINGERPRINT);
}

// Beyond its result the check says why a server was refused, and whether an
// accepted one could be remembered.
TEST_F(KnownHostsTest, TheCheckSaysWhatTheAdministratorIsToHear) {
    const struct {
        const char* name;
        std::string stored;      // the file's content; empty: no file
        bool homeHoldsNoFolder;  // a file where the folder should be
        bool remember;
        int expected;
        bool changed, notKept;
    } cases[] = {
        {"new host remembered", "", false, true, 0, false, false},
        {"remembered host", "h:44337: " + kNew + "\n", false, true, 0, false, false},
        {"changed certificate", "h:44337: " + kOld + "\n", false, true, ZUVODU_ERR_FINGERPRINT,
         true, false},
        {"new host, home cannot hold the file", "", true, true, 0, false, true},
        {"new host not to be remembered", "", true, false, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumvo::testsupport::TemporaryHome home;
        const std::string folder = home.path() + "/.lumvo/admin";
        if (!c.stored.empty()) {
            ASSERT_EQ(::system(("mkdir -p '" + folder + "'").c_str()), 0);
            ASSERT_TRUE(writeFile(folder + "/known_hosts.cfg", c.stored));
        }
        if (c.homeHoldsNoFolder) {
            ASSERT_TRUE(writeFile(home.path() + "/.lumvo", ""));
        }
        FingerprintCheck check;
        check.changed = check.notKept = true;  // both are set on every call
        EXPECT_EQ(detail::verifyFingerprint(kNew, "h", "44337", callback, nullptr, "h", c.remember,
                                            &check),
                  c.expected);
        EXPECT_EQ(check.changed, c.changed);
        EXPECT_EQ(check.notKept, c.notKept);
    }
}

TEST_F(KnownHostsTest, ThreadsOfOneProcessDoNotLoseEntries) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                std::string fp = kNew;
                KnownHostsFile::getSetFingerprint(false, ("h" + std::to_string(t)).c_str(),
                                                  std::to_string(i).c_str(), fp);
            }
        });
    for (auto& th : threads) th.join();
    const std::string content = readFile(file());
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 20; ++i) {
            std::string value;
            ASSERT_EQ(KnownHostsFile::getSetFingerprint(true, ("h" + std::to_string(t)).c_str(),
                                                        std::to_string(i).c_str(), value),
                      0);
            EXPECT_EQ(value, kNew) << "h" << t << ":" << i;
        }
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 160);
}

// Holds an fcntl write lock on `path` from another process for `seconds`.
class LockHolder {
public:
    LockHolder(const std::string& path, double seconds) {
        const std::string ready = path + ".locked";
        child_.start({"python3", "-c",
                      "import fcntl,sys,time\n"
                      "f=open(sys.argv[1],'r+')\n"
                      "fcntl.lockf(f,fcntl.LOCK_EX,2147483647,0)\n"
                      "open(sys.argv[2],'w').close()\n"
                      "time.sleep(float(sys.argv[3]))\n",
                      path, ready, std::to_string(seconds)});
        for (int i = 0; i < 500 && ::access(ready.c_str(), F_OK) != 0; ++i) ::usleep(10000);
        held = ::access(ready.c_str(), F_OK) == 0;
    }
    bool held = false;

private:
    lumvo::testsupport::ChildProcess child_;
};

TEST_F(KnownHostsTest, LockHeldBrieflyIsWaitedFor) {
    writeKnownHosts("h:1: " + kNew + "\n");
    LockHolder holder(file(), 1.0);
    ASSERT_TRUE(holder.held);
    std::string value;
    EXPECT_EQ(KnownHostsFile::getSetFingerprint(true, "h", "1", value), 0);
    EXPECT_EQ(value, kNew);
}

TEST_F(KnownHostsTest, LockHeldThirtySecondsGives703) {
    writeKnownHosts("h:1: " + kNew + "\n");
    LockHolder holder(file(), 45.0);
    ASSERT_TRUE(holder.held);
    const auto start = std::chrono::steady_clock::now();
    std::string value;
    EXPECT_EQ(KnownHostsFile::getSetFingerprint(true, "h", "1", value), ZUVODU_ERR_LOCK);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(40));
}

class LinkOldFolderTest : public KnownHostsTest {
protected:
    std::string oldFolder() const { return home_.path() + "/.lumvo/Admin"; }
    void makeOld(const std::vector<std::pair<std::string, std::string>>& files) {
        ASSERT_EQ(::system(("mkdir -p '" + oldFolder() + "'").c_str()), 0);
        for (const auto& f : files) ASSERT_TRUE(writeFile(oldFolder() + "/" + f.first, f.second));
    }
    bool isLink(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

TEST_F(LinkOldFolderTest, OldFolderWithOnlyTheFileIsMovedAndLinked) {
    makeOld({{"known_hosts.cfg", "h:1: " + kOld + "\n"}});
    EXPECT_EQ(KnownHostsFile::linkAdminToadmin(), 0);
    EXPECT_EQ(readFile(file()), "h:1: " + kOld + "\n");
    EXPECT_TRUE(isLink(oldFolder()));
    EXPECT_EQ(KnownHostsFile::linkAdminToadmin(), 0);  // nothing left to do
}

TEST_F(LinkOldFolderTest, UserFilesInTheOldFolderStay) {
    makeOld({{"known_hosts.cfg", "h:1: " + kOld + "\n"}, {"notes.txt", "mine"}});
    EXPECT_EQ(KnownHostsFile::linkAdminToadmin(), 0);
    EXPECT_EQ(readFile(file()), "h:1: " + kOld + "\n");
    EXPECT_EQ(readFile(oldFolder() + "/notes.txt"), "mine");
    EXPECT_FALSE(isLink(oldFolder()));
}

TEST_F(LinkOldFolderTest, NothingBlocksLaterConnections) {
    // An old folder without a file, then a stray file of the old name.
    makeOld({});
    EXPECT_EQ(KnownHostsFile::linkAdminToadmin(), 0);
    EXPECT_EQ(KnownHostsFile::linkAdminToadmin(), 0);
    ::unlink(oldFolder().c_str());
    ::rmdir(oldFolder().c_str());
    ASSERT_TRUE(writeFile(oldFolder(), "not a folder"));
    EXPECT_EQ(KnownHostsFile::linkAdminToadmin(), 0);
    EXPECT_EQ(readFile(oldFolder()), "not a folder");
}

TEST_F(LinkOldFolderTest, CurrentFileIsNeverOverwritten) {
    writeKnownHosts("h:1: " + kNew + "\n");
    makeOld({{"known_hosts.cfg", "h:1: " + kOld + "\n"}});
    EXPECT_EQ(KnownHostsFile::linkAdminToadmin(), 0);
    EXPECT_EQ(readFile(file()), "h:1: " + kNew + "\n");
    EXPECT_EQ(readFile(oldFolder() + "/known_hosts.cfg"), "h:1: " + kOld + "\n");
}

TEST_F(LinkOldFolderTest, NewFolderOnlyGetsTheLink) {
    writeKnownHosts("h:1: " + kNew + "\n");
    EXPECT_EQ(KnownHostsFile::linkAdminToadmin(), 0);
    EXPECT_TRUE(isLink(oldFolder()));
    ::unlink(folder().c_str());
}

TEST(KnownHostsCallbackTest, Decisions) {
    EXPECT_TRUE(callback("", kNew, "h", 0, ""));
    EXPECT_TRUE(callback(kNew, kNew, "h", 0, ""));
    EXPECT_FALSE(callback(kOld, kNew, "h", 0, ""));
}

}  // namespace
}  // namespace lumvo::zuvodu

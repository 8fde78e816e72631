// The Linux layer: showing a file with xdg-open, and the setting that must
// survive a restart of the program.
#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QtTest/QTest>

#include <cstdlib>

#include "WizardRig.h"
#include "support/Process.h"
#include "wizard/LinuxPlatform.h"

namespace {

using namespace lumvo::testsupport;

// Checks how a file is handed to the desktop's viewer and whether a stored setting outlives the
// process that wrote it. The viewer tests install a fake xdg-open with a chosen exit code and
// running time, and collect what the callback reports. The settings test starts this same test
// binary twice, first to write the folder and then to compare it. The disabled test is the part
// that runs in those children, and an environment variable carries the value to it.
class PlatformTest : public WizardTest {};

// Every answer of the viewer, and the answer given once only.
TEST_F(PlatformTest, ViewerAnswerComesOnceFromItsExitOrItsDeadline) {
    // The deadline lies between the two kinds of viewer: one without a sleep has time to exit
    // before it, one that sleeps for a second is still running when it passes.
    constexpr int kSettleMs = 300;
    struct Case {
        const char* name;
        std::optional<int> exitCode;  // nullopt: no xdg-open on PATH
        int sleepSeconds;
        bool fileExists;
        bool shown;
        // True when the callback has already run by the time showInViewer returns.
        bool answeredAtOnce;
    };
    // Exit code 4 after one second still counts as shown: the answer was given at 300 ms, and the
    // later exit must not change or repeat it.
    const Case cases[] = {
        {"exit 0", 0, 0, true, true, false},
        {"exit 3", 3, 0, true, false, false},
        {"exit 1", 1, 0, true, false, false},
        {"still running at the deadline", 0, 1, true, true, false},
        {"failing after the deadline", 4, 1, true, true, false},
        {"no xdg-open", std::nullopt, 0, true, false, false},
        {"missing file", 0, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the branch so that the changed PATH lasts for the whole pass and not
        // just for the else.
        std::optional<ScopedEnv> barePath;
        if (c.exitCode)
            installFakeViewer(*c.exitCode, c.sleepSeconds);
        else
            barePath.emplace("PATH", path("bin"));
        const std::string file = path(c.fileExists ? "report.txt" : "absent.txt");
        if (c.fileExists) lumvo::testsupport::writeFile(file, "report");
        // Exactly one call is expected below, so entries from earlier passes must be gone.
        QFile::remove(QString::fromStdString(path("viewer.log")));
        QObject context;
        std::vector<bool> answers;
        platform::showInViewer(
            QString::fromStdString(file), &context, [&](bool shown) { answers.push_back(shown); },
            kSettleMs);
        // No events have been processed since the call, so this separates an immediate answer from
        // one that comes later.
        EXPECT_EQ(answers.size(), c.answeredAtOnce ? 1u : 0u);
        ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
        EXPECT_EQ(answers[0], c.shown);
        // Only here does a viewer really start. For a sleep of 1 s the wait is 1300 ms, long
        // enough to see its exit.
        if (c.exitCode && c.fileExists) {
            EXPECT_EQ(viewerCalls(), std::vector<std::string>{file});
            // The process ends; no second answer follows.
            if (c.sleepSeconds > 0) QTest::qWait(c.sleepSeconds * 1000 + 300);
        }
        QTest::qWait(50);
        EXPECT_EQ(answers.size(), 1u);
    }
}

TEST_F(PlatformTest, EmptyPathIsNeverShown) {
    installFakeViewer(0);
    QObject context;
    std::optional<bool> answer;
    platform::showInViewer("", &context, [&](bool shown) { answer = shown; });
    // Checked without a wait: an empty path is answered before the call returns. An answer that
    // never came would be nullopt, which does not equal false.
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(viewerCalls().empty());
}

// The child half of the settings test: writes or checks the setting given
// in the environment, run as a program of its own.
TEST(DISABLED_SettingsChild, WriteOrCheck) {
    // Each run sets only one of the two variables, and the other comes back as null, so a child
    // either writes or checks.
    const char* write = std::getenv("LUMVO_WRITE_SETTING");
    const char* expect = std::getenv("LUMVO_EXPECT_SETTING");
    if (write) platform::setLastOpenDirectory(QString::fromUtf8(write));
    if (expect) {
        EXPECT_EQ(str(platform::lastOpenDirectory()), expect);
    }
}

lumvo::testsupport::CommandResult runChild(const std::string& variable, const std::string& value) {
    // The DISABLED_ prefix keeps the child test out of normal runs, so it needs the extra flag,
    // and the filter keeps every other test out of the child. A failed expectation there comes
    // back as a nonzero exit code.
    return lumvo::testsupport::runCommand(
        {str(QCoreApplication::applicationFilePath()), "--gtest_also_run_disabled_tests",
         "--gtest_filter=DISABLED_SettingsChild.*"},
        "", {variable + "=" + value});
}

TEST_F(PlatformTest, LastOpenDirectorySurvivesARestart) {
    const struct {
        const char* name;
        std::optional<std::string> configHome;
        std::string file;
    } cases[] = {
        {"XDG_CONFIG_HOME", path("config"), path("config/Lumvo/Imap Migration Tool.conf")},
        {"no XDG_CONFIG_HOME", std::nullopt, path("home/.config/Lumvo/Imap Migration Tool.conf")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        // The space and the umlaut make sure that the path survives the way through UTF-8 and the
        // settings file.
        const std::string folder = "/srv/accounts/März 2024";
        const auto written = runChild("LUMVO_WRITE_SETTING", folder);
        ASSERT_EQ(written.exitCode, 0) << written.out << written.err;
        // Looking into the file itself proves that the setting went to the expected place, not
        // merely that two children agree with each other.
        EXPECT_NE(lumvo::testsupport::readFile(c.file).find("LastOpenDirectory="),
                  std::string::npos);
        const auto read = runChild("LUMVO_EXPECT_SETTING", folder);
        EXPECT_EQ(read.exitCode, 0) << read.out;
    }
}

}  // namespace

// The scripted tour of the local demo: the program's wizard over the real
// engine, driven through its pages against the servers that scripts/tour
// started, with a screenshot of every page and dialog in
// <build>/screens/<TOUR_PICTURES>-* (demo-tour-*), one line a page on
// standard output.
//
// From the environment: the servers as demo-servers wrote them
// (SOURCE_HOST, TARGET_HOST, ADMIN_USER, ADMIN_PASSWORD, ACCOUNTS), the
// switches the target server was started with (TARGET_ARGS, one a line),
// and TOUR=stopped for the tour of a stopped run (through a slowed source,
// on servers whose target refuses one message). The tour follows what the
// switches make fail: a target page that refuses (--version= below 6.5.2,
// --admin-refuse-login), a result page that warns (--admin-fail-statement=),
// and otherwise the whole run. A switch it does not know runs the tour as
// far as it goes, and the tour says where it stopped. Fails when a page
// does not show what it should.
#include <QAbstractButton>
#include <QLabel>
#include <QWizardPage>

#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "RealRig.h"
#include "SlowRelay.h"

namespace {

using namespace lumvo::testsupport;

// Each piece the source sends waits this long in the stopped tour, so that
// the run lasts until the stop.
constexpr int kSlowPieceMs = 150;
constexpr int kCheckMs = 60000;
constexpr int kRunMs = 180000;

std::string environment(const char* name, bool required = true) {
    const char* value = std::getenv(name);
    if (required && (!value || !*value))
        ADD_FAILURE() << name << " is not set (scripts/tour sets it)";
    return value ? value : "";
}

struct Expectation {
    enum Kind { WholeRun, TargetRefuses, ResultWarns, NotKnown } kind = WholeRun;
    std::string warning;  // what the target page says
    std::string unknown;  // the first switch the tour does not know
};

bool olderThan652(const std::string& version) {
    int parts[3] = {0, 0, 0};
    char dot;
    std::istringstream in(version);
    in >> parts[0] >> dot >> parts[1] >> dot >> parts[2];
    const int minimum[3] = {6, 5, 2};
    return std::lexicographical_compare(parts, parts + 3, minimum, minimum + 3);
}

Expectation expectationOf(const std::string& switches) {
    Expectation e;
    std::istringstream lines(switches);
    for (std::string arg; std::getline(lines, arg);) {
        if (arg.empty()) continue;
        if (arg.rfind("--version=", 0) == 0) {
            if (!olderThan652(arg.substr(10))) continue;
            e.kind = Expectation::TargetRefuses;
            e.warning =
                "Incompatible version of Lumvo MailServer has been detected. This version of Lumvo "
                "IMAP Migration Tool can migrate only to Lumvo MailServer 6.5.2 and later.";
        } else if (arg == "--admin-refuse-login") {
            e.kind = Expectation::TargetRefuses;
            e.warning =
                "Authentication to Lumvo MailServer failed. Please check the typed username and "
                "password and try to connect again.";
        } else if (arg.rfind("--admin-fail-statement=", 0) == 0) {
            if (e.kind == Expectation::WholeRun) e.kind = Expectation::ResultWarns;
        } else {
            e.kind = Expectation::NotKnown;
            e.unknown = arg;
            return e;
        }
    }
    return e;
}

void say(const std::string& line) {
    std::printf("tour: %s\n", line.c_str());
    std::fflush(stdout);
}

// The warning texts a page shows, joined.
std::string warnings(QWidget* page) {
    std::string said;
    for (const char* name : {"warningText", "problemText"}) {
        QLabel* text = page->findChild<QLabel*>(name);
        if (text && shown(text) && !text->text().isEmpty())
            said += (said.empty() ? "" : " ") + str(text->text());
    }
    return said;
}

class DemoTour : public testing::Test {
protected:
    void SetUp() override {
        servers.source = environment("SOURCE_HOST");
        servers.target = environment("TARGET_HOST");
        servers.adminUser = environment("ADMIN_USER");
        servers.adminPassword = environment("ADMIN_PASSWORD");
        servers.accountFile = environment("ACCOUNTS");
        narrateTour(true);
    }

    TourServers servers;
    const std::vector<lumvo::testsupport::DemoAccount> accounts =
        lumvo::testsupport::demoAccounts();
};

TEST_F(DemoTour, EveryPageShowsWhatTheServersMakeOfIt) {
    ASSERT_FALSE(HasFailure());
    const std::string named = environment("TOUR_PICTURES", false);
    const QString prefix = QString::fromStdString(named.empty() ? "demo-tour" : named);
    if (environment("TOUR", false) == "stopped") {
        // The guide's source host without a port is the IMAP port.
        SlowRelay relay(servers.source, 143, kSlowPieceMs);
        servers.source = relay.hostText();
        TestWizard wizard;
        runStoppedTour(wizard, servers, accounts, prefix);
        return;
    }
    const Expectation expected = expectationOf(environment("TARGET_ARGS", false));
    TestWizard wizard;
    switch (expected.kind) {
        case Expectation::WholeRun:
            runTour(wizard, servers, accounts, fullCopy(accounts), prefix);
            return;
        case Expectation::TargetRefuses: {
            ASSERT_NO_FATAL_FAILURE(tourToTargetPage(wizard, servers, prefix));
            ASSERT_NO_FATAL_FAILURE(typeTargetPage(wizard, servers, prefix));
            QWidget* page = wizard.currentPage();
            ASSERT_TRUE(waitFor(
                [&] {
                    return shown(label(page, "warningText")) && nextButton(wizard)->isEnabled();
                },
                kCheckMs))
                << "the target page did not refuse";
            saveScreenshot(&wizard, prefix + "-3-target-refused");
            EXPECT_EQ(wizard.currentId(), LvxPageId);
            EXPECT_EQ(str(label(page, "warningText")->text()), expected.warning);
            say("3 Target server: refused, as the switch asks: " + warnings(page));
            return;
        }
        case Expectation::ResultWarns: {
            ASSERT_NO_FATAL_FAILURE(tourToRun(wizard, servers, accounts, prefix));
            ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ResultPageId; }, kRunMs))
                << "the run did not end";
            QWidget* page = wizard.currentPage();
            saveScreenshot(&wizard, prefix + "-6-result-warning");
            EXPECT_FALSE(warnings(page).empty()) << "the result page does not warn";
            say("6 Result: warns, as the switch asks: " + warnings(page));
            return;
        }
        case Expectation::NotKnown: {
            // Where the run stops is not known beforehand: the tour's own
            // expectations only tell how far it went.
            testing::TestPartResultArray missed;
            {
                testing::ScopedFakeTestPartResultReporter quiet(
                    testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                    &missed);
                runTour(wizard, servers, accounts, fullCopy(accounts), prefix);
            }
            QWizardPage* page = wizard.currentPage();
            if (page && missed.size() > 0) saveScreenshot(&wizard, prefix + "-stopped-here");
            say("the tour does not know what " + expected.unknown + " should do; " +
                (missed.size() == 0
                     ? std::string("it ran to the end")
                     : "it went as far as the page \"" +
                           (page ? str(page->title()) : std::string("?")) + "\"" +
                           (page && !warnings(page).empty() ? ", which says: " + warnings(page)
                                                            : std::string())));
            return;
        }
    }
}

}  // namespace

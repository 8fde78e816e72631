/*
 * Prepares each wizard test and walks a wizard forward through its pages. The fixture resets the
 * fake engine around the test, and the engine's script, which tests and helpers read, change and
 * set back, decides how the checks end. showAt fills in what the current page needs and clicks
 * Next; the account and progress pages need more than that and have a helper each. The fake viewer
 * is a shell script that reports back through a log file in the test's home.
 */
#include "WizardRig.h"

#include <QAbstractButton>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <fstream>
#include <sstream>

#include "wizard/MigProgressPage.h"
#include "wizard/OptionPage.h"

namespace lumvo::testsupport {

WizardTest::WizardTest() {
    fakeEngine::reset();
}

// Runs before home_ is destroyed, so the engine is reset while the test's folders and environment
// still stand.
WizardTest::~WizardTest() {
    fakeEngine::reset();
}

void WizardTest::installFakeViewer(int exitCode, int sleepSeconds) {
    const std::string script = path("bin/xdg-open");
    std::ostringstream text;
    // "$*" joins the arguments of one start into one line, which viewerCalls relies on. The line
    // is written before the sleep, so a call can be seen while the viewer still runs.
    text << "#!/bin/sh\necho \"$*\" >> '" << path("viewer.log") << "'\n";
    if (sleepSeconds > 0) text << "sleep " << sleepSeconds << "\n";
    text << "exit " << exitCode << "\n";
    writeFile(script, text.str());
    ::chmod(script.c_str(), 0755);
}

// Without a log, as when the viewer was never started, the result is empty.
std::vector<std::string> WizardTest::viewerCalls() const {
    std::vector<std::string> lines;
    std::ifstream log(path("viewer.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

lumvo::migration::UserInfoData account(unsigned index, const std::wstring& mailbox,
                                       const std::wstring& fullName, bool migrate) {
    lumvo::migration::UserInfoData user;
    user.index = index;
    user.mailbox = mailbox;
    user.domain = L"example.org";
    user.address = mailbox + L"@example.org";
    user.fullName = fullName;
    user.password = L"secret";
    user.migrate = migrate;
    return user;
}

lumvo::migration::ActualUserStatus runningAccount(const std::wstring& fullName,
                                                  const std::wstring& folder, unsigned done,
                                                  unsigned total) {
    lumvo::migration::ActualUserStatus row;
    row.fullName = fullName;
    row.currentFolder = folder;
    row.folderMessagesDone = done;
    row.folderMessages = total;
    return row;
}

namespace {

void passAccountPage(TestWizard& wizard) {
    auto script = fakeEngine::script();
    // Accounts the test has scripted itself are kept. The script must be set before the file is
    // loaded, which starts the account test.
    if (script.users.empty()) {
        script.users = {account(0, L"anna", L"Anna Berg")};
        fakeEngine::setScript(script);
    }
    auto* page = qobject_cast<OptionPage*>(wizard.currentPage());
    ASSERT_NE(page, nullptr);
    page->loadAccountFile("/srv/accounts.csv");
    ASSERT_TRUE(waitFor([&] { return nextButton(wizard)->isEnabled(); }))
        << "the account test did not complete";
}

void passProgressPage(TestWizard& wizard) {
    auto* page = qobject_cast<MigProgressPage*>(wizard.currentPage());
    ASSERT_NE(page, nullptr);
    // The run is ended only once the page reports it as running.
    ASSERT_TRUE(waitFor([&] { return page->runState() == MigProgressPage::RunRunning; }));
    ASSERT_TRUE(fakeEngine::finishRun(false));
}

}  // namespace

void showAt(TestWizard& wizard, int id) {
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    // Goes forward only: with `id` at or before the current page nothing is clicked. Each round
    // must move on by exactly one id.
    while (wizard.currentId() < id) {
        const int from = wizard.currentId();
        if (from == ImapPageId) wizard.setField("server.host", "imap.example.org");
        if (from == LvxPageId) {
            wizard.setField("lvx.host", "lvx.example.org");
            wizard.setField("lvx.user", "admin");
        }
        if (from == OptionPageId) {
            // A failed ASSERT only leaves the function it stands in; the wrapper makes it end the
            // walk as well.
            ASSERT_NO_FATAL_FAILURE(passAccountPage(wizard));
        }
        // No click here: the wizard moves on by itself when the run ends.
        if (from == ProgressPageId) {
            ASSERT_NO_FATAL_FAILURE(passProgressPage(wizard));
        } else {
            clickNext(wizard);
        }
        ASSERT_TRUE(waitFor([&] { return wizard.currentId() == from + 1; }))
            << "stuck on page " << from;
    }
}

bool waitForEngineCall(const std::string& function, std::size_t count) {
    // `count` is a total that includes the calls already made, not a number of further ones.
    return waitFor([&] { return fakeEngine::calls(function).size() >= count; });
}

}  // namespace lumvo::testsupport

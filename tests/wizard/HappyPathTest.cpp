// The whole wizard once, as an administrator goes through it, over the fake
// engine: every page in turn, with a screenshot of each.
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <ctime>

#include "WizardRig.h"
#include "wizard/MigOptionPage.h"
#include "wizard/MigProgressPage.h"

namespace {

namespace migration = lumvo::migration;
namespace fake = lumvo::testsupport::fakeEngine;
using namespace lumvo::testsupport;

// Drives one wizard over the scripted fake engine from the welcome page to Finish, then reads back
// the engine calls that the clicks caused. The script is handed over before the wizard is built,
// and it decides which accounts are listed, which of them fail their test and which numbers the
// pages show. After each change of page the test waits for the new page's id before it looks up
// widgets, because they are taken from the current page. Near the end the script is replaced while
// the run is still going, so that the result page has final numbers to show. The last part
// compares the order of the calls and their arguments with what was typed and ticked on the pages.
class HappyPathTest : public WizardTest {};

TEST_F(HappyPathTest, SixPagesFromWelcomeToResult) {
    const std::string file = path("accounts.csv");
    lumvo::testsupport::writeFile(file, "anna@example.org;secret;Anna Berg\n");
    lumvo::testsupport::EngineScript script;
    // The outcomes below line up with these accounts by position: the second one, Bert with id 1,
    // fails, and the other three pass.
    script.users = {account(0, L"anna", L"Anna Berg"), account(1, L"bert", L"Bert Olsen"),
                    account(2, L"#public", L"Public folders"), account(3, L"carl", L"Carl Weiss")};
    script.testOutcomes = {migration::TestPassed, migration::TestFailed, migration::TestPassed,
                           migration::TestPassed};
    // A start 95 seconds in the past gives the run a duration, which the result page is expected
    // to show as its total time.
    const std::time_t start = std::time(nullptr) - 95;
    script.status.startTime = start;
    script.status.accountsTotal = 4;
    script.status.accountsSelected = 2;
    script.status.foldersDone = 7;
    script.status.messagesDone = 1234;
    // One row for each account that takes part: four accounts less Bert, who fails, and Carl, who
    // is unchecked, leave the two counted in accountsSelected.
    script.status.rows = {runningAccount(L"Anna Berg", L"Projects/2026", 40, 120),
                          runningAccount(L"Public folders", L"Public Folders/Team", 3, 9)};
    fake::reset(script);

    TestWizard wizard;
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    saveScreenshot(&wizard, "tour-1-welcome");
    clickNext(wizard);
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ImapPageId; }));

    // The port is typed as part of the server name, and the whole text must reach testImap
    // unchanged as its single argument.
    QTest::keyClicks(edits(wizard.currentPage()).at(0), "imap.example.org:143");
    saveScreenshot(&wizard, "tour-2-source");
    clickNext(wizard);
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == LvxPageId; }));

    // The fields are found by position only, so this order has to follow the page's layout. The
    // same three texts are expected in the same order as the arguments of testLvx.
    const std::vector<QLineEdit*> target = edits(wizard.currentPage());
    QTest::keyClicks(target.at(0), "lvx.example.org");
    QTest::keyClicks(target.at(1), "admin");
    QTest::keyClicks(target.at(2), "secret");
    saveScreenshot(&wizard, "tour-3-target");
    clickNext(wizard);
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == OptionPageId; }));

    // The watcher has to exist before the click: the file dialog is modal and is answered while
    // click() is still running, which is why seen() can be checked right after the loop without a
    // wait.
    ModalWatch choose([&](QWidget* modal) { chooseFile(modal, QString::fromStdString(file)); });
    for (QAbstractButton* button : wizard.currentPage()->findChildren<QAbstractButton*>())
        if (button->text() == "Load...") button->click();
    ASSERT_TRUE(choose.seen());
    // Next becomes available only some time after the file is chosen, so the list is not counted
    // before that.
    ASSERT_TRUE(waitFor([&] { return nextButton(wizard)->isEnabled(); }));
    auto* accounts = wizard.currentPage()->findChild<QTreeWidget*>("accountList");
    // Bert stays in the list although his test failed; he is left out of the run, not out of the
    // view.
    ASSERT_EQ(accounts->topLevelItemCount(), 4);
    // The administrator leaves Carl for later.
    for (int i = 0; i < accounts->topLevelItemCount(); ++i)
        if (accounts->topLevelItem(i)->text(0) == "Carl Weiss")
            accounts->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    saveScreenshot(&wizard, "tour-4-accounts");
    clickNext(wizard);
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ProgressPageId; }));

    auto* progress = qobject_cast<MigProgressPage*>(wizard.currentPage());
    auto* list = progress->findChild<QTreeWidget*>("runningAccounts");
    ASSERT_TRUE(waitFor([&] { return list->topLevelItemCount() == 2; }));
    // The total time is empty until a poll has been shown, so waiting for it keeps the screenshot
    // from being taken too early.
    ASSERT_TRUE(waitFor([&] { return !label(progress, "progressRightText")->text().isEmpty(); }));
    saveScreenshot(&wizard, "tour-5-progress");

    // The final numbers go to the engine before the run is ended. Otherwise the result page could
    // still read 7 folders and 1234 messages instead of 15 and 2480. The local script is only a
    // copy, hence setScript.
    script.status.accountsDone = 2;
    script.status.foldersDone = 15;
    script.status.messagesDone = 2480;
    script.status.rows.clear();
    fake::setScript(script);
    // With false the run ends by itself and not by an abort, so the wizard moves on to the result
    // page without a click on Next.
    ASSERT_TRUE(fake::finishRun(false));
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ResultPageId; }));
    QWidget* result = wizard.currentPage();
    EXPECT_EQ(str(label(result, "accountsText")->text()), "2 account(s) have been migrated.");
    EXPECT_EQ(str(label(result, "foldersText")->text()), "15 folder(s) have been migrated.");
    EXPECT_EQ(str(label(result, "messagesText")->text()), "2480 message(s) have been migrated.");
    EXPECT_TRUE(shown(label(result, "totalTime")));
    EXPECT_FALSE(shown(label(result, "warningText")));
    saveScreenshot(&wizard, "tour-6-result");

    wizard.button(QWizard::FinishButton)->click();
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);

    // The order is compared exactly, so calls that would make it depend on timing are dropped
    // first. The number of getStatus calls, for one, grows with the time the run takes.
    std::vector<std::string> order;
    for (const std::string& name : fake::callNames())
        if (name != "Migrator::getStatus" && name != "userTest::login" &&
            name != "userTest::afterStarted" && name != "Migrator::start::started")
            order.push_back(name);
    EXPECT_EQ(order,
              (std::vector<std::string>{
                  "init", "createMigrator", "testImap", "testLvx", "Migrator::init",
                  "Migrator::loadUsers", "Migrator::getUsers", "Migrator::getAccountFileCounts",
                  "Migrator::startUserTest", "userTest", "Migrator::setMigrate",
                  "Migrator::setMigrate", "Migrator::start", "waiter", "waiter::afterStopped"}));
    // Bert failed his test, Carl was unchecked.
    const auto excluded = fake::calls("Migrator::setMigrate");
    // Only exclusions are sent: Anna and the public folders cause no setMigrate call, so two calls
    // are expected for four accounts. The size is asserted first because the next lines index into
    // the list.
    ASSERT_EQ(excluded.size(), 2u);
    EXPECT_EQ(excluded[0].args, (std::vector<std::wstring>{L"1", L"false"}));
    EXPECT_EQ(excluded[1].args, (std::vector<std::wstring>{L"3", L"false"}));
    EXPECT_EQ(fake::calls("testImap")[0].args, std::vector<std::wstring>{L"imap.example.org:143"});
    EXPECT_EQ(fake::calls("testLvx")[0].args,
              (std::vector<std::wstring>{L"lvx.example.org", L"admin", L"secret"}));
}

}  // namespace

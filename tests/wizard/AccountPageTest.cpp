// The account page driven as a user would over the fake engine: choosing
// the file, reading it, the account test with its results, the check boxes
// and sorting, stopping the test, and leaving the page with "Migrate".
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "WizardRig.h"
#include "wizard/LinuxPlatform.h"
#include "wizard/OptionPage.h"
#include "wizard/Pictures.h"

namespace {

namespace migration = lumvo::migration;
namespace fake = lumvo::testsupport::fakeEngine;
using namespace lumvo::testsupport;

class AccountPageTest : public WizardTest {
protected:
    // The script's accounts and test outcomes, then the wizard on the page.
    void reachPage(const std::vector<migration::UserInfoData>& users,
                   const std::vector<migration::TestStatus>& outcomes = {}) {
        auto script = fake::script();
        script.users = users;
        script.testOutcomes = outcomes;
        fake::setScript(script);
        showAt(wizard, OptionPageId);
    }
    OptionPage* page() { return qobject_cast<OptionPage*>(wizard.page(OptionPageId)); }
    QTreeWidget* tree() { return page()->findChild<QTreeWidget*>("accountList"); }
    QPushButton* button(const char* text) {
        for (QPushButton* b : page()->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text;
        return nullptr;
    }
    bool testEnded() {
        return waitFor([&] {
            const int state = page()->testState();
            return (state == MigOptionPage::TestAborted || state == MigOptionPage::TestCompleted) &&
                   !page()->actionIsRunning();
        });
    }
    void load() { page()->loadAccountFile("/srv/accounts.csv"); }
    // The rows' email addresses from top to bottom.
    std::vector<std::string> addresses() {
        std::vector<std::string> found;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            found.push_back(str(tree()->topLevelItem(i)->text(MigOptionPage::AddressColumn)));
        return found;
    }
    QTreeWidgetItem* row(const std::string& address) {
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            if (str(tree()->topLevelItem(i)->text(MigOptionPage::AddressColumn)) == address)
                return tree()->topLevelItem(i);
        ADD_FAILURE() << "no row " << address;
        return nullptr;
    }
    std::string warning() {
        return shown(label(page(), "warningText")) ? str(label(page(), "warningText")->text())
                                                   : std::string();
    }

    TestWizard wizard;
};

const std::vector<migration::UserInfoData> kThree = {
    account(0, L"anna", L"Anna Berg"),
    account(1, L"bert", L"Bert Olsen"),
    account(2, L"carl", L"Carl Weiss"),
};

bool sameImage(const QIcon& icon, const char* picture, QIcon::Mode mode = QIcon::Normal) {
    return icon.pixmap(16, 16, mode).toImage().convertToFormat(QImage::Format_ARGB32) ==
           QImage(picture).convertToFormat(QImage::Format_ARGB32);
}

TEST_F(AccountPageTest, ShownPageWaitsForAFile) {
    showAt(wizard, OptionPageId);
    EXPECT_EQ(str(page()->title()), "Choose Accounts For Migration");
    EXPECT_TRUE(button("Load...")->isEnabled());
    EXPECT_TRUE(button("Load...")->hasFocus());
    EXPECT_FALSE(tree()->isEnabled());
    EXPECT_FALSE(nextButton(wizard)->isEnabled());
    EXPECT_FALSE(backButton(wizard)->isEnabled()) << "no way back to the checked servers";
    EXPECT_FALSE(page()->actionIsRunning());
    EXPECT_TRUE(fake::calls("Migrator::init").empty()) << "showing the page starts nothing";
    EXPECT_FALSE(tree()->isColumnHidden(MigOptionPage::StatusColumn));
    EXPECT_TRUE(tree()->isColumnHidden(MigOptionPage::PositionColumn));
    saveScreenshot(&wizard, "accounts-empty");
}

TEST_F(AccountPageTest, FileDialogStartsInTheLastFolderAndRemembersIt) {
    const std::string folder = path("exports");
    QDir().mkpath(QString::fromStdString(folder));
    const std::string file = folder + "/accounts.csv";
    lumvo::testsupport::writeFile(file, "anna@example.org;secret;Anna Berg\n");
    reachPage(kThree);

    // Cancelled: nothing read, nothing remembered.
    ModalWatch cancel([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    page()->slotLoad();
    EXPECT_TRUE(cancel.seen());
    EXPECT_TRUE(fake::calls("Migrator::loadUsers").empty());
    EXPECT_TRUE(platform::lastOpenDirectory().isEmpty());
    EXPECT_TRUE(button("Load...")->isEnabled());

    std::string caption;
    QStringList filters;
    ModalWatch choose([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        caption = str(dialog->windowTitle());
        filters = dialog->nameFilters();
        saveScreenshot(dialog, "accounts-file-dialog");
        chooseFile(dialog, QString::fromStdString(file));
    });
    page()->slotLoad();
    ASSERT_TRUE(choose.seen());
    EXPECT_EQ(caption, "Select File With Imap Accounts");
    EXPECT_EQ(filters, QStringList({"CSV (*.csv)", "Any files (*)"}));
    EXPECT_EQ(str(platform::lastOpenDirectory()), folder);
    ASSERT_TRUE(waitForEngineCall("Migrator::loadUsers"));
    EXPECT_EQ(fake::calls("Migrator::loadUsers")[0].args,
              std::vector<std::wstring>{QString::fromStdString(file).toStdWString()});
    ASSERT_TRUE(testEnded());

    std::string startedIn;
    ModalWatch again([&](QWidget* modal) {
        startedIn = str(qobject_cast<QFileDialog*>(modal)->directory().absolutePath());
        qobject_cast<QDialog*>(modal)->reject();
    });
    page()->slotLoad();
    EXPECT_EQ(startedIn, folder);
}

// An unreadable file, then a good one: the first file runs the steps from
// the configuration on, the second from the reading on.
TEST_F(AccountPageTest, UnreadableFileThenAGoodOne) {
    auto script = fake::script();
    script.loadUsersResult = false;
    fake::setScript(script);
    reachPage(kThree);
    load();
    ASSERT_TRUE(waitFor([&] { return !page()->actionIsRunning(); }));
    const std::string failed = "Reading of users from the file failed.";
    EXPECT_EQ(warning(), failed);
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(nextButton(wizard)->isEnabled());
    EXPECT_EQ(str(nextButton(wizard)->text()), "&Next >") << "not relabelled";
    EXPECT_EQ(page()->nextId(), ResultPageId);
    auto* result = wizard.page(ResultPageId);
    EXPECT_TRUE(shown(label(result, "warningText")));
    EXPECT_EQ(str(label(result, "warningText")->text()), failed);
    EXPECT_TRUE(button("Load...")->isEnabled());
    saveScreenshot(&wizard, "accounts-unreadable");

    script = fake::script();
    script.loadUsersResult = true;
    fake::setScript(script);
    load();
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(warning(), "");
    EXPECT_FALSE(shown(label(result, "warningText")));
    EXPECT_EQ(page()->nextId(), ProgressPageId);
    EXPECT_EQ(tree()->topLevelItemCount(), 3);
    EXPECT_EQ(str(nextButton(wizard)->text()), "Migrate");
    EXPECT_TRUE(nextButton(wizard)->isEnabled());
    EXPECT_EQ(fake::calls("Migrator::init").size(), 1u);
    EXPECT_EQ(fake::calls("Migrator::loadUsers").size(), 2u);
    EXPECT_EQ(fake::calls("Migrator::getUsers").size(), 1u);
    EXPECT_EQ(fake::calls("Migrator::startUserTest").size(), 1u);
}

// The configuration step fails: the next file runs it again before reading
// (the engine reads no file before it has a configuration).
TEST_F(AccountPageTest, AFailedConfigurationRunsAgainWithTheNextFile) {
    auto script = fake::script();
    script.migratorInitResult = false;
    fake::setScript(script);
    reachPage(kThree);
    load();
    ASSERT_TRUE(waitFor([&] { return !page()->actionIsRunning(); }));
    EXPECT_EQ(warning(), "Reading of users from the file failed.");
    EXPECT_TRUE(fake::calls("Migrator::loadUsers").empty());

    script = fake::script();
    script.migratorInitResult = true;
    fake::setScript(script);
    load();
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(fake::calls("Migrator::init").size(), 2u);
    EXPECT_EQ(fake::calls("Migrator::loadUsers").size(), 1u);
    EXPECT_EQ(tree()->topLevelItemCount(), 3);
    EXPECT_EQ(warning(), "");
    EXPECT_EQ(page()->nextId(), ProgressPageId);
    EXPECT_TRUE(nextButton(wizard)->isEnabled());

    load();
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(fake::calls("Migrator::init").size(), 2u) << "configured once it succeeded";
}

// The warning row says what the file held that the list does not show; a
// repeated account is listed like a failed test and never checked.
TEST_F(AccountPageTest, WhatTheListLeavesOutIsSaid) {
    struct Case {
        const char* name;
        migration::AccountFileCounts counts;
        std::vector<migration::UserInfoData> users;
        bool read;
        std::string warning;
        const char* screenshot;
    };
    const auto repeated = account(3, L"anna", L"Anna Berg", false);
    const Case cases[] = {
        {"nothing left out", {}, kThree, true, "", nullptr},
        {"one line skipped",
         {false, 1, 0},
         kThree,
         true,
         "1 line of the file was skipped; the debug log names them.",
         nullptr},
        {"lines skipped and a repeat",
         {false, 3, 1},
         {kThree[0], kThree[1], kThree[2], repeated},
         true,
         "3 lines of the file were skipped and 1 repeated account was left unselected; the debug "
         "log names them.",
         "accounts-left-out"},
        {"two repeats",
         {false, 0, 2},
         {kThree[0], repeated, account(4, L"anna", L"Anna B.", false)},
         true,
         "2 repeated accounts were left unselected; the debug log names them.",
         nullptr},
        {"no account", {}, {}, true, "No account could be read from the file.", nullptr},
        {"no account, lines skipped",
         {false, 2, 0},
         {},
         true,
         "No account could be read from the file. 2 lines of the file were skipped; the debug log "
         "names them.",
         "accounts-none-read"},
        {"not a regular file",
         {true, 0, 0},
         {},
         false,
         "Reading of users from the file failed. Only a regular file can be read, not a FIFO, a "
         "device or a folder.",
         "accounts-not-a-file"},
    };
    reachPage({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = fake::script();
        script.users = c.users;
        script.accountFileCounts = c.counts;
        script.loadUsersResult = c.read;
        fake::setScript(script);
        load();
        if (c.read) {
            ASSERT_TRUE(testEnded());
        } else {
            ASSERT_TRUE(waitFor([&] { return !page()->actionIsRunning(); }));
        }
        EXPECT_EQ(warning(), c.warning);
        button("Select All")->click();
        for (const auto& user : c.users) {
            if (user.migrate) continue;
            const QTreeWidgetItem* item = nullptr;
            for (int i = 0; i < tree()->topLevelItemCount(); ++i)
                if (tree()->topLevelItem(i)->data(0, MigOptionPage::EngineIndexRole).toUInt() ==
                    user.index)
                    item = tree()->topLevelItem(i);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->checkState(0), Qt::Unchecked) << "a repeat passed its test";
            EXPECT_FALSE(item->flags() & Qt::ItemIsEnabled);
            EXPECT_TRUE(sameImage(item->icon(2), pictures::kFail, QIcon::Disabled));
            EXPECT_EQ(str(item->toolTip(2)),
                      "This account repeats an earlier line of the file; it is not migrated.");
        }
        if (c.screenshot) saveScreenshot(&wizard, c.screenshot);
    }
}

// A stop the engine refuses: the user is told, and the test goes on to its
// end.
TEST_F(AccountPageTest, RefusedAbortSaysSoAndTheTestGoesOn) {
    auto script = fake::script();
    script.stopUserTestResult = false;
    fake::setScript(script);
    reachPage(kThree);
    fake::hold("userTest::login");
    load();
    ASSERT_TRUE(waitForEngineCall("userTest::login"));
    ASSERT_TRUE(waitFor([&] { return button("Abort...")->isVisible(); }));
    std::optional<BoxAnswer> info;
    ModalWatch question([&](QWidget* modal) {
        info.emplace(QMessageBox::AcceptRole, "accounts-abort-refused");
        qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
    });
    button("Abort...")->click();
    ASSERT_TRUE(question.seen());
    ASSERT_TRUE(info && info->waitSeen());
    EXPECT_EQ(str(info->box().text), "Aborting of the test failed.");
    EXPECT_EQ(str(info->box().title), kTitle);
    EXPECT_EQ(fake::calls("Migrator::stopUserTest").size(), 1u);
    EXPECT_EQ(page()->testState(), MigOptionPage::TestRunning);
    EXPECT_TRUE(button("Abort...")->isEnabled());
    fake::release("userTest::login");
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(page()->testState(), MigOptionPage::TestCompleted);
    EXPECT_EQ(tree()->topLevelItemCount(), 3);
}

// Clearing the list takes "Migrate" away; cleared while the test runs, the
// results that still come find no row and the page is not complete.
TEST_F(AccountPageTest, ClearingTheList) {
    reachPage(kThree);
    load();
    ASSERT_TRUE(testEnded());
    ASSERT_TRUE(nextButton(wizard)->isEnabled());
    page()->clearListUsers();
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(nextButton(wizard)->isEnabled());

    fake::hold("userTest::login");
    load();
    ASSERT_TRUE(waitForEngineCall("userTest::login", 4));  // the second file's first
    page()->clearListUsers();
    fake::release("userTest::login");
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(page()->testState(), MigOptionPage::TestCompleted);
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(page()->isComplete());
    EXPECT_FALSE(nextButton(wizard)->isEnabled());
}

// A name or an address cut at its column's width shows whole in a tooltip;
// one that fits has none, also once the user widens the column.
TEST_F(AccountPageTest, CutNamesAndAddressesShowWholeInATooltip) {
    const std::wstring longName = L"Annabelle Marguerite von Bergen-Hohenstein zu Lindau";
    const std::wstring longMailbox = L"annabelle.marguerite.vonbergen-hohenstein";
    // The CJK name shows in the screenshot with the font scripts/setup adds.
    reachPage({account(0, longMailbox, longName), account(1, L"bert", L"Bert Olsen"),
               account(2, L"wang", L"\u738B\u5C0F\u660E")});
    load();
    ASSERT_TRUE(testEnded());
    const QString address = QString::fromStdWString(longMailbox) + "@example.org";
    QTreeWidgetItem* cut = row(str(address));
    QTreeWidgetItem* fits = row("bert@example.org");
    EXPECT_EQ(cut->toolTip(MigOptionPage::AccountColumn), QString::fromStdWString(longName));
    EXPECT_EQ(cut->toolTip(MigOptionPage::AddressColumn), address);
    EXPECT_EQ(fits->toolTip(MigOptionPage::AccountColumn), "");
    EXPECT_EQ(fits->toolTip(MigOptionPage::AddressColumn), "");
    saveScreenshot(&wizard, "accounts-cut-names");
    tree()->setColumnWidth(MigOptionPage::AddressColumn, 1000);
    EXPECT_EQ(cut->toolTip(MigOptionPage::AddressColumn), "");
    EXPECT_EQ(cut->toolTip(MigOptionPage::AccountColumn), QString::fromStdWString(longName));
}

TEST_F(AccountPageTest, ResultsShowAsTheyArrive) {
    reachPage(kThree, {migration::TestPassed, migration::TestFailed, migration::TestPassed});
    fake::hold("userTest::login");
    load();
    ASSERT_TRUE(waitForEngineCall("userTest::login"));
    ASSERT_TRUE(waitFor([&] { return row("anna@example.org")->text(2) == "Testing..."; }));
    EXPECT_TRUE(page()->actionIsRunning());
    EXPECT_TRUE(shown(page()->findChild<QPushButton*>("abortButton")));
    EXPECT_TRUE(button("Abort...")->isEnabled());
    EXPECT_FALSE(button("Load...")->isEnabled());
    EXPECT_FALSE(nextButton(wizard)->isEnabled());
    EXPECT_EQ(str(label(page(), "progressText")->text()),
              "Testing accounts against source IMAP server...");
    EXPECT_TRUE(sameImage(row("bert@example.org")->icon(2), pictures::kNotTested));
    saveScreenshot(&wizard, "accounts-testing");

    fake::release("userTest::login");
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(page()->testState(), MigOptionPage::TestCompleted);
    const struct {
        const char* address;
        const char* picture;
        bool checkedAndEnabled;
    } rows[] = {
        {"anna@example.org", pictures::kOk, true},
        {"bert@example.org", pictures::kFail, false},
        {"carl@example.org", pictures::kOk, true},
    };
    for (const auto& r : rows) {
        QTreeWidgetItem* item = row(r.address);
        EXPECT_TRUE(sameImage(item->icon(2), r.picture)) << r.address;
        EXPECT_EQ(item->text(2), "") << r.address;
        EXPECT_EQ(item->checkState(0) == Qt::Checked, r.checkedAndEnabled) << r.address;
        EXPECT_EQ(bool(item->flags() & Qt::ItemIsEnabled), r.checkedAndEnabled) << r.address;
        EXPECT_FALSE(item->flags() & Qt::ItemIsSelectable) << r.address;
        EXPECT_TRUE(sameImage(item->icon(0), pictures::kUser)) << r.address;
    }
    EXPECT_TRUE(sameImage(row("bert@example.org")->icon(2), pictures::kFail, QIcon::Disabled))
        << "a failed row shows its picture in colour";
    EXPECT_FALSE(shown(page()->findChild<QPushButton*>("abortButton")));
    EXPECT_TRUE(button("Load...")->isEnabled());
    EXPECT_TRUE(button("Load...")->hasFocus()) << "the focus is back where the load began";
    EXPECT_TRUE(tree()->isEnabled());
    EXPECT_TRUE(tree()->isSortingEnabled());
    EXPECT_EQ(str(nextButton(wizard)->text()), "Migrate");
    EXPECT_TRUE(nextButton(wizard)->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    saveScreenshot(&wizard, "accounts-tested");
}

// The tester calls back from its own thread while a tick paints the list:
// the page mutex guards only the test state, so the callback must not wait
// for the painting to end.
TEST_F(AccountPageTest, CallbacksDoNotWaitWhileTheListPaints) {
    reachPage(kThree, {migration::TestPassed, migration::TestFailed, migration::TestPassed});
    fake::hold("userTest");
    load();
    ASSERT_TRUE(waitForEngineCall("userTest"));
    MigOptionPage* accounts = page();
    std::thread callback;
    std::promise<void> returned;
    bool waited = false;
    const auto hook = QObject::connect(tree(), &QTreeWidget::itemChanged, accounts, [&] {
        if (callback.joinable()) return;
        callback = std::thread([&] {
            accounts->statusChanged();
            returned.set_value();
        });
        waited =
            returned.get_future().wait_for(std::chrono::seconds(2)) != std::future_status::ready;
    });
    fake::release("userTest");
    ASSERT_TRUE(testEnded());
    QObject::disconnect(hook);
    ASSERT_TRUE(callback.joinable()) << "no tick painted the list";
    callback.join();
    EXPECT_FALSE(waited);
    EXPECT_EQ(page()->testState(), MigOptionPage::TestCompleted);
}

// Every account failing, and a file without a single account: the test
// completes, but with nothing checked "Migrate" stays off.
TEST_F(AccountPageTest, NothingToMigrateKeepsMigrateOff) {
    struct Case {
        const char* name;
        std::vector<migration::UserInfoData> users;
        std::vector<migration::TestStatus> outcomes;
    };
    const Case cases[] = {
        {"all failing",
         kThree,
         {migration::TestFailed, migration::TestFailed, migration::TestFailed}},
        {"no accounts", {}, {}},
    };
    reachPage({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = fake::script();
        script.users = c.users;
        script.testOutcomes = c.outcomes;
        fake::setScript(script);
        load();
        ASSERT_TRUE(testEnded());
        EXPECT_EQ(page()->testState(), MigOptionPage::TestCompleted);
        EXPECT_EQ(tree()->topLevelItemCount(), int(c.users.size()));
        button("Select All")->click();
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            EXPECT_EQ(tree()->topLevelItem(i)->checkState(0), Qt::Unchecked);
        EXPECT_FALSE(nextButton(wizard)->isEnabled());
        EXPECT_EQ(str(nextButton(wizard)->text()), "Migrate");
        if (!c.users.empty()) saveScreenshot(&wizard, "accounts-all-failed");
    }
}

// "Migrate" excludes the unchecked accounts by their engine index, which is
// not their place on screen, also after the user sorted the list. An
// account the file repeats comes unselected and stays so.
TEST_F(AccountPageTest, MigrateExcludesUncheckedAccountsByEngineIndex) {
    reachPage({account(10, L"anna", L"Anna Berg"), account(11, L"bert", L"Bert Olsen", false),
               account(12, L"carl", L"Carl Weiss"), account(13, L"dora", L"Dora Lind")});
    load();
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(row("bert@example.org")->checkState(0), Qt::Unchecked) << "not selected in the file";
    tree()->sortItems(MigOptionPage::AccountColumn, Qt::DescendingOrder);
    button("Deselect All")->click();
    EXPECT_FALSE(nextButton(wizard)->isEnabled()) << "nothing checked";
    button("Select All")->click();
    EXPECT_TRUE(nextButton(wizard)->isEnabled());
    EXPECT_EQ(row("bert@example.org")->checkState(0), Qt::Unchecked) << "a repeat is never checked";
    EXPECT_FALSE(row("bert@example.org")->flags() & Qt::ItemIsEnabled);
    row("carl@example.org")->setCheckState(0, Qt::Unchecked);
    row("anna@example.org")->setCheckState(0, Qt::Unchecked);
    clickNext(wizard);
    ASSERT_TRUE(waitFor([&] { return wizard.currentId() == ProgressPageId; }));
    std::vector<std::vector<std::wstring>> excluded;
    for (const auto& call : fake::calls("Migrator::setMigrate")) excluded.push_back(call.args);
    // Rows top to bottom: Dora, Carl, Bert, Anna.
    EXPECT_EQ(excluded, (std::vector<std::vector<std::wstring>>{
                            {L"12", L"false"}, {L"11", L"false"}, {L"10", L"false"}}));
    EXPECT_FALSE(backButton(wizard)->isEnabled());
}

TEST_F(AccountPageTest, PublicFolderRowStaysOnTop) {
    auto publicFolders = account(3, L"#public", L"Public folders");
    reachPage({account(0, L"bert", L"Bert Olsen"), account(1, L"anna", L"Anna Berg"),
               account(2, L"carl", L"Carl Weiss"), publicFolders},
              {migration::TestPassed, migration::TestFailed, migration::TestPassed});
    load();
    ASSERT_TRUE(testEnded());
    QTreeWidgetItem* folders = row("example.org");
    EXPECT_TRUE(sameImage(folders->icon(0), pictures::kFolder));
    EXPECT_EQ(addresses(), (std::vector<std::string>{"bert@example.org", "anna@example.org",
                                                     "carl@example.org", "example.org"}))
        << "the file's order after the test";
    saveScreenshot(&wizard, "accounts-public-folders");
    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {MigOptionPage::AccountColumn,
         Qt::AscendingOrder,
         {"example.org", "anna@example.org", "bert@example.org", "carl@example.org"}},
        {MigOptionPage::AccountColumn,
         Qt::DescendingOrder,
         {"example.org", "carl@example.org", "bert@example.org", "anna@example.org"}},
        {MigOptionPage::AddressColumn,
         Qt::DescendingOrder,
         {"example.org", "carl@example.org", "bert@example.org", "anna@example.org"}},
        // Enabled rows (passed or not tested) first, each group by name.
        {MigOptionPage::StatusColumn,
         Qt::AscendingOrder,
         {"example.org", "bert@example.org", "carl@example.org", "anna@example.org"}},
        {MigOptionPage::PositionColumn,
         Qt::AscendingOrder,
         {"bert@example.org", "anna@example.org", "carl@example.org", "example.org"}},
    };
    for (const Case& c : cases) {
        tree()->sortItems(c.column, c.order);
        EXPECT_EQ(addresses(), c.rows) << "column " << c.column << " order " << c.order;
    }
}

// The user aborts the test: No changes nothing; Yes stops it, and a late
// started() of the tester does not undo the accepted stop.
TEST_F(AccountPageTest, AbortAnsweredNoThenYes) {
    reachPage(kThree);
    fake::hold("userTest");  // the tester waits before its started()
    load();
    ASSERT_TRUE(waitForEngineCall("userTest"));
    ASSERT_TRUE(waitFor([&] { return button("Abort...")->isVisible(); }));

    BoxAnswer no(QMessageBox::NoRole, "accounts-abort-question");
    button("Abort...")->click();
    ASSERT_TRUE(no.box().seen);
    EXPECT_EQ(str(no.box().title), kTitle);
    EXPECT_EQ(str(no.box().text),
              "Do you really want to stop the testing of accounts? If you abort the testing "
              "process, it will not be possible to start the migration.");
    EXPECT_TRUE(fake::calls("Migrator::stopUserTest").empty());
    EXPECT_EQ(page()->testState(), MigOptionPage::TestRunning);
    EXPECT_TRUE(button("Abort...")->isEnabled());

    BoxAnswer yes(QMessageBox::YesRole);
    button("Abort...")->click();
    ASSERT_TRUE(yes.box().seen);
    EXPECT_EQ(fake::calls("Migrator::stopUserTest").size(), 1u);
    EXPECT_EQ(page()->testState(), MigOptionPage::TestStopRequested);
    EXPECT_FALSE(button("Abort...")->isEnabled());
    EXPECT_EQ(str(label(page(), "progressText")->text()),
              "The test is being aborted, please wait...");
    saveScreenshot(&wizard, "accounts-aborting");

    // The tester's started arrives after the abort was accepted: it must not
    // take the page back to running.
    fake::hold("userTest::afterStarted");
    fake::release("userTest");
    ASSERT_TRUE(waitForEngineCall("userTest::afterStarted"));
    EXPECT_FALSE(
        waitFor([&] { return page()->testState() != MigOptionPage::TestStopRequested; }, 300));
    fake::release("userTest::afterStarted");
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(page()->testState(), MigOptionPage::TestAborted);
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(button("Abort...")->isVisible());
    EXPECT_TRUE(button("Load...")->isEnabled());
    EXPECT_FALSE(tree()->isEnabled());
    EXPECT_FALSE(button("Select All")->isEnabled());
    EXPECT_FALSE(nextButton(wizard)->isEnabled());
    saveScreenshot(&wizard, "accounts-aborted");

    load();
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(page()->testState(), MigOptionPage::TestCompleted);
    EXPECT_TRUE(nextButton(wizard)->isEnabled()) << "a new file is tested afresh";
    EXPECT_EQ(fake::calls("Migrator::init").size(), 1u);
}

TEST_F(AccountPageTest, TestCompletingWhileTheQuestionIsOpen) {
    reachPage(kThree);
    fake::hold("userTest");
    load();
    ASSERT_TRUE(waitFor([&] { return button("Abort...")->isVisible(); }));
    std::optional<BoxAnswer> info;
    bool endedUnderTheQuestion = false;
    ModalWatch question([&](QWidget* modal) {
        fake::release("userTest");
        endedUnderTheQuestion = testEnded();
        info.emplace(QMessageBox::AcceptRole);
        qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
    });
    button("Abort...")->click();
    ASSERT_TRUE(question.seen());
    EXPECT_TRUE(endedUnderTheQuestion);
    ASSERT_TRUE(info && info->waitSeen());
    EXPECT_EQ(str(info->box().text),
              "Unable to abort the test because it has already been completed.");
    EXPECT_TRUE(fake::calls("Migrator::stopUserTest").empty());
    EXPECT_EQ(page()->testState(), MigOptionPage::TestCompleted);
    EXPECT_EQ(tree()->topLevelItemCount(), 3);
    EXPECT_TRUE(nextButton(wizard)->isEnabled());
}

TEST_F(AccountPageTest, RefusedTestLeavesAnIdlePageWithItsWarning) {
    auto script = fake::script();
    script.startUserTestResult = false;
    fake::setScript(script);
    reachPage(kThree);
    load();
    ASSERT_TRUE(waitFor([&] { return !page()->actionIsRunning(); }));
    EXPECT_EQ(warning(), "Reading of users from the file failed.");
    EXPECT_FALSE(button("Abort...")->isVisible());
    EXPECT_TRUE(button("Load...")->isEnabled());
    EXPECT_FALSE(nextButton(wizard)->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    script = fake::script();
    script.startUserTestResult = true;
    fake::setScript(script);
    load();
    ASSERT_TRUE(testEnded());
    EXPECT_EQ(warning(), "");
    EXPECT_TRUE(nextButton(wizard)->isEnabled());
}

TEST_F(AccountPageTest, ExampleShowsTheFileFormat) {
    showAt(wizard, OptionPageId);
    std::string title, text;
    bool readOnly = false;
    int width = 0, needed = 0;
    ModalWatch watch([&](QWidget* modal) {
        title = str(modal->windowTitle());
        auto* edit = modal->findChild<QTextEdit*>("exampleText");
        ASSERT_NE(edit, nullptr);
        text = str(edit->toPlainText());
        readOnly = edit->isReadOnly();
        width = edit->width();
        needed =
            edit->fontMetrics().horizontalAdvance(edit->toPlainText().replace('\n', ' ')) / 3 + 20;
        saveScreenshot(modal, "accounts-example");
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            if (b->text() == "Close") b->click();
    });
    // Opened from the keyboard: Tab from "Load..." reaches the link, Enter
    // opens it.
    QTest::keyClick(button("Load..."), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), label(page(), "formatLabel"));
    QTest::keyClick(label(page(), "formatLabel"), Qt::Key_Return);
    ASSERT_TRUE(watch.seen());
    EXPECT_EQ(title, "File Example");
    EXPECT_EQ(text,
              "user1@example.com;password1;full name 1\n"
              "user2@example.com;password2;full name 2\n"
              "user3@example.com;password3;full name 3");
    EXPECT_TRUE(readOnly);
    EXPECT_GE(width, needed);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.currentId(), OptionPageId);
}

}  // namespace

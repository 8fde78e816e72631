// The account list of the account page and its test: the steps that hand
// the configuration to the engine (step 0, the first time only), read the
// account file (1; a failed step 0 runs again with the next file), list the accounts (2) and fill
// the list and start the engine's account test (3), which then keeps the page busy until it ends.
//
// Test state (TestState), guarded by the page mutex: the tester thread
// changes it only through the three callbacks (started moves waiting or
// running to running, statusChanged running to changed, stopped to aborted
// or completed from any state but not-wanted); everything else on the GUI
// thread. A tick of the page's timer (10 ms after the start, then every
// 250 ms) shows the results when they changed and ends the test's wait when
// it is over; it holds the mutex only to read the state, not while the
// list paints. The tester writes the status vector's entries; the page reads
// them with atomic loads, and deletes the vector only after the tester's
// last callback.
//
// After the listing the warning row says what the file held that the list
// does not: lines the engine refused, repeated accounts (listed like a failed
// test, never checked), or no account at all. Names and addresses cut at
// their column's width show whole in a tooltip.
//
// The page is complete once the test has completed and at least one row is
// checked. Leaving it ("Migrate") excludes every unchecked account from the
// migration by its engine index. After a failed reading step the next page
// is the result page. slotStopTesting asks before it stops a running test;
// asked again while its question is open, it does nothing. While the page's
// steps run the window does not close; a close offers slotStopTesting's
// question while the test runs, and nothing while reading the file or once
// a stop was asked for.
#pragma once

#include <QString>
#include <QTreeWidgetItem>

#include <memory>
#include <vector>

#include "core/KMutex.h"
#include "engine/IMigrator.h"
#include "wizard/MigPage.h"

class QIcon;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

// One row of the account list. Sorting by the hidden position column gives
// the engine's order; by "Account status" enabled rows come first; the
// public-folder row stays on top in both orders of every other column.
class OptionPageItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

class MigOptionPage : public MigPage, public lumvo::migration::ICallbacks {
    Q_OBJECT

public:
    enum TestState {
        TestNotWanted = 0,
        TestWanted = 1,  // not started yet
        TestRunning = 2,
        TestChanged = 3,  // a result changed since the last tick
        TestStopRequested = 4,
        TestAborted = 5,
        TestCompleted = 6,
    };
    enum Column { AccountColumn = 0, AddressColumn = 1, StatusColumn = 2, PositionColumn = 3 };
    // Data of a row's first column.
    enum Role {
        EngineIndexRole = Qt::UserRole + 1,
        PublicFolderRole = Qt::UserRole + 2,
        PositionRole = Qt::UserRole + 3,
    };

    MigOptionPage(int nextId, const QString& sourceName);
    ~MigOptionPage() override;

    int nextId() const override;
    bool isComplete() const override;
    bool validatePage() override;

    void setTestUsersCall(bool wanted);
    // Empties the list (nothing checked, so not complete).
    void clearListUsers();
    // Empties the list and reads the account file again (from step 1 once
    // step 0 has run); false, changing nothing, while a test runs.
    bool restartAction();
    int testState() const;
    bool refuseClose() override;

    void started() override;
    void statusChanged() override;
    void stopped(bool aborted) override;

public slots:
    void slotStopTesting();

protected:
    bool startAction(unsigned int step) override;
    bool getActionResult(unsigned int step) override;
    void setControlsEnabled(bool enabled) override;

    // The list with its buttons, for the subclass's layout.
    QVBoxLayout* listBox() const { return listBox_; }
    void setAccountFilePath(const QString& path) { accountFilePath_ = path; }

private slots:
    void slotSelectAll();
    void slotClearSelection();
    void slotTimer() override;
    void slotItemChanged(QTreeWidgetItem* item, int column);

private:
    bool startTest();
    void init();
    void updateTestColumn();
    void createStatusVector();
    void deleteStatusVector();
    bool isCheckedAtLeastOneUser() const;
    bool isRepeated(const QTreeWidgetItem& item) const;
    void updateCutTooltips();
    static QIcon failIcon();
    QString readingFailed() const;
    void failReading(unsigned int step);
    void sayWhatWasNotListed();

    mutable lumvo::tiny::KMutex mutex_;
    QString sourceName_;
    QString accountFilePath_;
    std::vector<lumvo::migration::UserInfoData>* users_ = nullptr;  // the executer's
    std::unique_ptr<std::vector<lumvo::migration::TestStatus>> statuses_;
    int testState_ = TestNotWanted;
    int tickState_ = TestNotWanted;  // the test state the last tick saw
    bool error_ = false;
    bool configured_ = false;  // the configuration step succeeded
    bool testStartFailed_ = false;
    QTreeWidget* tree_;
    QPushButton* selectAll_;
    QPushButton* clearSelection_;
    QPushButton* abort_;
    QVBoxLayout* listBox_;
};

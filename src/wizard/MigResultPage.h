// The last page: the run's totals (accounts, folders, messages, each with
// an error row that shows only for a count above 0), the total time, the
// warning row of the base (an error text other pages leave here), a row for
// what the engine could not do at the run's end, and links that show the
// report and the debug log in the desktop's viewer. When the viewer cannot
// show a file (or its path is empty), a small dialog gives the path in a
// read-only field, selected, to copy.
//
// The progress page fills the page with showRunStatus (or the single
// setters). An empty error text leaves its row as it is; setTotalTimeText
// hides the time row for an empty text.
#pragma once

#include <QString>

#include <ctime>

#include "engine/IMigrator.h"
#include "wizard/MigPage.h"

class QLabel;
class QVBoxLayout;

// "Total time: hh:mm:ss" of an elapsed time; hours may pass two digits, a
// negative time counts as 0.
QString totalTimeText(long long seconds);

class MigResultPage : public MigPage {
    Q_OBJECT

public:
    explicit MigResultPage(int nextId);

    void setUserText(const QString& text);
    void setFolderText(const QString& text);
    void setMessageText(const QString& text);
    void setUsersErrorText(const QString& text);
    void setFoldersErrorText(const QString& text);
    void setMessagesErrorText(const QString& text);
    void setTotalTimeText(const QString& text);
    void setErrorText(const QString& text);

    // All texts from the run's final status: counts, error rows for counts
    // above 0, the time since the run's start (no time row when the start is
    // unknown, 0) and one line for each RunProblem bit the engine set.
    void showRunStatus(const lumvo::migration::MigrationStatus& status, std::time_t now);

    void displayDialogWithCopyablePath(const QString& title, const QString& text,
                                       const QString& path);

private slots:
    void slotReportLogClicked();
    void slotDebugLogClicked();

private:
    struct CountRow {
        QLabel* text;
        QLabel* icon;
        QLabel* error;
        QLabel* gap;  // the empty line under a row with errors
    };
    CountRow addCountRow(QVBoxLayout* layout, const QString& name, const QString& initial);
    static void showCountError(const CountRow& row, const QString& error);

    QLabel* totalTime_;
    CountRow accounts_;
    CountRow folders_;
    CountRow messages_;
    QLabel* problemIcon_;
    QLabel* problemText_;
};

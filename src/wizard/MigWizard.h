// The frame of the migration wizard: ClassicStyle, no Cancel button, no Back
// on the first and last page, independent pages (each page's
// initializePage runs only the first time it is reached going forward), a
// hidden custom "Stop" button for the progress page, the logo, the window
// title (also the title of every page's message boxes) and icon. Escape
// never closes it. Options and buttons are set once, in the constructor:
// changing a button-layout option later would show "Stop" again.
//
// initializeEngineExecuter creates the process-wide executer (the engine's
// start); the destructor waits for every page's running job, then deletes
// the executer (the engine's end) before the pages go.
//
// Closing the window (the window manager's close or close()) follows
// canBeClosed: CloseNow accepts, CloseRefused ignores silently, CloseAsk asks
// the quit question (No keeps the window). canBeClosed, in order: a running
// account test offers its stop question and refuses (reading the account
// file refuses silently); a running migration offers its stop question,
// once a stop was accepted only refuses; the result page and a stopped
// migration close at once, as does a welcome page whose engine could not
// start; any other busy page refuses; otherwise ask. The Finish button ends
// the wizard through QWizard's accept and does not come here.
#pragma once

#include <QString>
#include <QWizard>

// The pages' ids in the wizard; each page is given the id after its own.
enum WizardPageId : int {
    IntroPageId = 0,
    ImapPageId = 1,
    LvxPageId = 2,
    OptionPageId = 3,
    ProgressPageId = 4,
    ResultPageId = 5,
};

class MigWizard : public QWizard {
    Q_OBJECT

public:
    enum CloseRule { CloseNow = 0, CloseRefused = 1, CloseAsk = 2 };

    MigWizard(QWidget* parent, const QString& title);
    ~MigWizard() override;

    const QString& title() const { return title_; }

    virtual void initializeEngineExecuter();
    virtual int canBeClosed();
    // A termination signal (TerminationSignals): during a run the progress
    // page's to handle, otherwise a close of the window.
    void terminationSignal();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString title_;
    bool askingToQuit_ = false;
};

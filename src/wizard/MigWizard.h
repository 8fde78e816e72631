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
// the quit question (No keeps the window). canBeClosed asks the pages
// through MigPage, in order: a page whose work keeps the window open refuses
// (the account page while its steps run, the progress page while the run
// runs; each may offer its stop question first); the result page closes at
// once, as does a page that says so (a stopped migration, a welcome page
// whose engine could not start); the current page refuses while busy;
// otherwise ask. A termination signal goes to the first page that handles
// it (the progress page while a run is under way), otherwise it closes. The
// Finish button ends the wizard through QWizard's accept and does not come
// here.
#pragma once

#include <QString>
#include <QWizard>

#include <vector>

class MigPage;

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
    // A termination signal (TerminationSignals).
    void terminationSignal();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<MigPage*> migPages() const;

    QString title_;
    bool askingToQuit_ = false;
};

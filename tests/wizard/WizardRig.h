// The wizard's test rig: a real QApplication on the offscreen platform (see
// WizardTestMain.cpp), a fixture that gives each test its own home, XDG
// folders and a fake xdg-open first on PATH, a wizard of the pages built so
// far over the fake engine, and helpers that act as the user would: answer
// the next modal box, close the window through the window system, take
// screenshots into <build>/screens/.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake-engine/FakeEngine.h"
#include "support/TempDir.h"
#include "wizard/ImapWizard.h"

class QAbstractButton;
class QImage;
class QLabel;
class QLineEdit;
class QWidget;

namespace wizardtest {

inline constexpr char kTitle[] = "Lumvo IMAP Migration Tool";
inline constexpr int kWaitMs = 5000;

inline std::string str(const QString& text) {
    return text.toStdString();
}

// Sets an environment variable (unsets it for nullopt) and puts the old
// value back when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Each test: HOME, XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR in a
// fresh temporary folder, <temp>/bin first on PATH, the fake engine reset.
class WizardTest : public ::testing::Test {
protected:
    WizardTest();
    ~WizardTest() override;

    std::string path(const std::string& name) const { return dir_.file(name); }
    // A fake xdg-open that logs its arguments, waits `sleepSeconds` and
    // exits with `exitCode`.
    void installFakeViewer(int exitCode, int sleepSeconds = 0);
    // The argument lists the fake xdg-open was started with, one a line.
    std::vector<std::string> viewerCalls() const;

private:
    lumvo::testing::TempDir dir_{"lumvo-wizard"};
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The program's wizard with the executer installed as main does, right
// after construction.
class TestWizard : public ImapWizard {
public:
    TestWizard();
};

// Shows the wizard and takes it to page `id` as a user would, every check
// passing (the script's codes must be 0). The account page loads a file
// (one passing account when the script lists none) and waits for the test;
// the progress page waits for the run and ends it normally.
void showAt(TestWizard& wizard, int id);
// An account of the fake engine's list, at example.org.
lumvo::migration::UserInfoData account(unsigned index, const std::wstring& mailbox,
                                       const std::wstring& fullName, bool migrate = true);
// A row of the fake engine's status: an account being copied.
lumvo::migration::ActualUserStatus runningAccount(const std::wstring& fullName,
                                                  const std::wstring& folder, unsigned done,
                                                  unsigned total);
// Clicks Next (which must be enabled).
void clickNext(QWizard& wizard);

// Runs `handler` once on the next modal window (message box or dialog),
// inside the event loop that shows it.
class ModalWatch {
public:
    explicit ModalWatch(std::function<void(QWidget*)> handler);
    bool seen() const { return seen_; }
    // Processes events until the handler ran.
    bool waitSeen(int timeoutMs = kWaitMs);

private:
    QTimer poll_;
    bool seen_ = false;
};

// What an answered message box said.
struct BoxSeen {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next message box with its button of `role`; saves a
// screenshot of it first when `screenshot` is given.
class BoxAnswer {
public:
    explicit BoxAnswer(QMessageBox::ButtonRole role, const QString& screenshot = {});
    const BoxSeen& box() const { return *seen_; }
    bool waitSeen(int timeoutMs = kWaitMs) { return watch_.waitSeen(timeoutMs); }

private:
    std::shared_ptr<BoxSeen> seen_;
    ModalWatch watch_;
};

// Chooses `file` in an open file dialog as a user would (goes to its folder,
// types its name, presses the accept button); a dialog that stays open fails the test
// and is cancelled.
void chooseFile(QWidget* fileDialog, const QString& file);

// A close from the window manager, as a user's: not delivered while a modal
// window blocks the widget's window. True when the widget got the close
// event (whether it then closed shows in isVisible).
bool userClose(QWidget* window);

// Saves the widget as <build>/screens/<name>.png.
void saveScreenshot(QWidget* widget, const QString& name);
void saveImage(const QImage& image, const QString& name);

// Waits until `condition` holds, processing events.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs);
// Waits, processing events, until the fake engine has seen `count` calls of
// `function` (its own wait blocks the event loop that may have to start
// them).
bool waitForEngineCall(const std::string& function, std::size_t count = 1);

// Named widgets of a page.
QLabel* label(QWidget* page, const char* objectName);
bool shown(QWidget* widget);  // not hidden by itself (the window may be)
QAbstractButton* nextButton(QWizard& wizard);
QAbstractButton* backButton(QWizard& wizard);
// The page's line edits in the order they were made.
std::vector<QLineEdit*> edits(QWidget* page);

}  // namespace wizardtest

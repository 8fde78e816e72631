// What every wizard test needs whichever engine it runs over: a fresh home
// for the program (HOME, XDG folders, a bin folder first on PATH), the
// program's wizard with its executer, and helpers that act as the user
// would: answer the next modal box, choose a file, close the window through
// the window system, take screenshots into <build>/screens/.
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

#include "support/TempDir.h"
#include "wizard/ImapWizard.h"

class QAbstractButton;
class QImage;
class QLabel;
class QLineEdit;
class QWidget;

namespace lumvo::testsupport {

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

// HOME, XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR in a fresh
// temporary folder and <temp>/bin first on PATH while the object lives.
class TestHome {
public:
    TestHome();
    std::string path(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_{"lumvo-wizard"};
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The program's wizard with the executer installed as main does, right
// after construction.
class TestWizard : public ImapWizard {
public:
    TestWizard();
};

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
// Named widgets of a page.
QLabel* label(QWidget* page, const char* objectName);
bool shown(QWidget* widget);  // not hidden by itself (the window may be)
QAbstractButton* nextButton(QWizard& wizard);
QAbstractButton* backButton(QWizard& wizard);
// The page's line edits in the order they were made.
std::vector<QLineEdit*> edits(QWidget* page);

}  // namespace lumvo::testsupport

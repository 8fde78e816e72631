/*
 * Plays the user for the wizard tests and gives them a private environment. A modal window usually
 * blocks the code that opens it, so a ModalWatch or BoxAnswer is set up first and does its work
 * from a timer while the window's own event loop runs. What a box showed is kept in a shared
 * BoxSeen, which can be read after the box has gone. Close requests go in through Qt's window
 * system interface, so modal blocking applies to them as it does for a real user.
 */
#include "WizardUi.h"

#include <qpa/qwindowsysteminterface.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <cstdlib>

namespace lumvo::testsupport {

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied before the change, as setenv may invalidate the pointer. A variable that was not set
    // leaves saved_ empty, and the destructor then unsets it again rather than leaving it blank.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

TestHome::TestHome() {
    // Mode 0700 because a runtime directory has to be accessible to its owner alone.
    for (const char* folder : {"home", "config", "state", "runtime", "bin"})
        ::mkdir(path(folder).c_str(), 0700);
    const char* oldPath = std::getenv("PATH");
    // The test's bin folder comes first on PATH, so a program put there is found ahead of the
    // system's of the same name.
    const std::pair<const char*, std::string> settings[] = {
        {"HOME", path("home")},
        {"XDG_CONFIG_HOME", path("config")},
        {"XDG_STATE_HOME", path("state")},
        {"XDG_RUNTIME_DIR", path("runtime")},
        {"PATH", path("bin") + ":" + (oldPath ? oldPath : "/usr/bin:/bin")},
    };
    for (const auto& [name, value] : settings)
        env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

void clickNext(QWizard& wizard) {
    QAbstractButton* next = nextButton(wizard);
    // Qt ignores click() on a disabled button, which would show up only later as a page that
    // doesn't change.
    ASSERT_TRUE(next->isVisible() && next->isEnabled()) << "on page " << wizard.currentId();
    next->click();
}

ModalWatch::ModalWatch(std::function<void(QWidget*)> handler) {
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, [this, handler] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        // Stopped before the handler runs: the handler may process events itself, and another tick
        // would then call it again for the same window. So a watch fires once at most.
        poll_.stop();
        seen_ = true;
        handler(modal);
    });
    poll_.start();
}

bool ModalWatch::waitSeen(int timeoutMs) {
    return waitFor([this] { return seen_; }, timeoutMs);
}

BoxAnswer::BoxAnswer(QMessageBox::ButtonRole role, const QString& screenshot)
    : seen_(std::make_shared<BoxSeen>()), watch_([seen = seen_, role, screenshot](QWidget* w) {
          auto* box = qobject_cast<QMessageBox*>(w);
          if (!box) {
              ADD_FAILURE() << "the modal window is no message box";
              return;
          }
          // Everything is recorded before the click, which ends the box.
          seen->seen = true;
          seen->title = box->windowTitle();
          seen->text = box->text();
          seen->icon = box->icon();
          if (!screenshot.isEmpty()) saveScreenshot(box, screenshot);
          for (QAbstractButton* button : box->buttons()) {
              if (box->buttonRole(button) == role) {
                  button->click();
                  return;
              }
          }
          ADD_FAILURE() << "no button of the asked role on " << box->text().toStdString();
          // Ends the box all the same, so that the test fails instead of waiting in it.
          box->done(0);
      }) {}

void chooseFile(QWidget* fileDialog, const QString& file) {
    auto* dialog = qobject_cast<QFileDialog*>(fileDialog);
    ASSERT_NE(dialog, nullptr) << "the modal window is no file dialog";
    // The user goes to the file's folder and types its name (selectFile
    // leaves the name field alone while it has the focus).
    const QFileInfo info(file);
    // For "/srv/accounts.csv" the dialog goes to "/srv" and gets "accounts.csv" as the name.
    dialog->setDirectory(info.absolutePath());
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(info.fileName());
    // accept is protected in QFileDialog but public in QDialog; being virtual, it still runs the
    // file dialog's own checks.
    static_cast<QDialog*>(dialog)->accept();
    // The dialog stays open when it refuses the file; rejecting it lets the code that opened it go
    // on.
    if (dialog->isVisible()) {
        ADD_FAILURE() << "the file dialog did not take " << file.toStdString();
        dialog->reject();
    }
}

namespace {

class CloseSeen : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) seen = true;
        // Passes the event on, so the window still decides about the close itself.
        return false;
    }
};

}  // namespace

// Returns whether the close event reached the window, not whether it closed. A window that refuses
// gives true; one blocked by a modal window, or without a native handle, gives false.
bool userClose(QWidget* window) {
    QWidget* top = window->window();
    QWindow* handle = top->windowHandle();
    if (!handle) return false;
    CloseSeen filter;
    top->installEventFilter(&filter);
    // Synchronous delivery handles the close before this returns, so the filter on the stack is
    // still there for it.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(handle);
    top->removeEventFilter(&filter);
    return filter.seen;
}

void saveScreenshot(QWidget* widget, const QString& name) {
    // Lay out what the last changes asked for, as the next paint would.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    saveImage(widget->grab().toImage(), name);
}

void saveImage(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(LUMVO_BINARY_DIR) + "/screens";
    QDir().mkpath(folder);
    const QString file = folder + "/" + name + ".png";
    // A failed save marks the test as failed but lets it run on.
    EXPECT_TRUE(image.save(file)) << file.toStdString();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    // Processes events between tries, so timers and queued signals can bring the condition about;
    // false after the timeout.
    return QTest::qWaitFor(condition, timeoutMs);
}

QLabel* label(QWidget* page, const char* objectName) {
    auto* found = page->findChild<QLabel*>(objectName);
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

bool shown(QWidget* widget) {
    // Asks whether the widget itself was hidden, so it can be true while its window isn't on
    // screen. Null, as label returns for an unknown name, counts as not shown.
    return widget && !widget->isHidden();
}

QAbstractButton* nextButton(QWizard& wizard) {
    return wizard.button(QWizard::NextButton);
}

QAbstractButton* backButton(QWizard& wizard) {
    return wizard.button(QWizard::BackButton);
}

std::vector<QLineEdit*> edits(QWidget* page) {
    // Direct children only, which leaves out line edits inside other widgets, such as that of a
    // spin box.
    const QList<QLineEdit*> found = page->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
    return {found.begin(), found.end()};
}

}  // namespace lumvo::testsupport

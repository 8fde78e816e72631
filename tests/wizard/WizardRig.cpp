#include "WizardRig.h"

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
#include <fstream>
#include <sstream>

#include "wizard/MigProgressPage.h"
#include "wizard/OptionPage.h"

namespace wizardtest {

namespace testing = lumvo::testing;

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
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

WizardTest::WizardTest() {
    for (const char* folder : {"home", "config", "state", "runtime", "bin"})
        ::mkdir(path(folder).c_str(), 0700);
    const char* oldPath = std::getenv("PATH");
    const std::pair<const char*, std::string> settings[] = {
        {"HOME", path("home")},
        {"XDG_CONFIG_HOME", path("config")},
        {"XDG_STATE_HOME", path("state")},
        {"XDG_RUNTIME_DIR", path("runtime")},
        {"PATH", path("bin") + ":" + (oldPath ? oldPath : "/usr/bin:/bin")},
    };
    for (const auto& [name, value] : settings)
        env_.push_back(std::make_unique<ScopedEnv>(name, value));
    testing::fakeEngine::reset();
}

WizardTest::~WizardTest() {
    testing::fakeEngine::reset();
}

void WizardTest::installFakeViewer(int exitCode, int sleepSeconds) {
    const std::string script = path("bin/xdg-open");
    std::ostringstream text;
    text << "#!/bin/sh\necho \"$*\" >> '" << path("viewer.log") << "'\n";
    if (sleepSeconds > 0) text << "sleep " << sleepSeconds << "\n";
    text << "exit " << exitCode << "\n";
    testing::writeFile(script, text.str());
    ::chmod(script.c_str(), 0755);
}

std::vector<std::string> WizardTest::viewerCalls() const {
    std::vector<std::string> lines;
    std::ifstream log(path("viewer.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

TestWizard::TestWizard() {
    initializeEngineExecuter();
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

void clickNext(QWizard& wizard) {
    QAbstractButton* next = nextButton(wizard);
    ASSERT_TRUE(next->isVisible() && next->isEnabled()) << "on page " << wizard.currentId();
    next->click();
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
    auto script = testing::fakeEngine::script();
    if (script.users.empty()) {
        script.users = {account(0, L"anna", L"Anna Berg")};
        testing::fakeEngine::setScript(script);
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
    ASSERT_TRUE(waitFor([&] { return page->runState() == MigProgressPage::RunRunning; }));
    ASSERT_TRUE(testing::fakeEngine::finishRun(false));
}

}  // namespace

void showAt(TestWizard& wizard, int id) {
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    while (wizard.currentId() < id) {
        const int from = wizard.currentId();
        if (from == ImapPageId) wizard.setField("server.host", "imap.example.org");
        if (from == LvxPageId) {
            wizard.setField("lvx.host", "lvx.example.org");
            wizard.setField("lvx.user", "admin");
        }
        if (from == OptionPageId) {
            ASSERT_NO_FATAL_FAILURE(passAccountPage(wizard));
        }
        if (from == ProgressPageId) {
            ASSERT_NO_FATAL_FAILURE(passProgressPage(wizard));
        } else {
            clickNext(wizard);
        }
        ASSERT_TRUE(waitFor([&] { return wizard.currentId() == from + 1; }))
            << "stuck on page " << from;
    }
}

ModalWatch::ModalWatch(std::function<void(QWidget*)> handler) {
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, [this, handler] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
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
          box->done(0);
      }) {}

void chooseFile(QWidget* fileDialog, const QString& file) {
    auto* dialog = qobject_cast<QFileDialog*>(fileDialog);
    ASSERT_NE(dialog, nullptr) << "the modal window is no file dialog";
    // The user goes to the file's folder and types its name (selectFile
    // leaves the name field alone while it has the focus).
    const QFileInfo info(file);
    dialog->setDirectory(info.absolutePath());
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(info.fileName());
    static_cast<QDialog*>(dialog)->accept();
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
        return false;
    }
};

}  // namespace

bool userClose(QWidget* window) {
    QWidget* top = window->window();
    QWindow* handle = top->windowHandle();
    if (!handle) return false;
    CloseSeen filter;
    top->installEventFilter(&filter);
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
    EXPECT_TRUE(image.save(file)) << file.toStdString();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

bool waitForEngineCall(const std::string& function, std::size_t count) {
    return waitFor([&] { return testing::fakeEngine::calls(function).size() >= count; });
}

QLabel* label(QWidget* page, const char* objectName) {
    auto* found = page->findChild<QLabel*>(objectName);
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

bool shown(QWidget* widget) {
    return widget && !widget->isHidden();
}

QAbstractButton* nextButton(QWizard& wizard) {
    return wizard.button(QWizard::NextButton);
}

QAbstractButton* backButton(QWizard& wizard) {
    return wizard.button(QWizard::BackButton);
}

std::vector<QLineEdit*> edits(QWidget* page) {
    const QList<QLineEdit*> found = page->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
    return {found.begin(), found.end()};
}

}  // namespace wizardtest

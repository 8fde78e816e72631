/*
 * Builds the wizard's frame and passes the requests to close it on to the pages. closeEvent acts
 * on the answer of canBeClosed, which polls the pages that are MigPage objects and stops at the
 * first decisive one. terminationSignal polls the same pages and falls back to close(), so it ends
 * in closeEvent as well. The executer is created by a separate call after construction and deleted
 * in the destructor.
 */
#include "wizard/MigWizard.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>

#include "wizard/MigExecuter.h"
#include "wizard/MigPage.h"
#include "wizard/MigThread.h"
#include "wizard/Pictures.h"

MigWizard::MigWizard(QWidget* parent, const QString& title) : QWizard(parent), title_(title) {
    // Style first: setting it lays the buttons out again.
    setWizardStyle(QWizard::ClassicStyle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setOption(QWizard::NoCancelButton);
    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::IndependentPages);
    setOption(QWizard::HaveCustomButton1);
    setButtonText(QWizard::CustomButton1, tr("Stop"));
    button(QWizard::CustomButton1)->hide();
    setPixmap(QWizard::LogoPixmap, QPixmap(pictures::kLogo));
    setWindowTitle(title_);
    QIcon icon;
    for (const char* size : {pictures::kAppIcon16, pictures::kAppIcon32, pictures::kAppIcon48})
        icon.addFile(size);
    setWindowIcon(icon);
}

// The pages still exist here: child widgets are deleted by the QWidget base destructor, which runs
// after this body.
MigWizard::~MigWizard() {
    // No job may outlive the executer it calls.
    for (MigPage* migPage : migPages()) migPage->migrator()->wait();
    MigThread::clearExecuter();
}

std::vector<MigPage*> MigWizard::migPages() const {
    std::vector<MigPage*> pages;
    for (int id : pageIds()) {
        // The cast gives null for a page of another class, which is left out.
        if (auto* migPage = qobject_cast<MigPage*>(page(id))) pages.push_back(migPage);
    }
    return pages;
}

void MigWizard::initializeEngineExecuter() {
    MigThread::setExecuter(new MigExecuterImpl<lumvo::migration::IMigrator>());
}

// Refusals are collected before the rules that close at once, so a page with work in progress wins
// even over the result page.
int MigWizard::canBeClosed() {
    const std::vector<MigPage*> pages = migPages();
    for (MigPage* migPage : pages) {
        if (migPage->refuseClose()) return CloseRefused;
    }
    if (currentId() == ResultPageId) return CloseNow;
    for (const MigPage* migPage : pages) {
        if (migPage->closeAtOnce()) return CloseNow;
    }
    auto* current = qobject_cast<MigPage*>(currentPage());
    // Without a current MigPage the cast gives null and the answer is to ask.
    if (current && current->actionIsRunning()) return CloseRefused;
    return CloseAsk;
}

void MigWizard::terminationSignal() {
    for (MigPage* migPage : migPages()) {
        if (migPage->terminationSignal()) return;
    }
    close();
}

void MigWizard::keyPressEvent(QKeyEvent* event) {
    // QDialog answers Escape with reject(), so the key must not reach the base class.
    if (event->key() == Qt::Key_Escape) return;
    QWizard::keyPressEvent(event);
}

void MigWizard::closeEvent(QCloseEvent* event) {
    switch (canBeClosed()) {
        case CloseNow:
            event->accept();
            return;
        case CloseRefused:
            event->ignore();
            return;
        default:
            break;
    }
    // A close() while the question is open (a signal's) is not asked twice.
    if (askingToQuit_) {
        event->ignore();
        return;
    }
    // The question runs its own event loop, so another close event can arrive here before it
    // returns.
    askingToQuit_ = true;
    const auto answer = QMessageBox::question(
        this, title_,
        tr("Do you really want to quit this application before the migration is finished?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    askingToQuit_ = false;
    if (answer == QMessageBox::No)
        event->ignore();
    else
        event->accept();
}

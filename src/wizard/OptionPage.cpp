/*
 * Adds the load row above the inherited account list and starts each reading of an account file.
 * slotLoad takes a path from the dialog and hands it to loadAccountFile, which turns the button
 * off and restarts the page's steps. setControlsEnabled(true) turns it on again. loadHadFocus_
 * carries the focus from the one to the other.
 */
#include "wizard/OptionPage.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>

#include "wizard/LinkLabel.h"
#include "wizard/LinuxPlatform.h"

namespace {

constexpr int kListGap = 5;
constexpr int kExampleLines = 3;
constexpr int kExampleMargin = 20;

// The pattern holds %1 three times and arg replaces them all, so n = 2 gives password2 and full
// name 2 on the same line. No newline follows the last line.
QString exampleFile() {
    QStringList lines;
    for (int n = 1; n <= kExampleLines; ++n)
        lines << QString("user%1@example.com;password%1;full name %1").arg(n);
    return lines.join('\n');
}

}  // namespace

OptionPage::OptionPage(int nextId) : MigOptionPage(nextId, tr("the file")) {
    setTitle(tr("Choose Accounts For Migration"));
    setSubTitle(tr("Please load accounts from file and select accounts to be migrated."));
    load_ = new QPushButton(tr("Load..."));
    load_->setObjectName("loadButton");
    auto* format =
        new LinkLabel(tr("The file is required to be in csv format. <a href=\"url\">Example</a>"));
    format->setObjectName("formatLabel");
    format->setWordWrap(true);
    format->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* loadRow = new QHBoxLayout;
    loadRow->addWidget(load_);
    // The stretch of 1 gives the label the rest of the row, and the button keeps its own width.
    loadRow->addWidget(format, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(loadRow);
    layout->addSpacing(kListGap);
    layout->addLayout(listBox());
    layout->addLayout(statusRow());

    connect(load_, &QPushButton::clicked, this, &OptionPage::slotLoad);
    connect(format, &QLabel::linkActivated, this, &OptionPage::slotExampleClicked);
    setStepsOnShow(false);
    setTestUsersCall(true);
}

void OptionPage::initializePage() {
    load_->setFocus(Qt::OtherFocusReason);
    MigOptionPage::initializePage();
}

void OptionPage::setControlsEnabled(bool enabled) {
    MigOptionPage::setControlsEnabled(enabled);
    // Only the enabling half touches the button here; loadAccountFile has turned it off itself,
    // after noting the focus.
    if (!enabled) return;
    load_->setEnabled(true);
    // The button is enabled first because a disabled widget cannot hold the focus. The flag is
    // then cleared, so that a later enabling does not pull the focus back.
    if (loadHadFocus_) load_->setFocus(Qt::OtherFocusReason);
    loadHadFocus_ = false;
}

void OptionPage::slotLoad() {
    QFileDialog dialog(this, tr("Select File With Imap Accounts"), platform::lastOpenDirectory());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setViewMode(QFileDialog::List);
    dialog.setNameFilters({tr("CSV (*.csv)"), tr("Any files (*)")});
    // Cancelling keeps the accounts and the remembered folder as they are.
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    // The folder is remembered before the file is read, so it is kept whatever the file turns out
    // to hold.
    platform::setLastOpenDirectory(dialog.directory().absolutePath());
    if (!chosen.isEmpty() && !chosen.first().isEmpty()) loadAccountFile(chosen.first());
}

void OptionPage::loadAccountFile(const QString& path) {
    setAccountFilePath(path);
    loadHadFocus_ = load_->hasFocus();
    load_->setEnabled(false);
    // When restartAction gives false, the button comes back at once instead of waiting for
    // setControlsEnabled.
    if (!restartAction()) load_->setEnabled(true);
}

void OptionPage::slotExampleClicked() {
    execDialog(tr("File Example"), [](QVBoxLayout* layout) {
        const QString sample = exampleFile();
        auto* text = new QTextEdit;
        text->setObjectName("exampleText");
        text->setReadOnly(true);
        text->setPlainText(sample);
        // The copy joins the lines with spaces, so its width over the number of lines is about the
        // average line: 600 pixels give 600 / 3 + 20 = 220.
        const int oneLine =
            text->fontMetrics().horizontalAdvance(QString(sample).replace('\n', ' '));
        text->setMinimumWidth(oneLine / kExampleLines + kExampleMargin);
        layout->addWidget(text);
    });
}

#include "wizard/ConnectImapPage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>

#include "engine/Engine.h"
#include "wizard/MigThread.h"
#include "wizard/Pictures.h"

namespace {

const char kHostField[] = "server.host";
constexpr int kGridSpacing = 6;

}  // namespace

MigServerPage::MigServerPage(int nextId) : MigPage(nextId, false), hostEdit_(new QLineEdit(this)) {
    registerField(QString(kHostField) + "*", hostEdit_);
}

bool MigServerPage::isComplete() const {
    return MigPage::isComplete() && !field(kHostField).toString().isEmpty();
}

bool MigServerPage::startValidation() {
    hostEdit_->setEnabled(false);
    migrator()->testServer(field(kHostField).toString());
    return true;
}

bool MigServerPage::getValidationResult() {
    lastResult_ = migrator()->getResult();
    hostEdit_->setEnabled(true);
    const bool passed = lastResult_ == lumvo::migration::TestServerPassed;
    if (!passed) focusField(hostEdit_);
    return passed;
}

ConnectImapPage::ConnectImapPage(int nextId) : MigServerPage(nextId) {
    setTitle(tr("Connect to source IMAP server"));
    setSubTitle(tr("Please type a hostname of a server where source IMAP server is installed."));
    auto* hostLabel = new QLabel(tr("Hostname:"));
    hostLabel->setBuddy(hostEdit());

    auto* noteIcon = new QLabel;
    noteIcon->setPixmap(QPixmap(pictures::kStatus));
    noteIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    noteIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* noteText =
        new QLabel(tr("Clear text authentication must be enabled on the source IMAP Server"));
    noteText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    noteText->setWordWrap(true);
    auto* note = new QHBoxLayout;
    note->addWidget(noteIcon);
    note->addWidget(noteText);

    auto* grid = new QGridLayout;
    grid->setSpacing(kGridSpacing);
    grid->addWidget(hostLabel, 0, 0);
    grid->addWidget(hostEdit(), 0, 1);
    grid->addLayout(note, 1, 1, 1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addItem(new QSpacerItem(16, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(statusRow());

    setProgressText(QStringLiteral("Connecting to IMAP Server..."));
    connect(hostEdit(), &QLineEdit::textChanged, this, &ConnectImapPage::slotChanged);
}

bool ConnectImapPage::getValidationResult() {
    const bool passed = MigServerPage::getValidationResult();
    if (lastResult() == lumvo::migration::TestServerUnsupported)
        setWarningText(tr("Migration from Lumvo MailServer is not supported."));
    else
        setWarningText(tr("Connection to IMAP Server failed. Please check the typed hostname."));
    return passed;
}

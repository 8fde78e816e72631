/*
 * Collects the login for the target server and turns the engine's test code into a message, a
 * focus move and a pass or a refusal. startValidation locks the edits and starts the job with
 * their texts; getValidationResult reads the code when the job is over and unlocks them on each
 * way out.
 */
#include "wizard/MigLVXPage.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "engine/Engine.h"
#include "wizard/MigThread.h"

namespace migration = lumvo::migration;

// The widgets start without a parent; the layout set on the page takes them over.
MigLVXPage::MigLVXPage(int nextId)
    : MigPage(nextId, false),
      hostLabel_(new QLabel(tr("Hostname:"))),
      userLabel_(new QLabel(tr("Username:"))),
      passwordLabel_(new QLabel(tr("Password:"))),
      hostEdit_(new QLineEdit),
      userEdit_(new QLineEdit),
      passwordEdit_(new QLineEdit) {
    setTitle(tr("Connect To Lumvo MailServer"));
    setSubTitle(
        tr("Please type a hostname of a server where Lumvo MailServer is installed, "
           "administrator username and password."));
    hostLabel_->setBuddy(hostEdit_);
    userLabel_->setBuddy(userEdit_);
    passwordLabel_->setBuddy(passwordEdit_);
    passwordEdit_->setEchoMode(QLineEdit::Password);

    auto* grid = new QGridLayout;
    grid->addWidget(hostLabel_, 0, 0);
    grid->addWidget(hostEdit_, 0, 1);
    grid->addWidget(userLabel_, 1, 0);
    grid->addWidget(userEdit_, 1, 1);
    grid->addWidget(passwordLabel_, 2, 0);
    grid->addWidget(passwordEdit_, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addItem(new QSpacerItem(16, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(statusRow());

    setProgressText(tr("Connecting to Lumvo MailServer..."));
    // The star makes a field mandatory for QWizardPage. The password has none, so an empty one can
    // be tried.
    registerField("lvx.host*", hostEdit_);
    registerField("lvx.user*", userEdit_);
    registerField("lvx.password", passwordEdit_);
    for (QLineEdit* edit : {hostEdit_, userEdit_, passwordEdit_})
        connect(edit, &QLineEdit::textChanged, this, &MigLVXPage::slotChanged);
}

bool MigLVXPage::isComplete() const {
    // Host and user are also read straight from the edits, so Next stays off while either is
    // empty, whatever the base class answers.
    return MigPage::isComplete() && !hostEdit_->text().isEmpty() && !userEdit_->text().isEmpty();
}

void MigLVXPage::setEditsEnabled(bool enabled) {
    for (QLineEdit* edit : {hostEdit_, userEdit_, passwordEdit_}) edit->setEnabled(enabled);
}

bool MigLVXPage::startValidation() {
    // Locked before the texts are read, so what the user sees during the check is what is being
    // checked.
    setEditsEnabled(false);
    const QString password = field("lvx.password").toString();
    const QString user = field("lvx.user").toString();
    const QString host = field("lvx.host").toString();
    migrator()->testLvx(host, user, password);
    return true;
}

bool MigLVXPage::getValidationResult() {
    const int code = migrator()->getResult();
    // Shared by two cases: a changed certificate counts as a failed connection and adds a second
    // line with the file that holds the kept fingerprint.
    const QString cannotConnect =
        tr("Connection to Lumvo MailServer failed. Please check the typed hostname and try to "
           "connect again.");
    switch (code) {
        case migration::TestServerCannotConnect:
            setWarningText(cannotConnect);
            break;
        case migration::TestServerCertificateChanged:
            setWarningText(cannotConnect + "\n" +
                           tr("The server's certificate differs from the one kept for this host; "
                              "the kept fingerprint is in %1.")
                               .arg(MigThread::knownHostsPath()));
            break;
        // The one code with a message that still passes: it uses a box instead of the warning
        // text, because the wizard leaves this page right after.
        case migration::TestServerPassedFingerprintNotKept:
            inform(
                tr("The fingerprint of Lumvo MailServer's certificate could not be kept in %1: a "
                   "changed certificate of this server will not be noticed.")
                    .arg(MigThread::knownHostsPath()));
            break;
        case migration::TestServerAuthenticationFailed:
            setWarningText(
                tr("Authentication to Lumvo MailServer failed. Please check the typed username "
                   "and password and try to connect again."));
            break;
        case migration::TestServerReadOnly:
            setWarningText(
                tr("This administrator has not sufficient rights to perform the migration. "
                   "Please insert a user with full administration rights."));
            break;
        case migration::TestServerUnsupported:
            setWarningText(tr("Incompatible version of Lumvo MailServer has been detected. This "
                              "version of %1 can migrate only to Lumvo MailServer 6.5.2 and later.")
                               .arg(getWizardName()));
            break;
        // TestServerPassed ends here with nothing to say. A code not listed above does too, but it
        // fails the check below and sends the focus to the host.
        default:
            break;
    }
    // Enabled before the focus moves, since a disabled edit cannot take it.
    setEditsEnabled(true);
    const bool passed = code == migration::TestServerPassed ||
                        code == migration::TestServerPassedFingerprintNotKept;
    // Only these two codes prove that the host was reached and point to a login field; other
    // failures, an unsupported version among them, go to the host.
    if (code == migration::TestServerAuthenticationFailed)
        focusField(passwordEdit_);
    else if (code == migration::TestServerReadOnly)
        focusField(userEdit_);
    else if (!passed)
        focusField(hostEdit_);
    return passed;
}

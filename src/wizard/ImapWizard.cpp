/*
 * Chains the wizard's pages: each is registered under its own id and given the id of the page that
 * follows, so a page put in between needs the argument of its predecessor changed too.
 */
#include "wizard/ImapWizard.h"

#include <QPixmap>

#include "wizard/ConnectImapPage.h"
#include "wizard/MigIntroPage.h"
#include "wizard/MigLVXPage.h"
#include "wizard/MigProgressPage.h"
#include "wizard/MigResultPage.h"
#include "wizard/OptionPage.h"
#include "wizard/Pictures.h"

ImapWizard::ImapWizard(QWidget* parent) : MigWizard(parent, tr("Lumvo IMAP Migration Tool")) {
    setPixmap(QWizard::BackgroundPixmap, QPixmap(pictures::kBackground));
    setPage(IntroPageId,
            new MigIntroPage(ImapPageId, tr("Welcome to Lumvo IMAP Migration Tool"),
                             tr("This wizard will help you migrate your data from IMAP server to "
                                "Lumvo MailServer")));
    setPage(ImapPageId, new ConnectImapPage(LvxPageId));
    setPage(LvxPageId, new MigLVXPage(OptionPageId));
    setPage(OptionPageId, new OptionPage(ProgressPageId));
    setPage(ProgressPageId, new MigProgressPage(ResultPageId));
    // QWizard takes -1 for "no next page", which makes this the last one.
    setPage(ResultPageId, new MigResultPage(-1));
    setStartId(IntroPageId);
}

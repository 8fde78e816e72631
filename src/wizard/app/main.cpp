// The program: the wizard over the migration engine it is linked with.
// Start-up in this order: the crash-dump assistant, the application, the
// translator for Qt's own texts, the wizard, the handling of termination
// signals, the executer (the engine's start); then the event loop. Tear-down
// in reverse: the signals get their default action back, the wizard ends
// the engine (joining its threads) before its pages go, then the
// application.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>

#include "core/ToolVersion.h"
#include "wizard/ImapWizard.h"
#include "wizard/MigAssist.h"
#include "wizard/QtTranslation.h"
#include "wizard/TerminationSignals.h"

int main(int argc, char** argv) {
    MigAssist assist("DRV", "dorvy",
                     LUMVO_VERSION_NUMBER "-" LUMVO_VERSION_RELEASE "-" LUMVO_VERSION_BUILD,
                     "dorvy.dmp");
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName("lumvo-imap-migration-tool");
    installQtTranslator(app, QLocale::system().name(),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    ImapWizard wizard;
    TerminationSignals termination(&wizard);
    wizard.initializeEngineExecuter();
    wizard.show();
    return QApplication::exec();
}

// Qt's own texts (the buttons of its dialogs) in the user's language: the
// catalogue "qt_<locale>" (or a shorter form of it) from `folder`, installed
// in the application only when it loads. A missing catalogue is no error;
// Qt's texts then stay in English.
#pragma once

#include <QString>

class QCoreApplication;

bool installQtTranslator(QCoreApplication& app, const QString& locale, const QString& folder);

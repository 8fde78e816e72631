#include "wizard/QtTranslation.h"

#include <QCoreApplication>
#include <QTranslator>

#include <memory>

bool installQtTranslator(QCoreApplication& app, const QString& locale, const QString& folder) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load("qt_" + locale, folder)) return false;
    translator->setParent(&app);
    // Installed even when it reports false: an empty catalogue changes
    // nothing.
    QCoreApplication::installTranslator(translator.release());
    return true;
}

// main of every wizard test binary: GoogleTest inside a QApplication on the
// offscreen platform (unless QT_QPA_PLATFORM names another), Fusion style,
// DejaVu Sans 9 points, C.UTF-8 and UTC, so pages lay out and screenshots
// come out the same on every machine.
#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "support/TempDir.h"

namespace {

// The offscreen platform says this for every wizard that is shown.
void dropPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text == QLatin1String("This plugin does not support propagateSizeHints()")) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

// Fontconfig's caches, which Qt keeps for the life of the process, are at
// times found unreferenced at exit by LeakSanitizer in the sanitizer build
// (a library of the system, not ours).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Tests give each case its own; this one serves the start-up.
    std::optional<lumvo::testsupport::TempDir> runtime;
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        runtime.emplace("lumvo-wizard-runtime");
        ::setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(dropPlatformNoise);
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("DejaVu Sans", 9));
    return RUN_ALL_TESTS();
}

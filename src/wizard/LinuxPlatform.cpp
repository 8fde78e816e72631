/*
 * Wraps the desktop's folders, settings and file viewer in free functions that keep no state
 * between calls. Failures come back as values; the viewer's answer arrives through a callback,
 * mostly after the call has returned.
 */
#include "wizard/LinuxPlatform.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <sys/stat.h>
#include <cerrno>
#include <memory>

namespace platform {

namespace {

const char kOrganisation[] = "Lumvo";
const char kApplication[] = "Imap Migration Tool";
const char kLastOpenDirectoryKey[] = "LastOpenDirectory";
const char kViewer[] = "xdg-open";

}  // namespace

QString stateHome() {
    const QString configured = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable reads as an empty text, which is no absolute path, so it takes the default
    // as well.
    if (QDir::isAbsolutePath(configured)) return QDir::cleanPath(configured);
    return QDir::homePath() + "/.local/state";
}

bool makePrivatePath(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString built;
    // Works down from the root: /home/a/x asks for /home, /home/a and /home/a/x, so each missing
    // parent gets mode 0700 too.
    for (const QString& part : clean.split('/', Qt::SkipEmptyParts)) {
        built += '/' + part;
        const QByteArray native = QFile::encodeName(built);
        // EEXIST also comes for a plain file of that name; the isDir test at the end turns that
        // down.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    return QFileInfo(clean).isDir();
}

QString lastOpenDirectory() {
    QSettings settings(QSettings::UserScope, kOrganisation, kApplication);
    return settings.value(kLastOpenDirectoryKey).toString();
}

void setLastOpenDirectory(const QString& folder) {
    QSettings settings(QSettings::UserScope, kOrganisation, kApplication);
    settings.setValue(kLastOpenDirectoryKey, folder);
    settings.sync();
}

void showInViewer(const QString& path, QObject* context, std::function<void(bool)> done,
                  int settleMs) {
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        done(false);
        return;
    }
    // The answer goes out once: at the process's end or at the deadline,
    // whichever comes first. The process object stays until xdg-open ends.
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done](bool shown) {
        if (*answered) return;
        *answered = true;
        done(shown);
    };
    // The context owns the process, so when it goes first no answer is given.
    auto* process = new QProcess(context);
    process->setProgram(kViewer);
    process->setArguments({path});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, context,
                     [process, answer](int code, QProcess::ExitStatus status) {
                         answer(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [process, answer](QProcess::ProcessError error) {
                         // Other errors, such as a crash, are followed by finished, which answers;
                         // after a failed start finished does not come.
                         if (error != QProcess::FailedToStart) return;
                         answer(false);
                         process->deleteLater();
                     });
    // Bound to the process object, so the deadline lapses once that is deleted.
    QTimer::singleShot(settleMs, process, [answer] { answer(true); });
    process->start();
}

}  // namespace platform

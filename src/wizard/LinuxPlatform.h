// What the wizard needs of the desktop it runs on, in one place: where a
// user's state files go, folders only the user can read, the one persistent
// setting, and showing a file in the desktop's viewer.
//
// stateHome: $XDG_STATE_HOME when it holds an absolute path, otherwise
// $HOME/.local/state (the XDG rule; a relative value is ignored).
// makePrivatePath: creates the folder and every missing parent with mode
// 0700 (existing folders are left as they are); true when the folder exists
// afterwards. lastOpenDirectory / setLastOpenDirectory: the key
// "LastOpenDirectory" of organisation "Lumvo", application "Imap Migration
// Tool" in the user's scope ($XDG_CONFIG_HOME or ~/.config, with the
// system-wide file as a read-only fallback); written to disk before the
// setter returns. showInViewer: runs xdg-open on the file without waiting
// and calls `done` once, on the GUI thread, while `context` lives: true when
// xdg-open exited 0 or was still running after `settleMs` (it may run the
// viewer in the foreground), false when it failed, could not start, or the
// path is empty or names no file (then before showInViewer returns).
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace platform {

// How long xdg-open may run before the file counts as shown.
constexpr int kViewerSettleMs = 5000;

QString stateHome();
bool makePrivatePath(const QString& path);

QString lastOpenDirectory();
void setLastOpenDirectory(const QString& folder);

void showInViewer(const QString& path, QObject* context, std::function<void(bool shown)> done,
                  int settleMs = kViewerSettleMs);

}  // namespace platform

/*
 * Turns a label's link into a keyboard stop by passing focus gained through Tab or Backtab on to
 * the link.
 */
#include "wizard/LinkLabel.h"

#include <QFocusEvent>

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    // The base class goes first, so the selection below comes last.
    QLabel::focusInEvent(event);
    // Reached by Tab or Backtab: select the link at once.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        focusNextPrevChild(event->reason() == Qt::TabFocusReason);
}

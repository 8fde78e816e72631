// A label holding one link ("<a href=...>") that the keyboard reaches: Tab
// and Backtab stop on the link itself, shown selected, and Enter opens it
// (linkActivated), as a click does. A plain QLabel takes the focus with no
// link selected, so Enter would go to the wizard's default button.
#pragma once

#include <QLabel>

class LinkLabel : public QLabel {
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

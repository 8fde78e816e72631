// Paints the progress column of the progress page's account list: a bar of
// the messages done in the account's current folder (the cell's display
// value) out of the folder's messages (its tool-tip value), and beside it,
// once, the count "done/total". Every row's count starts textWidth pixels
// before the cell's right margin and the bar ends 2 pixels before that, so
// the page sets textWidth to the widest count it shows.
#pragma once

#include <QItemDelegate>
#include <QString>

// The filled share of a bar in whole percent, truncated; 0 for no
// messages, at most 100.
int progressPercent(unsigned done, unsigned total);
// "done/total".
QString progressCount(unsigned done, unsigned total);

class ProgressDelegateItem : public QItemDelegate {
public:
    static constexpr int kInitialTextWidth = 50;
    // Between the bar's end and its count.
    static constexpr int kTextGap = 2;
    // Keeps the count off the list's frame.
    static constexpr int kRightMargin = 3;

    using QItemDelegate::QItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    int textWidth() const { return textWidth_; }
    void setTextWidth(int width) { textWidth_ = width; }

private:
    int textWidth_ = kInitialTextWidth;
};

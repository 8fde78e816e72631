#include "wizard/ProgressDelegateItem.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kFullBar = 100;

}  // namespace

int progressPercent(unsigned done, unsigned total) {
    if (total == 0) return 0;
    // Whole numbers: in single precision 29 of 100 would come out as 28.
    const std::uint64_t percent = std::uint64_t{done} * kFullBar / total;
    return static_cast<int>(std::min<std::uint64_t>(percent, kFullBar));
}

QString progressCount(unsigned done, unsigned total) {
    return QString("%1/%2").arg(done).arg(total);
}

void ProgressDelegateItem::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const unsigned done = index.data(Qt::DisplayRole).toUInt();
    const unsigned total = index.data(Qt::ToolTipRole).toUInt();
    const QString count = progressCount(done, total);

    const QRect cell = option.rect.adjusted(0, 0, -kRightMargin, 0);
    QStyleOptionProgressBar bar;
    bar.rect = cell.adjusted(0, 0, -(textWidth_ + kTextGap), 0);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    bar.minimum = 0;
    bar.maximum = kFullBar;
    bar.progress = progressPercent(done, total);
    // The count is drawn beside the bar, not inside it as well.
    bar.textVisible = false;
    bar.text = count;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);

    // Every count starts at the same place, textWidth from the right edge;
    // a longer one starts further left rather than being cut.
    const int width = std::max(textWidth_, option.fontMetrics.horizontalAdvance(count));
    const QRect area(cell.right() + 1 - width, cell.top(), width, cell.height());
    painter->save();
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, count);
    painter->restore();
}

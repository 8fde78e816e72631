/*
 * Shows the welcome text and lets the wizard go on only when the engine has started. Next starts
 * the initialisation job, and getValidationResult reads its answer once it is there.
 */
#include "wizard/MigIntroPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>

#include "wizard/MigThread.h"
#include "wizard/Pictures.h"

namespace {

constexpr int kMinimumHeight = 370;
constexpr int kCloseDelayMs = 10;

}  // namespace

MigIntroPage::MigIntroPage(int nextId, const QString& title, const QString& text)
    : MigPage(nextId, false) {
    setTitle(title);
    setPixmap(QWizard::WatermarkPixmap, QPixmap(pictures::kWatermark));
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    setMinimumSize(kPageMinimumWidth, kMinimumHeight);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label, 0);
    layout->addItem(new QSpacerItem(16, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(statusRow());
}

bool MigIntroPage::startValidation() {
    migrator()->initialize();
    return true;
}

bool MigIntroPage::getValidationResult() {
    // Here 0 means failure, the reverse of the server checks, where 0 is a pass.
    if (migrator()->getResult() != 0) return true;
    QMessageBox::warning(this, getWizardName(),
                         tr("It is impossible to create a report file. You probably don't have "
                            "sufficient rights to create it. The application will be closed."),
                         QMessageBox::Ok);
    closeAtOnce_ = true;
    // Comes after this page's own box, which still has to be seen.
    suppressWarnings();
    // Closing through a timer lets this validation return to its caller first; a page outside a
    // wizard has nothing to close.
    if (QWizard* frame = wizard()) QTimer::singleShot(kCloseDelayMs, frame, &QWidget::close);
    return false;
}

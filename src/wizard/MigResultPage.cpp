/*
 * Shows what a run achieved and which problems remained at its end. showRunStatus turns one
 * MigrationStatus into all the texts, and an empty error text is what hides a row's icon and gap.
 * The problem row is separate from the base page's warning row, which setErrorText uses. The two
 * links ask the migration thread to open a file in a viewer and fall back to a dialog with the
 * path when that fails.
 */
#include "wizard/MigResultPage.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QStringList>
#include <QVBoxLayout>
#include <QWizard>

#include "wizard/LinkLabel.h"
#include "wizard/MigThread.h"
#include "wizard/Pictures.h"

namespace migration = lumvo::migration;

namespace {

constexpr int kLinkGap = 20;
constexpr int kTimeGap = 20;
constexpr int kDialogGap = 10;
constexpr int kPathMargin = 20;

// The slots connected to linkActivated take no URL, so the href serves only to make the text a
// link. The fixed horizontal policy keeps the clickable area as narrow as the text.
QLabel* link(const QString& text, const QString& name) {
    auto* label = new LinkLabel(QString("<a href=\"url\">%1</a>").arg(text));
    label->setObjectName(name);
    label->setCursor(Qt::PointingHandCursor);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

// Pads on the left and never cuts: 7 becomes "07", 123 stays "123".
QString twoDigits(long long value) {
    return QString::number(value).rightJustified(2, '0');
}

}  // namespace

QString totalTimeText(long long seconds) {
    // A clock set back during the run can make the difference negative. Example for the split
    // below: 3725 seconds give 3725 / 3600 = 1, 125 / 60 = 2 and a rest of 5, so "01:02:05".
    const long long t = seconds < 0 ? 0 : seconds;
    return MigResultPage::tr("Total time: %1:%2:%3")
        .arg(twoDigits(t / 3600), twoDigits(t % 3600 / 60), twoDigits(t % 60));
}

MigResultPage::MigResultPage(int nextId) : MigPage(nextId, false) {
    setTitle(tr("Migration Result"));
    setPixmap(QWizard::WatermarkPixmap, QPixmap(pictures::kWatermark));
    auto* layout = new QVBoxLayout(this);
    totalTime_ = new QLabel;
    totalTime_->setObjectName("totalTime");
    totalTime_->hide();
    layout->addWidget(totalTime_);
    layout->addSpacing(kTimeGap);
    // These initial texts stay until showRunStatus or a setter replaces them.
    accounts_ = addCountRow(layout, "accounts", tr("No account has been migrated"));
    folders_ = addCountRow(layout, "folders", tr("No folder has been migrated"));
    messages_ = addCountRow(layout, "messages", tr("No message has been migrated"));
    layout->addStretch();

    problemIcon_ = newWarningIcon();
    problemIcon_->setObjectName("problemIcon");
    problemText_ = new QLabel;
    problemText_->setObjectName("problemText");
    // The problem texts are whole sentences and may come several at once, so they have to wrap.
    problemText_->setWordWrap(true);
    problemText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* problems = new QHBoxLayout;
    problems->addWidget(problemIcon_);
    problems->addWidget(problemText_);
    layout->addLayout(problems);
    problemIcon_->hide();
    problemText_->hide();
    layout->addLayout(statusRow());

    auto* links = new QHBoxLayout;
    QLabel* report = link(tr("Report"), "reportLink");
    QLabel* debug = link(tr("Debug log"), "debugLink");
    connect(report, &QLabel::linkActivated, this, &MigResultPage::slotReportLogClicked);
    connect(debug, &QLabel::linkActivated, this, &MigResultPage::slotDebugLogClicked);
    links->addWidget(report);
    links->addSpacing(kLinkGap);
    links->addWidget(debug);
    links->addStretch();
    layout->addLayout(links);
}

// Builds the total, below it the icon with the error text, and below that the gap. Icon and gap
// start hidden and take no space then. The returned struct holds plain pointers; the widgets
// belong to the page through its layout.
MigResultPage::CountRow MigResultPage::addCountRow(QVBoxLayout* layout, const QString& name,
                                                   const QString& initial) {
    // The initializers follow the member order of CountRow: text, icon, error, gap. Three members
    // have the same type, so a swap would still compile.
    CountRow row{new QLabel(initial), newWarningIcon(), new QLabel, new QLabel};
    row.text->setObjectName(name + "Text");
    row.icon->setObjectName(name + "Icon");
    row.error->setObjectName(name + "Error");
    auto* errors = new QHBoxLayout;
    errors->addWidget(row.icon);
    errors->addWidget(row.error);
    layout->addWidget(row.text);
    layout->addLayout(errors);
    layout->addWidget(row.gap);
    row.icon->hide();
    row.gap->hide();
    return row;
}

// An empty text clears the row: the label shows nothing, and icon and gap go away. The error label
// itself needs no hiding.
void MigResultPage::showCountError(const CountRow& row, const QString& error) {
    row.error->setText(error);
    row.icon->setVisible(!error.isEmpty());
    row.gap->setVisible(!error.isEmpty());
}

void MigResultPage::setUserText(const QString& text) {
    accounts_.text->setText(text);
}

void MigResultPage::setFolderText(const QString& text) {
    folders_.text->setText(text);
}

void MigResultPage::setMessageText(const QString& text) {
    messages_.text->setText(text);
}

// Ignores an empty text, so an error shown earlier stays. To clear a row, call showCountError
// directly as showRunStatus does.
void MigResultPage::setUsersErrorText(const QString& text) {
    if (!text.isEmpty()) showCountError(accounts_, text);
}

void MigResultPage::setFoldersErrorText(const QString& text) {
    if (!text.isEmpty()) showCountError(folders_, text);
}

void MigResultPage::setMessagesErrorText(const QString& text) {
    if (!text.isEmpty()) showCountError(messages_, text);
}

void MigResultPage::setTotalTimeText(const QString& text) {
    totalTime_->setText(text);
    totalTime_->setVisible(!text.isEmpty());
}

void MigResultPage::setErrorText(const QString& text) {
    setWarningText(text);
    setWarningVisible(true);
}

// Rewrites every row, also those without errors, so a second call leaves nothing from the first.
void MigResultPage::showRunStatus(const migration::MigrationStatus& status, std::time_t now) {
    setTotalTimeText(status.startTime == 0 ? QString() : totalTimeText(now - status.startTime));
    // A count of 0 becomes an empty text, which showCountError takes as the request to hide the
    // row's error.
    const auto errors = [](std::uint32_t count) {
        return count == 0 ? QString() : tr("%1 error(s) found.").arg(count);
    };
    setUserText(tr("%1 account(s) have been migrated.").arg(status.accountsDone));
    showCountError(accounts_, errors(status.accountsFailed));
    setFolderText(tr("%1 folder(s) have been migrated.").arg(status.foldersDone));
    showCountError(folders_, errors(status.foldersFailed));
    setMessageText(tr("%1 message(s) have been migrated.").arg(status.messagesDone));
    showCountError(messages_, errors(status.messagesFailed));

    // The engine's RunProblem flags travel in spareCounter. Several can be set at once, so each is
    // tested on its own: RunNotRestored together with RunLogsIncomplete gives two lines, in the
    // order of the tests here.
    const std::uint32_t bits = status.spareCounter;
    QStringList problems;
    if (bits & migration::RunNotRestored)
        problems << tr(
            "The settings of Lumvo MailServer could not be restored completely. See "
            "the report.");
    if (bits & migration::RunTargetLeftPrepared)
        problems << tr(
            "Lumvo MailServer still holds the settings of an earlier migration that could not "
            "be restored: its back-end mode is on with an access list open to every address. "
            "Please check the back-end settings of Lumvo MailServer.");
    if (bits & migration::RunStatusNotStored)
        problems << tr(
            "The migration status could not be stored on Lumvo MailServer. See the "
            "report.");
    if (bits & migration::RunFingerprintNotKept)
        problems
            << tr("The fingerprint of Lumvo MailServer's certificate could not be kept in %1: a "
                  "changed certificate of this server will not be noticed.")
                   .arg(MigThread::knownHostsPath());
    if (bits & migration::RunLogsIncomplete)
        problems << tr(
            "The report and the debug log could not be written completely: the "
            "report is incomplete.");
    if (bits & migration::RunNoWorkerStarted) problems << tr("The migration failed to start.");
    // Without any flag the list is empty, which clears the text and hides icon and label.
    problemText_->setText(problems.join('\n'));
    problemIcon_->setVisible(!problems.isEmpty());
    problemText_->setVisible(!problems.isEmpty());
}

void MigResultPage::slotReportLogClicked() {
    // The page is passed as context and the outcome comes back through the callback. The path is
    // read only when the viewer failed, from the configuration as it is then.
    migrator()->openReportFile(this, [this](bool shown) {
        if (!shown)
            displayDialogWithCopyablePath(tr("Report"), tr("Path to the report file:"),
                                          MigThread::reportPath());
    });
}

void MigResultPage::slotDebugLogClicked() {
    migrator()->openLogFile(this, [this](bool shown) {
        if (!shown)
            displayDialogWithCopyablePath(tr("Debug log"), tr("Path to the debug log file:"),
                                          MigThread::debugPath());
    });
}

void MigResultPage::displayDialogWithCopyablePath(const QString& title, const QString& text,
                                                  const QString& path) {
    // The builder captures by reference, so it must run before this method returns and must not be
    // stored.
    execDialog(title, [&](QVBoxLayout* layout) {
        layout->addWidget(new QLabel(text));
        layout->addSpacing(kDialogGap);
        auto* field = new QLineEdit(path);
        field->setObjectName("pathEdit");
        field->setReadOnly(true);
        field->setFrame(false);
        QPalette palette = field->palette();
        const QBrush window(palette.color(QPalette::Window));
        // The field's background takes the window colour in all three groups, so the path looks
        // like plain text whether or not the dialog is active.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setBrush(group, QPalette::Base, window);
        field->setPalette(palette);
        // Wide enough for the whole path in the field's own font, so that a long path is not cut
        // off.
        field->setMinimumWidth(field->fontMetrics().horizontalAdvance(path) + kPathMargin);
        field->selectAll();
        layout->addWidget(field);
        layout->addStretch();
    });
}

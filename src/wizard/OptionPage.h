// The account page as the wizard shows it: the account list of
// MigOptionPage under a "Load..." button that chooses the account file
// (starting in the folder chosen last, which the setting keeps across
// starts) and a link to an example of the file's format. Showing the page
// starts nothing; each chosen file reads the accounts and tests them.
#pragma once

#include <QString>

#include "wizard/MigOptionPage.h"

class QPushButton;

class OptionPage : public MigOptionPage {
    Q_OBJECT

public:
    explicit OptionPage(int nextId);

    void initializePage() override;
    // What a file chosen in the dialog does: "Load..." off, the accounts
    // read and tested again, and the focus back on "Load..." afterwards if
    // it was there (disabling it moves the focus on, to the example link,
    // where Enter would open the example instead of pressing Migrate).
    void loadAccountFile(const QString& path);

public slots:
    void slotLoad();
    void slotExampleClicked();

protected:
    void setControlsEnabled(bool enabled) override;

private:
    QPushButton* load_;
    bool loadHadFocus_ = false;
};

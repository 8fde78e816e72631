// The source-server page. MigServerPage holds the host edit (field
// "server.host", mandatory) and the check: Next has the engine test the host
// exactly as typed (a colon and a port included) on the page's thread, with
// the edit disabled meanwhile; the check passes on code 0, and a failed one
// gives the edit the focus back with its text selected. ConnectImapPage
// lays the page out and words the warning of a failed check.
#pragma once

#include "wizard/MigPage.h"

class QLineEdit;

class MigServerPage : public MigPage {
public:
    explicit MigServerPage(int nextId);

    bool isComplete() const override;

protected:
    bool startValidation() override;
    bool getValidationResult() override;

    QLineEdit* hostEdit() const { return hostEdit_; }

    // The last check's engine code, read by getValidationResult.
    int lastResult() const { return lastResult_; }

private:
    QLineEdit* hostEdit_;
    int lastResult_ = 0;
};

class ConnectImapPage : public MigServerPage {
    Q_OBJECT

public:
    explicit ConnectImapPage(int nextId);

protected:
    bool getValidationResult() override;
};

// The target-server page: host, administrator and password (fields
// "lvx.host", "lvx.user" mandatory, "lvx.password" may be empty). Next has
// the engine log in through the administration protocol on the page's
// thread, with the edits disabled meanwhile; the check passes on code 0 and
// otherwise shows the warning of its code and gives the focus, text
// selected, to the field at fault: the password for a refused login, the
// user for one without full rights, else the host. A check that passed
// without the server's fingerprint kept says so in a box and moves on.
#pragma once

#include "wizard/MigPage.h"

class QLabel;
class QLineEdit;

class MigLVXPage : public MigPage {
    Q_OBJECT

public:
    explicit MigLVXPage(int nextId);

    bool isComplete() const override;

protected:
    bool startValidation() override;
    bool getValidationResult() override;

private:
    void setEditsEnabled(bool enabled);

    QLabel* hostLabel_;
    QLabel* userLabel_;
    QLabel* passwordLabel_;
    QLineEdit* hostEdit_;
    QLineEdit* userEdit_;
    QLineEdit* passwordEdit_;
};

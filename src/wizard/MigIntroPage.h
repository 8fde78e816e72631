// The welcome page: a title, a text and the watermark. Next runs the
// initialisation job, which reports whether the engine started with its
// logs. When it did not, the page says so in a warning box, keeps every
// later warning hidden, marks the program to close at once (closeAtOnce)
// and closes the wizard 10 ms later.
#pragma once

#include <QString>

#include "wizard/MigPage.h"

class MigIntroPage : public MigPage {
    Q_OBJECT

public:
    MigIntroPage(int nextId, const QString& title, const QString& text);

    bool closeAtOnce() const override { return closeAtOnce_; }

protected:
    bool startValidation() override;
    bool getValidationResult() override;

private:
    bool closeAtOnce_ = false;
};

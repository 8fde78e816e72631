// The wizard of this program: its title, its background picture and its six
// pages in order (welcome, source server, target server, accounts,
// progress, result), starting on the welcome page.
#pragma once

#include "wizard/MigWizard.h"

class ImapWizard : public MigWizard {
    Q_OBJECT

public:
    explicit ImapWizard(QWidget* parent = nullptr);
};

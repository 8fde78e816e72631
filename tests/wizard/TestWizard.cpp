#include "WizardUi.h"

namespace lumvo::testsupport {

// An object of its own, so that a test that never builds a wizard does not
// pull the engine in through it.
TestWizard::TestWizard() {
    initializeEngineExecuter();
}

}  // namespace lumvo::testsupport

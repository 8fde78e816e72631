// The wizard's test rig over the fake engine: a real QApplication on the
// offscreen platform (see WizardTestMain.cpp), a fixture that gives each
// test its own home and a fake xdg-open first on PATH and resets the fake
// engine, and helpers that take a wizard to a page as a user would with
// every check passing (WizardUi.h holds the helpers that act as the user).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "WizardUi.h"
#include "fake-engine/FakeEngine.h"

namespace lumvo::testsupport {

// Each test: a fresh TestHome, the fake engine reset.
class WizardTest : public testing::Test {
protected:
    WizardTest();
    ~WizardTest() override;

    std::string path(const std::string& name) const { return home_.path(name); }
    // A fake xdg-open that logs its arguments, waits `sleepSeconds` and
    // exits with `exitCode`.
    void installFakeViewer(int exitCode, int sleepSeconds = 0);
    // The argument lists the fake xdg-open was started with, one a line.
    std::vector<std::string> viewerCalls() const;

private:
    TestHome home_;
};

// Shows the wizard and takes it to page `id` as a user would, every check
// passing (the script's codes must be 0). The account page loads a file
// (one passing account when the script lists none) and waits for the test;
// the progress page waits for the run and ends it normally.
void showAt(TestWizard& wizard, int id);
// An account of the fake engine's list, at example.org.
lumvo::migration::UserInfoData account(unsigned index, const std::wstring& mailbox,
                                       const std::wstring& fullName, bool migrate = true);
// A row of the fake engine's status: an account being copied.
lumvo::migration::ActualUserStatus runningAccount(const std::wstring& fullName,
                                                  const std::wstring& folder, unsigned done,
                                                  unsigned total);
// Waits, processing events, until the fake engine has seen `count` calls of
// `function` (its own wait blocks the event loop that may have to start
// them).
bool waitForEngineCall(const std::string& function, std::size_t count = 1);

}  // namespace lumvo::testsupport

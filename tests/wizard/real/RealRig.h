// The wizard over the real engine. The tour walks the program's wizard from
// the welcome page to the result page as an administrator does with what
// the local demo prints: it types the servers, loads the account file,
// migrates the accounts that passed their test and reads the result, with a
// screenshot of every page and dialog in <build>/screens/<prefix>-N-<page>.
// Each step waits for the page's expected state and fails the test when it
// does not come; the account rows must show which accounts passed. The
// progress page is saved with the first status that shows accounts being
// copied.
//
// DemoServers starts what the tests migrate between: a Dovecot with some of
// the demo accounts and the target test server with given switches, each on
// an address of its own, and remembers the target's settings before the run.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "WizardUi.h"
#include "support/DemoAccounts.h"
#include "support/Dovecot.h"
#include "support/TargetServer.h"

namespace lumvo::testsupport {

struct TourServers {
    std::string source;  // as typed on the source page, "host[:port]"
    std::string target;
    std::string adminUser;
    std::string adminPassword;
    std::string accountFile;
};

// What the result page must say.
struct TourResult {
    unsigned accountsMigrated = 0;
    unsigned foldersMigrated = 0;  // parents that only hold folders count too
    unsigned messagesMigrated = 0;
    bool settingsWarning = false;
};

// The result page's expectation when every account that passed its test is
// copied whole and the target is restored.
TourResult fullCopy(const std::vector<DemoAccount>& accounts);

void runTour(TestWizard& wizard, const TourServers& servers,
             const std::vector<DemoAccount>& accounts, const TourResult& result,
             const QString& prefix);
// The tour of a run stopped once a message has failed (the target must
// refuse one): the stop question answered Yes, the aborted page, the result
// page with the error and the abort.
void runStoppedTour(TestWizard& wizard, const TourServers& servers,
                    const std::vector<DemoAccount>& accounts, const QString& prefix);
// Prints one line a page as the tours go ("tour: ..."), for the demo.
void narrateTour(bool on);

// Steps of the tour, for tests that leave it on the way.
void tourToTargetPage(TestWizard& wizard, const TourServers& servers, const QString& prefix);
// Types the target page's fields and presses Next; the page's check decides.
void typeTargetPage(TestWizard& wizard, const TourServers& servers, const QString& prefix);
// From the account page to the progress page with the run started.
void tourToRun(TestWizard& wizard, const TourServers& servers,
               const std::vector<DemoAccount>& accounts, const QString& prefix);

class DemoServers {
public:
    DemoServers(std::vector<DemoAccount> accounts, std::vector<std::string> targetArgs = {});

    bool running();
    Dovecot& source() { return *source_; }
    TargetServer& target() { return *target_; }
    const std::vector<DemoAccount>& accounts() const { return accounts_; }
    const nlohmann::json& settingsBefore() const { return before_; }
    // The servers as the demo prints them, the account file written into
    // `folder`.
    TourServers tourServers(const std::string& folder) const;
    // The target's state checked against the accounts.
    TargetCheck check();

private:
    std::vector<DemoAccount> accounts_;
    std::unique_ptr<Dovecot> source_;
    std::unique_ptr<TargetServer> target_;
    nlohmann::json before_;
    bool filled_ = false;
};

}  // namespace lumvo::testsupport

// The sample accounts of the local demo and of the wizard's real-engine
// tests: four accounts at demo.test on a Dovecot source, each with an INBOX
// of a flagged, an answered and an old-dated message, Sent, Projects/2026
// (one message over 10,240 bytes, more than one part of the streamed copy),
// the non-ASCII folder "Entwürfe" and "Public Folders/Team", which the
// engine skips. Carl's password in the account file is wrong on purpose, so
// his account test fails and he is not migrated.
//
// sourceUsers are the accounts' logins, for the Dovecot's options (a user
// added later may not log in at once); fillSource adds the accounts'
// folders and messages to the running Dovecot. accountFile gives the account file's text
// (address;password;full name a line, with the file's passwords). targetSettings takes what a run
// changes and must restore out of a target server's state; checkTarget
// compares a state with what the accounts should have left there: each
// migrated account's folders with their messages (bytes, flags, internal
// dates), no skipped folder, no account that should not have been copied,
// and the settings as they were before the run. Its lines say what was found
// against what was expected, one a line.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Dovecot.h"

namespace lumvo::testsupport {

struct DemoFolder {
    std::string name;  // UTF-8, "/" between levels
    std::vector<DovecotMessage> messages;
    bool copied = true;  // false: the engine skips it
};

struct DemoAccount {
    std::string address;
    std::string password;      // on the source
    std::string filePassword;  // in the account file
    std::string fullName;
    std::vector<DemoFolder> folders;

    bool migrated() const { return password == filePassword; }
};

std::vector<DemoAccount> demoAccounts();

std::vector<DovecotUser> sourceUsers(const std::vector<DemoAccount>& accounts);
bool fillSource(Dovecot& source, const std::vector<DemoAccount>& accounts);
std::string accountFile(const std::vector<DemoAccount>& accounts);

// The back-end settings, the access lists and the cache and security
// switches of a target state.
nlohmann::json targetSettings(const nlohmann::json& state);

struct TargetCheck {
    bool matches = false;  // accounts as expected and every setting restored
    bool accountsMatch = false;
    std::vector<std::string> notRestored;  // keys of targetSettings that differ
    std::vector<std::string> lines;
};
TargetCheck checkTarget(const nlohmann::json& state, const std::vector<DemoAccount>& accounts,
                        const nlohmann::json& settingsBefore);

// A UTF-8 folder name as IMAP puts it on the wire (modified UTF-7).
std::string modifiedUtf7(const std::string& utf8);

}  // namespace lumvo::testsupport

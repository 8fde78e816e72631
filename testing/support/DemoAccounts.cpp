/*
 * Builds the demo's sample accounts, loads them into the Dovecot source and afterwards judges
 * whether a target server holds the expected copy. demoAccounts yields one list that the other
 * steps share: sourceUsers turns it into logins, fillSource into folders and messages, accountFile
 * into the account file's text, and checkTarget into expectations. targetSettings has to be taken
 * once before the run, because checkTarget takes it again from the final state and compares the
 * two. Messages are matched by SHA-256 digest, flags as sets and internal dates as moments, so
 * their order and spelling make no difference.
 */
#include "support/DemoAccounts.h"

#include <openssl/evp.h>
#include <ctime>
#include <set>
#include <sstream>

#include "support/TargetServer.h"

namespace lumvo::testsupport {
namespace {

// Recent mail and the one message the demo shows as old.
constexpr char kRecent[] = "05-Jan-2026 10:00:00 +0100";
// The Date header that message() writes is from 2026 in this mail too, so only the internal date
// carries 2009; a copy that lost it shows up in folderProblem.
constexpr char kOld[] = "14-Mar-2009 09:26:53 +0100";
// Over the 10,240 bytes in which the copy streams a message.
constexpr int kBigMessageLines = 300;

// Lines end in CRLF as IMAP expects, and the text is raw UTF-8 declared as 8bit. The check hashes
// these exact bytes, so a single changed line end counts as a different message.
std::string message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& body) {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nDate: Mon, 5 Jan 2026 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" +
           body + "\r\n";
}

// Derives the whole account from its mailbox name, so each account's texts differ and mail that
// lands in another account is noticed. The partner only appears in the message headers.
DemoAccount account(const std::string& mailbox, const std::string& fullName,
                    const std::string& partner, bool wrongFilePassword) {
    DemoAccount a;
    a.address = mailbox + "@demo.test";
    a.password = mailbox + "-demo-pw";
    // The "not-" prefix makes the two passwords differ, which is all that migrated() looks at; the
    // source keeps accepting the real one.
    a.filePassword = wrongFilePassword ? "not-" + a.password : a.password;
    a.fullName = fullName;
    const std::string me = fullName + " <" + a.address + ">";
    const std::string other = partner + "@demo.test";
    std::string photos;
    // For a four-letter mailbox a line takes 74 to 76 bytes, so 300 lines come to 22,690 bytes,
    // more than twice the 10,240 of one part.
    for (int i = 0; i < kBigMessageLines; ++i)
        photos += "Line " + std::to_string(i) + " of the site report for " + mailbox +
                  ", long enough to be streamed in parts.\r\n";
    // Each message is its bytes, its flags and its internal date. The flags cover seen, flagged,
    // answered, draft and none at all (Plan 2026), and the trailing false marks the one folder
    // that must not be copied.
    a.folders = {
        {"INBOX",
         {{message(other, me, "Welcome to the demo", "Flagged for " + mailbox + "."),
           {"\\Seen", "\\Flagged"},
           kRecent},
          {message(other, me, "Budget 2026", "Answered by " + mailbox + "."),
           {"\\Seen", "\\Answered"},
           kRecent},
          {message(other, me, "Newsletter of 2009", "Kept since 2009."), {"\\Seen"}, kOld}}},
        {"Sent",
         {{message(me, other, "Re: Budget 2026", "Sent by " + mailbox + "."),
           {"\\Seen"},
           kRecent}}},
        {"Projects/2026",
         {{message(other, me, "Plan 2026", "The plan for " + mailbox + "."), {}, kRecent},
          {message(other, me, "Site photos", photos), {"\\Seen"}, kRecent}}},
        {"Entwürfe",
         {{message(me, other, "=?utf-8?q?Gr=C3=BC=C3=9Fe?=", "Grüße von " + fullName + "."),
           {"\\Draft"},
           kRecent}}},
        {"Public Folders/Team",
         {{message(other, "team@demo.test", "Team notes", "Not copied."), {"\\Seen"}, kRecent}},
         false},
    };
    return a;
}

// Gives 64 lower-case hex digits. The result is compared as text with the digests in the target's
// state, so the case of the letters matters.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Seconds since the epoch of an IMAP date-time ("14-Mar-2009 09:26:53 +0100").
long long imapDateSeconds(const std::string& text) {
    // Each name takes three letters, so the position divided by three is the month counted from 0:
    // "Mar" is found at 6 and gives 2, as tm_mon wants it.
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm tm{};
    char month[4] = {};
    int offset = 0;
    // All seven fields must be read, or the result is -1. The zone is read as one signed number,
    // so "+0100" becomes 100.
    if (std::sscanf(text.c_str(), "%d-%3s-%d %d:%d:%d %d", &tm.tm_mday, month, &tm.tm_year,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &offset) != 7)
        return -1;
    tm.tm_mon = static_cast<int>(months.find(month) / 3);
    tm.tm_year -= 1900;
    const int sign = offset < 0 ? -1 : 1;
    // Splits the zone's hhmm into minutes on its absolute value and puts the sign back: 100 gives
    // 60, and -330 gives -(3 * 60 + 30) = -210.
    const int minutes = sign * ((sign * offset) / 100 * 60 + (sign * offset) % 100);
    // timegm reads the fields as UTC whatever the machine's time zone; taking off the offset then
    // gives the real moment, so 09:26:53 +0100 becomes 08:26:53 UTC.
    return static_cast<long long>(::timegm(&tm)) - minutes * 60LL;
}

// \Recent is left out because the server sets it by itself and a client cannot store it, so it
// says nothing about the copy.
std::set<std::string> flagSet(const nlohmann::json& flags) {
    std::set<std::string> out;
    for (const auto& f : flags)
        if (f.get<std::string>() != "\\Recent") out.insert(f.get<std::string>());
    return out;
}

// What is wrong with one copied folder; empty when it holds the messages.
std::string folderProblem(const nlohmann::json* found, const DemoFolder& folder) {
    if (!found) return "missing";
    const auto& messages = (*found)["messages"];
    // Comes before the lookup by digest, which goes from expected to found and would not notice
    // surplus messages.
    if (messages.size() != folder.messages.size()) {
        return std::to_string(messages.size()) + " messages, expected " +
               std::to_string(folder.messages.size());
    }
    for (const auto& want : folder.messages) {
        const std::string digest = sha256Hex(want.body);
        const nlohmann::json* have = nullptr;
        // Looks through the whole folder, since the copy may have stored the messages in another
        // order.
        for (const auto& m : messages)
            if (m.value("sha256", "") == digest) have = &m;
        if (!have) return "a message's bytes differ";
        if (flagSet((*have)["flags"]) != flagSet(nlohmann::json(want.flags)))
            return "flags " + (*have)["flags"].dump() + ", expected " +
                   nlohmann::json(want.flags).dump();
        if (have->value("internalDateUnix", 0LL) != imapDateSeconds(want.internalDate))
            return "internal date " + have->value("internalDate", "") + ", expected " +
                   want.internalDate;
    }
    return {};
}

// Writes one line for the account and only ever lowers ok, so a failure of an earlier account
// survives the later ones.
std::string accountLine(const nlohmann::json& state, const DemoAccount& account, bool& ok) {
    const nlohmann::json* user = TargetServer::findUser(state, account.address);
    if (!account.migrated()) {
        // A wrong password in the file means the account must be absent; its presence is the
        // failure here.
        if (user) ok = false;
        return account.address +
               (user ? ": on the target, expected not migrated" : ": not migrated, as expected") +
               " (wrong password in the account file)";
    }
    if (!user) {
        ok = false;
        return account.address + ": missing on the target";
    }
    std::string line = account.address + ":";
    for (const auto& folder : account.folders) {
        const std::string name = modifiedUtf7(folder.name);
        const nlohmann::json* found = TargetServer::findFolder(state, account.address, name);
        if (!folder.copied) {
            bool present = found != nullptr;
            // A parent left behind counts as copied too: for "Public Folders/Team" this also looks
            // for "Public Folders". A skipped folder must therefore not share its top level with a
            // copied one.
            const std::string top = name.substr(0, name.find('/'));
            if (TargetServer::findFolder(state, account.address, top)) present = true;
            if (present) ok = false;
            line += " " + folder.name + (present ? " copied, expected skipped;" : " skipped;");
            continue;
        }
        const std::string problem = folderProblem(found, folder);
        if (!problem.empty()) ok = false;
        line += " " + folder.name + " " +
                (problem.empty() ? std::to_string(folder.messages.size()) + " of " +
                                       std::to_string(folder.messages.size())
                                 : problem) +
                ";";
    }
    // Drops the semicolon after the last folder.
    line.pop_back();
    return line;
}

}  // namespace

std::vector<DemoAccount> demoAccounts() {
    return {
        account("anna", "Anna Berg", "bert", false), account("bert", "Bert Olsen", "anna", false),
        account("carl", "Carl Weiss", "dora", true), account("dora", "Dora Lind", "carl", false)};
}

// Takes the source's password, not the file's, so an account with a wrong file password can still
// be filled.
std::vector<DovecotUser> sourceUsers(const std::vector<DemoAccount>& accounts) {
    std::vector<DovecotUser> users;
    for (const auto& a : accounts) users.push_back({a.address, a.password});
    return users;
}

bool fillSource(Dovecot& source, const std::vector<DemoAccount>& accounts) {
    for (const auto& a : accounts) {
        std::vector<std::string> folders;
        // INBOX exists for every IMAP user and cannot be created. The others must exist before the
        // append, which does not create folders.
        for (const auto& f : a.folders)
            if (f.name != "INBOX") folders.push_back(f.name);
        if (!source.createFolders(a.address, folders)) return false;
        for (const auto& f : a.folders)
            if (source.append(a.address, f.name, f.messages).size() != f.messages.size())
                return false;
    }
    return true;
}

// Fields go out unescaped, so none may hold a semicolon or a line break.
std::string accountFile(const std::vector<DemoAccount>& accounts) {
    std::string text;
    for (const auto& a : accounts)
        text += a.address + ";" + a.filePassword + ";" + a.fullName + "\n";
    return text;
}

nlohmann::json targetSettings(const nlohmann::json& state) {
    if (!state.is_object()) return nullptr;
    // A missing part falls back to an empty object or null, so the result has the same four keys
    // for any state that is an object.
    const auto tables =
        state.value("admin", nlohmann::json::object()).value("tables", nlohmann::json::object());
    // The master password is compared by digest, so that no line shows it.
    nlohmann::json backend = state.value("backend", nlohmann::json());
    if (backend.is_object() && backend.contains("masterPassword")) {
        const std::string password = backend["masterPassword"].get<std::string>();
        // Twelve hex digits are enough to tell two passwords apart in a report, and an empty
        // password stays recognisable as empty.
        backend["masterPassword"] =
            password.empty() ? "" : "sha256:" + sha256Hex(password).substr(0, 12);
    }
    return {{"backend", backend},
            {"accessLists", state.value("accessLists", nlohmann::json())},
            {"MessageStore", tables.value("MessageStore", nlohmann::json())},
            {"Security", tables.value("Security", nlohmann::json())}};
}

// settingsBefore must be what targetSettings returned for an object state before the run: its
// password is then masked the same way, and the lookup by key below finds each of the four keys.
TargetCheck checkTarget(const nlohmann::json& state, const std::vector<DemoAccount>& accounts,
                        const nlohmann::json& settingsBefore) {
    TargetCheck check;
    // Without a state nothing can be judged, so the flags keep their initial false.
    if (!state.is_object()) {
        check.lines.push_back("no state from the target server");
        return check;
    }
    bool ok = true;
    for (const auto& a : accounts) check.lines.push_back(accountLine(state, a, ok));
    const nlohmann::json after = targetSettings(state);
    if (after == settingsBefore) {
        check.lines.push_back(
            "target settings restored (back-end mode, access lists, caches, security)");
    } else {
        for (const auto& [key, value] : after.items())
            if (value != settingsBefore[key]) {
                check.notRestored.push_back(key);
                check.lines.push_back("target settings NOT restored: " + key + " " + value.dump() +
                                      ", before the run " + settingsBefore[key].dump());
            }
    }
    check.accountsMatch = ok;
    check.matches = ok && check.notRestored.empty();
    return check;
}

std::string modifiedUtf7(const std::string& utf8) {
    // UTF-8 to UTF-16 code units first; runs of non-printable-ASCII go out
    // as modified base64 between "&" and "-".
    std::vector<unsigned> units;
    std::string out;
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    // Closes the pending run of code units, if there is one. For "Entwürfe" the run is 0x00FC,
    // written as "&APw-", and the name becomes "Entw&APw-rfe".
    const auto flush = [&] {
        if (units.empty()) return;
        out += '&';
        unsigned bits = 0, buffer = 0;
        for (unsigned u : units) {
            buffer = (buffer << 16) | u;
            bits += 16;
            // At most 4 bits are left over from the unit before, so 20 bits are in use at a time;
            // older bits shift out of the buffer and the mask hides the rest.
            while (bits >= 6) {
                bits -= 6;
                out += b64[(buffer >> bits) & 63];
            }
        }
        // Fills the last 2 or 4 bits up with zeros to a full digit; this form of base64 has no "="
        // padding.
        if (bits) out += b64[(buffer << (6 - bits)) & 63];
        out += '-';
        units.clear();
    };
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        // The lead byte tells how many bytes follow, and the mask below keeps its payload bits:
        // for 0xC3 0xBC one byte follows, and 3 * 64 + 0x3C gives 0xFC.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) code = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        if (code >= 0x20 && code <= 0x7E) {
            // The run must be closed before a plain character, or the order would change. A
            // literal "&" becomes "&-", since "&" alone opens a run.
            flush();
            out += code == '&' ? "&-" : std::string(1, static_cast<char>(code));
        } else if (code >= 0x10000) {
            // Above 0xFFFF a character takes a surrogate pair: U+1F600 leaves 0xF600 and gives
            // 0xD83D and 0xDE00.
            code -= 0x10000;
            units.push_back(0xD800 + (code >> 10));
            units.push_back(0xDC00 + (code & 0x3FF));
        } else {
            units.push_back(code);
        }
    }
    flush();
    return out;
}

}  // namespace lumvo::testsupport

// The folder commands of the target server: LIST, SELECT, STATUS, CREATE /
// X-CREATE and DELETE.
#include "ImapSession.h"

#include <algorithm>

namespace lumvo::targetserver::imap {
namespace {

// Folder class words of the create commands and the LIST attribute of each.
const std::pair<const char*, const char*> kClasses[] = {
    {"X-CONTACT", "\\LumvoContact"}, {"X-CALENDAR", "\\LumvoCalendar"}, {"X-TODO", "\\LumvoTodo"},
    {"X-JOURNAL", "\\LumvoJournal"}, {"X-MAIL", "\\LumvoMail"},         {"X-MAPI", "\\LumvoMapi"},
    {"X-NOTE", "\\LumvoNote"},       {"X-SEARCH", "\\LumvoSearch"},     {"X-ALL", ""}};

bool wildcardMatch(const char* pattern, const char* name) {
    for (; *pattern; ++pattern) {
        if (*pattern == '*' || *pattern == '%') {
            bool any = *pattern == '*';
            for (const char* n = name;; ++n) {
                if (wildcardMatch(pattern + 1, n)) return true;
                if (!*n || (!any && *n == kSeparator)) return false;
            }
        }
        if (*pattern != *name) return false;
        ++name;
    }
    return *name == '\0';
}

bool listMatch(const std::string& pattern, const std::string& name) {
    if (name == "INBOX") {
        // INBOX matches in any letter case, and so does the start of a pattern for it.
        std::string p = pattern;
        if (upper(p.substr(0, 5)) == "INBOX") p = "INBOX" + p.substr(5);
        return wildcardMatch(p.c_str(), name.c_str());
    }
    return wildcardMatch(pattern.c_str(), name.c_str());
}

bool isChild(const std::string& parent, const std::string& name) {
    return name.size() > parent.size() + 1 && name.compare(0, parent.size(), parent) == 0 &&
           name[parent.size()] == kSeparator;
}

}  // namespace

void Session::doList() {
    parser_.space();
    bool withGuid = false;
    if (parser_.next('(')) {
        while (!parser_.next(')')) {
            if (withGuid) parser_.space();
            if (upper(parser_.atom()) != "GUID") throw Syntax{"Unsupported LIST option"};
            withGuid = true;
        }
        parser_.space();
    }
    std::string reference = parser_.astring();
    parser_.space();
    std::string pattern = parser_.listMailbox();
    parser_.crlf();
    if (!begin()) return;
    std::string sep = std::string("\"") + kSeparator + "\"";
    if (pattern.empty()) {
        untagged("* LIST (\\Noselect) " + sep + " \"\"");
        ok("LIST completed");
        return;
    }
    std::string full = reference + pattern;
    std::vector<std::string> lines;
    {
        auto guard = store_.lock();
        User& user = account();
        for (const auto& [name, f] : user.folders) {
            if (!listMatch(full, name)) continue;
            bool children = false;
            for (const auto& [other, g] : user.folders) children = children || isChild(name, other);
            std::vector<std::string> attrs;
            if (!f.selectable) attrs.push_back("\\Noselect");
            attrs.push_back(children ? "\\HasChildren" : "\\HasNoChildren");
            for (const auto& [word, attribute] : kClasses) {
                if (f.folderClass == word && *attribute) attrs.push_back(attribute);
            }
            if (withGuid && !f.guid.empty()) attrs.push_back("\\Guid(" + f.guid + ")");
            lines.push_back("* LIST " + flagList(attrs) + " " + sep + " " + quote(name));
        }
    }
    for (const auto& line : lines) untagged(line);
    ok("LIST completed");
}

void Session::doSelect() {
    parser_.space();
    std::string name = mailbox();
    parser_.crlf();
    if (!begin()) return;
    std::vector<std::string> lines;
    {
        auto guard = store_.lock();
        deselect();
        Folder& f = folderOrRefuse(name);
        lines = {"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)",
                 "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] "
                 "Flags permitted",
                 "* " + std::to_string(f.messages.size()) + " EXISTS",
                 "* 0 RECENT",
                 "* OK [UIDVALIDITY " + std::to_string(f.uidValidity) + "] UIDs valid",
                 "* OK [UIDNEXT " + std::to_string(f.uidNext) + "] Predicted next UID"};
        state_ = State::Selected;
        selected_ = f.name;
    }
    for (const auto& line : lines) untagged(line);
    ok("[READ-WRITE] SELECT completed");
}

void Session::doStatus() {
    parser_.space();
    std::string name = mailbox();
    parser_.space();
    if (!parser_.next('(')) throw Syntax{"Status items expected"};
    std::vector<std::string> items;
    while (!parser_.next(')')) {
        if (!items.empty()) parser_.space();
        std::string item = upper(parser_.atom());
        static const char* const known[] = {"MESSAGES",    "RECENT", "UIDNEXT",
                                            "UIDVALIDITY", "UNSEEN", "GUID"};
        if (std::none_of(std::begin(known), std::end(known),
                         [&](const char* k) { return item == k; })) {
            throw Syntax{"Unknown status item " + item};
        }
        items.push_back(item);
    }
    if (items.empty()) throw Syntax{"Status items expected"};
    parser_.crlf();
    if (!begin()) return;
    std::string line;
    {
        auto guard = store_.lock();
        Folder& f = folderOrRefuse(name);
        std::string values;
        for (const auto& item : items) {
            std::string value;
            if (item == "MESSAGES") value = std::to_string(f.messages.size());
            if (item == "RECENT") value = "0";
            if (item == "UIDNEXT") value = std::to_string(f.uidNext);
            if (item == "UIDVALIDITY") value = std::to_string(f.uidValidity);
            if (item == "GUID") value = f.guid;
            if (item == "UNSEEN") {
                value = std::to_string(
                    std::count_if(f.messages.begin(), f.messages.end(), [](const Message& m) {
                        return std::find(m.flags.begin(), m.flags.end(), "\\Seen") == m.flags.end();
                    }));
            }
            values += (values.empty() ? "" : " ") + item + " " + value;
        }
        line = "* STATUS " + quote(f.name) + " (" + values + ")";
    }
    untagged(line);
    ok("STATUS completed");
}

void Session::doCreate(bool extended) {
    parser_.space();
    std::string folderClass, guid;
    if (parser_.next('(')) {
        bool first = true;
        while (!parser_.next(')')) {
            if (!first) parser_.space();
            first = false;
            std::string word = upper(parser_.atom());
            if (word == "GUID") {
                parser_.space();
                guid = parser_.string();
                if (!guid.empty() && !isGuidText(guid)) throw Syntax{"Invalid GUID"};
                continue;
            }
            bool known = std::any_of(std::begin(kClasses), std::end(kClasses),
                                     [&](const auto& c) { return word == c.first; });
            if (!known || !folderClass.empty()) throw Syntax{"Invalid folder class " + word};
            folderClass = word;
        }
        parser_.space();
    }
    std::string name = mailbox();
    parser_.crlf();
    if (!begin()) return;
    // A trailing separator only says that children will follow.
    if (name.size() > 1 && name.back() == kSeparator) name.pop_back();
    guid = upper(guid);
    std::string given;
    {
        auto guard = store_.lock();
        User& user = account();
        if (!isValidMailboxName(name, kSeparator)) throw Refused{"Invalid mailbox name"};
        Folder* existing = store_.findFolder(user, name);
        if (existing && existing->selectable) throw Refused{"[ALREADYEXISTS] Mailbox exists"};
        if (store_.guidInUse(user, guid)) throw Refused{"[ALREADYEXISTS] GUID in use"};
        for (size_t at = name.find(kSeparator); at != std::string::npos;
             at = name.find(kSeparator, at + 1)) {
            std::string parent = name.substr(0, at);
            if (store_.findFolder(user, parent)) continue;
            Folder& p = user.folders[Store::canonicalFolderName(parent)];
            p.name = Store::canonicalFolderName(parent);
            p.selectable = false;
        }
        given = store_.addFolder(user, name, folderClass, guid).guid;
    }
    const bool withoutGuid = std::any_of(current_.begin(), current_.end(),
                                         [](const Fault& f) { return f.kind == Fault::NoGuid; });
    ok(std::string(extended ? "X-CREATE" : "CREATE") + " completed" +
       (withoutGuid ? std::string() : " " + given));
}

void Session::doDelete() {
    parser_.space();
    bool recursive = false;
    if (parser_.next('(')) {
        if (upper(parser_.atom()) != "RECURSIVE" || !parser_.next(')')) {
            throw Syntax{"Unsupported DELETE option"};
        }
        recursive = true;
        parser_.space();
    }
    std::string name = mailbox();
    parser_.crlf();
    if (!begin()) return;
    {
        auto guard = store_.lock();
        User& user = account();
        if (name == "INBOX") throw Refused{"INBOX cannot be deleted"};
        Folder* f = store_.findFolder(user, name);
        if (!f) throw Refused{"[NONEXISTENT] Mailbox does not exist"};
        std::vector<std::string> children;
        for (const auto& [other, g] : user.folders) {
            if (isChild(f->name, other)) children.push_back(other);
        }
        bool selectedGone = selected_ == f->name;
        if (recursive) {
            for (const auto& c : children) {
                selectedGone = selectedGone || selected_ == c;
                store_.removeFolder(user, c);
            }
            store_.removeFolder(user, name);
        } else if (!children.empty()) {
            if (!f->selectable) throw Refused{"[INUSE] Mailbox has children"};
            // As RFC 3501 has it: the messages go, the name stays for the children.
            store_.clearMessages(*f);
            f->selectable = false;
            f->guid.clear();
            f->folderClass.clear();
        } else {
            store_.removeFolder(user, name);
        }
        if (selectedGone) deselect();
    }
    ok("DELETE completed");
}

}  // namespace lumvo::targetserver::imap

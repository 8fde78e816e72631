#include "imap/FolderCommands.h"

#include <locale>

#include "core/StringFunctions.h"
#include "imap/ImapParser.h"

namespace simpleimapclient {

using lumvo::mail::imap::equalsNoCase;
using lumvo::mail::imap::Parser;
using lumvo::mail::imap::ResponseResult;
using lumvo::mailserver::common::KUuid;

namespace {

struct ClassWord {
    unsigned bit;
    const char* word;
    const char* attribute;
};

const ClassWord kClassWords[] = {
    {FOLDER_CLASS_CONTACT, "X-CONTACT", "\\LumvoContact"},
    {FOLDER_CLASS_CALENDAR, "X-CALENDAR", "\\LumvoCalendar"},
    {FOLDER_CLASS_TODO, "X-TODO", "\\LumvoTodo"},
    {FOLDER_CLASS_JOURNAL, "X-JOURNAL", "\\LumvoJournal"},
    {FOLDER_CLASS_MAIL, "X-MAIL", "\\LumvoMail"},
    {FOLDER_CLASS_MAPI, "X-MAPI", "\\LumvoMapi"},
    {FOLDER_CLASS_NOTE, "X-NOTE", "\\LumvoNote"},
    {FOLDER_CLASS_SEARCH, "X-SEARCH", "\\LumvoSearch"},
    {FOLDER_NOSELECT, "", "\\Noselect"},
};

bool iContains(const std::string& text, const std::string& pattern) {
    return lumvo::utils::iFind(text, pattern, std::locale::classic()) != text.end();
}

}  // namespace

std::string convertListExtension(unsigned classBits) {
    if ((classBits & 0x7FFF) == 0x7FFF) return "X-ALL";
    for (const ClassWord& c : kClassWords)
        if (c.bit <= FOLDER_CLASS_SEARCH && (classBits & c.bit) != 0) return c.word;
    return std::string();
}

unsigned convertListExtension(const std::string& attributes) {
    unsigned bits = 0;
    for (const ClassWord& c : kClassWords)
        if (attributes.find(c.attribute) != std::string::npos) bits |= c.bit;
    return bits;
}

CommandList::CommandList(ConnectionInternal& connection, const std::string& reference,
                         const std::string& pattern, bool withGuid)
    : Command(connection, "LIST"), withGuid_(withGuid) {
    if (withGuid) addParamVector("GUID");
    addParamString(reference);
    addParamString(pattern);
}

int CommandList::getList(std::vector<FolderInfo>& folders, char& delimiter,
                         bool testNoSelect) const {
    folders.clear();
    folders.reserve(getUntaggedResponses().size());
    int count = 0;
    for (const std::string& reply : getUntaggedResponses()) {
        // Replies of words the parser does not know (an untagged NO, a
        // server's own extension) are passed over.
        ResponseResult result;
        if (!classify(reply, result)) continue;
        if (result.getType() != lumvo::mail::imap::RESPONSE_LIST &&
            result.getType() != lumvo::mail::imap::RESPONSE_LSUB)
            continue;
        const std::string text = result.getString();
        Parser parser(text);
        std::string attributes, separator;
        FolderInfo folder;
        parser.getNode(attributes);
        parser.getNode(separator);
        parser.getNode(folder.name);
        folder.selectable = !(testNoSelect && iContains(attributes, "\\NoSelect"));
        const std::string::size_type at = attributes.find("\\Guid(");
        if (withGuid_ && at != std::string::npos)
            folder.guid = KUuid::fromString(attributes.substr(at + 6, 36));
        folder.delimiter = separator.empty() ? 0 : static_cast<unsigned char>(separator[0]);
        delimiter = separator.empty() ? '/' : separator[0];
        folders.push_back(folder);
        ++count;
    }
    return count;
}

CommandSelect::CommandSelect(ConnectionInternal& connection, const std::string& folder)
    : Command(connection, "SELECT") {
    addParamString(folder);
}

CommandStatus::CommandStatus(ConnectionInternal& connection, const std::string& folder,
                             bool withGuid)
    : Command(connection, "STATUS") {
    addParamString(folder);
    addParamVector(withGuid ? "MESSAGES GUID" : "MESSAGES");
}

void CommandStatus::parse() {
    if (parsed_) return;
    std::vector<ResponseResult> results;
    filterResponses(results, lumvo::mail::imap::RESPONSE_STATUS);
    for (const ResponseResult& result : results) {
        const std::string text = result.getString();
        Parser parser(text);
        std::string name, items;
        parser.getNode(name);
        if (!parser.getNodeData(items)) continue;
        found_ = true;
        Parser pairs(items);
        for (std::string key, value; pairs.getNode(key) && pairs.getNode(value);) {
            if (equalsNoCase(key, "MESSAGES")) {
                if (!value.empty()) messages_ = lumvo::mail::imap::leadingNumber(value);
            } else if (equalsNoCase(key, "GUID")) {
                guid_ = KUuid::fromString(value);
            }
        }
    }
    parsed_ = true;
}

unsigned CommandStatus::getMessagesCount() {
    parse();
    return messages_;
}

KUuid CommandStatus::getFolderGuid() {
    parse();
    return guid_;
}

bool CommandStatus::hasStatus() {
    parse();
    return found_;
}

CommandCreate::CommandCreate(ConnectionInternal& connection, const std::string& folder,
                             unsigned classBits, const std::string& guid, bool extended)
    : Command(connection, extended ? "X-CREATE" : "CREATE") {
    if (classBits != 0) {
        std::string group = convertListExtension(classBits);
        if (!guid.empty()) {
            Synthesizer::addParam(group, "GUID");
            Synthesizer::addParamString(group, guid);
        }
        addParamVector(group);
    } else if (!guid.empty()) {
        std::string group = "GUID";
        Synthesizer::addParamString(group, guid);
        addParamVector(group);
    }
    addParamString(folder);
}

CommandDelete::CommandDelete(ConnectionInternal& connection, const std::string& folder,
                             bool recursive)
    : Command(connection, "DELETE") {
    if (recursive) addParamVector("RECURSIVE");
    addParamString(folder);
}

}  // namespace simpleimapclient

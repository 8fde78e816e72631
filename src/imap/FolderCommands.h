// The folder commands: LIST (optionally with the target's GUID option),
// SELECT, STATUS (MESSAGES, and the target's GUID), CREATE / X-CREATE (with
// a folder class and a GUID) and DELETE (optionally recursive). Each is run
// once with Command::execute(nullptr) and then asked for what it parsed.
// Folder names come in and go out in modified UTF-7, as the server spells
// them; they are written as quoted strings.
//
// CommandList::getList replaces `folders` with one record per LIST or LSUB
// reply, in reply order, and returns their number; each record keeps its
// reply's own delimiter (0 for NIL: a flat name), since the namespaces of a
// server may divide their levels differently; `delimiter` is the last
// reply's ("/" for NIL) and stays as it was without replies. CommandStatus
// parses its STATUS replies once, on the first call of a getter; a later
// reply overwrites an earlier one. hasStatus tells whether any STATUS reply
// came at all, so that a reply without one is not read as an empty folder.
// Replies the parser cannot read throw ImapParserException from the getters.
//
// convertListExtension(bits) gives the class word of the lowest class bit
// ("X-ALL" when all 15 low bits are set, "" for none); convertListExtension
// (attributes) gives the OR of the bits whose LIST attribute occurs in the
// text (case-sensitive).
#pragma once

#include <string>
#include <vector>

#include "core/KUuid.h"
#include "imap/Command.h"

namespace simpleimapclient {

struct FolderInfo {
    std::string name;  // modified UTF-7, quoting resolved; empty for NIL
    bool selectable = true;
    lumvo::mailserver::common::KUuid guid;  // null unless listed with GUIDs
    // The reply's hierarchy delimiter, 0 for NIL; kListDelimiter for a
    // record not read from a reply, which follows the listing's delimiter.
    static constexpr int kListDelimiter = -1;
    int delimiter = kListDelimiter;
};

// Folder-class bits of X-CREATE and of the LIST attributes.
enum FolderClassBits : unsigned {
    FOLDER_CLASS_CONTACT = 0x1,
    FOLDER_CLASS_CALENDAR = 0x2,
    FOLDER_CLASS_TODO = 0x4,
    FOLDER_CLASS_JOURNAL = 0x8,
    FOLDER_CLASS_MAIL = 0x10,
    FOLDER_CLASS_MAPI = 0x20,
    FOLDER_CLASS_NOTE = 0x40,
    FOLDER_CLASS_SEARCH = 0x80,
    FOLDER_NOSELECT = 0x10000,
};

std::string convertListExtension(unsigned classBits);
unsigned convertListExtension(const std::string& attributes);

class CommandList : public Command {
public:
    CommandList(ConnectionInternal& connection, const std::string& reference,
                const std::string& pattern, bool withGuid);
    int getList(std::vector<FolderInfo>& folders, char& delimiter, bool testNoSelect) const;

private:
    bool withGuid_;
};

class CommandSelect : public Command {
public:
    CommandSelect(ConnectionInternal& connection, const std::string& folder);
};

class CommandStatus : public Command {
public:
    CommandStatus(ConnectionInternal& connection, const std::string& folder, bool withGuid);
    unsigned getMessagesCount();
    lumvo::mailserver::common::KUuid getFolderGuid();
    bool hasStatus();

private:
    void parse();

    unsigned messages_ = 0;
    lumvo::mailserver::common::KUuid guid_;
    bool parsed_ = false;
    bool found_ = false;
};

class CommandCreate : public Command {
public:
    // extended: "X-CREATE" instead of "CREATE". guid is written as given,
    // in double quotes, when not empty.
    CommandCreate(ConnectionInternal& connection, const std::string& folder, unsigned classBits,
                  const std::string& guid, bool extended);
};

class CommandDelete : public Command {
public:
    CommandDelete(ConnectionInternal& connection, const std::string& folder, bool recursive);
};

}  // namespace simpleimapclient

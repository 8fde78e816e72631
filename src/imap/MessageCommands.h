// The message commands: APPEND / X-APPEND of a message whose bytes stream
// from elsewhere, FETCH of (INTERNALDATE FLAGS) and of BODY.PEEK[] into a
// FetchMessage, and UID STORE / UID ASTORE of annotations.
//
// CommandAppend writes the folder (quoted), the flags in parentheses when
// there are any (\Recent left out: the server alone sets it), the date as
// fixInternalDate gives it (quoted), the GUID when not null (quoted) and the
// announcement of a non-synchronising literal of `size` bytes; it is run with
// execute(message), whose parts must add up to exactly `size`. getUid gives
// the UID of an APPENDUID response code (its third word), else 0.
//
// CommandFetch is run with execute(nullptr); getDateAndFlags then hands the
// INTERNALDATE and FLAGS of the FETCH replies for the number asked (and only
// those: unsolicited replies for other messages are passed over) to the
// message, and gives 1 when there was such a reply, else 0; a reply for that
// number whose items cannot be read is kept (ConnectionInternal::keptLine)
// as getUnreadableReply.
//
// CommandFetchBody::execute sends its line and reads up to the line that
// announces this message's "BODY[]" literal, which it leaves unread: 0, and
// the message holds the size and waits for the rest of the reply and this
// command's completion once the body has been read. Unrelated untagged replies
// before it are passed over (their literals drained). Its completion without
// the body line (NO, BAD, or OK for a message that is gone) gives 1, with the
// line kept as the connection's last error response; after an OK, this
// message's reply in a form that cannot be streamed, when there was one, is
// kept instead (cut as ConnectionInternal::keptLine does). "* BYE" throws
// ImapServerBrokeConnection, an empty line ImapTimeoutException, both after
// closing the connection.
//
// extractUID gives the UID of an untagged FETCH or AFETCH line whose item
// list begins with UID, else 0.
#pragma once

#include <string>

#include "core/KUuid.h"
#include "imap/Annotations.h"
#include "imap/Command.h"
#include "imap/FetchMessage.h"

namespace simpleimapclient {

class CommandAppend : public Command {
public:
    CommandAppend(ConnectionInternal& connection, const std::string& folder,
                  const std::string& flags, const std::string& date, unsigned size, bool extended);
    CommandAppend(ConnectionInternal& connection, const std::string& folder,
                  const std::string& flags, const std::string& date,
                  const lumvo::mailserver::common::KUuid& guid, unsigned size, bool extended);
    unsigned getUid() const;
};

class CommandFetch : public Command {
public:
    CommandFetch(ConnectionInternal& connection, unsigned number, FetchMessage& message);
    int getDateAndFlags(FetchMessage& message);
    const std::string& getUnreadableReply() const { return unreadable_; }

private:
    unsigned number_;
    std::string unreadable_;
};

class CommandFetchBody : public Command {
public:
    CommandFetchBody(ConnectionInternal& connection, unsigned number, FetchMessage& message);
    unsigned execute();

private:
    FetchMessage* message_;
    unsigned number_;
};

class CommandStore : public Command {
public:
    // annotationStore: the target's "UID ASTORE" instead of "UID STORE".
    CommandStore(ConnectionInternal& connection, unsigned uid, const AnnotationList& annotations,
                 bool annotationStore);
    static std::string getCommandStoreString(bool annotationStore);

private:
    // The message set of the one message: "uid:uid".
    void params(unsigned uid);
};

unsigned extractUID(const std::string& line);
unsigned extractUIDInternal(const std::string& items);

}  // namespace simpleimapclient

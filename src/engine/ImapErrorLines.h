// The debug lines that follow a failed IMAP step of the copy: the last error
// line the source or the target client received, made safe for the log.
#pragma once

#include <string>

#include "engine/Logger.h"
#include "imap/SimpleImapClient.h"

namespace lumvo::migration::detail {

inline void logSourceError(Logger& logger, const SimpleImapClient& source) {
    LUMVO_LOG_DEBUGF(logger, L"Last source IMAP error response: %s",
                     logText(source.getLastErrorResponse()));
}

inline void logTargetError(Logger& logger, const SimpleImapClient& target) {
    LUMVO_LOG_DEBUGF(logger, L"Last LVX IMAP error response: %s",
                     logText(target.getLastErrorResponse()));
}

}  // namespace lumvo::migration::detail

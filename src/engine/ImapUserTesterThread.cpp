#include "engine/ImapUserTesterThread.h"

#include <algorithm>
#include <boost/format.hpp>

#include "engine/FolderNames.h"
#include "engine/Logger.h"

namespace lumvo::migration {

ImapUserTesterThread::ImapUserTesterThread(UsersInformation& accounts, ICallbacks* callbacks,
                                           const std::wstring& sourceServer,
                                           std::vector<TestStatus>& statuses)
    : Thread(L"ImapUserTester"),
      accounts_(accounts),
      callbacks_(callbacks),
      sourceServer_(sourceServer),
      statuses_(&statuses) {}

ImapUserTesterThread::~ImapUserTesterThread() {
    setTerminated(true);
    waitForThreadClose();
}

void ImapUserTesterThread::execute() {
    if (callbacks_) callbacks_->started();
    std::wstring host;
    unsigned port = 0;
    const bool reachable = parseImapServerString(sourceServer_, host, port);
    if (!reachable) {
        Logger logger;
        LUMVO_LOG_DEBUG(
            logger,
            (boost::wformat(L"Invalid port in source server '%s'") % logText(sourceServer_)).str());
    }
    const unsigned count =
        std::min<unsigned>(accounts_.getUsersCount(), static_cast<unsigned>(statuses_->size()));
    bool aborted = false;
    for (unsigned i = 0; i < count; ++i) {
        if (isTerminated()) {
            aborted = true;
            break;
        }
        if (reachable)
            accounts_.testUserCredentials(i, host, port, (*statuses_)[i]);
        else
            accounts_.setTestResult(i, TestFailed, (*statuses_)[i]);
        if (callbacks_) callbacks_->statusChanged();
    }
    if (callbacks_) callbacks_->stopped(aborted);
}

}  // namespace lumvo::migration

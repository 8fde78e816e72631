// The closing lines of an account's report block and the run's summary.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "charset/TextConversions.h"
#include "engine/Migrator.h"
#include "engine/UserInfo.h"

namespace lumvo::migration {

namespace {

// Parentheses matter here: with braces the two values would be taken as a list of characters,
// giving a string of two instead of 96 asterisks.
const std::wstring kSeparator(96, L'*');

std::wstring number(std::uint32_t value) {
    return std::to_wstring(value);
}

}  // namespace

// Sets the account's state as well as writing its block, so it belongs after the account's last
// copy step. With a null account or logger it returns before the state is touched.
void reportUserStatus(boost::shared_ptr<UserInfo> account, boost::shared_ptr<Logger> logger) {
    if (!account || !logger) return;
    // A failed account refuses the done state and stays failed.
    account->setState(UserInfo::StateDone);
    // The figures are read once into this local, so the lines below all print the same reading.
    UserStatistics statistics;
    account->getUserStatistics(statistics);
    Logger& log = *logger;
    LUMVO_LOG_REPORT(log, L"Account " + logText(account->getFullname()) + L" migration finished:");
    if (account->getPassword().empty() || account->userAlreadyExists())
        LUMVO_LOG_REPORT(log, L"Account already exists on LVX, password was not changed.");
    LUMVO_LOG_REPORT(log, L"Folders total count: " + number(statistics.foldersCount));
    LUMVO_LOG_REPORT(log, L"Folders done: " + number(statistics.foldersDone));
    LUMVO_LOG_REPORT(log, L"Folders failed count: " + number(statistics.foldersErrors));
    LUMVO_LOG_REPORT(log, L"Messages done: " + number(statistics.messagesDone));
    LUMVO_LOG_REPORT(log, L"Messages errors: " + number(statistics.messagesErrors));
    LUMVO_LOG_REPORT(log, L"");
}

// The counters and the start time come from one getStatus call, while the abort flag and the
// users' summary are asked of the migrator itself. The pointer is only borrowed, and a null one
// writes nothing.
void reportTotalStatus(Migrator* migrator, boost::shared_ptr<Logger> logger) {
    if (!migrator || !logger) return;
    MigrationStatus status;
    migrator->getStatus(status);
    Logger& log = *logger;
    LUMVO_LOG_REPORT(log, L"");
    LUMVO_LOG_REPORT(log, kSeparator);
    LUMVO_LOG_REPORT(log, L"SUMMARY");
    LUMVO_LOG_REPORT(log,
                     migrator->isAborted() ? L"Migration aborted by user" : L"Migration finished");
    // The field is tested as a set of bits, so other bits in it neither trigger nor hide this
    // warning.
    if (status.spareCounter & RunNotRestored)
        LUMVO_LOG_REPORT(log, L"LVX was NOT fully restored: check the settings named above.");
    LUMVO_LOG_REPORT(log, L"Accounts total: ");
    LUMVO_LOG_REPORT(log, L"\tcount: " + number(status.accountsSelected));
    LUMVO_LOG_REPORT(log, L"\tdone: " + number(status.accountsDone));
    LUMVO_LOG_REPORT(log, L"\terrors: " + number(status.accountsFailed));
    LUMVO_LOG_REPORT(log, L"Folders total: ");
    LUMVO_LOG_REPORT(log, L"\tdone: " + number(status.foldersDone));
    LUMVO_LOG_REPORT(log, L"\terrors: " + number(status.foldersFailed));
    LUMVO_LOG_REPORT(log, L"Messages total: ");
    LUMVO_LOG_REPORT(log, L"\tdone: " + number(status.messagesDone));
    LUMVO_LOG_REPORT(log, L"\terrors: " + number(status.messagesFailed));
    LUMVO_LOG_REPORT(log, L"");
    LUMVO_LOG_REPORT(log, L"Migration start: " + detail::getTimeWString(status.startTime));
    // The end is the moment this line is written, not a stored time, so the summary has to be
    // written once the run's work is over.
    LUMVO_LOG_REPORT(log, L"Migration end:   " + detail::getTimeWString(std::time(nullptr)));
    LUMVO_LOG_REPORT(log, L"");
    LUMVO_LOG_REPORT(log, migrator->getUsersInformation().getUsersSummaryString());
    LUMVO_LOG_REPORT(log, kSeparator);
}

namespace detail {

// Local time in a fixed layout: time 0 in a UTC zone gives "Thu Jan  1 00:00:00 1970", the day
// padded to two places by the %3d that also supplies the space before it. A time that cannot be
// converted gives an empty string.
std::string getTimeString(std::time_t time) {
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // localtime_r fills this local instead of a buffer shared by the process, so threads can
    // format times at once.
    std::tm fields{};
    if (!localtime_r(&time, &fields)) return std::string();
    // Both fields index the tables below, so they are checked before use.
    if (fields.tm_wday < 0 || fields.tm_wday > 6 || fields.tm_mon < 0 || fields.tm_mon > 11)
        return std::string();
    // ctime's own layout with its English names: the wizard's locale must
    // not change what the report and the stored status say.
    char text[64];
    // The year is widened before 1900 is added, so the sum cannot overflow an int.
    const int length =
        std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld", kDays[fields.tm_wday],
                      kMonths[fields.tm_mon], fields.tm_mday, fields.tm_hour, fields.tm_min,
                      fields.tm_sec, static_cast<long long>(fields.tm_year) + 1900);
    // snprintf returns a negative value on failure, and otherwise the length the full text needs,
    // which may exceed the buffer; hence the cap at 63 characters below.
    if (length < 0) return std::string();
    return std::string(text,
                       std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

std::wstring getTimeWString(std::time_t time) {
    return utf8ToUnicode(getTimeString(time));
}

}  // namespace detail

}  // namespace lumvo::migration

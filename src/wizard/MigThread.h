// The thread each wizard page owns for its engine calls, and the owner of
// the process-wide executer (setExecuter replaces and deletes an earlier
// one, clearExecuter deletes it; GUI thread only, while no page thread
// runs).
//
// The seven job operations (initialize, testServer, testLvx,
// initConfiguration, loadUsers, getUsers, startMigration) store their inputs
// in the executer on the calling GUI thread and run one engine call on this
// thread; the page learns of the end from finished() and reads getResult()
// (integer jobs) or users() (getUsers). Start a job only when the previous
// one has finished. Job results: initialize 1 when the engine started with
// its logs, else 0; testServer / testLvx the engine's code; the others 1 for
// true, 0 for false. Without an executer a job gives 0 and no users.
// startMigration is a job because the engine prepares the target inside it
// (tens of seconds on a slow target): the engine's started() callback then
// arrives on this thread.
//
// The other operations call the executer at once on the caller's thread.
// openReportFile / openLogFile show the file in the desktop's viewer and
// report on the GUI thread whether it was shown (see platform::showInViewer).
// viewFile starts `program` with `file` as its only argument and does not
// wait for it; true when the program started.
//
// Destroying the thread waits for a running job to end.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/IMigrator.h"

class MigExecuter;

class MigThread : public QThread {
public:
    explicit MigThread(QObject* parent = nullptr);
    ~MigThread() override;

    void initialize();
    void testServer(const QString& server);
    void testLvx(const QString& host, const QString& user, const QString& password);
    void initConfiguration();
    void loadUsers(const QString& path);
    void getUsers();
    void startMigration(lumvo::migration::ICallbacks* callbacks);

    bool startUserTest(lumvo::migration::ICallbacks* callbacks,
                       std::vector<lumvo::migration::TestStatus>& statuses);
    bool stopUserTest();
    bool stopMigration();
    bool getStatus(lumvo::migration::MigrationStatus& status);
    void getAccountFileCounts(lumvo::migration::AccountFileCounts& counts);
    void setMigrate(unsigned index, bool migrate);
    void setPassword(unsigned index, std::wstring& password);

    // Clears the job code; the result stays until the next job.
    int getResult();
    std::vector<lumvo::migration::UserInfoData>* users() const { return users_; }

    void openReportFile(QObject* context, std::function<void(bool shown)> done) const;
    void openLogFile(QObject* context, std::function<void(bool shown)> done) const;
    bool viewFile(const QString& program, const QString& file) const;

    static void setExecuter(MigExecuter* executer);
    static void clearExecuter();
    static MigExecuter* executer() { return exec; }
    // The executer's log paths; empty without an executer or a log folder.
    static QString reportPath();
    static QString debugPath();
    // Where the engine keeps the target's fingerprints; empty without an
    // executer or a home folder.
    static QString knownHostsPath();

protected:
    void run() override;

private:
    enum Job {
        NoJob = 0,
        InitializeJob = 1,
        TestServerJob = 2,
        TestLvxJob = 3,
        InitConfigurationJob = 4,
        LoadUsersJob = 5,
        GetUsersJob = 6,
        StartMigrationJob = 7,
    };
    void startJob(Job job);

    std::atomic<int> job_{NoJob};
    int result_ = 0;
    std::vector<lumvo::migration::UserInfoData>* users_ = nullptr;
    lumvo::migration::ICallbacks* runCallbacks_ = nullptr;

    static MigExecuter* exec;
};

// The one process-wide way into the migration engine. Building an executer
// starts the engine: it names this run's log folder (created 0700, printed
// once on stderr), moves to the working directory the engine needs
// (engineWorkingDirectory), calls the engine's init with the report and
// debug-log paths and keeps init's answer (engineStarted), and MigExecuterImpl then
// creates the engine object. Deleting it ends the engine: the engine object
// goes first, the engine's done comes last. Nothing here joins the engine's
// own threads; the engine object's destructor does.
//
// The Configuration is written on the GUI thread (setServer, setLvx,
// setUsersPath) before a page thread starts the job that reads it, and not
// touched while that job runs. Texts cross to the engine as wide strings.
// With no engine object (createMigrator failed) every engine operation
// fails: false, an empty account list, nothing done.
//
// Log folder: <stateHome>/DorvyLogs/MMddyyyy_hhmmss, reused when a start in
// the same second made it already. When it cannot be made the three log
// paths stay empty and the engine runs without logs.
#pragma once

#include <QDateTime>
#include <QString>

#include <string>
#include <vector>

#include "engine/IMigrator.h"

// The folder below which the run folders go.
QString getTempPath();
// True when the folder exists, else whether it could be made with every
// missing parent.
bool createDirectoryIfNotExists(const QString& path);
// The path with every "/" made a backslash.
std::wstring fixPathString(const std::wstring& path);
// "MMddyyyy_hhmmss" of a local time.
QString logFolderName(const QDateTime& localTime);
// The run's folder for that time, created when missing; empty when it
// cannot be made.
QString makeLogFolder(const QDateTime& localTime);
// The working directory the engine needs to find its iconv layer
// ("dorvy.app/Contents/Libraries" below it): `current` when it has one,
// else the folder holding the bundle the program runs from (its binary's
// folder `applicationDir` sits in "<folder>/dorvy.app/Contents/<x>"), else
// `current`.
QString engineWorkingDirectory(const QString& current, const QString& applicationDir);

class MigExecuter {
public:
    MigExecuter();
    virtual ~MigExecuter();
    MigExecuter(const MigExecuter&) = delete;
    MigExecuter& operator=(const MigExecuter&) = delete;

    virtual bool initConfiguration() = 0;
    virtual bool loadUsers() = 0;
    // The executer's own copy of the account list, refilled by each call.
    virtual std::vector<lumvo::migration::UserInfoData>* getUsers() = 0;
    virtual void getAccountFileCounts(lumvo::migration::AccountFileCounts& counts) = 0;
    virtual bool startUserTest(lumvo::migration::ICallbacks* callbacks,
                               std::vector<lumvo::migration::TestStatus>& statuses) = 0;
    virtual bool stopUserTest() = 0;
    virtual int testServer() = 0;
    virtual int testLvx() = 0;
    virtual bool startMigration(lumvo::migration::ICallbacks* callbacks) = 0;
    virtual bool stopMigration() = 0;
    virtual bool getStatus(lumvo::migration::MigrationStatus& status) = 0;
    virtual void setMigrate(unsigned index, bool migrate) = 0;
    virtual void setPassword(unsigned index, std::wstring& password) = 0;

    void generateLogNames();
    void setServer(const QString& server);
    void setLvx(const QString& host, const QString& user, const QString& password);
    void setUsersPath(const QString& path) { usersPath_ = path; }

    bool engineStarted() const { return engineStarted_; }
    std::wstring knownHostsPath() const;
    const lumvo::migration::Configuration& configuration() const { return configuration_; }

protected:
    lumvo::migration::Configuration configuration_;
    QString usersPath_;

private:
    bool engineStarted_ = false;
};

// The executer over the engine's interface type; used with IMigrator only.
template <class Engine>
class MigExecuterImpl : public MigExecuter {
public:
    MigExecuterImpl();
    ~MigExecuterImpl() override;

    bool initConfiguration() override;
    bool loadUsers() override;
    std::vector<lumvo::migration::UserInfoData>* getUsers() override;
    void getAccountFileCounts(lumvo::migration::AccountFileCounts& counts) override;
    bool startUserTest(lumvo::migration::ICallbacks* callbacks,
                       std::vector<lumvo::migration::TestStatus>& statuses) override;
    bool stopUserTest() override;
    int testServer() override;
    int testLvx() override;
    bool startMigration(lumvo::migration::ICallbacks* callbacks) override;
    bool stopMigration() override;
    bool getStatus(lumvo::migration::MigrationStatus& status) override;
    void setMigrate(unsigned index, bool migrate) override;
    void setPassword(unsigned index, std::wstring& password) override;

private:
    Engine* engine_ = nullptr;
    std::vector<lumvo::migration::UserInfoData> users_;
};

extern template class MigExecuterImpl<lumvo::migration::IMigrator>;

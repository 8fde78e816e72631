// The administration service's database over the server's shared Store.
// Tables Domain and User are the store's domains and users (the columns the
// store has no field for live in their `extra` objects); Cluster is the
// store's back-end settings, IpAccessList its access lists, Info.Version its
// version. Info's other columns, MessageStore, Security, Misc, ServicePorts,
// service-imap, Ldap, and FolderAcl and AddressBook (what the server
// functions leave behind) are kept here. So a domain or user made here exists
// for the IMAP face at once, and back-end mode switched on here governs its
// X-MASTERAUTH.
//
// Tables with one row are read and updated whole; the others hold any number
// of rows. Names of tables and columns match without regard to case, and so
// do text values in where clauses and in the keys that make an insert a
// duplicate. A refused statement changes nothing. A port or an address may
// be written empty; its cell is then empty too.
//
// Every public function takes the store's lock itself; the state section it
// adds to the store is written under that lock by the store.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AdminStatement.h"
#include "AdminWire.h"
#include "Store.h"

namespace lumvo::targetserver {

// The result of one statement: a failing status (status != 0), a change
// (rows touched) or a result set.
struct AdminReply {
    std::uint32_t status = 0;
    std::uint32_t errorNumber = 0;
    std::string message;  // why a statement failed, for the server's own log
    bool resultSet = false;
    std::vector<ResultColumn> columns;
    std::vector<ResultRow> rows;
    std::uint32_t affectedRows = 0;

    std::string wire() const;
};

// Status and error numbers of refused statements.
enum AdminError : std::uint32_t {
    kAdminStatusFailed = 1,
    kErrSyntax = 1,
    kErrUnknownTable = 2,
    kErrUnknownColumn = 3,
    kErrBadValue = 4,
    kErrDuplicate = 5,
    kErrFunction = 6,
    kErrReadOnly = 7,
    kErrInjected = 8,
    kErrBadFrame = 9,
    kErrRefused = 10,
};

struct AdminLogin {
    std::string user;
    std::string password;
    std::string clientName;
    bool askedSessionId = false;
    bool accepted = false;
};

class AdminDatabase {
public:
    struct Column {
        std::string name;
        enum class Kind { Text, Number, Address, Port } kind = Kind::Text;
        std::string initial;  // value of a row that does not set it
    };
    enum class Backing { Own, Info, Cluster, AccessList, Domain, User };
    struct Table {
        std::string name;
        Backing backing = Backing::Own;
        bool singleRow = false;
        std::vector<Column> columns;
        std::vector<std::size_t> key;                // columns unique together
        std::vector<std::vector<std::string>> rows;  // own rows, values in column order
    };
    using Row = std::vector<std::string>;

    // Adds the section "admin" to the store's state.
    explicit AdminDatabase(Store& store);
    AdminDatabase(const AdminDatabase&) = delete;
    AdminDatabase& operator=(const AdminDatabase&) = delete;

    // Runs one statement; `readOnly` refuses every change.
    AdminReply execute(const std::string& text, bool readOnly = false);

    // Sessions and the record kept for tests: every statement text as
    // received (also those that failed or were dropped) goes to the store's
    // transcript and to this section's "statements", every login attempt to
    // "logins".
    int openSession(const std::string& peer);
    void closeSession(int session);
    void noteStatement(int session, const std::string& text);
    void noteLogin(int session, const AdminLogin& login);
    void noteHandshake(bool ok);
    // The last statement noted was not answered: its connection was dropped.
    void noteDropped();

    // The binding the IMAP face listens on, shown in ServicePorts.
    void setImapBinding(const std::string& address, std::uint16_t port);
    std::string version();

private:
    // The state section: every table, the statements, the logins.
    nlohmann::json stateLocked();
    Table* findTable(const std::string& name);
    std::vector<Row> load(const Table& table);
    AdminReply commit(Table& table, const std::vector<Row>& before, const std::vector<Row>& after,
                      const std::vector<long>& origin);
    AdminReply select(const Statement& s);
    AdminReply change(const Statement& s);
    AdminReply call(const Statement& s);

    Store& store_;
    std::vector<Table> tables_;
    long backendMode_ = 0;  // the number last written, shown while back-end mode is on
    std::vector<std::string> statements_;
    std::vector<AdminLogin> logins_;
    std::vector<std::size_t> droppedAt_;  // indexes into statements_
    std::size_t handshakes_ = 0;
    std::size_t failedHandshakes_ = 0;
};

}  // namespace lumvo::targetserver

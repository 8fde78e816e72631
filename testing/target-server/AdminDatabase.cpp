/*
 * Runs administration statements against tables whose cells are kept as text. execute() parses a
 * statement, takes the store's lock and passes on to select(), change() or call(), which rely on
 * that lock and take none themselves. load() gives a copy of a table's rows, built from the Store
 * or taken from the table; change() edits such copies and commit() writes the result back, so an
 * edit that fails its checks leaves the data as it was. The note methods collect what
 * stateLocked() reports beside the tables in the "admin" section.
 */
#include "AdminDatabase.h"

#include <arpa/inet.h>
#include <strings.h>
#include <algorithm>
#include <charconv>

namespace lumvo::targetserver {
namespace {

using Column = AdminDatabase::Column;
using Kind = AdminDatabase::Column::Kind;
using Row = AdminDatabase::Row;
using Table = AdminDatabase::Table;
using Backing = AdminDatabase::Backing;

// Used for table, column, control and function names as well as for text cells, so "user" finds
// the table User, and 'Bob' and 'bob' are the same value in a condition or a key.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The status set here makes wire() send an error reply and keeps change() from filling in a row
// count. wire() sends the error number but not the message.
AdminReply failure(std::uint32_t error, std::string message) {
    AdminReply reply;
    reply.status = kAdminStatusFailed;
    reply.errorNumber = error;
    reply.message = std::move(message);
    return reply;
}

// Takes only the full dotted form of four decimal parts, and gives the address in host byte order,
// which dotted() and addressCell() are handed. On failure the output is left untouched.
bool parseAddress(const std::string& text, std::uint32_t& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// Numbers are 32-bit cells; a client may write them signed or unsigned.
constexpr long long kMinNumber = -2147483648LL;
constexpr long long kMaxNumber = 4294967295LL;

// The whole text must be a number: from_chars() accepts neither leading blanks nor "+", and the
// comparison with the end refuses "143x". A number outside the range fails too, but may already
// have been written to out, so callers must look at the result first.
bool parseInteger(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && out >= low && out <= high;
}

// Brings a value into the form stored for its column; false when it does not
// fit the column's type.
bool normalise(const Column& column, const std::string& text, std::string& stored) {
    // Each value gets one spelling here, since valuesEqual() compares everything but text cells
    // character by character. For example, "0143" for a port is stored as "143" and then matches a
    // cell set from the number 143. An empty text is refused for a Number but accepted for Port
    // and Address.
    long long number = 0;
    std::uint32_t address = 0;
    // A port or an address may be left empty: its cell then holds nothing.
    if (text.empty() && (column.kind == Kind::Port || column.kind == Kind::Address)) {
        stored.clear();
        return true;
    }
    switch (column.kind) {
        case Kind::Text:
            stored = text;
            return true;
        case Kind::Number:
            if (!parseInteger(text, kMinNumber, kMaxNumber, number)) return false;
            stored = std::to_string(number);
            return true;
        case Kind::Port:
            if (!parseInteger(text, 0, 65535, number)) return false;
            stored = std::to_string(number);
            return true;
        case Kind::Address:
            if (!parseAddress(text, address)) return false;
            stored = dotted(address);
            return true;
    }
    return false;
}

// Exact comparison is enough for numbers, ports and addresses only because both sides have gone
// through normalise() or were written in the same form.
bool valuesEqual(const Column& column, const std::string& a, const std::string& b) {
    return column.kind == Kind::Text ? sameText(a, b) : a == b;
}

// Turns a stored cell into its bytes in a result set. The parse results are not checked because
// stored cells already have their column's form. A negative number wraps into 32 bits: "-1" is
// sent as 4294967295. An empty port or address becomes a cell without any bytes rather than a
// zero.
std::string encodeCell(const Column& column, const std::string& stored) {
    long long number = 0;
    std::uint32_t address = 0;
    if (stored.empty() && (column.kind == Kind::Port || column.kind == Kind::Address)) return {};
    switch (column.kind) {
        case Kind::Text:
            return textCell(stored);
        case Kind::Number:
            parseInteger(stored, kMinNumber, kMaxNumber, number);
            return numberCell(static_cast<std::uint32_t>(number));
        case Kind::Port:
            parseInteger(stored, 0, 65535, number);
            return shortCell(static_cast<std::uint16_t>(number));
        case Kind::Address:
            parseAddress(stored, address);
            return addressCell(address);
    }
    return {};
}

// Gives the type that select() announces for a column. It has to agree with the encoder
// encodeCell() picks for the same kind, or a client would read the cells wrongly; a new kind needs
// a case in both.
CellType cellType(Kind kind) {
    switch (kind) {
        case Kind::Text:
            return CellType::Text;
        case Kind::Number:
            return CellType::Number;
        case Kind::Port:
            return CellType::Short;
        case Kind::Address:
            return CellType::Raw4;
    }
    return CellType::Text;
}

// Numbers and ports become JSON numbers, so "143" appears as 143. An empty port does not parse and
// stays an empty string. fromExtra() reads both forms back into cell text.
nlohmann::json jsonValue(const Column& column, const std::string& stored) {
    long long number = 0;
    if ((column.kind == Kind::Number || column.kind == Kind::Port) &&
        parseInteger(stored, kMinNumber, kMaxNumber, number))
        return number;
    return stored;
}

// The counterpart of jsonValue() for columns kept in a record's extra object. A column missing
// there, as in a domain or user that was not created through a statement, takes the initial value
// of its column, and so does a value of another JSON type.
std::string fromExtra(const nlohmann::json& extra, const Column& column) {
    auto it = extra.find(column.name);
    if (it == extra.end()) return column.initial;
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    if (it->is_string()) return it->get<std::string>();
    return column.initial;
}

// The clear password behind the scheme prefixes the service stores.
std::string clearPassword(const std::string& stored) {
    // "NUL.DE3:abc" and "NUL:abc" both give "abc"; a text with neither prefix is taken as the
    // clear password itself. The prefixes are matched with their case.
    for (std::string prefix : {"NUL.DE3:", "NUL:"})
        if (stored.compare(0, prefix.size(), prefix) == 0) return stored.substr(prefix.size());
    return stored;
}

std::string address(const std::string& name, const std::string& domain) {
    return domain.empty() ? name : name + "@" + domain;
}

Column text(const char* name, const char* initial = "") {
    return {name, Kind::Text, initial};
}
Column num(const char* name, const char* initial = "0") {
    return {name, Kind::Number, initial};
}

// The key lists column positions that together must be unique. Left out, the table has no key and
// accepts equal rows. singleRow tables can be read and updated, but change() refuses to insert
// into them or delete from them.
Table makeTable(const char* name, Backing backing, bool singleRow, std::vector<Column> columns,
                std::vector<std::size_t> key = {}) {
    Table table;
    table.name = name;
    table.backing = backing;
    table.singleRow = singleRow;
    table.columns = std::move(columns);
    table.key = std::move(key);
    return table;
}

// Gives npos for an unknown name, which callers must check before using the result as a position.
std::size_t columnIndex(const Table& table, const std::string& name) {
    for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (sameText(table.columns[i].name, name)) return i;
    return std::string::npos;
}

// One cell per column in column order, as every row must have, since cells are found by position
// alone.
Row defaultRow(const Table& table) {
    Row row;
    for (const auto& column : table.columns) row.push_back(column.initial);
    return row;
}

// The column a name=value pair names and the value as that column stores
// it; false with `error` set.
bool resolvePair(const Table& table, const StatementPair& pair, std::size_t& index,
                 std::string& value, AdminReply& error) {
    index = columnIndex(table, pair.name);
    if (index == std::string::npos) {
        error = failure(kErrUnknownColumn, "no column " + pair.name + " in " + table.name);
        return false;
    }
    if (!normalise(table.columns[index], pair.value.text, value)) {
        error = failure(kErrBadValue, "bad value for " + pair.name);
        return false;
    }
    return true;
}

// Applies name=value pairs to a row; false with `error` set.
bool assign(const Table& table, const std::vector<StatementPair>& pairs, Row& row,
            AdminReply& error) {
    // Stops at the first bad pair, with the pairs before it already in the row. Callers therefore
    // pass a row they can throw away, not one in a table. If a column is named twice, the later
    // value wins.
    for (const auto& pair : pairs) {
        std::size_t index;
        std::string value;
        if (!resolvePair(table, pair, index, value, error)) return false;
        row[index] = std::move(value);
    }
    return true;
}

using Conditions = std::vector<std::pair<std::size_t, std::string>>;

// Conditions are resolved once, before rows are compared, so an unknown column or a bad value is
// an error even when the table is empty.
bool resolveConditions(const Table& table, const std::vector<StatementPair>& pairs, Conditions& out,
                       AdminReply& error) {
    for (const auto& pair : pairs) {
        std::size_t index;
        std::string stored;
        if (!resolvePair(table, pair, index, stored, error)) return false;
        out.emplace_back(index, stored);
    }
    return true;
}

// All conditions must hold. With none, every row matches, so an update or delete without
// conditions covers the whole table.
bool matches(const Table& table, const Row& row, const Conditions& conditions) {
    for (const auto& [index, value] : conditions)
        if (!valuesEqual(table.columns[index], row[index], value)) return false;
    return true;
}

// A table without a key never reports equal rows, which is how ServicePorts and AddressBook can
// hold duplicates.
bool sameKey(const Table& table, const Row& a, const Row& b) {
    if (table.key.empty()) return false;
    for (std::size_t index : table.key)
        if (!valuesEqual(table.columns[index], a[index], b[index])) return false;
    return true;
}

// ProviderID is the one control accepted, and its value is not looked at; another name fails the
// statement before rows are loaded.
bool checkControls(const Statement& s, AdminReply& error) {
    for (const auto& control : s.controls) {
        if (!sameText(control.name, "ProviderID")) {
            error = failure(kErrSyntax, "unknown control " + control.name);
            return false;
        }
    }
    return true;
}

// The columns a store record has no field for.
nlohmann::json extraOf(const Table& table, const Row& row,
                       std::initializer_list<std::size_t> fields) {
    // Skips the positions in fields, which commit() stores in members of the record itself.
    // Anything else lands under its column name, where load() finds it again through fromExtra().
    nlohmann::json extra = nlohmann::json::object();
    for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (std::find(fields.begin(), fields.end(), i) == fields.end())
            extra[table.columns[i].name] = jsonValue(table.columns[i], row[i]);
    return extra;
}

// Column positions of the store-backed tables.
enum : std::size_t { kDomainName = 0 };
// These must follow the order of the User columns in the constructor: counting from 0, Password is
// the fifth column and so 4, and fullName the twelfth and so 11. Inserting a column before one of
// them means changing the numbers here.
enum : std::size_t { kUserName = 0, kUserDomain = 1, kUserPassword = 4, kUserFullName = 11 };

}  // namespace

// The status is tested first because a failure may not be sent as rows or as a count, whatever
// else the reply holds.
std::string AdminReply::wire() const {
    if (status != 0) return statusReply(status, errorNumber);
    if (resultSet) return resultSetReply(columns, rows);
    return changeReply(affectedRows);
}

// Sets up every table with its columns, initial values and key. A single-row table needs its row
// from the start, either pushed here or built by load(), because inserts into it are refused and
// load() and commit() use row 0 unchecked.
AdminDatabase::AdminDatabase(Store& store) : store_(store) {
    tables_.push_back(makeTable("Info", Backing::Info, true,
                                {text("ProductName"), text("Version"), text("OsDescription")}));
    // The version cell stays empty here; load() fills it from the store each time.
    tables_.back().rows.push_back({"Lumvo MailServer", "", "Linux"});
    tables_.push_back(
        makeTable("Cluster", Backing::Cluster, true,
                  {num("BackendModeEnabled"), text("BackendMasterPassword"), text("BackendAcl")}));
    tables_.push_back(makeTable("IpAccessList", Backing::AccessList, false,
                                {text("Name"), text("Value"), num("Enabled", "1")}, {0}));
    tables_.push_back(makeTable("MessageStore", Backing::Own, true,
                                {num("EnableFolderCache"), num("EnableIndexWriteCache")}));
    tables_.back().rows.push_back({"0", "0"});
    tables_.push_back(makeTable("Security", Backing::Own, true, {num("Mode")}));
    tables_.back().rows.push_back({"1"});
    tables_.push_back(
        makeTable("Domain", Backing::Domain, false,
                  {text("Domain"), text("BindIp", "0.0.0.0"), num("FwOffline"), text("Description"),
                   num("FwMode"), num("FwAliasMode"), num("MaxOutgoingMessageSize"),
                   num("DeletedMsgExpiration"), num("MaxUserCount"), num("Type", "1"),
                   text("Alias"), text("KerberosRealm")},
                  {kDomainName}));
    tables_.push_back(
        makeTable("User", Backing::User, false,
                  {text("Name"), text("Domain"), num("Account_enabled", "1"), num("Auth_type"),
                   text("Password"), num("Rights"), num("ForwardMode"), num("Qstorage"),
                   num("Qmessage"), num("MaxOutgoingMessageSize"), num("DefSpamFilter", "1"),
                   text("fullName"), text("Description")},
                  {kUserName, kUserDomain}));
    tables_.push_back(makeTable("Misc", Backing::Own, true,
                                {num("PublicFoldersPerDomain"), text("MigrationStatus")}));
    tables_.back().rows.push_back({"0", ""});
    tables_.push_back(makeTable(
        "ServicePorts", Backing::Own, false,
        {text("Service"), {"IPAddress", Kind::Address, "0.0.0.0"}, {"Port", Kind::Port, "0"}}));
    tables_.back().rows.push_back({"IMAP", "0.0.0.0", "143"});
    tables_.push_back(
        makeTable("service-imap", Backing::Own, true, {num("Running"), num("AutoStart")}));
    tables_.back().rows.push_back({"1", "1"});
    tables_.push_back(makeTable("Ldap", Backing::Own, false,
                                {text("Domain"), text("ServerName"), num("ServerPort"),
                                 text("BindDN"), text("BindPassword"), text("UserBaseDN"),
                                 text("GroupBaseDN"), text("MapFile"), num("SecureConnection")},
                                {0}));
    // What the server functions leave behind, so that tests can see it.
    tables_.push_back(makeTable("FolderAcl", Backing::Own, false,
                                {text("Folder"), text("Account"), text("Rights")}, {0, 1}));
    tables_.push_back(makeTable("AddressBook", Backing::Own, false,
                                {text("Folder"), text("Name"), text("Address")}));

    // The section calls back into this object, so the database has to live as long as the store
    // may write its state. stateLocked() takes no lock, so the lock must be held when the section
    // is written.
    auto guard = store_.lock();
    store_.addSection("admin", [this](std::ostream& out) { out << jsonText(stateLocked()); });
}

Table* AdminDatabase::findTable(const std::string& name) {
    for (auto& table : tables_)
        if (sameText(table.name, name)) return &table;
    return nullptr;
}

// Gives rows in the column order of the table, whatever their backing. The result is a copy:
// editing it changes nothing until commit() is called with it.
std::vector<Row> AdminDatabase::load(const Table& table) {
    std::vector<Row> rows;
    switch (table.backing) {
        case Backing::Own:
            return table.rows;
        case Backing::Info:
            rows = table.rows;
            rows[0][1] = store_.version;
            return rows;
        case Backing::Cluster: {
            // The store knows only on or off, while the cell can hold other numbers. After an
            // update to 2, enabled is true and backendMode_ is 2, so 2 is read back. If the store
            // was enabled without a statement, backendMode_ may be 0 and the cell reads 1; when it
            // is off the cell is 0.
            const Backend& b = store_.backend;
            rows.push_back({b.enabled ? std::to_string(backendMode_ ? backendMode_ : 1) : "0",
                            b.masterPassword, b.acl});
            return rows;
        }
        case Backing::AccessList:
            for (const auto& entry : store_.accessLists)
                rows.push_back({entry.list, entry.value, entry.enabled ? "1" : "0"});
            return rows;
        case Backing::Domain:
            // The row is first filled from the extra object, then the name is put over it from the
            // record, since the name is not kept in extra.
            for (const auto& [key, domain] : store_.domains()) {
                Row row;
                for (const auto& column : table.columns)
                    row.push_back(fromExtra(domain.extra, column));
                row[kDomainName] = domain.name;
                rows.push_back(std::move(row));
            }
            return rows;
        case Backing::User:
            for (const auto& [key, user] : store_.users()) {
                Row row;
                for (const auto& column : table.columns)
                    row.push_back(fromExtra(user.extra, column));
                row[kUserName] = user.name;
                row[kUserDomain] = user.domain;
                // The stored form keeps its scheme prefix while it still
                // matches the password the IMAP face checks.
                if (clearPassword(row[kUserPassword]) != user.password)
                    row[kUserPassword] = user.password;
                row[kUserFullName] = user.fullName;
                rows.push_back(std::move(row));
            }
            return rows;
    }
    return rows;
}

// Writes a changed set of rows back to where the table lives. For each row of after, origin holds
// its position in before, or -1 for a new row, so origin and after must have the same length. The
// refusals come before the first write, so a refused change leaves the store alone.
AdminReply AdminDatabase::commit(Table& table, const std::vector<Row>& before,
                                 const std::vector<Row>& after, const std::vector<long>& origin) {
    // Marks the old rows that survive. Deleting the middle one of three rows gives origin {0, 2}
    // and kept {true, false, true}, so row 1 is removed from the store.
    std::vector<bool> kept(before.size(), false);
    for (long from : origin)
        if (from >= 0) kept[static_cast<std::size_t>(from)] = true;
    // A domain or user without a name cannot be served.
    std::size_t name = table.backing == Backing::Domain ? kDomainName
                       : table.backing == Backing::User ? kUserName
                                                        : std::string::npos;
    if (name != std::string::npos)
        for (const auto& row : after)
            if (row[name].empty()) return failure(kErrBadValue, "empty name in " + table.name);
    switch (table.backing) {
        case Backing::Own:
            table.rows = after;
            break;
        case Backing::Info:
            table.rows = after;
            store_.version = after[0][1];
            break;
        case Backing::Cluster: {
            // The number is kept beside the on/off flag so that load() can give back the exact
            // value.
            long long mode = 0;
            parseInteger(after[0][0], kMinNumber, kMaxNumber, mode);
            backendMode_ = static_cast<long>(mode);
            store_.backend.enabled = mode != 0;
            store_.backend.masterPassword = after[0][1];
            store_.backend.acl = after[0][2];
            break;
        }
        case Backing::AccessList:
            // The list is rebuilt as a whole, in row order. Any Enabled value but 0 counts as on
            // and is read back as 1.
            store_.accessLists.clear();
            for (const auto& row : after)
                store_.accessLists.push_back({row[0], row[1], row[2] != "0"});
            break;
        case Backing::Domain:
            for (std::size_t i = 0; i < before.size(); ++i)
                if (!kept[i]) store_.removeDomain(before[i][kDomainName]);
            for (std::size_t j = 0; j < after.size(); ++j) {
                const Row& row = after[j];
                // A renamed domain is dropped under its old name and added under the new one. A
                // change of letter case alone is not a rename here; the assignment of domain.name
                // below carries it over.
                if (origin[j] >= 0 && !sameText(before[origin[j]][kDomainName], row[kDomainName]))
                    store_.removeDomain(before[origin[j]][kDomainName]);
                Domain& domain = store_.addDomain(row[kDomainName]);
                domain.name = row[kDomainName];
                domain.extra = extraOf(table, row, {kDomainName});
            }
            break;
        case Backing::User: {
            // Renaming would have to move folders and messages; no client does it.
            for (std::size_t j = 0; j < after.size(); ++j)
                if (origin[j] >= 0 && !sameKey(table, before[origin[j]], after[j]))
                    return failure(kErrRefused, "a user's name and domain cannot change");
            // Users missing from the new rows go first, under the address they had before the
            // change.
            for (std::size_t i = 0; i < before.size(); ++i)
                if (!kept[i])
                    store_.removeUser(address(before[i][kUserName], before[i][kUserDomain]));
            for (std::size_t j = 0; j < after.size(); ++j) {
                const Row& row = after[j];
                // The store's password member gets the clear text, while the Password column with
                // any prefix stays in extra. After Password='NUL:abc' the member is "abc" and
                // load() still returns "NUL:abc"; once the member becomes "xyz" by another way,
                // load() returns "xyz".
                std::string clear = clearPassword(row[kUserPassword]);
                // An existing user is looked up and changed in place, which keeps its folders and
                // messages; only a row with origin -1 creates a user.
                User* user = origin[j] >= 0
                                 ? store_.findUser(address(row[kUserName], row[kUserDomain]))
                                 : store_.addUser(row[kUserName], row[kUserDomain], clear,
                                                  row[kUserFullName]);
                if (!user) continue;
                user->password = clear;
                user->fullName = row[kUserFullName];
                user->extra = extraOf(table, row, {kUserName, kUserDomain, kUserFullName});
            }
            break;
        }
    }
    AdminReply reply;
    reply.affectedRows = 0;
    return reply;
}

// Parsing needs no shared data and is done before the lock is taken. The lock is then held until
// the reply is complete, so a statement sees and changes the tables as one step.
AdminReply AdminDatabase::execute(const std::string& text, bool readOnly) {
    Statement s;
    std::string error;
    if (!parseStatement(text, s, error)) return failure(kErrSyntax, error);
    // Function calls are refused here along with changes, because they alter tables or folders
    // too.
    if (readOnly && s.kind != Statement::Kind::Select)
        return failure(kErrReadOnly, "read-only administrator");
    auto guard = store_.lock();
    switch (s.kind) {
        case Statement::Kind::Select:
            return select(s);
        case Statement::Kind::Call:
            return call(s);
        default:
            return change(s);
    }
}

// Columns appear in the reply in the order asked for and with the table's spelling of their names.
// A condition may use a column that is not among them, as rows are matched before cells are
// picked.
AdminReply AdminDatabase::select(const Statement& s) {
    Table* table = findTable(s.table);
    if (!table) return failure(kErrUnknownTable, "no table " + s.table);
    AdminReply reply;
    reply.resultSet = true;
    std::vector<std::size_t> indexes;
    for (const auto& name : s.columns) {
        std::size_t index = columnIndex(*table, name);
        if (index == std::string::npos)
            return failure(kErrUnknownColumn, "no column " + name + " in " + table->name);
        indexes.push_back(index);
        reply.columns.push_back({table->columns[index].name, cellType(table->columns[index].kind)});
    }
    Conditions conditions;
    // On failure the half-built reply is replaced by the error, so no column list goes out with
    // it.
    if (!resolveConditions(*table, s.conditions, conditions, reply)) return reply;
    for (const auto& row : load(*table)) {
        if (!matches(*table, row, conditions)) continue;
        ResultRow cells;
        for (std::size_t index : indexes)
            cells.push_back(encodeCell(table->columns[index], row[index]));
        reply.rows.push_back(std::move(cells));
    }
    return reply;
}

// Works out the complete new set of rows for an insert, update or delete and checks it before
// commit() writes anything. An error in the last of many rows therefore leaves the earlier ones
// unchanged as well.
AdminReply AdminDatabase::change(const Statement& s) {
    Table* table = findTable(s.table);
    if (!table) return failure(kErrUnknownTable, "no table " + s.table);
    AdminReply error;
    if (!checkControls(s, error)) return error;
    std::vector<Row> before = load(*table);
    std::vector<Row> after;
    std::vector<long> origin;
    std::uint32_t touched = 0;
    Conditions conditions;
    if (!resolveConditions(*table, s.conditions, conditions, error)) return error;

    if (s.kind == Statement::Kind::Insert) {
        if (table->singleRow) return failure(kErrSyntax, "cannot insert into " + table->name);
        // Columns the statement does not name keep their initial values; a User inserted without
        // Account_enabled gets "1".
        Row row = defaultRow(*table);
        if (!assign(*table, s.assignments, row, error)) return error;
        for (const auto& existing : before)
            if (sameKey(*table, existing, row))
                return failure(kErrDuplicate, "duplicate entry in " + table->name);
        after = before;
        for (std::size_t i = 0; i < before.size(); ++i) origin.push_back(static_cast<long>(i));
        after.push_back(std::move(row));
        origin.push_back(-1);
        touched = 1;
    } else if (s.kind == Statement::Kind::Update) {
        after = before;
        std::vector<std::size_t> changed;
        // Matching uses the row before its own assignments, so an update may change the very
        // column its condition tests.
        for (std::size_t i = 0; i < after.size(); ++i) {
            origin.push_back(static_cast<long>(i));
            if (!matches(*table, after[i], conditions)) continue;
            if (!assign(*table, s.assignments, after[i], error)) return error;
            changed.push_back(i);
        }
        // Keys are compared only after all rows have been assigned. Setting the same key on two
        // matched rows is therefore caught, as is taking the key of an unmatched row, while j != i
        // lets a row keep its own.
        for (std::size_t i : changed)
            for (std::size_t j = 0; j < after.size(); ++j)
                if (j != i && sameKey(*table, after[i], after[j]))
                    return failure(kErrDuplicate, "duplicate entry in " + table->name);
        touched = static_cast<std::uint32_t>(changed.size());
    } else {
        if (table->singleRow) return failure(kErrSyntax, "cannot delete from " + table->name);
        // Rows that do not match are carried over with their old position, and the gaps in origin
        // tell commit() what to remove.
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (matches(*table, before[i], conditions)) {
                ++touched;
                continue;
            }
            after.push_back(before[i]);
            origin.push_back(static_cast<long>(i));
        }
        // A delete that matches nothing succeeds with no rows touched.
    }
    AdminReply reply = commit(*table, before, after, origin);
    // Counts the rows that matched, even if the new values equal the old ones.
    if (reply.status == 0) reply.affectedRows = touched;
    return reply;
}

// Runs a server function by name. Success is a result set, not a change count: one row holding the
// number 1 in a column named after the function as the client wrote it. The functions write
// straight into table rows, which works because the tables they touch have Backing::Own.
AdminReply AdminDatabase::call(const Statement& s) {
    auto done = [&]() {
        AdminReply reply;
        reply.resultSet = true;
        reply.columns.push_back({s.function, CellType::Number});
        reply.rows.push_back({numberCell(1)});
        return reply;
    };
    auto arguments = [&](std::size_t n) { return s.arguments.size() == n; };
    auto bad = [&]() { return failure(kErrFunction, "bad arguments to " + s.function); };

    if (sameText(s.function, "FolderSetAcl")) {
        if (!arguments(4)) return bad();
        Table& acl = *findTable("FolderAcl");
        // Folder and account form the key, so a second call for the same pair replaces the rights.
        // The fourth argument must be present but is not stored.
        Row entry{s.arguments[0].text, s.arguments[1].text, s.arguments[2].text};
        auto it = std::find_if(acl.rows.begin(), acl.rows.end(),
                               [&](const Row& row) { return sameKey(acl, row, entry); });
        // Empty rights take the entry away, and doing so for a pair that has none still succeeds.
        if (entry[2].empty()) {
            if (it != acl.rows.end()) acl.rows.erase(it);
        } else if (it != acl.rows.end()) {
            *it = entry;
        } else {
            acl.rows.push_back(entry);
        }
        return done();
    }
    if (sameText(s.function, "AddressBookAdd")) {
        if (!arguments(3)) return bad();
        findTable("AddressBook")
            ->rows.push_back({s.arguments[0].text, s.arguments[1].text, s.arguments[2].text});
        return done();
    }
    if (sameText(s.function, "DeleteUserFld")) {
        if (!arguments(1)) return bad();
        // Usually the user is gone already and so are its folders.
        if (User* user = store_.findUser(s.arguments[0].text)) {
            // The names are copied first because removing a folder changes the collection the loop
            // would be walking.
            std::vector<std::string> names;
            for (const auto& [name, folder] : user->folders) names.push_back(name);
            for (const auto& name : names) store_.removeFolder(*user, name);
            // INBOX is created again, so a user who still exists ends up with an empty one. An
            // unknown user is no error.
            store_.addFolder(*user, "INBOX", "", "");
        }
        return done();
    }
    bool start = sameText(s.function, "start_service");
    if (start || sameText(s.function, "stop_service")) {
        if (!arguments(1) || !sameText(s.arguments[0].text, "IMAP")) return bad();
        // Only the Running cell, the first column, is set; AutoStart stays as it was.
        findTable("service-imap")->rows[0][0] = start ? "1" : "0";
        return done();
    }
    return failure(kErrFunction, "no function " + s.function);
}

// Sessions are numbered by the store, and the number returned is the one to pass to the note
// methods and to closeSession().
int AdminDatabase::openSession(const std::string& peer) {
    auto guard = store_.lock();
    return store_.openSession("admin", peer);
}

void AdminDatabase::closeSession(int session) {
    auto guard = store_.lock();
    store_.closeSession(session);
}

// The text goes both to the store's transcript, under its session, and to one list over all
// sessions in order of arrival. Positions in that list are what noteDropped() records.
void AdminDatabase::noteStatement(int session, const std::string& text) {
    auto guard = store_.lock();
    store_.record(session, text);
    statements_.push_back(text);
}

// Refused logins are listed as well, with accepted false, but only an accepted one gives the
// session its user.
void AdminDatabase::noteLogin(int session, const AdminLogin& login) {
    auto guard = store_.lock();
    if (login.accepted) store_.setSessionLogin(session, login.user, false);
    logins_.push_back(login);
}

// Failed handshakes are part of the total: three calls with one failure give handshakes 3 and
// failedHandshakes 1.
void AdminDatabase::noteHandshake(bool ok) {
    auto guard = store_.lock();
    ++handshakes_;
    if (!ok) ++failedHandshakes_;
}

// Records the position of the statement noted last, counted from 0: after three statements it is
// 2. The call must therefore follow noteStatement() for the dropped statement before another is
// noted.
void AdminDatabase::noteDropped() {
    auto guard = store_.lock();
    if (!statements_.empty()) droppedAt_.push_back(statements_.size() - 1);
}

// Puts the IMAP address and port into the ServicePorts rows for IMAP. A host that is no dotted
// IPv4 address, such as a name, is shown as 0.0.0.0. The port is written as plain decimal, the
// form normalise() gives, so conditions on it match.
void AdminDatabase::setImapBinding(const std::string& host, std::uint16_t port) {
    auto guard = store_.lock();
    std::uint32_t parsed = 0;
    for (auto& row : findTable("ServicePorts")->rows) {
        if (!sameText(row[0], "IMAP")) continue;
        row[1] = parseAddress(host, parsed) ? dotted(parsed) : "0.0.0.0";
        row[2] = std::to_string(port);
    }
}

std::string AdminDatabase::version() {
    auto guard = store_.lock();
    return store_.version;
}

// Goes through load() like a select does, so the state shows the store's present values and not
// those of the last statement. The caller must hold the store's lock, since both the store and the
// lists of notes are read here.
nlohmann::json AdminDatabase::stateLocked() {
    nlohmann::json tables = nlohmann::json::object();
    for (const auto& table : tables_) {
        nlohmann::json rows = nlohmann::json::array();
        for (const auto& row : load(table)) {
            nlohmann::json object = nlohmann::json::object();
            for (std::size_t i = 0; i < table.columns.size(); ++i)
                object[table.columns[i].name] = jsonValue(table.columns[i], row[i]);
            rows.push_back(std::move(object));
        }
        tables[table.name] = std::move(rows);
    }
    nlohmann::json logins = nlohmann::json::array();
    for (const auto& login : logins_)
        logins.push_back({{"user", login.user},
                          {"password", login.password},
                          {"clientName", login.clientName},
                          {"askedSessionId", login.askedSessionId},
                          {"accepted", login.accepted}});
    return {{"tables", std::move(tables)}, {"statements", statements_},
            {"logins", std::move(logins)}, {"droppedAt", droppedAt_},
            {"handshakes", handshakes_},   {"failedHandshakes", failedHandshakes_}};
}

}  // namespace lumvo::targetserver

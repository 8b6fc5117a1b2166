/*
 * Wraps ODBC handles so that a caller connects, runs a parameterised statement, fetches rows and
 * reads columns without handling return codes. A connection owns the environment and connection
 * handles; a statement borrows the connection handle and owns its own, plus the buffers its
 * parameters are bound to. The order is connect, execute, fetch, then read columns while the
 * statement is still open. Failed calls leave their return code in the object and their handle in
 * place where one exists, so the diagnostic can be read afterwards.
 */
#include "tessaro/reject/OdbcAccess.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <mutex>

#include "platform/text/Text.h"

// Wide() reinterprets char16_t buffers as SQLWCHAR, which holds only while both have the same
// size.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide text is 16-bit");
// lengths_ stores longs whose addresses go to the driver as SQLLEN pointers.
static_assert(sizeof(SQLLEN) == sizeof(long), "indicator buffers are longs");

namespace {

// SQL_SUCCESS_WITH_INFO is a success carrying a warning, such as a truncated text.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// psqlODBC sets the process's locale while it connects, which no other thread may do at the
// same time: the program's connections are made one at a time.
std::mutex connectLock;

// The pointer is good only until the string changes or dies.
SQLWCHAR* Wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }
// The result is a signed 16-bit count, so a text must stay below 32768 units.
SQLSMALLINT Length(const std::u16string& s) { return static_cast<SQLSMALLINT>(s.size()); }

// Reads record 1 only and leaves d untouched when it returns false, which also covers a null
// handle.
bool ReadDiagnostic(SQLSMALLINT type, SQLHANDLE handle, OdbcDiagnostic& d) {
    if (!handle) return false;
    SQLWCHAR state[6] = {};
    SQLWCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // The wide call takes the message buffer's size in characters, not bytes, hence 512.
    if (!Succeeded(SQLGetDiagRecW(type, handle, 1, state, &native, message, 512, &length)))
        return false;
    d.state.clear();
    // The mask keeps each unit within ASCII before it is narrowed to char.
    for (int i = 0; i < 5 && state[i]; ++i) d.state += static_cast<char>(state[i] & 0x7f);
    d.native = native;
    // The driver reports the full length even for a message it had to cut, so a 700-character
    // message would give 700 for a 512-unit buffer. The terminator is searched for instead.
    const auto* text = reinterpret_cast<const char16_t*>(message);
    size_t n = 0;
    while (n < 511 && text[n]) ++n;
    d.message = plat::Utf16ToWide(std::u16string_view(text, n));
    return true;
}

std::wstring DiagnosticMessage(SQLSMALLINT type, SQLHANDLE handle) {
    OdbcDiagnostic d;
    if (!ReadDiagnostic(type, handle, d)) return {};
    if (d.message.size() > 255) d.message.resize(255);
    return d.message;
}

}  // namespace

OdbcConnection::OdbcConnection() {
    // A failed allocation shows as a failed Connect.
    if (Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
        // The ODBC version must be set before a connection handle can be allocated from the
        // environment.
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) dbc_ = nullptr;
    } else {
        env_ = nullptr;
    }
}

OdbcConnection::~OdbcConnection() {
    // ODBC demands this order: disconnect, free the connection, then free its environment.
    Disconnect();
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

void OdbcConnection::Disconnect() {
    // SQLDisconnect also frees the statements allocated on the connection, so an OdbcStatement
    // using it must be closed beforehand.
    if (connected_) SQLDisconnect(dbc_);
    connected_ = false;
}

bool OdbcConnection::FreshHandle() {
    Disconnect();
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
    if (!env_ || !Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
        dbc_ = nullptr;
        // No ODBC call may have set a code here; with dbc_ null, GetLastError() then gives an
        // empty text.
        lastResult_ = SQL_ERROR;
        return false;
    }
    return true;
}

bool OdbcConnection::Connect(const std::wstring& dataSource, const std::wstring& userName,
                             const std::wstring& password) {
    if (!FreshHandle()) return false;
    std::u16string dsn = plat::WideToUtf16(dataSource);
    std::u16string user = plat::WideToUtf16(userName);
    std::u16string pass = plat::WideToUtf16(password);
    std::lock_guard<std::mutex> connecting(connectLock);
    lastResult_ = SQLConnectW(dbc_, Wide(dsn), Length(dsn), Wide(user), Length(user), Wide(pass),
                              Length(pass));
    connected_ = Succeeded(static_cast<SQLRETURN>(lastResult_));
    return connected_;
}

bool OdbcConnection::ConnectWith(const std::wstring& connectionText) {
    if (!FreshHandle()) return false;
    std::u16string text = plat::WideToUtf16(connectionText);
    SQLSMALLINT outLength = 0;
    // An explicit length: the driver manager over-reads terminated wide texts it converts.
    std::lock_guard<std::mutex> connecting(connectLock);
    lastResult_ = SQLDriverConnectW(dbc_, nullptr, Wide(text), Length(text), nullptr, 0, &outLength,
                                    SQL_DRIVER_NOPROMPT);
    connected_ = Succeeded(static_cast<SQLRETURN>(lastResult_));
    return connected_;
}

// Call EndTransaction after a successful start, whatever the statements did; until then autocommit
// stays off.
bool OdbcConnection::BeginSerializable() {
    if (!connected_) return false;
    SQLULEN isolation = 0;
    // Stays 0 when the level was already serializable or could not be read or changed, which tells
    // EndTransaction to leave it alone. No ODBC isolation level has the value 0.
    savedIsolation_ = 0;
    if (Succeeded(SQLGetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, &isolation, 0, nullptr)) &&
        isolation != SQL_TXN_SERIALIZABLE &&
        Succeeded(SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION,
                                    reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0)))
        savedIsolation_ = static_cast<unsigned long>(isolation);
    // Comes after the isolation change, because the level cannot be changed while a transaction is
    // open.
    lastResult_ = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                    reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    return Succeeded(static_cast<SQLRETURN>(lastResult_));
}

bool OdbcConnection::EndTransaction(bool commit) {
    if (!connected_) return false;
    lastResult_ = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
    // Taken before the clean-up calls, so the answer concerns the commit or rollback itself and
    // not the restoring of attributes.
    const bool ok = Succeeded(static_cast<SQLRETURN>(lastResult_));
    // A failed commit leaves the transaction open: it goes, so autocommit can come back.
    if (!ok && commit) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    // Autocommit returns first, with the transaction over, and then the isolation level may be
    // changed.
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      0);
    if (savedIsolation_)
        SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(savedIsolation_)), 0);
    savedIsolation_ = 0;
    return ok;
}

bool OdbcConnection::GetDiagnostic(OdbcDiagnostic& diagnostic) const {
    return ReadDiagnostic(SQL_HANDLE_DBC, dbc_, diagnostic);
}

std::wstring OdbcConnection::GetLastError() const {
    return DiagnosticMessage(SQL_HANDLE_DBC, dbc_);
}

OdbcStatement::~OdbcStatement() { Close(); }

bool OdbcStatement::Open(const OdbcConnection& connection) {
    Close();
    if (!connection.Handle() ||
        !Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection.Handle(), &stmt_))) {
        stmt_ = nullptr;
        lastResult_ = SQL_ERROR;
        return false;
    }
    open_ = true;
    return true;
}

void OdbcStatement::Close() {
    if (open_) {
        // Fails harmlessly when no cursor is open, as after an UPDATE; the result is ignored.
        SQLCloseCursor(stmt_);
        // The handle goes before the vectors are cleared, since it still holds the addresses of
        // their buffers.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    stmt_ = nullptr;
    open_ = false;
    texts_.clear();
    ints_.clear();
    reals_.clear();
    lengths_.clear();
}

bool OdbcStatement::Execute(const OdbcConnection& connection, const std::wstring& text,
                            const std::vector<OdbcParameter>& parameters) {
    if (!Open(connection)) return false;
    // The buffers are bound by address: no vector may grow after a bind.
    texts_.reserve(parameters.size());
    ints_.reserve(parameters.size());
    reals_.reserve(parameters.size());
    // A length of 0 differs from SQL_NULL_DATA, so numbers are sent as values, never as NULL.
    lengths_.assign(parameters.size(), 0);
    // Each value goes to the vector of its kind while its marker keeps the overall position: for
    // {7, L"ab", 1.5}, markers 1, 2 and 3 point into ints_, texts_ and reals_.
    for (size_t i = 0; i < parameters.size(); ++i) {
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        SQLLEN* length = reinterpret_cast<SQLLEN*>(&lengths_[i]);
        SQLRETURN rc;
        const OdbcParameter& p = parameters[i];
        if (p.kind == OdbcParameter::Kind::Integer) {
            ints_.push_back(p.integer);
            rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                  &ints_.back(), 0, length);
        } else if (p.kind == OdbcParameter::Kind::Real) {
            reals_.push_back(p.real);
            rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                  &reals_.back(), 0, length);
        } else {
            texts_.push_back(plat::WideToUtf16(p.text));
            std::u16string& t = texts_.back();
            *length = SQL_NTS;
            // The column size counts characters and the buffer size counts bytes with the
            // terminator: "ab" gives 2 and 6. An empty text declares size 1, as a size of 0 may be
            // refused as invalid.
            rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                  t.empty() ? 1 : t.size(), 0, Wide(t),
                                  static_cast<SQLLEN>((t.size() + 1) * sizeof(char16_t)), length);
        }
        lastResult_ = rc;
        // The statement stays open, so its diagnostic can still be read.
        if (!Succeeded(rc)) return false;
    }
    std::u16string statement = plat::WideToUtf16(text);
    const SQLRETURN rc = SQLExecDirectW(stmt_, Wide(statement), SQL_NTS);
    lastResult_ = rc;
    // SQL_NO_DATA is what an UPDATE or DELETE matching no row returns.
    return Succeeded(rc) || rc == SQL_NO_DATA;
}

bool OdbcStatement::Fetch() {
    if (!open_) return false;
    const SQLRETURN rc = SQLFetch(stmt_);
    lastResult_ = rc;
    // False means either the end of the rows or an error; LastReturnCode() tells them apart.
    return Succeeded(rc);
}

bool OdbcStatement::GetDiagnostic(OdbcDiagnostic& diagnostic) const {
    return ReadDiagnostic(SQL_HANDLE_STMT, stmt_, diagnostic);
}

long OdbcStatement::RowCount() const {
    SQLLEN rows = -1;
    if (!open_ || !Succeeded(SQLRowCount(stmt_, &rows))) return -1;
    return static_cast<long>(rows);
}

std::wstring OdbcStatement::GetLastError() const {
    return DiagnosticMessage(SQL_HANDLE_STMT, stmt_);
}

// Uses the statement's raw handle, so the read must happen before the statement is closed or
// executed again.
int32_t OdbcColumn::AsInt() const {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    if (!stmt_ ||
        !Succeeded(SQLGetData(stmt_, static_cast<SQLUSMALLINT>(number_), SQL_C_SLONG, &value,
                              sizeof value, &indicator)) ||
        indicator == SQL_NULL_DATA)
        return 0;
    return value;
}

double OdbcColumn::AsDouble() const {
    double value = 0.0;
    SQLLEN indicator = 0;
    if (!stmt_ ||
        !Succeeded(SQLGetData(stmt_, static_cast<SQLUSMALLINT>(number_), SQL_C_DOUBLE, &value,
                              sizeof value, &indicator)) ||
        indicator == SQL_NULL_DATA)
        return 0.0;
    return value;
}

// Repeated SQLGetData calls on one column continue where the last stopped. A text of 300 units
// reports 600 bytes, then 346, then 92, and is joined from 127, 127 and 46 units.
std::wstring OdbcColumn::AsText() const {
    if (!stmt_) return {};
    // 256 bytes: up to 127 units and the terminator per read. The parts are joined before
    // converting, since a cut may split a surrogate pair.
    constexpr size_t kUnits = 128;
    std::u16string joined;
    for (;;) {
        char16_t part[kUnits];
        std::memset(part, 0, sizeof part);
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(number_), SQL_C_WCHAR,
                                        part, sizeof part, &indicator);
        if (rc == SQL_NO_DATA) break;
        // A failure midway drops the parts already joined, so a caller gets the whole text or
        // none.
        if (!Succeeded(rc) || indicator == SQL_NULL_DATA) return {};
        // The indicator must confirm the cut, because a warning may have another cause; a short
        // value would otherwise be padded with zeros to 127 units.
        const bool cut =
                rc == SQL_SUCCESS_WITH_INFO &&
                (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof part));
        // The indicator counts the bytes remaining before this read, so it gives the part's length
        // only for the last part.
        size_t n = cut ? kUnits - 1 : static_cast<size_t>(indicator) / sizeof(char16_t);
        if (n > kUnits - 1) n = kUnits - 1;
        joined.append(part, n);
        if (!cut) break;
    }
    return plat::Utf16ToWide(joined);
}

#pragma once
// Connections, statements and column reads over the ODBC driver manager (unixODBC, wide
// calls). ODBC's return codes stay inside: every operation answers with a bool, a value or a
// text, and logs nothing; the caller asks GetLastError() for the driver's reason.
// Texts cross the driver as 16-bit units; they are converted at each call.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// An input parameter of a statement, bound in order to its "?" markers: an integer, a real or
// a text.
struct OdbcParameter {
    enum class Kind { Integer, Real, Text };
    OdbcParameter(int32_t v) : kind(Kind::Integer), integer(v) {}
    OdbcParameter(double v) : kind(Kind::Real), real(v) {}
    OdbcParameter(std::wstring v) : kind(Kind::Text), text(std::move(v)) {}
    OdbcParameter(const wchar_t* v) : kind(Kind::Text), text(v) {}

    Kind kind;
    int32_t integer = 0;
    double real = 0.0;
    std::wstring text;
};

// The first diagnostic record of a handle.
struct OdbcDiagnostic {
    std::string state;  // the five characters of the SQLSTATE
    int32_t native = 0;
    std::wstring message;  // at most 511 characters
};

class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    bool IsConnected() const { return connected_; }
    // Disconnects first, on a fresh connection handle, so a failed reconnect leaves the
    // object disconnected.
    bool Connect(const std::wstring& dataSource, const std::wstring& userName,
                 const std::wstring& password);
    // The same with a whole connection text (driver and attributes), without any dialog.
    bool ConnectWith(const std::wstring& connectionText);
    void Disconnect();
    // The message of the connection's first diagnostic record (at most 255 characters).
    std::wstring GetLastError() const;
    // ODBC's return code of the last connect; false when no diagnostic record can be read.
    int LastReturnCode() const { return lastResult_; }
    bool GetDiagnostic(OdbcDiagnostic& diagnostic) const;
    // A serializable transaction of the following statements, ended by EndTransaction, which
    // puts autocommit and the isolation level back as they were.
    bool BeginSerializable();
    bool EndTransaction(bool commit);

    void* Handle() const { return dbc_; }

private:
    bool FreshHandle();

    void* env_ = nullptr;
    void* dbc_ = nullptr;
    bool connected_ = false;
    int lastResult_ = 0;
    unsigned long savedIsolation_ = 0;  // 0: not changed
};

class OdbcColumn {
public:
    OdbcColumn(void* statement, int number) : stmt_(statement), number_(number) {}
    // NULL or a failed read gives 0, 0.0 or an empty text.
    int32_t AsInt() const;
    double AsDouble() const;
    std::wstring AsText() const;

private:
    void* stmt_;
    int number_;  // 1-based
};

// One statement for one use: executed, its rows read, then let go.
class OdbcStatement {
public:
    OdbcStatement() = default;
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    bool Open(const OdbcConnection& connection);
    void Close();
    // A statement that touches no row counts as executed.
    bool Execute(const OdbcConnection& connection, const std::wstring& text,
                 const std::vector<OdbcParameter>& parameters = {});
    bool Fetch();
    OdbcColumn Column(int number) const { return OdbcColumn(stmt_, number); }
    std::wstring GetLastError() const;
    // ODBC's return code of the last execute or fetch (100: no data), and its diagnostic.
    int LastReturnCode() const { return lastResult_; }
    bool GetDiagnostic(OdbcDiagnostic& diagnostic) const;
    // Rows the executed statement changed; -1 when unknown.
    long RowCount() const;

private:
    void* stmt_ = nullptr;
    bool open_ = false;
    int lastResult_ = 0;
    // Bound parameter buffers; they live as long as the statement.
    std::vector<std::u16string> texts_;
    std::vector<int32_t> ints_;
    std::vector<double> reals_;
    std::vector<long> lengths_;
};

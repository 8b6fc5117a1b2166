#pragma once
// The ODBC installer's data source registration on unixODBC. The installer's own
// configure-data-source call needs each driver's setup library; this one writes the keys
// straight into the driver manager's system "odbc.ini" (the folder ODBCSYSINI names), so it
// works for every driver named in "odbcinst.ini".
namespace plat {

// The request to add (or update) a system data source.
constexpr unsigned short kOdbcAddSystemDsn = 4;

// attributes: "KEY=value" pairs, each ended by a NUL, the list by a second NUL; "DSN" names
// the data source. Writes "Driver" = driver and the other pairs into its section; keys and
// sections already in the file stay. False for another request, a list without "DSN", a pair
// that would change the file's layout (a line break, a key with "=", "[" or "]") or a
// failed write.
bool ConfigDataSource(unsigned short request, const wchar_t* driver, const wchar_t* attributes);

}  // namespace plat

#pragma once
// A scratch system folder of the ODBC driver manager (ODBCSYSINI) for one test program:
// "odbcinst.ini" names Debian's psqlODBC ("PostgreSQL Unicode") and SQLite driver ("SQLite3");
// tests add driver aliases and data sources. unixODBC reads the folder's path once, so make
// the object before the program's first ODBC call and keep it for the program's life.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"

namespace testsupport {

class ScratchOdbc {
public:
    using Keys = std::vector<std::pair<std::string, std::string>>;

    ScratchOdbc();
    ~ScratchOdbc();
    ScratchOdbc(const ScratchOdbc&) = delete;
    ScratchOdbc& operator=(const ScratchOdbc&) = delete;

    const std::filesystem::path& Folder() const { return folder_.Path(); }
    // A driver section in "odbcinst.ini" (e.g. "SQL Server" on psqlodbcw.so).
    void AddDriver(const std::string& name, const std::string& library);
    void RemoveDriver(const std::string& name);
    // A data source section in "odbc.ini", replacing one of the same name.
    void AddDataSource(const std::string& name, const std::string& driver, const Keys& keys);
    // A data source on the scratch PostgreSQL server's socket folder and port.
    void AddPostgresDataSource(const std::string& name, const std::string& socketFolder, int port,
                               const std::string& database,
                               const std::string& driver = "PostgreSQL Unicode");

private:
    void WriteIni(const std::string& file, const std::map<std::string, Keys>& sections) const;

    ScratchFolder folder_{"tessaro-odbc"};
    std::map<std::string, Keys> drivers_;
    std::map<std::string, Keys> sources_;
};

}  // namespace testsupport

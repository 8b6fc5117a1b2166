#include "Base/testsupport/ScratchOdbc.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>

namespace testsupport {

ScratchOdbc::ScratchOdbc() {
    // Relative driver files are found in the driver manager's own driver folder.
    AddDriver("PostgreSQL Unicode", "psqlodbcw.so");
    AddDriver("SQLite3", "libsqlite3odbc.so");
    WriteIni("odbc.ini", sources_);
    setenv("ODBCSYSINI", folder_.Path().c_str(), 1);
    // No user data sources of the account running the tests.
    setenv("ODBCINI", (folder_.Path() / "user-odbc.ini").c_str(), 1);
}

ScratchOdbc::~ScratchOdbc() {
    unsetenv("ODBCSYSINI");
    unsetenv("ODBCINI");
}

void ScratchOdbc::AddDriver(const std::string& name, const std::string& library) {
    drivers_[name] = {{"Driver", library}};
    WriteIni("odbcinst.ini", drivers_);
}

void ScratchOdbc::RemoveDriver(const std::string& name) {
    drivers_.erase(name);
    WriteIni("odbcinst.ini", drivers_);
}

void ScratchOdbc::AddDataSource(const std::string& name, const std::string& driver,
                                const Keys& keys) {
    Keys all{{"Driver", driver}};
    all.insert(all.end(), keys.begin(), keys.end());
    sources_[name] = all;
    WriteIni("odbc.ini", sources_);
}

void ScratchOdbc::AddPostgresDataSource(const std::string& name, const std::string& socketFolder,
                                        int port, const std::string& database,
                                        const std::string& driver) {
    AddDataSource(name, driver,
                  {{"Servername", socketFolder},
                   {"Port", std::to_string(port)},
                   {"Database", database},
                   {"SSLmode", "disable"}});
}

void ScratchOdbc::WriteIni(const std::string& file,
                           const std::map<std::string, Keys>& sections) const {
    const std::filesystem::path path = folder_.Path() / file;
    {
        std::ofstream out(path, std::ios::trunc);
        for (const auto& [section, keys] : sections) {
            out << '[' << section << "]\n";
            for (const auto& [key, value] : keys) out << key << '=' << value << '\n';
            out << '\n';
        }
    }
    // The driver manager keeps what it read while the file's time stays the same (seconds):
    // every version gets a time of its own.
    static auto stamp = std::filesystem::file_time_type::clock::now();
    stamp += std::chrono::seconds(2);
    std::error_code ec;
    std::filesystem::last_write_time(path, stamp, ec);
}

}  // namespace testsupport

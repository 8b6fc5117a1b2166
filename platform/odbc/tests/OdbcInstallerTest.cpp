// Data source registration read back by the driver manager itself: the written data source
// connects through the SQLite ODBC driver, named "SQL Server" in a scratch odbcinst.ini.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/odbc/OdbcInstaller.h"

namespace {

// The tests share one scratch folder, but SetUp writes odbc.ini anew for each of them, so no test
// sees the data sources of another.
class OdbcInstallerTest : public ::testing::Test {
protected:
    // unixODBC reads the system folder's path once per process.
    static void SetUpTestSuite() {
        folder_ = new testsupport::ScratchFolder("tessaro-odbcinst");
        std::ofstream(folder_->Path() / "odbcinst.ini")
                << "[SQL Server]\nDriver=libsqlite3odbc.so\n";
        setenv("ODBCSYSINI", folder_->Path().c_str(), 1);
        // Names a file that is not created here, so that a data source of the same name in the
        // account's own odbc.ini cannot answer the connection.
        setenv("ODBCINI", (folder_->Path() / "user-odbc.ini").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        // "Other" must come through untouched. The second section is the one that gets registered:
        // its Timeout must stay and its Database must be replaced.
        std::ofstream(Ini()) << "[Other]\nDriver=SQLite3\nDatabase=/nowhere.db\n\n"
                                "[Tessaro_Brakton_DB]\nTimeout=5000\nDatabase=old.db\n";
    }

    static std::filesystem::path Ini() { return folder_->Path() / "odbc.ini"; }
    static std::string IniText() {
        std::ostringstream s;
        s << std::ifstream(Ini()).rdbuf();
        return s.str();
    }
    static std::wstring Attributes(const std::string& database) {
        // "|" stands for the NUL, since a NUL inside the literal would end it early. The text
        // becomes "DSN=...\0DATABASE=...\0", and the terminator of c_str() is the second NUL that
        // ends the list. The path must be ASCII without "|", because it is widened character by
        // character.
        std::wstring list = L"DSN=Tessaro_Brakton_DB|DATABASE=" +
                            std::wstring(database.begin(), database.end()) + L"|";
        for (auto& c : list)
            if (c == L'|') c = L'\0';
        return list;
    }
    // Connects to the data source and makes a table, so that its database file appears.
    static bool Use(const char* dsn) {
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        SQLHSTMT stmt = nullptr;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        bool ok = SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)dsn, SQL_NTS, nullptr, 0, nullptr, 0));
        if (ok) {
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
            ok = SQL_SUCCEEDED(
                    SQLExecDirect(stmt, (SQLCHAR*)"create table x (a integer)", SQL_NTS));
            // ODBC wants children released before their parents: the statement, then the
            // connection, then the environment.
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return ok;
    }

    static testsupport::ScratchFolder* folder_;
};
testsupport::ScratchFolder* OdbcInstallerTest::folder_ = nullptr;

TEST_F(OdbcInstallerTest, WritesTheDataSourceAndKeepsOtherKeys) {
    // SetUp does not run between the rounds, so the second one updates the section that the first
    // one left.
    for (const char* name : {"first.db", "second.db"}) {
        const std::string database = (folder_->Path() / name).string();
        ASSERT_TRUE(plat::ConfigDataSource(plat::kOdbcAddSystemDsn, L"SQL Server",
                                           Attributes(database).c_str()));
        const std::string ini = IniText();
        EXPECT_NE(ini.find("Database=/nowhere.db"), std::string::npos) << ini;
        EXPECT_NE(ini.find("Timeout"), std::string::npos) << ini;
        // The file spells the key "Database" and the list "DATABASE", so the old value goes away
        // only if the key is matched without regard to case.
        EXPECT_EQ(ini.find("old.db"), std::string::npos) << ini;
        // The driver manager resolves the name at once, also after a second registration.
        EXPECT_TRUE(Use("Tessaro_Brakton_DB")) << ini;
        EXPECT_TRUE(std::filesystem::exists(database)) << ini;
    }
}

TEST_F(OdbcInstallerTest, RefusesListsThatWouldChangeTheFileLayout) {
    const std::string before = IniText();
    const struct {
        unsigned short request;
        // The lengths are given by hand because the lists contain NULs: "DSN=X]" and its NUL make
        // 7.
        std::wstring list;
    } cases[] = {
            {1, Attributes("/tmp/a.db")},                                     // a user data source
            {plat::kOdbcAddSystemDsn, std::wstring(L"DATABASE=a.db\0", 14)},  // no DSN
            {plat::kOdbcAddSystemDsn, std::wstring(L"DSN=X\0SERVER=a\n[Other]\0", 23)},
            {plat::kOdbcAddSystemDsn, std::wstring(L"DSN=X]\0", 7)},
            {plat::kOdbcAddSystemDsn, std::wstring(L"DSN=X\0[Y=1\0", 11)},
            {plat::kOdbcAddSystemDsn, std::wstring(L"DSN=X\0=1\0", 9)},
    };
    for (const auto& c : cases) {
        // The list already ends its last pair with a NUL; this one ends the list.
        std::wstring list = c.list + L'\0';
        EXPECT_FALSE(plat::ConfigDataSource(c.request, L"SQL Server", list.c_str()))
                << c.list.size();
    }
    // Comparing the whole text shows that each refusal came before the first write.
    EXPECT_EQ(IniText(), before);
}

}  // namespace

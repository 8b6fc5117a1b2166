// The ODBC access layer against two real drivers: psqlODBC on a scratch PostgreSQL server
// and the SQLite ODBC driver on a scratch file.
#include <gtest/gtest.h>

#include <string>

#include "tessaro/reject/OdbcAccess.h"
#include "tessaro/reject/tests/OdbcRig.h"

namespace {

// Runs each test once per data source name; the test parameter is itself the name that gets
// connected. The data sources are registered once for the suite and their databases outlive a
// single test, so the fixture drops and recreates table t each time and no rows carry over. Steps
// that must succeed go through the helper that checks the result itself, while expected failures
// are run on a statement directly so that its error text and fetch result can be inspected.
class OdbcAccessTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        odbc_ = &OdbcRig();
        // Registered before the server check, so the SQLite tests still run on a machine without
        // PostgreSQL.
        odbc_->AddDataSource("lite", "SQLite3",
                             {{"Database", (odbc_->Folder() / "lite.db").string()}});
        server_ = &PostgresRig();
        if (!server_->Available()) return;
        server_->Psql("postgres", "create database odbcaccess");
        odbc_->AddPostgresDataSource("pg", server_->Host(), server_->Port(), "odbcaccess");
    }

    void SetUp() override {
        // The skip returns from SetUp and keeps the test body from running, so nothing tries the
        // "pg" source, which was never registered in that case.
        if (GetParam() == "pg" && !server_->Available())
            GTEST_SKIP() << "no scratch PostgreSQL: " << server_->Why();
        ASSERT_TRUE(Connect(connection_)) << Narrow(connection_.GetLastError());
        Exec(L"drop table if exists t");
        Exec(L"create table t (k integer, name varchar(400), r double precision)");
    }

    bool Connect(OdbcConnection& c) const {
        return c.Connect(std::wstring(GetParam().begin(), GetParam().end()), L"postgres", L"");
    }
    // Uses a statement of its own, so a test's open result is not disturbed. A failure is recorded
    // but does not end the test.
    void Exec(const std::wstring& sql, const std::vector<OdbcParameter>& parameters = {}) {
        OdbcStatement s;
        EXPECT_TRUE(s.Execute(connection_, sql, parameters)) << Narrow(s.GetLastError());
    }
    // Cuts every wide character to one byte, so it is fit for failure messages only: non-ASCII
    // text comes out garbled.
    static std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

    static testsupport::ScratchOdbc* odbc_;
    static testsupport::ScratchPostgres* server_;
    OdbcConnection connection_;
};
testsupport::ScratchOdbc* OdbcAccessTest::odbc_ = nullptr;
testsupport::ScratchPostgres* OdbcAccessTest::server_ = nullptr;

TEST_P(OdbcAccessTest, AFailedReconnectLeavesTheConnectionClosed) {
    EXPECT_TRUE(connection_.IsConnected());
    EXPECT_FALSE(connection_.Connect(L"no_such_source", L"postgres", L""));
    EXPECT_FALSE(connection_.IsConnected());
    EXPECT_FALSE(connection_.GetLastError().empty());
    // A statement on the closed connection fails instead of using the old link.
    OdbcStatement s;
    EXPECT_FALSE(s.Execute(connection_, L"select 1"));
    EXPECT_FALSE(s.Fetch());
    // The same object must be usable again after the failed attempt.
    EXPECT_TRUE(Connect(connection_));
    EXPECT_TRUE(connection_.IsConnected());
}

TEST_P(OdbcAccessTest, AFailedExecuteFetchesNothingAndTellsWhy) {
    OdbcStatement s;
    EXPECT_FALSE(s.Execute(connection_, L"select * from no_such_table"));
    EXPECT_NE(s.GetLastError().find(L"no_such_table"), std::wstring::npos)
            << Narrow(s.GetLastError());
    EXPECT_FALSE(s.Fetch());
    OdbcStatement closed;
    // A statement that was never executed has no rows, and fetching from it is not recorded as an
    // error.
    EXPECT_FALSE(closed.Fetch());
    EXPECT_TRUE(closed.GetLastError().empty());
}

TEST_P(OdbcAccessTest, ParametersAndColumnsKeepTheirValues) {
    // 300 characters with a non-BMP one across the first read's 127 units, and one at the end.
    std::wstring longText;
    for (int i = 0; i < 298; ++i) longText += static_cast<wchar_t>(L'a' + i % 26);
    // Index 126 makes this the 127th character. In UTF-16 it takes units 127 and 128, so a read of
    // 127 units ends between its two surrogate halves.
    longText.insert(126, 1, L'\U0001F600');
    longText += L"\u00e9";
    ASSERT_EQ(longText.size(), 300u);
    // The integers include both 32-bit limits, and the short names have 127 and 128 characters,
    // either side of the read size. No r may be 0, because the loop below recognises the NULL row
    // by that value.
    const struct {
        int32_t k;
        double r;
        std::wstring name;
    } rows[] = {{1, 79.25, longText},
                {-2147483647 - 1, -1e300, L""},
                {2147483647, 0.5, std::wstring(127, L'x')},
                {4, 2.0, std::wstring(128, L'\u00fc')}};
    for (const auto& row : rows)
        Exec(L"insert into t (k, r, name) values (?, ?, ?)", {row.k, row.r, row.name});
    Exec(L"insert into t (k, r, name) values (null, null, null)");

    OdbcStatement s;
    ASSERT_TRUE(s.Execute(connection_, L"select k, r, name from t where k = ?", {int32_t{1}}));
    ASSERT_TRUE(s.Fetch());
    EXPECT_EQ(s.Column(1).AsInt(), 1);
    EXPECT_DOUBLE_EQ(s.Column(2).AsDouble(), 79.25);
    EXPECT_TRUE(s.Column(3).AsText() == longText) << Narrow(s.Column(3).AsText());
    EXPECT_FALSE(s.Fetch());

    ASSERT_TRUE(s.Execute(connection_, L"select k, r, name from t order by k"));
    // NULL sorts first in SQLite, last in PostgreSQL: collect the rows by key.
    int seen = 0;
    while (s.Fetch()) {
        const int32_t k = s.Column(1).AsInt();
        const double r = s.Column(2).AsDouble();
        const std::wstring name = s.Column(3).AsText();
        ++seen;
        // NULL columns read as 0, 0.0 and empty text, so this is the row inserted without values.
        if (r == 0.0) {
            EXPECT_EQ(k, 0);
            EXPECT_TRUE(name.empty());
            continue;
        }
        bool found = false;
        for (const auto& row : rows)
            if (row.k == k) {
                found = true;
                EXPECT_DOUBLE_EQ(r, row.r);
                EXPECT_TRUE(name == row.name) << "key " << k;
            }
        EXPECT_TRUE(found) << k;
    }
    // Four rows from the table above plus the NULL row; the loop alone would not notice a missing
    // one.
    EXPECT_EQ(seen, 5);
}

TEST_P(OdbcAccessTest, StatementsThatTouchNoRowCountAsExecuted) {
    Exec(L"insert into t (k, r, name) values (1, 1.0, 'a')");
    OdbcStatement s;
    // ODBC 3 drivers may answer SQL_NO_DATA when an update or delete matches no row; Execute has
    // to report that as success.
    EXPECT_TRUE(s.Execute(connection_, L"update t set r = ? where k = ?", {2.0, int32_t{99}}));
    EXPECT_TRUE(s.Execute(connection_, L"delete from t where k = 99"));
    // An aggregate over no rows still returns one row, so the fetch succeeds and the NULL shows
    // only in the column.
    ASSERT_TRUE(s.Execute(connection_, L"select max(k) from t where k > 5"));
    ASSERT_TRUE(s.Fetch());
    EXPECT_EQ(s.Column(1).AsInt(), 0);  // NULL maximum
}

// The parameter also becomes the suffix of the test name, so it may hold only characters that
// googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcAccessTest, ::testing::Values("pg", "lite"),
                         [](const auto& info) { return info.param; });

}  // namespace

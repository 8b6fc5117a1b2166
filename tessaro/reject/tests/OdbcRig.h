#pragma once
// What the ODBC tests of this program share: one scratch driver-manager folder (unixODBC
// reads its path once per process) and one scratch PostgreSQL server; the wait of the
// database tests.
#include <chrono>
#include <functional>
#include <thread>

#include "Base/testsupport/ScratchOdbc.h"
#include "Base/testsupport/ScratchPostgres.h"
#include "Base/testsupport/WaitUntil.h"

inline testsupport::ScratchOdbc& OdbcRig() {
    static testsupport::ScratchOdbc odbc;
    return odbc;
}

inline testsupport::ScratchPostgres& PostgresRig() {
    static testsupport::ScratchPostgres server;
    return server;
}

using testsupport::WaitUntil;
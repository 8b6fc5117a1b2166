#pragma once
// What the ODBC tests of this program share: one scratch driver-manager folder (unixODBC
// reads its path once per process) and one scratch PostgreSQL server; the wait of the
// database tests.
#include <chrono>
#include <functional>
#include <thread>

#include "Base/testsupport/ScratchOdbc.h"
#include "Base/testsupport/ScratchPostgres.h"

inline testsupport::ScratchOdbc& OdbcRig() {
    static testsupport::ScratchOdbc odbc;
    return odbc;
}

inline testsupport::ScratchPostgres& PostgresRig() {
    static testsupport::ScratchPostgres server;
    return server;
}

// Waits for a condition with a generous limit; false when it never came.
inline bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

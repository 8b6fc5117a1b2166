/*
 * Checks a whole attribute list before it touches the file, then writes the pairs into one section
 * of the system odbc.ini through the installer library. A refused list therefore leaves the file
 * as it was. The writes share one lock, because the configuration mode they switch belongs to the
 * process.
 */
#include "platform/odbc/OdbcInstaller.h"

#include <odbcinst.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Text.h"

namespace plat {

namespace {

// The installer's configuration mode is one setting of the process.
std::mutex configModeLock;

bool HasControl(const std::wstring& s) {
    for (wchar_t c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

bool ConfigDataSource(unsigned short request, const wchar_t* driver, const wchar_t* attributes) {
    if (request != kOdbcAddSystemDsn || !driver || !attributes) return false;
    std::wstring dsn;
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    // Each step passes one string and its NUL, and an empty string ends the list: "DSN=X\0A=1\0\0"
    // gives two rounds.
    for (const wchar_t* p = attributes; *p; p += std::wstring_view(p).size() + 1) {
        const std::wstring pair(p);
        // The first "=" splits the pair, so a value may hold more of them: "A=b=c" is key "A" with
        // value "b=c".
        const size_t eq = pair.find(L'=');
        if (eq == 0 || eq == std::wstring::npos) return false;
        std::wstring key = pair.substr(0, eq);
        std::wstring value = pair.substr(eq + 1);
        if (HasControl(key) || HasControl(value) || key.find_first_of(L"[]") != std::wstring::npos)
            return false;
        if (EqualsNoCase(key, L"DSN"))
            dsn = value;
        else
            pairs.emplace_back(std::move(key), std::move(value));
    }
    const std::wstring driverName(driver);
    if (dsn.empty() || dsn.find_first_of(L"[]") != std::wstring::npos || HasControl(dsn) ||
        HasControl(driverName))
        return false;

    const std::string section = WideToUtf8(dsn);
    std::lock_guard<std::mutex> lock(configModeLock);
    if (!SQLSetConfigMode(ODBC_SYSTEM_DSN)) return false;
    bool ok = SQLWritePrivateProfileString(section.c_str(), "Driver",
                                           WideToUtf8(driverName).c_str(), "odbc.ini");
    // The first failed write stops the later ones.
    for (const auto& [key, value] : pairs)
        ok = ok && SQLWritePrivateProfileString(section.c_str(), WideToUtf8(key).c_str(),
                                                WideToUtf8(value).c_str(), "odbc.ini");
    SQLSetConfigMode(ODBC_BOTH_DSN);
    return ok;
}

}  // namespace plat

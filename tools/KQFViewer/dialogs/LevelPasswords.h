#pragma once
// The two access-level passwords, kept as salted PBKDF2 hashes in the program's profile; set
// when installing (KQFViewer --set-password 1|2). A level without a hash cannot be reached.
#include <cstddef>
#include <istream>
#include <string>

class CWinApp;

namespace kqfv {

// The stored form of a password: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::wstring HashPassword(const std::wstring& password);
// Case-sensitive, exact; false for an empty password or a value not in the stored form.
bool CheckPassword(const std::wstring& password, const std::wstring& stored);

// Profile section and entries.
inline constexpr const wchar_t* kSecuritySection = L"Security";
inline constexpr const wchar_t* kLevelEntry[3] = {L"", L"Level1Password", L"Level2Password"};

// The level a password reaches: 1, then 2 is tried; 0 for none.
int LevelOfPassword(CWinApp& app, const std::wstring& password);
bool StorePassword(CWinApp& app, int level, const std::wstring& password);

// The password line of --set-password: read up to its line end, at most kMaxPasswordLine
// bytes (no more of a longer input is read).
inline constexpr std::size_t kMaxPasswordLine = 1024;
enum class PasswordLine { Read, Missing, TooLong };
PasswordLine ReadPasswordLine(std::istream& in, std::string& line);

}  // namespace kqfv

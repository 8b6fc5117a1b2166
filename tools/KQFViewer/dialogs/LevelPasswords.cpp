#include "tools/KQFViewer/dialogs/LevelPasswords.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "platform/text/Text.h"
#include "platform/ui/App.h"

namespace kqfv {
namespace {

constexpr int kIterations = 120000;
constexpr long kMostIterations = 5000000;  // a hand-edited value cannot stall the login
constexpr size_t kSalt = 16, kDigest = 32;

std::string ToHex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool FromHex(const std::string& s, std::vector<unsigned char>& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = s.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end) return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

bool Derive(const std::string& password, const unsigned char* salt, size_t saltLen,
            int iterations, unsigned char* digest) {
    return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, int(saltLen),
                             iterations, EVP_sha256(), int(kDigest), digest) == 1;
}

}  // namespace

std::wstring HashPassword(const std::wstring& password) {
    unsigned char salt[kSalt], digest[kDigest];
    if (RAND_bytes(salt, int(kSalt)) != 1) return L"";
    if (!Derive(plat::WideToUtf8(password), salt, kSalt, kIterations, digest)) return L"";
    return plat::Utf8ToWide("pbkdf2-sha256$" + std::to_string(kIterations) + "$" +
                            ToHex(salt, kSalt) + "$" + ToHex(digest, kDigest));
}

bool CheckPassword(const std::wstring& password, const std::wstring& stored) {
    if (password.empty()) return false;
    const std::string s = plat::WideToUtf8(stored);
    const std::string prefix = "pbkdf2-sha256$";
    if (s.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t a = prefix.size(), b = s.find('$', a), c = b == std::string::npos
                                                                ? std::string::npos
                                                                : s.find('$', b + 1);
    if (c == std::string::npos) return false;
    char* end = nullptr;
    const std::string count = s.substr(a, b - a);
    const long iterations = std::strtol(count.c_str(), &end, 10);
    if (*end || iterations < 1 || iterations > kMostIterations) return false;
    std::vector<unsigned char> salt, want;
    if (!FromHex(s.substr(b + 1, c - b - 1), salt) || !FromHex(s.substr(c + 1), want) ||
        salt.empty() || want.size() != kDigest)
        return false;
    unsigned char got[kDigest];
    if (!Derive(plat::WideToUtf8(password), salt.data(), salt.size(), int(iterations), got))
        return false;
    return CRYPTO_memcmp(got, want.data(), kDigest) == 0;
}

int LevelOfPassword(CWinApp& app, const std::wstring& password) {
    for (int level : {1, 2})
        if (CheckPassword(password, app.GetProfileString(kSecuritySection, kLevelEntry[level])))
            return level;
    return 0;
}

bool StorePassword(CWinApp& app, int level, const std::wstring& password) {
    if ((level != 1 && level != 2) || password.empty()) return false;
    const std::wstring hash = HashPassword(password);
    return !hash.empty() && app.WriteProfileString(kSecuritySection, kLevelEntry[level], hash);
}

PasswordLine ReadPasswordLine(std::istream& in, std::string& line) {
    line.clear();
    for (int c; (c = in.get()) != std::char_traits<char>::eof() && c != '\n';) {
        if (line.size() == kMaxPasswordLine) return PasswordLine::TooLong;
        line += static_cast<char>(c);
    }
    return line.empty() ? PasswordLine::Missing : PasswordLine::Read;
}

}  // namespace kqfv

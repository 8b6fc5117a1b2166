/*
 * Derives a digest from a password and a random salt, and later checks a typed password by
 * repeating that derivation. Protect draws the salt, runs Derive and writes iteration count, salt
 * and digest into one text; Matches takes the count and salt back out of that text and runs the
 * same Derive on what was typed. A stored value therefore carries what its check needs, apart from
 * the hash function, which is fixed in Derive. The functions share no state beyond the constants.
 */
#include "gui/services/StoredPassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

#include "platform/text/Text.h"

namespace stored_password {
namespace {

// Changing this would make existing digests look like plain text, and ProtectIfPlain would then
// digest them a second time.
constexpr wchar_t kMarker[] = L"pbkdf2-sha256$";
// Used for new values; Matches reads the count from the stored text, so values written with
// another count still verify.
constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kDigestBytes = 32;
// Keeps a hand-edited value from asking for an endless derivation.
constexpr long kMaxIterations = 10000000;

std::wstring Hex(const std::vector<unsigned char>& bytes) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    for (unsigned char b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

bool FromHex(const std::wstring& text, std::vector<unsigned char>& bytes) {
    if (text.empty() || text.size() % 2) return false;
    bytes.clear();
    auto nibble = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // Two digits make one byte: "a7" gives 10 * 16 + 7 = 167.
        bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool Derive(const std::wstring& plain, const std::vector<unsigned char>& salt, int iterations,
            size_t length, std::vector<unsigned char>& digest) {
    const std::string utf8 = plat::WideToUtf8(plain);
    digest.assign(length, 0);
    return PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             static_cast<int>(length), digest.data()) == 1;
}

}  // namespace

bool IsProtected(const std::wstring& stored) { return stored.rfind(kMarker, 0) == 0; }

std::wstring Protect(const std::wstring& plain) {
    if (plain.empty()) return {};
    std::vector<unsigned char> salt(kSaltBytes), digest;
    // Without randomness or a digest nothing safe can be stored: an empty value, never the
    // plain text.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
    if (!Derive(plain, salt, kIterations, kDigestBytes, digest)) return {};
    return kMarker + std::to_wstring(kIterations) + L"$" + Hex(salt) + L"$" + Hex(digest);
}

std::wstring ProtectIfPlain(const std::wstring& stored) {
    return stored.empty() || IsProtected(stored) ? stored : Protect(stored);
}

bool Matches(const std::wstring& stored, const std::wstring& typed) {
    if (stored.empty()) return typed.empty();
    if (!IsProtected(stored)) {
        const std::string a = plat::WideToUtf8(stored), b = plat::WideToUtf8(typed);
        // The sizes must agree first, since the comparison reads a.size() bytes from both buffers.
        // Its time does not depend on where the contents differ.
        return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
    }
    const std::wstring rest = stored.substr(std::wstring(kMarker).size());
    const size_t d1 = rest.find(L'$');
    // A missing first separator passes npos on, so the one test below covers both separators.
    const size_t d2 = d1 == std::wstring::npos ? d1 : rest.find(L'$', d1 + 1);
    if (d2 == std::wstring::npos) return false;
    const std::wstring count = rest.substr(0, d1);
    // At most nine digits, so stol can neither throw nor overflow a 32-bit long.
    if (count.empty() || count.size() > 9 || count.find_first_not_of(L"0123456789") != count.npos)
        return false;
    const long iterations = std::stol(count);
    std::vector<unsigned char> salt, expected, digest;
    if (iterations < 1 || iterations > kMaxIterations ||
        !FromHex(rest.substr(d1 + 1, d2 - d1 - 1), salt) || !FromHex(rest.substr(d2 + 1), expected))
        return false;
    // The digest gets the stored digest's length, so both buffers compared below are equally long.
    // FromHex has refused an empty one, which would otherwise match every password.
    if (!Derive(typed, salt, static_cast<int>(iterations), expected.size(), digest)) return false;
    return CRYPTO_memcmp(digest.data(), expected.data(), expected.size()) == 0;
}

}  // namespace stored_password

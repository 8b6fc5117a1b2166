#pragma once
// Passwords at rest: a salted PBKDF2-HMAC-SHA256 digest with a marker, so a stored value
// tells by itself whether it is protected or still the plain text someone typed into the
// file. Form: "pbkdf2-sha256$<iterations>$<salt, hex>$<digest, hex>".
#include <string>

namespace stored_password {

// Whether a stored value carries the protected form's marker.
bool IsProtected(const std::wstring& stored);
// The protected form of a plain password (a fresh random salt each time); empty stays empty.
std::wstring Protect(const std::wstring& plain);
// A stored value as it is kept: protected values as they are, plain ones protected.
std::wstring ProtectIfPlain(const std::wstring& stored);
// Whether a typed password matches a stored value, protected or plain. An empty stored value
// matches only an empty typed one; a malformed protected value matches nothing.
bool Matches(const std::wstring& stored, const std::wstring& typed);

}  // namespace stored_password

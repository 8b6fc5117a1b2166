#pragma once
// The library's failure vocabulary: every failure is a small id with one fixed message.
class CKYException {
public:
    explicit CKYException(long id);
    long id;
    const char* message;  // a constant of the library, never freed
};

// The message of any id ("ErrorHappen" for ids without one of their own).
const char* KYErrorMessage(long id);

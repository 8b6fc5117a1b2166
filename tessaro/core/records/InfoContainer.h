#pragma once
// Extra information of an object image; the payload's layout depends on the kind.
#include <cstddef>
#include <cstdint>

#include "tessaro/core/records/RefCntObject.h"

class InfoContainer : public RefCntObject {
public:
    enum Kind : int32_t { KindNone = 0, KindCustomerCode = 2, KindRejectBank = 3 };
    static constexpr size_t PayloadSize = 1048;

    // Kind 2: the customer code entry of the product's barcode.
    struct CustomerCode {
        char16_t description[256];  // byte 0
        char16_t text[256];         // byte 512
        uint8_t boneInProduct;      // byte 1024
        uint8_t reserved[7];
        double minChemicalLean;  // byte 1032
        double maxChemicalLean;  // byte 1040
    };
    // Kind 3: the reject bank that acted on the image.
    struct RejectBank {
        char16_t name[256];  // byte 0
        int32_t bank;        // byte 512
    };

    explicit InfoContainer(ResourceServer* pool = nullptr);
    void Clear();

    int32_t kind = KindNone;
    union Payload {
        unsigned char bytes[PayloadSize];
        CustomerCode customerCode;
        RejectBank rejectBank;
    } payload;
};

static_assert(offsetof(InfoContainer::CustomerCode, text) == 512);
static_assert(offsetof(InfoContainer::CustomerCode, boneInProduct) == 1024);
static_assert(offsetof(InfoContainer::CustomerCode, minChemicalLean) == 1032);
static_assert(offsetof(InfoContainer::CustomerCode, maxChemicalLean) == 1040);
static_assert(offsetof(InfoContainer::RejectBank, bank) == 512);
static_assert(sizeof(InfoContainer::Payload) == InfoContainer::PayloadSize);

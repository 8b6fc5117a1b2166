#pragma once
// Driver statuses and the Windows errors a client sees for them.
#include <cstdint>

namespace wdm {

using NTSTATUS = uint32_t;

constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
constexpr NTSTATUS STATUS_DEVICE_BUSY = 0x80000011;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = 0xC000000D;
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = 0xC000000E;
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
constexpr NTSTATUS STATUS_ACCESS_DENIED = 0xC0000022;
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = 0xC0000016;
constexpr NTSTATUS STATUS_NO_MEMORY = 0xC0000017;
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = 0xC00000A3;
constexpr NTSTATUS STATUS_NOT_SUPPORTED = 0xC00000BB;
constexpr NTSTATUS STATUS_DEVICE_DOES_NOT_EXIST = 0xC00000C0;
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = 0xC0000184;
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = 0xC0000206;

constexpr bool NT_SUCCESS(NTSTATUS status) { return (status & 0x80000000u) == 0; }

// Windows errors used on the client side.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr uint32_t ERROR_INVALID_USER_BUFFER = 1784;

// The last error a client sees for a failed driver status. Statuses with the customer bit
// (a driver's own codes) arrive unchanged, as do codes this table does not know.
uint32_t NtStatusToWindowsError(NTSTATUS status);

}  // namespace wdm

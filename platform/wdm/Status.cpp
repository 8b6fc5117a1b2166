#include "platform/wdm/Status.h"

namespace wdm {

uint32_t NtStatusToWindowsError(NTSTATUS status) {
    if (status & 0x20000000u) return status;  // customer code
    switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_DEVICE_BUSY: return ERROR_BUSY;
    case STATUS_UNSUCCESSFUL: return ERROR_GEN_FAILURE;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_NO_SUCH_DEVICE:
    case STATUS_DEVICE_DOES_NOT_EXIST: return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_DEVICE_NOT_READY: return ERROR_NOT_READY;
    case STATUS_NOT_SUPPORTED: return 50;         // ERROR_NOT_SUPPORTED
    case STATUS_INVALID_DEVICE_STATE: return 22;  // ERROR_BAD_COMMAND
    case STATUS_INVALID_BUFFER_SIZE: return ERROR_INVALID_USER_BUFFER;
    default: return status;
    }
}

}  // namespace wdm

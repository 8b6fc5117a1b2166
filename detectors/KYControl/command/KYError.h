#pragma once
// The library's failure vocabulary: every failure is a small id with one fixed message.
// The ids of the library's failures, in the order of their messages.
enum KYErrorId : long {
    KY_SUCCESS = 0,  // Success
    KY_UNKNOWN_COMMAND_CHANNEL = 1,  // Unknown command channel type
    KY_UNKNOWN_IMAGE_CHANNEL = 2,  // Unknown image channel type
    KY_NO_IMAGE_CHANNEL = 3,  // No image channel
    KY_COMMAND_CHANNEL_NOT_OPEN = 4,  // Command channel is not open
    KY_USB_OPEN_FAILED = 5,  // USB device open failed
    KY_USB_SEND_FAILED = 6,  // USB command send failed
    KY_USB_RECEIVE_FAILED = 7,  // USB command receive failed
    KY_USB_IMAGE_OPEN_FAILED = 8,  // USB image channel open failed
    KY_USB_IMAGE_RECEIVE_FAILED = 9,  // USB image channel receive failed
    KY_NET_COMMAND_CONNECT_FAILED = 10,  // Net command channel connect failed
    KY_NET_IMAGE_CONNECT_FAILED = 11,  // Net image channel connect failed
    KY_NET_COMMAND_SEND_FAILED = 12,  // Net command channel send failed
    KY_NET_COMMAND_RECEIVE_FAILED = 13,  // Net command channel receive failed
    KY_NET_IMAGE_RECEIVE_FAILED = 14,  // Net image channel receive failed
    KY_SERIAL_OPEN_FAILED = 15,  // Serial port open failed
    KY_SERIAL_TIMEOUT = 16,  // Serial command channel return time out
    KY_COMMAND_ERROR = 17,  // Command channel return error
    KY_FRAME_BUFFER_FAILED = 18,  // Frame buffer allocate failed
    KY_NO_IMAGE_OBJECT = 19,  // No image object
    KY_PACKET_LENGTH_ERROR = 20,  // KYP packet length error
    KY_NOT_A_PACKET = 21,  // None KYP packet
    KY_PACKET_MEMORY_FAILED = 22,  // Packet Memory allocate Failed
    KY_FRAME_MEMORY_FAILED = 23,  // Frame Memory allocate Failed
    KY_DUAL_ENERGY_CHECK_ERROR = 24,  // dual energy packet check error
    KY_CONNECTION_LOST = 25,  // Net Connection Lost
    KY_MENDRIK_ANALYSIS_FAILED = 26,  // MENDRIK Command analysis Failed.
    KY_MENDRIK_ILLEGAL_COMMAND = 27,  // Illegal command for Mendrik
    KY_MENDRIK_NO_TARGET = 28,  // Target address is missing
    KY_MENDRIK_NO_OPERANDS = 29,  // Operands are missing
    KY_MENDRIK_REDUNDANT_OPERANDS = 30,  // Redundant operands
    KY_MENDRIK_UNREADABLE = 31,  // Target device is unreadable
    KY_MENDRIK_NOT_WRITEABLE = 32,  // Target device is not writeable
    KY_MENDRIK_NO_DEVICE = 33,  // Target device does not exist
    KY_MENDRIK_LENGTH_MISMATCH = 34,  // Command length dismatch
    KY_GIGNET_COMMAND_CONNECT_FAILED = 35,  // Gig net command channel connect failed
    KY_GIGNET_IMAGE_CONNECT_FAILED = 36,  // Gig net image channel connect failed
    KY_GIGNET_COMMAND_SEND_FAILED = 37,  // Gig net command channel send failed
    KY_GIGNET_COMMAND_RECEIVE_FAILED = 38,  // Gig net command channel receive failed
    KY_GIGNET_IMAGE_RECEIVE_FAILED = 39,  // Gig net image channel receive failed
};

class CKYException {
public:
    explicit CKYException(long id);
    long id;
    const char* message;  // a constant of the library, never freed
};

// The message of any id ("ErrorHappen" for ids without one of their own).
const char* KYErrorMessage(long id);

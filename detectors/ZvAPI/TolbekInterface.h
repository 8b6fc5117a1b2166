#pragma once
// What the Kelmora implementation expects of the vendor's interface library "TolbekInterface":
// the entry points it binds by name and the records it hands over or receives. The library
// itself is not part of this system.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TolbekInitRecord {
    const char* LogFile;
    uint32_t A = 10;
    uint32_t LogType = 8;
    uint32_t B = 1000;
    uint32_t C = 10;
    uint32_t D = 10000;
};
struct TolbekConnectionRecord {
    const char* DetectorAddress;
    const char* HostAddress;  // null when none is set
    uint32_t ControlPort = 45001;
    uint32_t DataPort = 45000;
    uint8_t E = 32;
    uint32_t Setting4 = 131200;
};
struct TolbekConfigRecord {
    uint8_t One = 1;
    uint32_t Boards = 0;
};
struct TolbekCollectionRecord {
    uint32_t Setting3;
    uint32_t FramePeriodUs;
    uint32_t BitsPerPixel;
    uint32_t Y;
    uint32_t X;
    uint32_t PacketWords[4];  // words 4, 3, 2, 1
};
struct TolbekTransferRecord {
    uint32_t Zero;
    uint32_t BinningCode;
    uint32_t X;
    uint32_t Width;
    uint32_t Y;
    uint32_t Height;
    uint32_t DataMode;
    uint32_t NumFrames;  // 0xFFFFFFFF: until stopped
    uint32_t FramePeriodUs;
    uint8_t PreScaler;
    uint16_t BitsPerPixel;
    uint32_t PacketWords[4];  // words 1, 2, 3, 4
    uint16_t SequenceHeaderSize;
    uint16_t FrameDescriptorSize;
    uint32_t Retransmission;
};
// Both records are handed over back to back in one block.
struct TolbekCollectionRecords {
    TolbekCollectionRecord Collection;
    TolbekTransferRecord Transfer;
};

// A packet as the library hands it to the data callback. Value4 is the number of data bytes.
enum : uint32_t { kTolbekFrame = 1, kTolbekSequenceHeader = 2, kTolbekStop = 4 };
struct TolbekDataPacket {
    uint32_t Kind;
    uint32_t Value4;
    const uint8_t* Data;
    uint8_t Reserved[16 - sizeof(const uint8_t*)];
    uint32_t Value24, Value28, Value32;
    uint8_t Byte36, Byte37;
    uint32_t Value38, Value42, Value46, Value50;
};

// The record handed to the caller's frame callback with every frame and with the stop and end
// records. The context is a whole pointer wide.
struct ZvKelmoraFrameInfo {
    uint8_t Byte37;
    uint32_t Value38;
    uint8_t EnergyCode;  // 5, or 3 for the second energy
    uint32_t Height;
    uint32_t Width;
    uint32_t FrameSize;  // descriptor and pixels, bytes
    uint32_t Zero;
    uint32_t Value4;
    uint8_t Byte36;
    uint8_t Stop;
    void* Context;
    uint32_t Value24, Value28, Value32;
    uint32_t Value42, Value46, Value50;
};
#pragma pack(pop)

static_assert(sizeof(TolbekConfigRecord) == 5);
static_assert(sizeof(TolbekInitRecord) == 20 + sizeof(void*));
static_assert(sizeof(TolbekConnectionRecord) == 13 + 2 * sizeof(void*));
static_assert(sizeof(TolbekCollectionRecord) == 36);
static_assert(sizeof(TolbekTransferRecord) == 63);
static_assert(offsetof(TolbekTransferRecord, PreScaler) == 36);
static_assert(offsetof(TolbekTransferRecord, PacketWords) == 39);
static_assert(offsetof(TolbekTransferRecord, SequenceHeaderSize) == 55);
static_assert(offsetof(TolbekTransferRecord, Retransmission) == 59);
static_assert(offsetof(TolbekCollectionRecords, Transfer) == 36);
static_assert(offsetof(TolbekDataPacket, Data) == 8);
static_assert(offsetof(TolbekDataPacket, Value24) == 24);
static_assert(offsetof(TolbekDataPacket, Byte36) == 36);
static_assert(offsetof(TolbekDataPacket, Value38) == 38);
static_assert(sizeof(TolbekDataPacket) == 54);
static_assert(offsetof(ZvKelmoraFrameInfo, Height) == 6);
static_assert(offsetof(ZvKelmoraFrameInfo, Stop) == 27);
static_assert(offsetof(ZvKelmoraFrameInfo, Context) == 28);
static_assert(sizeof(ZvKelmoraFrameInfo) == 52 + sizeof(void*));

using ZvKelmoraFrameCallback = void (*)(const ZvKelmoraFrameInfo* info, uint8_t* data);
using TolbekDataCallback = void (*)(uint32_t unused, const TolbekDataPacket* packet, void* object);

// The entry points, bound by these names.
extern "C" {
using TOLBEK_GetVersion_t = int (*)();
using TOLBEK_Initialize_t = int (*)(int version, const TolbekInitRecord* init);
using TOLBEK_DeInitialize_t = int (*)();
using TOLBEK_Connect_t = int (*)(const TolbekConnectionRecord* c, uint32_t* handleCell);
using TOLBEK_Disconnect_t = int (*)(uint32_t handle);
using TOLBEK_Configure_t = int (*)(uint32_t* cell, const TolbekConfigRecord* config);
using TOLBEK_WritePciRegister_t = int (*)(uint32_t* cell, int mode, int board, uint32_t address,
                                          uint32_t value);
using TOLBEK_ReadPciRegister_t = int (*)(uint32_t* cell, int board, uint32_t address,
                                         uint32_t* value);
using TOLBEK_SensorSclCommand_t = int (*)(uint32_t* cell, int mode, int board, uint32_t command,
                                          uint32_t address, uint8_t* data, uint32_t* length,
                                          uint32_t extra);
using TOLBEK_OpenDataCollection_t = int (*)(uint32_t* cell, const TolbekCollectionRecord* c,
                                            const TolbekTransferRecord* t);
using TOLBEK_CloseDataCollection_t = int (*)(uint32_t* cell);
using TOLBEK_StartDataCollection_t = int (*)(uint32_t* cell);
using TOLBEK_StopDataCollection_t = int (*)(uint32_t* cell);
using TOLBEK_SetDataCallback_t = int (*)(uint32_t* cell, TolbekDataCallback cb, void* object);
}

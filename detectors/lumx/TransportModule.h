#pragma once
// The operation slots of a transport module whose state is an object of type T with the
// methods of the slots' names (Stop, Start, Open, Close, Setup, SerialSend, SerialRecv,
// GetBlock, ReleaseBlock); uninitialise stays the module's own.
#include "detectors/lumx/LumxModule.h"

namespace lumx {

template <class T>
void FillTransportSlots(TransportSlots& slots) {
    static constexpr auto self = [](void* s) { return static_cast<T*>(s); };
    slots.stop = [](void* s) { return self(s)->Stop(); };
    slots.start = [](void* s) { return self(s)->Start(); };
    slots.open = [](void* s) { return self(s)->Open(); };
    slots.close = [](void* s) { return self(s)->Close(); };
    slots.setup = [](void* s, int bytes, int lines, int outstanding) {
        return self(s)->Setup(bytes, lines, outstanding);
    };
    slots.serial_send = [](void* s, const void* d, int n, int port) {
        return self(s)->SerialSend(d, n, port);
    };
    slots.serial_recv = [](void* s, void* d, int* n, int port) {
        return self(s)->SerialRecv(d, n, port);
    };
    slots.get_block = [](void* s, int timeoutMs) { return self(s)->GetBlock(timeoutMs); };
    slots.release_block = [](void* s) { return self(s)->ReleaseBlock(); };
}

}  // namespace lumx

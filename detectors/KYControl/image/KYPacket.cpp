/*
 * Allocates page-aligned receive buffers and owns them in a pool. The slots keep each buffer
 * reachable while its link is reused by whatever chain it is in, so clearing and deleting go
 * through the slots and not the links.
 */
#include "detectors/KYControl/image/KYPacket.h"

#include <algorithm>
#include <cstdlib>

#include "detectors/KYControl/command/KYError.h"

namespace {
constexpr size_t kPage = 4096;
}

CKYPUSBPacket::CKYPUSBPacket(uint32_t size) {
    // std::aligned_alloc wants a multiple of the alignment: 5000 bytes become 8192, while
    // m_Capacity keeps 5000.
    const size_t bytes = (std::max<size_t>(size, 1) + kPage - 1) / kPage * kPage;
    m_pBuffer = static_cast<uint8_t*>(std::aligned_alloc(kPage, bytes));
    if (!m_pBuffer) throw CKYException(KY_PACKET_MEMORY_FAILED);
    m_Capacity = size;
}

CKYPUSBPacket::~CKYPUSBPacket() {
    if (m_Capacity != 0) {
        std::free(m_pBuffer);
        m_Capacity = 0;
        m_pBuffer = nullptr;
    }
}

void CKYPUSBPacket::Dump(FILE* stream) {
    std::fprintf(stream, "\nm_FirstIndex is %04X\tLen is %d\tID is %d\n", m_FirstIndex,
                 static_cast<int>(m_Len), m_ID);
    const uint32_t end = m_FirstIndex + m_Len;
    for (uint32_t i = 0; i < end; ++i) {
        if (i % 16 == 0) std::fprintf(stream, "\n%04X\t\t", i);
        std::fprintf(stream, "%02X\t", m_pBuffer[i]);
    }
}

// Deletes nothing. The constructor needs it because slots_ starts uninitialised and DeleteAll
// deletes whatever pointer it finds.
void CKYPPacketPool::Clear() {
    for (CKYPPacketIF*& slot : slots_) slot = nullptr;
}

CKYPPacketIF* CKYPPacketPool::Create(uint8_t kind, uint32_t size, uint16_t count) {
    // Buffers from an earlier Create end here, even when null is returned below.
    DeleteAll();
    const int n = std::min<int>(count, kSlots);
    if (kind != 1 || n == 0) return nullptr;
    for (int i = 0; i < n; ++i) {
        slots_[i] = new CKYPUSBPacket(size);
        slots_[i]->PutID(i);
    }
    for (int i = 0; i + 1 < n; ++i) slots_[i]->PutNext(slots_[i + 1]);
    slots_[n - 1]->PutNext(nullptr);
    return slots_[0];
}

void CKYPPacketPool::ResetAll() {
    // Clear keeps the links between buffers, which Reset would cut.
    for (CKYPPacketIF* slot : slots_)
        if (slot) slot->Clear();
}

void CKYPPacketPool::DeleteAll() {
    for (CKYPPacketIF*& slot : slots_) {
        delete slot;
        slot = nullptr;
    }
}

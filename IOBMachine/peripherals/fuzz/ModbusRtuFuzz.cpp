// Feeds arbitrary bytes to the Modbus RTU master as the drives' responses. Each operation is
// four bytes (the function, the slave, the address, the count); every exchange it makes then
// takes one response (a byte with its length, then its bytes), which the serial transport's
// own response check judges before the master unpacks it. A response the master accepts must
// hold every byte it reads and the CRC behind them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "IOBMachine/peripherals/SerialModbus.h"

namespace {

class Responses : public CModbus {
public:
    Responses(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint16_t TxRxMessage(unsigned char*, uint16_t, unsigned char* response, uint16_t expected,
                         uint16_t* receivedLength) override {
        if (at_ >= size_) return MODBUS_TIMEOUT;
        const size_t length = data_[at_++];
        const size_t n = std::min(length, size_ - at_);
        std::memcpy(response, data_ + at_, n);
        at_ += n;
        received_ = static_cast<int>(n);
        expected_ = expected;
        return SerialModbus::CheckResponse(response, received_, expected, receivedLength);
    }
    bool IsConnected(uint8_t) override { return true; }
    bool Done() const { return at_ >= size_; }
    // The last exchange held the expected bytes and their CRC.
    bool Whole() const { return received_ >= expected_ + 2; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    int received_ = 0;
    int expected_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t operations = std::min<size_t>(data[0] % 16, (size - 1) / 4);
    const uint8_t* ops = data + 1;
    const size_t script = 1 + 4 * operations;
    Responses modbus(data + script, size - script);
    std::unique_ptr<uint8_t[]> bits(new uint8_t[2000]);
    std::unique_ptr<uint16_t[]> words(new uint16_t[125]);
    for (size_t i = 0; i < operations && !modbus.Done(); ++i) {
        const uint8_t* op = ops + 4 * i;
        const uint8_t slave = op[1];
        const uint16_t address = op[2];  // 0 is refused by the master
        uint16_t status = 0;
        switch (op[0] % 9) {
        case 0: status = modbus.ReadCoilStatus(slave, address, 1 + op[3] * 8 % 2000, bits.get()); break;
        case 1: status = modbus.ReadInputStatus(slave, address, 1 + op[3], bits.get()); break;
        case 2: status = modbus.ReadHoldingRegisters(slave, address, 1 + op[3] % 125, words.get()); break;
        case 3: status = modbus.ReadInputRegisters(slave, address, 1 + op[3] % 125, words.get()); break;
        case 4: status = modbus.ForceSingleCoil(slave, address, op[3] & 1); break;
        case 5: status = modbus.ForceSingleCoilOnce(slave, address, op[3] & 1); break;
        case 6: status = modbus.PresetSingleRegister(slave, address, op[3]); break;
        case 7: status = modbus.PresetMultipleRegisters(slave, address, 1 + op[3] % 120, words.get()); break;
        default: status = modbus.LoopbackTest(slave); break;
        }
        if (status == MODBUS_OK && op[0] % 9 != 5 && address != 0 && !modbus.Whole()) std::abort();
        if (status == MODBUS_OK && op[0] % 9 == 8 && !modbus.Whole()) std::abort();
    }
    return 0;
}

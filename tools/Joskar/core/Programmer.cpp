#include "tools/Joskar/core/Programmer.h"

#include "tools/Joskar/core/Stopwatch.h"

#include <vector>

namespace joskar {

namespace {

const char* VerifyName(uint8_t type) {
    switch (type) {
    case Eeprom: return "Verify EEPROM Memory";
    case Configuration: return "Verify Config Bit Memory";
    default: return "Verify";
    }
}

}  // namespace

bool Programmer::Touched(uint8_t type) const {
    switch (type) {
    case ProgramMemory: return options_.writeFlash;
    case Eeprom: return options_.writeEeprom || options_.preserveEeprom;
    case Configuration: return options_.writeConfig;
    default: return false;
    }
}

void Programmer::EraseDevice() {
    sink_.Started("Erasing Device... (no status update until complete, may take several seconds)");
    Stopwatch watch;
    const Comm::ErrorCode erased = comm_.Erase();
    if (erased != Comm::Ok) {
        sink_.Completed("Erase", erased, watch.Seconds());
        return;
    }
    // The board answers the query once the erase is done.
    uint8_t reply[Comm::kReportSize];
    const Comm::ErrorCode answered = comm_.QueryDevice(reply);
    sink_.Completed("Erase", answered, watch.Seconds());
}

void Programmer::Fail(const std::string& line) {
    comm_.LogWarning(line);
    sink_.Reason(line);
}

void Programmer::WriteDevice() {
    sink_.Progress(3);
    EraseDevice();
    sink_.Started("Writing Device...");
    Stopwatch watch;
    for (const MemoryRegion& r : image_) {
        if (!Touched(r.type)) continue;
        watch.Restart();
        const Comm::ErrorCode result = comm_.Program(
            r.start, static_cast<uint8_t>(profile_.bytesPerPacket),
            static_cast<uint8_t>(profile_.BytesPerAddress(r.type)),
            static_cast<uint8_t>(profile_.BytesPerWord(r.type)),
            static_cast<uint8_t>(profile_.family), r.end, r.buffer.data());
        if (result != Comm::Ok) {
            Fail("Programming failed");
            sink_.Completed("Write", result, watch.Seconds());
            return;
        }
    }
    sink_.Completed("Write", Comm::Ok, watch.Seconds());
    VerifyDevice();
}

void Programmer::VerifyDevice() {
    bool failed = false;
    uint32_t failureAddress = 0, expectedValue = 0, actualValue = 0;
    std::vector<uint8_t> expected(kBlockSize + 1, 0xFF), board(kBlockSize + 1, 0xFF);
    sink_.Started("Verifying Device...");
    Stopwatch watch;
    int compared = 0;
    for (MemoryRegion& device : profile_.regions) {
        if (!Touched(device.type)) continue;
        const uint32_t per = profile_.BytesPerAddress(device.type);
        watch.Restart();
        const Comm::ErrorCode read = comm_.GetData(
            device.start, static_cast<uint8_t>(profile_.bytesPerPacket),
            static_cast<uint8_t>(per), static_cast<uint8_t>(profile_.BytesPerWord(device.type)),
            device.end, device.buffer.data());
        if (read != Comm::Ok) {
            failed = true;
            Fail("Error reading device.");
        }
        const MemoryRegion* image = nullptr;
        for (const MemoryRegion& r : image_)
            if (r.start == device.start && r.buffer.size() == device.buffer.size()) image = &r;
        if (!image) {
            // Nothing to compare the board with: not a pass.
            Fail(Format("No image for the region at 0x%x", device.start));
            failed = true;
            continue;
        }
        ++compared;
        const bool family2 = profile_.family == 2 && device.type != Eeprom;
        const bool family1Config =
            profile_.family == 1 && device.type == Configuration && device.start == 0x300000;
        const std::vector<uint8_t>& got = device.buffer;
        const std::vector<uint8_t>& want = image->buffer;
        for (uint32_t a = device.start; a < device.end; ++a) {
            for (uint32_t j = 0; j < per; ++j) {
                const size_t i = static_cast<size_t>(a - device.start) * per + j;
                if (got[i] == want[i]) continue;
                if (family2 && (a & 1) && j == 1) continue;
                if (family1Config && (a == 0x300004 || a == 0x300007)) continue;
                unsigned deviceValue = got[i], hexValue = want[i];
                if (family2) {
                    deviceValue |= (i + 1 < got.size() ? got[i + 1] : 0xFFu) << 8;
                    hexValue |= (i + 1 < want.size() ? want[i + 1] : 0xFFu) << 8;
                }
                Fail(Format("Device: 0x%x Hex: 0x%x", deviceValue, hexValue));
                Fail(Format("Failed verify at address 0x%x", a));
                sink_.Completed(VerifyName(device.type), Comm::Failed, watch.Seconds());
                return;
            }
        }
    }
    if (compared == 0) {
        Fail("No memory region was verified.");
        failed = true;
    }
    if (!failed && extended_.extendedSupported) {
        comm_.SignFlash();
        const uint32_t signatureAddress = extended_.SignatureAddress();
        const uint16_t signature = extended_.SignatureValue();
        comm_.LogDebug(Format("Expected Signature Address: 0x%x", signatureAddress));
        comm_.LogDebug(Format("Expected Signature Value: 0x%x", signature));
        if (profile_.family == 1) {
            const uint32_t page = extended_.ErasePageSize();
            if (page < 1 || page > kBlockSize) {
                Fail(Format(
                    "Erase page size %u is outside 1 to %u; the signed page cannot be checked.",
                    page, static_cast<unsigned>(kBlockSize)));
                failed = true;
            } else {
                const uint32_t blockStart = signatureAddress - signatureAddress % page;
                if (comm_.GetData(blockStart, static_cast<uint8_t>(profile_.bytesPerPacket),
                                  static_cast<uint8_t>(profile_.programBytesPerAddress),
                                  static_cast<uint8_t>(profile_.programBytesPerWord),
                                  blockStart + page, board.data()) != Comm::Ok) {
                    failed = true;
                    Fail("Error reading, post signing, flash data block.");
                }
                size_t filled = 0;
                bool imageHoldsSignature = false;
                for (const MemoryRegion& r : image_) {
                    if (!(r.start <= blockStart && blockStart < r.end)) continue;
                    for (uint32_t c = 0; c < r.end - r.start && c < r.buffer.size(); ++c) {
                        const uint32_t at = r.start + c;
                        if (at < blockStart || at >= blockStart + page) continue;
                        uint8_t byte = r.buffer[c];
                        if ((at == signatureAddress || at == signatureAddress + 1) && byte != 0xFF)
                            imageHoldsSignature = true;
                        if (at == signatureAddress) byte = static_cast<uint8_t>(signature);
                        if (at == signatureAddress + 1) byte = static_cast<uint8_t>(signature >> 8);
                        expected[filled++] = byte;
                        if (filled >= page || filled >= kBlockSize) break;
                    }
                    break;
                }
                for (size_t c = 0; c < page; ++c) {
                    if (expected[c] == board[c]) continue;
                    failed = true;
                    Fail("Post signing verify failure.");
                    // Flash only clears bits: the signature lands on what the image put there.
                    if (imageHoldsSignature)
                        Fail(Format("The board signs its firmware with 0x%x at 0x%x: the image must "
                                    "leave those two bytes blank (0xFF).",
                                    signature, signatureAddress));
                    EraseDevice();
                    failureAddress = blockStart + static_cast<uint32_t>(c);
                    expectedValue = expected[c] + 256u * expected[c + 1];
                    actualValue = board[c] + 256u * board[c + 1];
                    break;
                }
            }
        }
    }
    if (failed) {
        comm_.LogDebug(Format("Verify failed at address: 0x%x", failureAddress));
        comm_.LogDebug(Format("Expected result: 0x%x", expectedValue));
        comm_.LogDebug(Format("Actual result: 0x%x", actualValue));
        sink_.Append("Operation aborted due to error encountered during verify operation.");
        sink_.Append("Please try the erase/program/verify sequence again.");
        sink_.Append("If repeated failures are encountered, this may indicate the flash");
        sink_.Append("memory has worn out, that the device has been damaged, or that");
        sink_.Append("there is some other unidentified problem.");
        sink_.Completed("Verify", Comm::Failed, watch.Seconds());
        successful_ = false;
    } else {
        sink_.Completed("Verify", Comm::Ok, watch.Seconds());
        sink_.Append("Erase/Program/Verify sequence completed successfully.");
        sink_.Append("You may now unplug or reset the device.");
        successful_ = true;
    }
    finished_ = true;
    sink_.Progress(100);
}

void Programmer::BlankCheckDevice() {
    Stopwatch watch;
    for (MemoryRegion& r : profile_.regions) {
        const bool program = r.type == ProgramMemory && options_.writeFlash;
        const bool eeprom = r.type == Eeprom && (options_.writeEeprom || options_.preserveEeprom);
        if (!program && !eeprom) continue;
        sink_.Started(program ? "Blank Checking Device's Program Memory..."
                              : "Blank Checking Device's EEPROM Memory...");
        const char* name = program ? "Blank Checking Program Memory" : "Blank Checking EEPROM Memory";
        const Comm::ErrorCode read = comm_.GetData(
            r.start, static_cast<uint8_t>(profile_.bytesPerPacket),
            static_cast<uint8_t>(profile_.BytesPerAddress(r.type)),
            static_cast<uint8_t>(profile_.BytesPerWord(r.type)), r.end, r.buffer.data());
        if (read != Comm::Ok) {
            Fail("Blank Check failed");
            sink_.Completed(name, read, watch.Seconds());
            return;
        }
        for (size_t k = 0; k < r.buffer.size(); ++k) {
            if (r.buffer[k] == 0xFF) continue;
            if (program && profile_.family == 2 && k % 4 == 3) continue;
            if (program)
                Fail(Format("Failed blank check at address 0x%x",
                                        r.start + static_cast<uint32_t>(k)));
            else
                Fail(Format("Failed blank check at address 0x%x + 0x%x", r.start,
                                        static_cast<unsigned>(k)));
            Fail(Format("The value was 0x%x", r.buffer[k]));
            sink_.Completed("Blank Check", Comm::Failed, watch.Seconds());
            return;
        }
        sink_.Completed(name, Comm::Ok, watch.Seconds());
    }
}

}  // namespace joskar

/*
 * Fills read buffers from settings shared by the class. A read runs the hook, checks the standing
 * error, then takes a scripted block or falls back to the repeating values, so scripted blocks
 * stay queued while the error is set. Both sources write one layout: the pixel lines packed
 * together, then a 32-bit word per line right behind the last line delivered.
 */
#include "IOBMachine/detectors/testsupport/FakeDetector.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace dettest {

namespace {

// Guards the script queue alone; the static settings are read without it, so change them while no
// read is running.
std::mutex g_scriptLock;
std::deque<FakeDetector::Block> g_script;

}  // namespace

std::vector<uint16_t> FakeDetector::values;
uint32_t FakeDetector::valueWord = 0;
uint32_t FakeDetector::error = 0;
std::vector<std::string>* FakeDetector::calls = nullptr;
uint32_t FakeDetector::sensitivityResult = 0;
void (*FakeDetector::beforeRead)() = nullptr;

void FakeDetector::Script(Block block) {
    std::lock_guard<std::mutex> lock(g_scriptLock);
    g_script.push_back(std::move(block));
}

void FakeDetector::Reset() {
    {
        std::lock_guard<std::mutex> lock(g_scriptLock);
        g_script.clear();
    }
    values.clear();
    valueWord = 0;
    error = 0;
    calls = nullptr;
    sensitivityResult = 0;
    beforeRead = nullptr;
}

void FakeDetector::Record(const std::string& call) {
    if (calls) calls->push_back(call);
}

bool FakeDetector::Open(TavoIfc* board, int pixels, int boxes) {
    Detector::Open(board, pixels, boxes);
    Record("Open " + std::to_string(pixels) + " " + std::to_string(boxes));
    return true;
}

void FakeDetector::Close() { Record("Close"); }

uint32_t FakeDetector::ReadLines(uint16_t* block, uint64_t& size) {
    // Runs before the lock is taken, so a hook that blocks here does not hold up Script.
    if (beforeRead) beforeRead();
    if (error) return error;
    const uint64_t pixels = static_cast<uint64_t>(pixelCount_);
    const uint64_t stride = pixels * 2 + 4;
    // With 4 pixels and a size of 36 bytes, stride is 12, room is 3 and the words start at pixel
    // index 12.
    const uint64_t room = size / stride;
    Block scripted;
    bool isScripted = false;
    {
        std::lock_guard<std::mutex> lock(g_scriptLock);
        if (!g_script.empty()) {
            scripted = std::move(g_script.front());
            g_script.pop_front();
            isScripted = true;
        }
    }
    uint32_t* words = nullptr;
    uint64_t n = 0;
    if (isScripted) {
        if (scripted.error) return scripted.error;
        // Lines beyond the room are lost, as the block has already left the queue.
        n = std::min<uint64_t>(scripted.words.size(), room);
        for (uint64_t l = 0; l < n; ++l)
            std::fill_n(block + l * pixels, pixels, static_cast<uint16_t>(l));
        words = reinterpret_cast<uint32_t*>(block + n * pixels);
        std::memcpy(words, scripted.words.data(), n * 4);
    } else if (pixels > 0 && values.size() >= pixels) {
        const uint64_t lines = values.size() / pixels;
        n = room;
        for (uint64_t l = 0; l < n; ++l)
            std::memcpy(block + l * pixels, values.data() + (l % lines) * pixels, pixels * 2);
        words = reinterpret_cast<uint32_t*>(block + n * pixels);
        for (uint64_t l = 0; l < n; ++l) words[l] = valueWord | static_cast<uint32_t>(l);
    }
    size = n * stride;
    return 0;
}

uint32_t FakeDetector::SetGain(int level) {
    Record("SetGain " + std::to_string(level));
    return 0;
}

uint32_t FakeDetector::SetSensitivity(int level) {
    Record("SetSensitivity " + std::to_string(level));
    return sensitivityResult;
}

uint32_t FakeDetector::SetLineTime(int microseconds) {
    Record("SetLineTime " + std::to_string(microseconds));
    return 0;
}

}  // namespace dettest

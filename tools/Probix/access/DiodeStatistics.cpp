#include "tools/Probix/access/DiodeStatistics.h"

#include <chrono>
#include <cmath>

#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tools/Probix/access/Detector.h"

DiodeStatistics::~DiodeStatistics() {
    Stop();
    if (DumpFile) std::fclose(DumpFile);
}

void DiodeStatistics::Stop() {
    {
        std::lock_guard<std::mutex> hold(StopLock);
        Running = false;
    }
    Stopping.notify_all();
    if (Worker.joinable()) Worker.join();
}

void DiodeStatistics::Resize(size_t records) {
    std::lock_guard<std::mutex> hold(Lock);
    Records.assign(records, DiodeSecond{});
    WritePosition = 0;
}

void DiodeStatistics::Start() {
    if (Worker.joinable()) return;
    Running = true;
    Worker = std::thread([this] {
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> sleep(StopLock);
        while (Running) {
            next += std::chrono::milliseconds(100);
            if (Stopping.wait_until(sleep, next, [this] { return !Running; })) break;
            sleep.unlock();
            Pass(plat::GetTickCount());
            sleep.lock();
        }
    });
}

void DiodeStatistics::AddLine(std::span<const uint16_t> line) {
    std::lock_guard<std::mutex> hold(Lock);
    ++Lines;
    const size_t refs = Owner ? size_t(Owner->Info.NumberOfModules) * Owner->Info.RefDiodesPerModule
                              : 0;
    if (refs < line.size()) {
        double sum = 0, squares = 0;
        for (size_t i = refs; i < line.size(); ++i) {
            const uint16_t w = line[i];
            if (w < Minimum) Minimum = w;
            if (w > Maximum) Maximum = w;
            sum += w;
            squares += double(w) * w;
        }
        const double n = double(line.size() - refs);
        LastRms = float(std::sqrt(squares / n));
        MeanSum += float(sum / n);
    }
    if (DumpLinesLeft != 0 && DumpFile) {
        char number[16];
        for (const uint16_t w : line) {
            const int length = plat::Format(number, sizeof number, "%u,", unsigned(w));
            std::fwrite(number, 1, size_t(length), DumpFile);
        }
        std::fputs("\r\n", DumpFile);
        if (--DumpLinesLeft == 0) {
            std::fclose(DumpFile);
            DumpFile = nullptr;
        }
    }
}

void DiodeStatistics::StartDump(FILE* file, uint64_t lines) {
    std::lock_guard<std::mutex> hold(Lock);
    if (DumpFile) std::fclose(DumpFile);
    DumpFile = file;
    DumpLinesLeft = file ? lines : 0;
    if (file && lines == 0) {
        std::fclose(file);
        DumpFile = nullptr;
    }
}

void DiodeStatistics::Pass(uint32_t now) {
    std::lock_guard<std::mutex> hold(Lock);
    if (uint32_t(now - LastRecordTick) <= 1000 && LastRecordTick != 0) return;
    CloseRecord(now);
}

void DiodeStatistics::CloseRecord(uint32_t now) {
    if (!Records.empty()) {
        DiodeSecond& r = Records[WritePosition];
        r = DiodeSecond{};
        if (Lines > 0) {
            r.Maximum = Maximum;
            r.Minimum = Minimum;
            r.Mean = uint16_t(MeanSum / float(Lines));
            r.Lines = Lines;
            r.Rms = LastRms;
            r.Range = uint16_t(Maximum - Minimum);
            if (Owner) {
                r.DetectorTemperature = Owner->DetectorTemperature;
                r.CpuTemperature = Owner->CpuTemperature;
            }
            r.Time = Utils::DateTime::LocalNow();
        }
        if (++WritePosition >= Records.size()) WritePosition = 0;
    }
    Minimum = 0xFFFF;
    Maximum = 0;
    MeanSum = 0;
    Lines = 0;
    LastRecordTick = now ? now : 1;
}

std::vector<DiodeSecond> DiodeStatistics::CopyResults() {
    std::lock_guard<std::mutex> hold(Lock);
    std::vector<DiodeSecond> out;
    const size_t n = Records.size();
    out.reserve(n);
    for (size_t i = 1; i <= n; ++i) out.push_back(Records[(WritePosition + n - i) % n]);
    return out;
}

void DiodeStatistics::Clear() {
    std::lock_guard<std::mutex> hold(Lock);
    Minimum = 0xFFFF;
    Maximum = 0;
    MeanSum = 0;
    Lines = 0;
    LastRms = 0;
    LastRecordTick = 0;
    for (DiodeSecond& r : Records) r = DiodeSecond{};
}

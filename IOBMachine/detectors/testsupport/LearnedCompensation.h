#pragma once
// A dual-energy detector compensation learned through the material library, as the machine
// learns it: a line table beside the program under the name the machine configuration
// gives, a stabilisation table, the library's preparation and learning with sampled means,
// and the learned table in the installation's bin folder (%Tessaro4%\bin\DetComp.Lut).
// Used by the line acquisition tests and its benchmark; needs the library beside the
// program.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "IOBMachine/detectors/DK01.h"
#include "util/Statistics.h"

namespace detcomp {

inline std::filesystem::path ProgramFolder() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::filesystem::path(std::string(exe, static_cast<size_t>(n))).parent_path()
                 : std::filesystem::path();
}

// The tables beside the program are shared by every test program built into that folder,
// and such programs run side by side: one test at a time writes, uses and removes them.
class ProgramFolderLock {
public:
    static void Acquire() {
        State& s = Get();
        std::lock_guard<std::mutex> guard(s.m);
        if (s.users++ > 0) return;
        if (s.fd < 0)
            s.fd = open((ProgramFolder() / "detcomp-tables.lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (s.fd >= 0) flock(s.fd, LOCK_EX);
    }
    static void Release() {
        State& s = Get();
        std::lock_guard<std::mutex> guard(s.m);
        if (s.users > 0 && --s.users == 0 && s.fd >= 0) flock(s.fd, LOCK_UN);
    }

private:
    struct State {
        std::mutex m;
        int fd = -1;
        int users = 0;
    };
    static State& Get() {
        static State state;
        return state;
    }
};

// The learned coefficients, read back from the table file's bytes.
struct Coefficients {
    std::vector<double> lowPosition, highPosition;                   // per channel
    std::vector<double> lowSlope, lowOffset, highSlope, highOffset;  // per ratio index
};

class LearnedCompensation {
public:
    static constexpr int kChannels = 2048;
    static constexpr int kRatios = 256;

    LearnedCompensation() {
        if (const char* old = std::getenv("Tessaro4")) old_ = old, hadOld_ = true;
    }
    ~LearnedCompensation() {
        if (hadOld_)
            setenv("Tessaro4", old_.c_str(), 1);
        else
            unsetenv("Tessaro4");
        std::error_code ec;
        if (!lineTable_.empty()) std::filesystem::remove(lineTable_, ec);
        if (!machineStab_.empty()) std::filesystem::remove(machineStab_, ec);
        if (locked_) ProgramFolderLock::Release();
    }
    LearnedCompensation(const LearnedCompensation&) = delete;
    LearnedCompensation& operator=(const LearnedCompensation&) = delete;

    // Writes the tables and learns; `name` is the machine configuration's table name. The
    // sampled means vary over the channels so that every coefficient differs.
    bool Learn(const std::wstring& name) {
        DK01* dk01 = DK01::Instance();
        if (install_.empty() || !dk01 || !dk01->IsLoaded()) return false;
        std::error_code ec;
        std::filesystem::create_directories(install_ / "bin", ec);
        setenv("Tessaro4", install_.c_str(), 1);
        LockProgramFolder();
        lineTable_ = ProgramFolder() / std::filesystem::path(name);
        const std::filesystem::path stab = install_ / "MatStab.lut";
        if (!WriteLineTable(lineTable_) || !WriteStabTable(stab)) return false;
        const uint8_t go = 0;
        uint16_t w[4];
        if (!dk01->PrepareCompensationLearning(&go, true, lineTable_.wstring().c_str(),
                                               stab.wstring().c_str(), false, &w[0], &w[1], &w[2],
                                               &w[3]))
            return false;
        Statistics<unsigned short> lo(kChannels, 0, 65535), hi(kChannels, 0, 65535);
        for (int k = 0; k < kChannels; ++k)
            for (int s = 0; s < 30; ++s) {
                lo.Add(static_cast<unsigned short>(20000 + (k * 7) % 3000 + s), k);
                hi.Add(static_cast<unsigned short>(30000 + (k * 13) % 4000 + s), k);
            }
        return dk01->FinishCompensationLearningDual((install_ / "DetectorComp.log").wstring(),
                                                    name.c_str(), false, lo, hi);
    }

    // The learned table as the file holds it.
    bool Read(Coefficients& c) const {
        std::ifstream in(install_ / "bin" / "DetComp.Lut", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (bytes.size() != 41992 || std::memcmp(bytes.data(), "KB04", 4) != 0) return false;
        auto doubles = [&bytes](size_t at, int count) {
            std::vector<double> v(static_cast<size_t>(count));
            std::memcpy(v.data(), bytes.data() + at, v.size() * sizeof(double));
            return v;
        };
        c.lowPosition = doubles(8, kChannels);
        c.highPosition = doubles(8 + 8 * kChannels, kChannels);
        const size_t ratios = 8 + 16 * kChannels;
        c.lowSlope = doubles(ratios, kRatios);
        c.lowOffset = doubles(ratios + 8 * kRatios, kRatios);
        c.highSlope = doubles(ratios + 16 * kRatios, kRatios);
        c.highOffset = doubles(ratios + 24 * kRatios, kRatios);
        return true;
    }

    // For learning as the machine does: the line table beside the program under `name` (low
    // targets 21000-22999, high 31000-33999: windows 16800-27598 and 24800-40798), the
    // stabilisation table of generator type 0 beside it, the learned table going to
    // LearnedTable().
    bool WriteMachineTables(const std::wstring& name) {
        std::error_code ec;
        std::filesystem::create_directories(install_ / "bin", ec);
        setenv("Tessaro4", install_.c_str(), 1);
        LockProgramFolder();
        lineTable_ = ProgramFolder() / std::filesystem::path(name);
        machineStab_ = ProgramFolder() / "stab-Vellix7-140keV.lut";
        return !install_.empty() && WriteLineTable(lineTable_) && WriteStabTable(machineStab_);
    }
    std::filesystem::path LearnedTable() const { return install_ / "bin" / "DetComp.Lut"; }

private:
    void LockProgramFolder() {
        if (locked_) return;
        ProgramFolderLock::Acquire();
        locked_ = true;
    }

    template <typename T>
    static void Put(std::string& bytes, T value) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    static bool Write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }
    // "KB07": channel count and the low and high targets per channel.
    static bool WriteLineTable(const std::filesystem::path& path) {
        std::string b = "KB07" + std::string(128, '\0');
        Put<uint32_t>(b, kChannels);
        for (int k = 0; k < kChannels; ++k) Put<uint16_t>(b, uint16_t(21000 + (k * 5) % 2000));
        for (int k = 0; k < kChannels; ++k) Put<uint16_t>(b, uint16_t(31000 + (k * 11) % 3000));
        return Write(path, b);
    }
    // "KB06": low and high slopes, then low and high offsets per ratio index.
    static bool WriteStabTable(const std::filesystem::path& path) {
        std::string b = "KB06" + std::string(132, '\0');
        for (int r = 0; r < kRatios; ++r) Put<double>(b, 0.5 + r / 512.0);
        for (int r = 0; r < kRatios; ++r) Put<double>(b, 0.75 + r / 1024.0);
        for (int r = 0; r < kRatios; ++r) Put<double>(b, 10.0 + r);
        for (int r = 0; r < kRatios; ++r) Put<double>(b, 20.0 + 2 * r);
        return Write(path, b);
    }

    testsupport::ScratchFolder scratch_{"DetCompInstall"};
    std::filesystem::path install_ = scratch_.Path();
    std::filesystem::path lineTable_, machineStab_;
    std::string old_;
    bool hadOld_ = false;
    bool locked_ = false;
};

}  // namespace detcomp

#pragma once
// The library as the program uses it: loaded by name, every ordinal bound through its table,
// log lines and events captured.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "DK01/Ordinals.h"
#include "platform/module/Module.h"

namespace dk01test {

struct EventSeen {
    int code;
    int flags;
    std::wstring path;
};

struct Capture {
    std::mutex mu;
    std::vector<std::string> lines;
    std::vector<EventSeen> events;
};

inline Capture& Captured() {
    static Capture c;
    return c;
}

inline void CaptureLog(const char* line) {
    std::lock_guard<std::mutex> l(Captured().mu);
    Captured().lines.emplace_back(line);
}

inline void CaptureEvent(int code, int flags, EventCallbackFn p1, EventCallbackFn p2,
                         EventCallbackFn p3, int value, void* context, ...) {
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(p3, nullptr);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(context, nullptr);
    EventSeen e{code, flags, {}};
    if (code == 49) {  // the one event with a text argument: the table's path
        va_list ap;
        va_start(ap, context);
        e.path = va_arg(ap, const wchar_t*);
        va_end(ap);
    }
    std::lock_guard<std::mutex> l(Captured().mu);
    Captured().events.push_back(e);
}

struct Library {
    plat::HMODULE module = nullptr;
    dk01::LoadMatTablesFn LoadMatTables = nullptr;
    dk01::MatValueFn MatValue = nullptr;
    dk01::MatImageFn MatImage = nullptr;
    dk01::SetCallbacksFn SetCallbacks = nullptr;
    dk01::SmoothMasked7x7Fn SmoothMasked7x7 = nullptr;
    dk01::MatImageFn MatImageChecked = nullptr;
    dk01::CleanMatImageFn CleanMatImage = nullptr;
    dk01::GetValueFn GetAcrylValue = nullptr;
    dk01::GetValueFn GetFeValue = nullptr;
    dk01::FindMatSupportPointsFn FindMatSupportPoints = nullptr;
    dk01::FitMatCurveFn FitMatCurve = nullptr;
    dk01::LoadDetCompFn LoadDetComp = nullptr;
    dk01::DetCompPrepareFn DetCompPrepare = nullptr;
    dk01::DetCompLearnDualFn DetCompLearnDual = nullptr;
    dk01::DetCompLearnSingleFn DetCompLearnSingle = nullptr;
    dk01::GetValueFn getters[8] = {};  // ordinals 16 to 23
};

template <typename Fn>
void Bind(plat::HMODULE m, uint32_t ordinal, Fn& fn) {
    fn = reinterpret_cast<Fn>(plat::GetProcByOrdinal(m, ordinal));
}

// Loaded once for the whole test program, as the program loads it once.
inline Library& Lib() {
    static Library lib = [] {
        Library l;
        l.module = plat::LoadLibrary(L"DK01.dll");
        if (!l.module) return l;
        Bind(l.module, 1, l.LoadMatTables);
        Bind(l.module, 2, l.MatValue);
        Bind(l.module, 3, l.MatImage);
        Bind(l.module, 4, l.SetCallbacks);
        Bind(l.module, 5, l.SmoothMasked7x7);
        Bind(l.module, 6, l.MatImageChecked);
        Bind(l.module, 7, l.CleanMatImage);
        Bind(l.module, 8, l.GetAcrylValue);
        Bind(l.module, 9, l.GetFeValue);
        Bind(l.module, 10, l.FindMatSupportPoints);
        Bind(l.module, 11, l.FitMatCurve);
        Bind(l.module, 12, l.LoadDetComp);
        Bind(l.module, 13, l.DetCompPrepare);
        Bind(l.module, 14, l.DetCompLearnDual);
        Bind(l.module, 15, l.DetCompLearnSingle);
        for (uint32_t k = 0; k < 8; ++k) Bind(l.module, 16 + k, l.getters[k]);
        return l;
    }();
    return lib;
}

// Every test starts with the program's sinks set and nothing captured.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Lib().module, nullptr) << plat::ModuleErrorText();
        Lib().SetCallbacks(&CaptureLog, &CaptureEvent);
        Clear();
    }
    static void Clear() {
        std::lock_guard<std::mutex> l(Captured().mu);
        Captured().lines.clear();
        Captured().events.clear();
    }
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> l(Captured().mu);
        return Captured().lines;
    }
    static std::vector<EventSeen> Events() {
        std::lock_guard<std::mutex> l(Captured().mu);
        return Captured().events;
    }
};

// A fresh folder under the build's temporary area, removed afterwards.
class TempFolder : public testsupport::ScratchFolder {
public:
    TempFolder() : ScratchFolder("dk01") {}
    const std::filesystem::path& path() const { return Path(); }
    std::wstring wide() const { return Path().wstring(); }
};

// Runs the independent Python writer/reader of the table files; its exit code.
inline int RunPeer(const std::string& args) {
    std::string cmd = "python3 '" DK01_PEER_SCRIPT "' " + args;
    return std::system(cmd.c_str());
}

// The files the peer writes once per test program (see tables.py "fixtures").
inline const std::filesystem::path& PeerFiles() {
    static TempFolder folder;
    static const bool written = RunPeer("fixtures '" + folder.path().string() + "'") == 0;
    EXPECT_TRUE(written);
    return folder.path();
}

// Copies peer files into a test's folder.
inline void CopyPeerFiles(const std::filesystem::path& to, std::initializer_list<const char*> names,
                          const std::string& from = "") {
    for (const char* name : names)
        std::filesystem::copy_file(PeerFiles() / from / name, to / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

}  // namespace dk01test

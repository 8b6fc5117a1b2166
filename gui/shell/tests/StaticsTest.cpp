// Process-wide names, constants and the event table built before main.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "IniManager/IniManager.h"
#include "MetaData/ProcessStatics.h"
#include "gui/shell/StartupStatics.h"
#include "gui/shell/EventTable.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

TEST(ProcessStatics, RegisteredNamesYieldOneNumberEach) {
    const uint32_t intern = TessaroInternMessage();
    EXPECT_GE(intern, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageName(L"TESSARO_INTERNMESSAGE"), intern);  // another copy
    EXPECT_EQ(RegisterWindowMessageName(L"tessaro_internmessage"), intern);  // names ignore case
    const std::set<uint32_t> numbers = {TessaroExternMessage(), intern,
                                        EnableKeyboardShortcutsMessage(),
                                        DisableKeyboardShortcutsMessage(), ModuleClipboardFormat()};
    EXPECT_EQ(numbers.size(), 5u);
    EXPECT_EQ(RegisterClipboardFormatName(L"Tessaro-Module"), ModuleClipboardFormat());
    EXPECT_EQ(RegisterWindowMessageName(L""), 0u);
}

TEST(ProcessStatics, ConstantTexts) {
    EXPECT_EQ(std::wstring(kInvalidFileNameChars), L"\\/:*?\"<>|");
    EXPECT_EQ(std::string(kBase64Alphabet).size(), 64u);
    EXPECT_NEAR(LogOf65535(), 11.090339, 1e-6);
    // The configuration folder is the working folder at start, lower case with a backslash.
    const std::wstring folder = GetIniManager()->NormalizePath(L"");
    EXPECT_EQ(folder, plat::ToLower(plat::GetCurrentDirectory()) + L"\\");
    EXPECT_EQ(GetIniManager()->NormalizePath(L"Setup.INI"), folder + L"setup.ini");
}

TEST(EventTable, HoldsTheCodesInOrderOfPriority) {
    const int* codes = EventTableCodes();
    EXPECT_EQ(codes[0], 314);
    EXPECT_EQ(codes[6], 6);
    EXPECT_EQ(codes[44], 13);
    EXPECT_EQ(codes[kEventTableSize - 1], 255);
    EXPECT_EQ(std::set<int>(codes, codes + kEventTableSize).size(), kEventTableSize);

    plat::CriticalSectionLock lock(EventLock());
    const std::vector<EventEntry>& entries = ProcessEventTable().Entries();
    ASSERT_EQ(entries.size(), kEventTableSize);
    for (size_t i = 0; i < kEventTableSize; ++i) {
        EXPECT_EQ(entries[i].code, codes[i]);
        EXPECT_EQ(entries[i].active, 0);  // nothing is shown at start
    }
    EXPECT_NE(ProcessEventTable().Find(196), nullptr);
    EXPECT_EQ(ProcessEventTable().Find(1000), nullptr);
    EXPECT_EQ(ProcessEventTable().Find(0), nullptr);
}

TEST(EventTable, RaisesAndClearsByCodeFromManyThreads) {
    const int* codes = EventTableCodes();
    SetEventTable(&ProcessEventTable());  // the handler tests of this program install their own
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Each thread owns every eighth code; the last round leaves the odd ones raised.
                for (size_t i = static_cast<size_t>(t); i < kEventTableSize; i += kThreads) {
                    StatusBarEventHandler(codes[i], EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr,
                                          round, nullptr);
                    if (round + 1 < kRounds || i % 2 == 0)
                        StatusBarEventHandler(codes[i], EVENT_CLEAR, nullptr, nullptr, nullptr, 0,
                                              nullptr);
                }
            }
        });
    }
    go = true;
    for (std::thread& th : threads) th.join();

    plat::CriticalSectionLock lock(EventLock());
    OrderedEventTable& table = ProcessEventTable();
    for (size_t i = 0; i < kEventTableSize; ++i) {
        const EventEntry* e = table.Find(codes[i]);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->active, i % 2 ? 1 : 0) << codes[i];
        if (i % 2) { EXPECT_EQ(e->value, kRounds - 1); }
    }
    // The first active entry (index 1) has none before it; every later one has.
    EXPECT_FALSE(table.HasActiveBefore(*table.Find(codes[1])));
    EXPECT_TRUE(table.HasActiveBefore(*table.Find(codes[2])));
    for (size_t i = 1; i < kEventTableSize; i += 2)
        StatusBarEventHandler(codes[i], EVENT_CLEAR, nullptr, nullptr, nullptr, 0, nullptr);
    for (const EventEntry& e : table.Entries()) EXPECT_EQ(e.active, 0);
}

// One paint of the safety-system view with 40 elements, each symbol loaded from its file at
// every paint as the view does, beside a plain toolkit peer that loads the same 40 files and
// draws them over the same picture. The view repaints every 100 ms: a paint must stay within
// a fifth of that. Counter "vs_toolkit" = our time / the peer's.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "gui/app/AppResources.h"
#include "gui/app/SafetySystemView.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/UiTest.h"

namespace {

// The count also fixes the geometry: the last element, i = 39, sits at (15 + 17 * 39, 30 + 11 *
// 39) = (678, 459), still inside the 700 by 500 picture. More elements would run off it.
constexpr int kElements = 40;

// Writes a little-endian byte order mark, then each character as its byte followed by a zero byte.
// That is right for plain ASCII text only.
std::string Utf16Ini(const std::string& text) {
    std::string bytes("\xFF\xFE", 2);
    for (char c : text) {
        // The explicit length is needed because a plain C string would end at the zero byte,
        // leaving every later character shifted by one byte.
        if (c == '\n') bytes.append("\r\0", 2);
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

// The temporary stream closes at the end of the statement, so the file is complete on return.
// Binary mode keeps the UTF-16 bytes as they are.
void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void BM_SafetyViewPaintOf40Elements(benchmark::State& state) {
    ui::test::Start();
    RegisterAppResources();
    testsupport::ScratchFolder dir{"safetybench"};
    const auto root = dir.Path();
    const auto images = root / "SafetySystem" / "DeviceImages";
    std::filesystem::create_directories(images);
    QImage picture(700, 500, QImage::Format_ARGB32);
    picture.fill(0xFF203040);
    picture.save(QString::fromStdString((root / "SafetySystem" / "machine.png").string()));
    QImage symbol(48, 48, QImage::Format_ARGB32);
    symbol.fill(0xFF00C000);
    std::string inputs;
    // Input keys count from 1 and device ids from 100, so i = 0 gives "1=100, ..., (15,30),
    // (-1,-1), (-1,-1)".
    for (int i = 0; i < kElements; ++i) {
        symbol.save(QString::fromStdString((images / ("s" + std::to_string(i) + ".png")).string()));
        inputs += std::to_string(i + 1) + "=" + std::to_string(100 + i) +
                  ", IDSTR_SS_FRONT_E_STOP, IDSTR_SS_E_STOP_PRESSED, (" +
                  std::to_string(15 + 17 * i) + "," + std::to_string(30 + 11 * i) +
                  "), (-1,-1), (-1,-1)\n";
    }
    // Two strings grow side by side so that the [Device] list stays in one piece ahead of the
    // sections it names. The ids 100 + i must match those in the inputs.
    std::string devices = "[Device]\n", sections;
    for (int i = 0; i < kElements; ++i) {
        devices += "D" + std::to_string(i) + "=\n";
        sections += "[D" + std::to_string(i) + "]\nid=" + std::to_string(100 + i) + "\n0=s" +
                    std::to_string(i) + ".png\n";
    }
    Write(root / "SafetySystem" / "safetysystem.ini",
          Utf16Ini("[Image]\nImageFileName=machine.png\n" + devices + sections + "[Inputs]\n" +
                   inputs));
    Write(root / "machine.ini", Utf16Ini("[SafetySystem]\nSafety System=2\nSafety System COM "
                                         "Port=9\n"));
    // No device behind the port: test mode paints without it.
    Write(root / "serialports", "COM9=" + (root / "none").string() + "\n");
    // Set before CreateMachine, so the mapping of COM9, the port named in machine.ini, is in place
    // when the machine is built.
    setenv("TESSARO_SERIAL_PORTS", (root / "serialports").string().c_str(), 1);
    std::wstring folder = plat::Utf8ToWide(root.string());
    for (auto& c : folder)
        if (c == L'/') c = L'\\';
    CreateMachine(folder + L"\\");

    CMDIFrameWnd main;
    main.LoadFrame(0, WS_OVERLAPPEDWINDOW);
    main.SetWindowPos(nullptr, 0, 0, 768, 770, SWP_NOZORDER);
    CSafetySystemFrame frame;
    frame.CreateSafety(&main, CRect(0, 0, 768, 770), true);
    CSafetySystemVisualizerView* view = frame.GetView();
    // Without this check a view that read nothing would paint quickly and give a meaningless good
    // time.
    if (!view || view->GetElements().size() != size_t(kElements)) {
        state.SkipWithError("the view did not read its 40 elements");
        return;
    }
    // Declared before the device context, so it is destroyed after it and never goes while still
    // selected there.
    CBitmap bmp;
    bmp.CreateBitmap(768, 770);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&bmp);

    const QImage background(
            QString::fromStdString((root / "SafetySystem" / "machine.png").string()));
    using Clock = std::chrono::steady_clock;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        view->OnDraw(&dc);
        // This one reading ends our time and starts the peer's, so creating the canvas counts for
        // the peer.
        auto t1 = Clock::now();
        // The toolkit peer: the same files loaded and drawn over the same picture.
        QImage canvas(768, 770, QImage::Format_ARGB32_Premultiplied);
        {
            // The painter lives in its own block so that it has finished before the canvas bits
            // are read and the clock stops.
            QPainter p(&canvas);
            p.setRenderHint(QPainter::Antialiasing);
            p.drawImage(34, 135, background);  // the view keeps its picture too
            for (int i = 0; i < kElements; ++i) {
                const QImage s(QString::fromStdString(
                        (images / ("s" + std::to_string(i) + ".png")).string()));
                // The 48-pixel symbol is scaled to 36 and centred on its element by the 18 taken
                // off. For i = 0 the centre is (34 + 15, 135 + 30) = (49, 165) and the corner (31,
                // 147).
                p.drawImage(QRect(34 + 15 + 17 * i - 18, 135 + 30 + 11 * i - 18, 36, 36), s);
            }
        }
        benchmark::DoNotOptimize(canvas.bits());
        auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        // Only the view's paint is reported as the iteration time; the peer's shows up in the
        // ratio alone.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["vs_toolkit"] = peer > 0 ? ours / peer : 0;
    state.counters["paint_ms"] = 1000 * ours / double(state.iterations());
    // The frame goes before the main window it was created under, and the machine goes last, after
    // the view.
    frame.DestroyWindow();
    main.DestroyWindow();
    DeleteMachine();
}
BENCHMARK(BM_SafetyViewPaintOf40Elements)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

#pragma once
// The panels' bench: a view model as the panels see it, a detector of a chosen geometry on a
// recording interface, a page window, and readers of the drawn picture.
#include <QImage>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/UiTest.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/data/DiodeLineRing.h"
#include "tools/Probix/panels/Graph.h"
#include "tools/Probix/render/RenderQt.h"

namespace paneltest {

// The view model as the panels see it: one ring per detector, the selected one by hand.
class Model : public ViewModel::IViewModel, public CVNQ::DataSink {
public:
    CVNQ::Detector* GetSelectedDetector() override { return selected; }
    size_t TakeLines(CVNQ::Detector* d, const void* reader, DiodeLine& line,
                     const std::function<void(const DiodeLine&)>& each) override {
        return rings.TakeLines(d, reader, line, each);
    }
    void DetectorDiscovered(CVNQ::Detector*) override {}
    void DetectorLost(CVNQ::Detector*) override {}
    void DetectorConnected(CVNQ::Detector*) override {}
    void DetectorDisconnected(CVNQ::Detector*) override {}
    void LineReceived(CVNQ::Detector* d, const CVNQ::LineView& l) override { rings.LineReceived(d, l.LineId, l.Diodes); }
    CVNQ::Detector* selected = nullptr;
    DiodeLineRings rings;
};

struct Bench {
    Model model;
    probixtest::FakeInterface iface{&model};
    CWnd parent;
    Bench() {
        ui::test::Start();
        parent.CreateEx(0, L"Page", WS_OVERLAPPEDWINDOW, CRect(0, 0, 680, 520), nullptr, 0);
    }
    ~Bench() { parent.DestroyWindow(); }
    CVNQ::Detector* Add(unsigned modules, unsigned diodes, unsigned refs, const std::string& name = "X-Line") {
        CVNQ::Detector* d = iface.Add();
        d->Info.Name = name;
        d->Info.NumberOfModules = modules;
        d->Info.DiodesPerModule = diodes;
        d->Info.RefDiodesPerModule = refs;
        d->Info.TotalDiodes = modules * (diodes - refs) + modules * refs;
        model.selected = d;
        return d;
    }
    void Bind(IDisplaySource& g, int width = 640, int height = 480) {
        g.Create(&parent);
        g.SetViewModel(&model);
        g.Move(CRect(0, 0, width, height));
        g.Show(true);
    }
};

inline const QImage& Picture(Graph& g) { return g.device.Buffer()->image; }

// Rows of the column with the brush's colour (within a tolerance).
inline std::vector<int> RowsOf(const QImage& image, int x, QColor colour, int tolerance = 40) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
            std::abs(c.blue() - colour.blue()) <= tolerance)
            rows.push_back(y);
    }
    return rows;
}

// Pixels of the colour in the middle band of the picture (where a banner stands).
inline int MiddleCount(const QImage& image, QColor colour) {
    int n = 0;
    for (int y = image.height() / 2 - 25; y < image.height() / 2 + 25; ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour;
    return n;
}

inline int Nearest(const std::vector<int>& rows, float y) {
    int best = -1000;
    for (int r : rows)
        if (std::abs(float(r) - y) < std::abs(float(best) - y)) best = r;
    return best;
}

// A file's lines as written (a CR stays at the end of each).
inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace paneltest

/*
 * Gives the viewer's tests their input files and stands in for the person at its message boxes.
 * WriteKqf turns a FileSpec into an image on disk by calling its pixel functions for each
 * position, while a MessageBoxes object answers dialogs through the modal handler for as long as
 * it lives. A global environment, registered during static initialization, cleans up Qt's
 * leftovers after the last test.
 */
#include "tools/KQFViewer/tests/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThreadPool>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "imagefile/KQFFile.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"

namespace {

// What the tests' windows handed to deleteLater is deleted before the program ends: a file
// dialog's model keeps a thread of its own, which, like the thread pool's idle threads, would
// otherwise run on into the leak check at exit (whose tracer crashed on them on a loaded
// machine).
class DeleteDeferredWidgets : public ::testing::Environment {
public:
    void TearDown() override {
        if (QCoreApplication::instance())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThreadPool::globalInstance()->waitForDone();  // and the pool's idle threads end
    }
};
// Googletest owns and deletes the environment; the pointer exists only to run the registration.
[[maybe_unused]] ::testing::Environment* const kDeleteDeferred =
        ::testing::AddGlobalTestEnvironment(new DeleteDeferredWidgets);

}  // namespace

namespace kqfvtest {

bool WriteKqf(const std::filesystem::path& path, const FileSpec& s) {
    int32_t w[4], h[4], xo[4], yo[4], lo[4] = {}, speed[4] = {};
    // Each further view is smaller, centred across and flush at the bottom: at 64 x 16, v = 2 is
    // 48 x 12 at (8, 4). The arrays allow at most four views.
    for (int v = 0; v < s.views; ++v) {
        w[v] = s.width - 8 * v;
        h[v] = s.height - 2 * v;
        xo[v] = 4 * v;
        yo[v] = 2 * v;
    }
    KQFFile f;
    if (f.CreateMultiView(w, h, L"Customer", L"Product", L"Reject", L"Comment", s.dual, true, s.transmission,
                          "BC123", "RC7", xo, yo, lo, speed, s.overlay, s.views, false) != 0)
        return false;
    for (int v = 0; v < s.views; ++v) {
        uint16_t* l1 = f.GetLayer(KQF_LAYER1, v);
        uint16_t* l2 = f.GetLayer(KQF_LAYER2, v);
        uint16_t* ov = f.GetLayer(KQF_OVERLAY, v);
        for (int y = 0; y < h[v]; ++y)
            for (int x = 0; x < w[v]; ++x) {
                // Rows are packed at this view's own width, and x and y count from its own corner.
                const size_t i = size_t(y) * size_t(w[v]) + size_t(x);
                const uint16_t p = s.pixel(x, y);
                l1[i] = p;
                if (l2) l2[i] = s.pixel2(p);
                if (ov) ov[i] = 0;
            }
        for (int k = 0; k < s.objects; ++k)
            f.AddObjectRecord(v, L"object", k, k, k, k + 5, k + 5, 10 * k, 20 * k);
    }
    return f.Save(path.string()) == 0;
}

// Captures standard output only; a failed popen yields an empty string and the exit status is
// dropped.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A file that cannot be opened reads as empty.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

MessageBoxes::MessageBoxes(int a) : answer(a) {
    ui::test::Start();
    ui::test::SetModalHandler([this](CWnd* w) {
        auto* box = dynamic_cast<CDialog*>(w);
        if (!box) return;
        CWnd* text = box->GetDlgItem(0xFFFF);
        // Pushing an entry even without a text keeps texts and windowsBehind in step.
        texts.push_back(text ? text->GetWindowText() : L"");
        auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd());
        windowsBehind.push_back(frame ? frame->GetChildFrames().size() : 0);
        // Read at each box, so a test may change the answer between boxes.
        box->EndDialog(answer);
    });
}

// The handler captures this, so it must go before the object does.
MessageBoxes::~MessageBoxes() { ui::test::SetModalHandler(nullptr); }

}  // namespace kqfvtest

// Every label, check box and button of the tool's dialogs shows its text whole at the default
// font: each text measured against its box (run under Xvfb too, with the X server's fonts).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStringList>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"
#include "tools/Probix/access/tests/FakeInterface.h"
#include "tools/Probix/app/Dialogs.h"
#include "tools/Probix/app/Settings.h"
#include "tools/Probix/panels/DataLoggingDialog.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace {

// The texts of the shown window titled `title` that need more room than their boxes give.
std::string Clipped(const QString& title) {
    QStringList out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || top->windowTitle() != title) continue;
        for (QLabel* l : top->findChildren<QLabel*>())
            if (l->isVisible() && !l->text().isEmpty() && !l->wordWrap() && l->sizeHint().width() > l->width())
                out << QString("\"%1\" %2 > %3").arg(l->text()).arg(l->sizeHint().width()).arg(l->width());
        for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) {
            if (!b->isVisible() || b->text().isEmpty()) continue;
            // A push button's hint holds a minimum width of the style's: its text and margins count.
            int need = b->sizeHint().width();
            if (qobject_cast<QPushButton*>(b))
                need = b->fontMetrics().horizontalAdvance(QString(b->text()).remove(u'&')) +
                       2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            if (need > b->width()) out << QString("\"%1\" %2 > %3").arg(b->text()).arg(need).arg(b->width());
        }
        out.prepend("measured");
    }
    return out.join("; ").toStdString();
}

// Runs the dialog until its loop stands, measures it and closes it.
std::string MeasureModal(const QString& title, const std::function<void()>& run) {
    std::string clipped = "never shown";
    ui::test::SetModalHandler([&](CWnd* m) {
        clipped = Clipped(title);
        ui::test::SaveGallery(ui::test::Render(m), "probix_labels_" + QString(title).replace(u' ', u'_').toStdString());
        m->EndModalLoop(IDCANCEL);
    });
    run();
    ui::test::SetModalHandler(nullptr);
    return clipped;
}

TEST(LabelsTest, TheSettingsAndDataLoggingDialogsShowEveryTextWhole) {
    testsupport::ScratchFolder folder{"probix-labels"};
    setenv("TESSARO_PROFILE_DIR", folder.Path().c_str(), 1);
    ui::test::Start();
    Probix::LoadSettings(Probix::AppSettings(), Probix::SettingsPath());
    Probix::AppSettings().InterfaceSelection = {{"TCP (eth0)", true}, {"USB", true}, {"MX6-USB", false}};
    ViewModel::Detectors model;
    EXPECT_EQ(MeasureModal("Settings", [&] { Probix::RunSettingsDialog(nullptr, model); }),
              "measured");

    probixtest::RecordingSink unused;
    probixtest::FakeInterface source(&unused);
    CVNQ::Detector* detector = source.Add();
    DiodeLineRings rings;
    DataLoggingDialog::RegisterTemplate();
    DataLoggingDialog logger(rings, detector);
    EXPECT_EQ(MeasureModal("Data Logging", [&] { logger.DoModal(); }), "measured");
    unsetenv("TESSARO_PROFILE_DIR");
}

}  // namespace

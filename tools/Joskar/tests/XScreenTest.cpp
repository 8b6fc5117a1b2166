// The window on a real X server (run-under-xvfb), as a person sees and drives it: the board
// is plugged in, a file is chosen in the file dialog, the sequence runs to the end, the board
// is pulled out. Input by xdotool; the screen grabbed as binary PPM and checked by its pixels.
#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <functional>
#include <optional>

#include "tools/Joskar/core/tests/HexText.h"
#include "tools/Joskar/tests/WindowFixture.h"

namespace joskar::test {

namespace {

bool OnX() {
    return qEnvironmentVariable("TESSARO_X_SCREEN") == "1" &&
           qEnvironmentVariable("QT_QPA_PLATFORM") == "xcb";
}

QByteArray RunTool(const QString& program, const QStringList& args, int* code = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    if (code) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

QImage Grab() {
    QImage image;
    image.loadFromData(RunTool("import", {"-window", "root", "-depth", "8", "ppm:-"}), "PPM");
    return image;
}

void SaveGallery(const QImage& image, const QString& name) {
    const QString dir = qEnvironmentVariable("TESSARO_BINARY_DIR", QDir::tempPath()) + "/gallery";
    QDir().mkpath(dir);
    image.save(dir + "/" + name + ".png");
}

// The widget's rectangle on the screen.
QRect OnScreen(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Pixels of a clearly coloured picture (not grey, white or black) within the rectangle.
int Coloured(const QImage& screen, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            n += std::max({c.red(), c.green(), c.blue()}) -
                         std::min({c.red(), c.green(), c.blue()}) > 80;
        }
    return n;
}

// The share of the progress bar's middle row drawn in the selection colour.
double Filled(const QImage& screen, QWidget* bar) {
    const QRect r = OnScreen(bar).adjusted(3, 0, -3, 0);
    const QColor fill = bar->palette().color(QPalette::Highlight);
    int n = 0;
    for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = screen.pixelColor(x, r.center().y());
        n += std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                     std::abs(c.blue() - fill.blue()) < 90;
    }
    return double(n) / r.width();
}

// The texts of a window that do not show whole in their boxes at the default font: labels,
// buttons, and the header sections and entries of item views (each against its column).
QStringList Clipped(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty() || l->wordWrap()) continue;
        if (l->sizeHint().width() > l->width())
            out << QString("label \"%1\": %2 > %3").arg(l->text()).arg(l->sizeHint().width()).arg(l->width());
    }
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->text().isEmpty()) continue;
        if (b->sizeHint().width() > b->width())
            out << QString("button \"%1\": %2 > %3").arg(b->text()).arg(b->sizeHint().width()).arg(b->width());
    }
    for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>()) {
        auto* tree = qobject_cast<QTreeView*>(view);
        if (!tree || !tree->isVisible() || !tree->model()) continue;
        QHeaderView* header = tree->header();
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c)) continue;
            const QString title = tree->model()->headerData(c, Qt::Horizontal).toString();
            const int need = std::max(header->sectionSizeHint(c), view->sizeHintForColumn(c));
            if (need > header->sectionSize(c))
                out << QString("column \"%1\": %2 > %3").arg(title).arg(need).arg(header->sectionSize(c));
        }
    }
    return out;
}

constexpr const char* kTwmConfig =
        "RandomPlacement\nDecorateTransients\nNoGrabServer\nTitleFont \"fixed\"\n"
        "ResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\nIconManagerFont \"fixed\"\n";

// A window manager that frames the windows as a desktop does, for the life of the object.
class Twm {
public:
    explicit Twm(const std::string& config) {
        p_.setStandardErrorFile(QProcess::nullDevice());  // one line for every charset it lacks
        p_.start("twm", {"-f", QString::fromStdString(config)});
    }
    ~Twm() {
        p_.kill();
        p_.waitForFinished(5000);
    }
    bool Started() { return p_.waitForStarted(5000); }

private:
    QProcess p_;
};

// One number of xwininfo's answer ("Absolute upper-left X: -12", "Parent window id: 0x1a0").
std::optional<long long> Field(const QString& info, const QString& name) {
    const QRegularExpressionMatch m =
            QRegularExpression(QRegularExpression::escape(name) + R"(:\s*(0x[0-9a-fA-F]+|-?\d+))")
                    .match(info);
    bool ok = false;
    const long long value = m.hasMatch() ? m.captured(1).toLongLong(&ok, 0) : 0;
    return ok ? std::optional<long long>(value) : std::nullopt;
}

// The outer rectangle of the window manager's frame around the X window `id` (border
// included), as xwininfo reads it; none while the window is not framed or not viewable.
std::optional<QRect> FrameOf(WId id) {
    const QString own = RunTool("xwininfo", {"-children", "-id", QString::number(id)});
    const std::optional<long long> parent = Field(own, "Parent window id"),
                                   root = Field(own, "Root window id");
    if (!parent || !root || *parent == *root) return std::nullopt;
    const QString frame = RunTool("xwininfo", {"-id", QString::number(*parent)});
    if (!frame.contains("IsViewable")) return std::nullopt;
    const auto x = Field(frame, "Absolute upper-left X"), y = Field(frame, "Absolute upper-left Y"),
               w = Field(frame, "Width"), h = Field(frame, "Height"),
               border = Field(frame, "Border width");
    if (!x || !y || !w || !h || !border) return std::nullopt;
    // xwininfo's corner is the border's, its size the inside's.
    return QRect(int(*x), int(*y), int(*w + 2 * *border), int(*h + 2 * *border));
}

// The frame of the widget's window once it has stood still over three looks (a window
// manager places a window after it is mapped); none when it never does.
std::optional<QRect> SettledFrame(QWidget* w) {
    std::optional<QRect> last;
    int same = 0;
    const bool ok = QTest::qWaitFor([&] {
        const std::optional<QRect> now = FrameOf(w->winId());
        same = now && last == now ? same + 1 : 0;
        last = now;
        return same >= 2;
    }, kWaitMs);
    return ok ? last : std::nullopt;
}

QString Text(const QRect& r) {
    return QString("%1,%2 %3 x %4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
}

// The settled frame of the modal dialog `open` shows, which is then closed; none when no
// dialog showed or its frame never settled.
std::optional<QRect> FrameOfDialog(const std::function<void()>& open, QString* title) {
    std::optional<QRect> frame;
    bool seen = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* d = QApplication::activeModalWidget();
        if (seen || !d || !d->isVisible()) return;
        seen = true;
        *title = d->windowTitle();
        frame = SettledFrame(d);
        d->close();
    });
    look.start(20);
    // A dialog that never shows would hold the test in its loop.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    guard.start(2 * kWaitMs);
    open();
    return frame;
}

}  // namespace

// Under a window manager the main window, wherever its stored place was, and the file dialog,
// the settings dialog and a message box it opens over it have their frames with their title
// bars on the screen; a stored place on the screen is kept, and a dialog that fits is centred
// over the main window.
TEST_F(WindowTest, XScreenWindowsAndDialogsKeepTheirTitleBarsOnTheScreen) {
    if (!OnX()) GTEST_SKIP() << "needs the X server of run-under-xvfb";
    Twm wm(Write("twmrc", kTwmConfig));
    ASSERT_TRUE(wm.Started()) << "twm (scripts/install-deps) did not start";
    {
        // The manager is at work once it frames a window.
        QWidget probe;
        probe.resize(100, 100);
        probe.show();
        ASSERT_TRUE(SettledFrame(&probe)) << "twm frames a window";
    }
    const QRect screen = QApplication::primaryScreen()->geometry();
    struct Case {
        const char* what;
        std::optional<QPoint> stored;
        bool kept;
    } cases[] = {
            {"no stored place", std::nullopt, false},
            {"stored on the screen", QPoint(250, 160), true},
            {"stored at the top left corner", QPoint(0, 0), true},
            {"stored past the top left corner", QPoint(-300, -200), false},
            {"stored past the bottom right corner", QPoint(900, 700), false},
    };
    const QSize size(520, 440);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QSettings settings;
            settings.remove("MainWindow");
            if (c.stored) {
                settings.setValue("MainWindow/pos", *c.stored);
                settings.setValue("MainWindow/size", size);
            }
        }
        Open();
        const std::optional<QRect> main = SettledFrame(window_.get());
        ASSERT_TRUE(main) << "the main window framed by twm";
        EXPECT_TRUE(screen.contains(*main)) << Text(*main).toStdString();
        EXPECT_GT(main->height(), window_->height());  // a title bar above the client area
        if (c.kept) {
            EXPECT_EQ(main->topLeft(), *c.stored) << Text(*main).toStdString();
            EXPECT_EQ(window_->size(), size);
        }
        // The dialogs need no board to be opened from their actions.
        Action("actionOpen")->setEnabled(true);
        Action("action_Settings")->setEnabled(true);
        for (const char* action : {"actionOpen", "action_Settings", "action_About"}) {
            SCOPED_TRACE(action);
            QString title;
            const std::optional<QRect> frame = FrameOfDialog([&] { Action(action)->trigger(); }, &title);
            ASSERT_TRUE(frame) << "the dialog of " << action << " shown and framed by twm";
            EXPECT_TRUE(screen.contains(*frame)) << title.toStdString() << ": " << Text(*frame).toStdString();
            const QPoint off = frame->center() - main->center();
            // At the corner a dialog larger than the window is kept on the screen instead.
            if (c.kept && c.stored != QPoint(0, 0)) {
                EXPECT_LE(off.manhattanLength(), 4) << title.toStdString() << ": " << Text(*frame).toStdString();
            }
        }
        window_.reset();
    }
}

TEST_F(WindowTest, XScreenAPersonProgramsTheBoardAndPullsItOut) {
    if (!OnX()) GTEST_SKIP() << "needs the X server of run-under-xvfb";
    // A window manager draws the title bar, with the title, as a desktop shows it.
    Twm wm(Write("twmrc", kTwmConfig));
    ASSERT_TRUE(wm.Started()) << "twm (scripts/install-deps) did not start";
    // The firmware was opened before: the file dialog starts in its folder, which lists it
    // (not in whatever folder the test was started in).
    const std::string path = FirmwareFile();
    QSettings().setValue("MainWindow/fileName", QString::fromStdString(path));
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Framed: the title bar pushes the window down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->geometry().top() > 0; }, kWaitMs)) << "no frame";
    auto* bar = window_->findChild<QToolBar*>("mainToolBar");
    QWidget* open = bar->widgetForAction(Action("actionOpen"));
    QWidget* write = bar->widgetForAction(Action("actionWrite_Device"));
    QWidget* progress = window_->findChild<QWidget*>("progressBar");

    // The X server knows the window by its title.
    int code = 0;
    const QByteArray found =
            RunTool("xdotool", {"search", "--name", "^Norvo NVGen USB Bootloader v2\\.13$"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(found.split('\n').contains(QByteArray::number(qulonglong(window_->winId()))));

    // No board: the pictures are greyed. It is plugged in and the polling finds it.
    QImage screen;
    ASSERT_TRUE(QTest::qWaitFor([&] { screen = Grab(); return Coloured(screen, OnScreen(open)) == 0 &&
                                                           !screen.isNull(); }, kWaitMs));
    EXPECT_EQ(Clipped(window_.get()), QStringList());
    // File > Exit without a board: offered, its text black, not greyed.
    QMenu* file = nullptr;
    for (QAction* a : window_->menuBar()->actions())
        if (a->menu() && a->text() == "&File") file = a->menu();
    ASSERT_TRUE(file);
    const QRect title = window_->menuBar()->actionGeometry(file->menuAction());
    const QPoint fileAt = window_->menuBar()->mapToGlobal(title.center());
    RunTool("xdotool", {"mousemove", "--sync", QString::number(fileAt.x()), QString::number(fileAt.y()),
                        "click", "1"});
    QAction* exit = Action("actionExit");
    auto exitInk = [&](const QImage& shot) {
        const QRect item(file->mapToGlobal(file->actionGeometry(exit).topLeft()), file->actionGeometry(exit).size());
        int dark = 0;
        for (int y = item.top(); y <= item.bottom(); ++y)
            for (int x = item.left(); x <= item.right(); ++x) dark += qGray(shot.pixel(x, y)) < 60;
        return dark;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { screen = Grab(); return file->isVisible() && exitInk(screen) > 20; },
                                kWaitMs))
            << "File > Exit is not offered without a board (dark pixels " << exitInk(screen) << ")";
    EXPECT_TRUE(exit->isEnabled());
    SaveGallery(screen, "joskar_x_exit_without_board");
    RunTool("xdotool", {"key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !file->isVisible(); }, kWaitMs));
    Plug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("Device Ready"); }, kWaitMs));
    EXPECT_TRUE(Log().startsWith("Device Attached.\nConnecting...\nDevice Ready (")) << Log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { screen = Grab(); return Coloured(screen, OnScreen(open)) > 100; },
                                kWaitMs));
    EXPECT_EQ(Coloured(screen, OnScreen(write)), 0);  // nothing to write yet
    EXPECT_LT(Filled(screen, progress), 0.05);
    SaveGallery(screen, "joskar_x_attached");

    // The import button, then the path typed into the file dialog. xdotool runs on its own
    // while the dialog's loop serves the window.
    const QString dialogShot = QString::fromStdString((folder_ / "dialog.ppm").string());
    const QPoint at = OnScreen(open).center();
    const QString script = QString(
            "xdotool mousemove --sync %1 %2 click 1 && "
            "w=$(xdotool search --sync --onlyvisible --name '^Open Hex File$' | head -1) && "
            // The window manager gives the keys to the window under the pointer.
            "xdotool mousemove --sync --window $w 200 100 && "
            "xdotool windowfocus --sync $w && xdotool type --delay 5 '%4' && sleep 0.3 && "
            "import -window root -depth 8 ppm:%3 && "
            // The first Return may only take the completer's proposal. On a loaded machine
            // the completer may swallow the typing: then the name field (bottom left, above
            // the file type) is tapped, emptied and typed into again.
            "for try in 1 2 3; do "
            "for i in 1 2 3 4 5 6; do xdotool key Return; sleep 0.5; "
            "xdotool search --onlyvisible --name '^Open Hex File$' >/dev/null || exit 0; done; "
            "eval $(xdotool getwindowgeometry --shell $w); "
            "xdotool mousemove --sync --window $w 300 $((HEIGHT - 54)) click 1 && sleep 0.3 && "
            "xdotool key ctrl+a BackSpace && xdotool type --delay 5 '%4' && sleep 0.3; done; "
            "exit 1")
                                   .arg(at.x()).arg(at.y()).arg(dialogShot)
                                   .arg(QString::fromStdString(path));
    QProcess person;
    // The dialog's texts measured against their boxes once its folder shows.
    QStringList dialogClipped{"the file dialog was never measured"};
    QTimer measure;
    QObject::connect(&measure, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* view = d ? d->findChild<QTreeView*>("treeView") : nullptr;
        if (view && view->isVisible() && view->model()->rowCount(view->rootIndex()) > 0)
            dialogClipped = Clipped(d);
    });
    measure.start(200);
    // A dialog left open would hold the test in its loop: it is closed, and the test fails.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            SaveGallery(Grab(), "joskar_x_dialog_left_open");
            modal->close();
        }
    });
    guard.start(30000);
    person.start("sh", {"-c", script});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("Opened: fw.hex"); }, kWaitMs))
            << Log().toStdString();
    guard.stop();
    measure.stop();
    EXPECT_EQ(dialogClipped, QStringList());
    person.waitForFinished(10000);
    EXPECT_EQ(person.exitCode(), 0) << person.readAllStandardError().toStdString()
                                    << person.readAllStandardOutput().toStdString();
    QImage dialog;
    dialog.load(dialogShot, "PPM");
    ASSERT_FALSE(dialog.isNull());
    SaveGallery(dialog, "joskar_x_file_dialog");

    // Erase/Program/Verify from the tool bar, to the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { screen = Grab(); return Coloured(screen, OnScreen(write)) > 100; },
                                kWaitMs));
    const QPoint go = OnScreen(write).center();
    RunTool("xdotool", {"mousemove", "--sync", QString::number(go.x()), QString::number(go.y()), "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Log().contains("Erase/Program/Verify sequence completed successfully."); },
            kWaitMs))
            << Log().toStdString();
    ASSERT_TRUE(WaitRoutine());
    EXPECT_EQ(Progress(), 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { screen = Grab(); return Filled(screen, progress) > 0.9; }, kWaitMs))
            << Filled(screen, progress);
    SaveGallery(screen, "joskar_x_programmed");
    EXPECT_EQ(board_->Memory(0)[0], Firmware()[0]);

    // A plain image from the program start, its code over the word the board signs: the
    // window tells why the verify failed.
    std::vector<uint8_t> plain = Firmware();
    plain[6] = 0x12;
    plain[7] = 0x34;
    window_->LoadFile(QString::fromStdString(Write("plain.hex", HexText(0x1000, plain))));
    ASSERT_TRUE(QTest::qWaitFor([&] { screen = Grab(); return Coloured(screen, OnScreen(write)) > 100; },
                                kWaitMs));
    // The pointer still rests there: a synchronous move would wait for a motion that never comes.
    RunTool("xdotool", {"mousemove", QString::number(go.x()), QString::number(go.y()), "click", "1"});
    const QString why = "The board signs its firmware with 0x600d at 0x1006: the image must leave "
                        "those two bytes blank (0xFF).";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains(why); }, kWaitMs)) << Log().toStdString();
    ASSERT_TRUE(WaitRoutine());
    EXPECT_TRUE(Log().contains("Post signing verify failure.")) << Log().toStdString();
    SaveGallery(Grab(), "joskar_x_signature_failure");
    const QString failed = Log();

    // Pulled out: the next poll says so below the log, clears the image and greys the buttons.
    board_.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log() == failed + "\nDevice Detached."; }, kWaitMs))
            << Log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        screen = Grab();
        return Coloured(screen, OnScreen(write)) == 0 && Coloured(screen, OnScreen(open)) == 0 &&
               Filled(screen, progress) < 0.05;
    }, kWaitMs));
    SaveGallery(screen, "joskar_x_detached");
    EXPECT_FALSE(window_->ImageLoaded());
    // Back again: importing is offered, writing only once a file is loaded again.
    Plug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().contains("Device Ready"); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { screen = Grab(); return Coloured(screen, OnScreen(open)) > 100; },
                                kWaitMs));
    EXPECT_EQ(Coloured(screen, OnScreen(write)), 0);
}

}  // namespace joskar::test

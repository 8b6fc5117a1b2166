#include "platform/ui/HtmlView.h"

#include <unistd.h>

#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "platform/file/File.h"
#include "platform/ui/Internal.h"

namespace ui {

// The page of a view: hands navigations to the view's hook and keeps its dialogs quiet.
class HtmlPage : public QWebEnginePage {
public:
    HtmlPage(CHtmlView* owner, QObject* parent) : QWebEnginePage(parent), owner_(owner) {}
    CHtmlView* owner_;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!owner_) return true;
        BOOL cancel = 0;
        owner_->OnBeforeNavigate2(url.toString().toStdWString(), &cancel);
        return !cancel;
    }
    void javaScriptAlert(const QUrl& origin, const QString& text) override {
        if (!owner_ || !owner_->silent_) QWebEnginePage::javaScriptAlert(origin, text);
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& text) override {
        if (owner_ && owner_->silent_) return false;
        return QWebEnginePage::javaScriptConfirm(origin, text);
    }
    bool javaScriptPrompt(const QUrl& origin, const QString& text, const QString& value,
                          QString* result) override {
        if (owner_ && owner_->silent_) return false;
        return QWebEnginePage::javaScriptPrompt(origin, text, value, result);
    }
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& old,
                            const QStringList& types) override {
        if (owner_ && owner_->silent_) return {};
        return QWebEnginePage::chooseFiles(mode, old, types);
    }
};

}  // namespace ui

struct CHtmlView::Engine {
    QWebEngineView* view = nullptr;
    ui::HtmlPage* page = nullptr;
    bool busy = false;
};

namespace {
// The engine's helper processes cannot sandbox themselves when the program runs as root.
void PrepareEngine() {
    static const bool done = [] {
        if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        return true;
    }();
    (void)done;
}
}  // namespace

CHtmlView::CHtmlView() = default;

CHtmlView::~CHtmlView() {
    if (engine_ && engine_->page) engine_->page->owner_ = nullptr;
    DestroyWindow();
}

BOOL CHtmlView::Create(const RECT& rect, CWnd* parent, UINT id) {
    if (!CreateEx(0, L"", WS_CHILD | WS_VISIBLE, rect, parent, id)) return 0;
    return Attach() ? 1 : 0;
}

bool CHtmlView::Attach() {
    QWidget* host = ui::WidgetOf(this);
    if (!host) return false;
    PrepareEngine();
    engine_ = std::make_unique<Engine>();
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    engine_->view = new QWebEngineView(host);
    engine_->view->setContextMenuPolicy(Qt::NoContextMenu);  // no "save page" or source view
    engine_->page = new ui::HtmlPage(this, engine_->view);
    engine_->view->setPage(engine_->page);
    layout->addWidget(engine_->view);
    Engine* engine = engine_.get();
    QObject::connect(engine->page, &QWebEnginePage::loadStarted, [engine] { engine->busy = true; });
    QObject::connect(engine->page, &QWebEnginePage::loadFinished, [this, engine](bool ok) {
        engine->busy = false;
        ++loadsFinished_;
        OnDocumentComplete(engine->page->url().toString().toStdWString(), ok);
    });
    engine_->view->show();
    return true;
}

void CHtmlView::OnDestroy() {
    if (engine_ && engine_->page) {
        engine_->page->owner_ = nullptr;
        QObject::disconnect(engine_->page, nullptr, nullptr, nullptr);
    }
    // The toolkit deletes the view with the window's widget.
    engine_.reset();
}

void CHtmlView::Navigate2(const std::wstring& url) {
    if (!engine_) return;
    // A file's path in the system's form ("\\folder\\page.htm") is opened as that file.
    const bool path = plat::IsAbsolutePath(url) && url.find(L"://") == std::wstring::npos;
    const QUrl u = path ? QUrl::fromLocalFile(QString::fromStdString(plat::NativePath(url)))
                        : QUrl::fromUserInput(QString::fromStdWString(url));
    engine_->page->load(u);
}

void CHtmlView::GoBack() {
    if (engine_) engine_->page->triggerAction(QWebEnginePage::Back);
}
void CHtmlView::GoForward() {
    if (engine_) engine_->page->triggerAction(QWebEnginePage::Forward);
}
void CHtmlView::Refresh() {
    if (engine_) engine_->page->triggerAction(QWebEnginePage::Reload);
}
void CHtmlView::Stop() {
    if (engine_) engine_->page->triggerAction(QWebEnginePage::Stop);
}
void CHtmlView::ClearHistory() {
    if (engine_) engine_->page->history()->clear();
}
bool CHtmlView::CanGoBack() const { return engine_ && engine_->page->history()->canGoBack(); }
bool CHtmlView::CanGoForward() const { return engine_ && engine_->page->history()->canGoForward(); }
std::wstring CHtmlView::GetLocationURL() const {
    return engine_ ? engine_->page->url().toString().toStdWString() : std::wstring();
}
bool CHtmlView::IsBusy() const { return engine_ && engine_->busy; }

void CHtmlView::ExecScript(const std::wstring& script,
                           std::function<void(const std::wstring&)> done) {
    if (!engine_) {
        if (done) done(L"");
        return;
    }
    engine_->page->runJavaScript(QString::fromStdWString(script),
                                 [done = std::move(done)](const QVariant& result) {
                                     if (done) done(result.toString().toStdWString());
                                 });
}

void CHtmlView::OnBeforeNavigate2(const std::wstring&, BOOL*) {}

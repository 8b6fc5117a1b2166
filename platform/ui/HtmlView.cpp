#include "platform/ui/HtmlView.h"

#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "platform/file/File.h"
#include "platform/ui/App.h"
#include "platform/ui/Internal.h"

namespace {

std::string Utf8(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

// What a request is matched against the places with (see CHtmlView::places_): a web address
// gives its place, a file its whole path; empty for what the view never fetches offline.
// A page's sockets belong to the page's place.
QString FetchKey(const QUrl& url) {
    QString scheme = url.scheme().toLower();
    if (scheme == "ws") scheme = "http";
    if (scheme == "wss") scheme = "https";
    if (scheme == "http" || scheme == "https") {
        QString host = url.host(QUrl::FullyEncoded).toLower();
        if (host.isEmpty()) return {};
        if (host.contains(':')) host = '[' + host + ']';
        return scheme + "://" + host + ':' +
               QString::number(url.port(scheme == "https" ? 443 : 80)) + '/';
    }
    if (scheme == "file") {
        // Decoded before the dot segments go, so that "%2e%2e" cannot climb out of a folder.
        const QString path = QDir::cleanPath(url.path(QUrl::FullyDecoded));
        if (!path.startsWith('/')) return {};
        return "file://" + url.host(QUrl::FullyEncoded).toLower() + path;
    }
    return {};
}

// The place of an address given to Navigate2: a web address's own key, a file's folder.
QString PlaceOf(const QUrl& url) {
    const QString key = FetchKey(url);
    if (!key.startsWith("file://")) return key;
    return key.left(key.lastIndexOf('/') + 1);
}

}  // namespace

namespace ui {

// The page of a view: hands navigations to the view's hook, keeps its dialogs quiet and,
// offline, keeps it to its places.
class HtmlPage : public QWebEnginePage {
public:
    HtmlPage(CHtmlView* owner, QObject* parent) : QWebEnginePage(parent), owner_(owner) {}
    CHtmlView* owner_;

    // Whether the page may fetch the address; a refusal is reported.
    bool Admits(const QUrl& url) {
        if (!owner_) return false;
        if (!owner_->offline_ || owner_->MayFetch(url.toString(QUrl::FullyEncoded).toStdWString()))
            return true;
        owner_->Refused("HTML view offline: request refused: " + Utf8(url));
        return false;
    }
    void Refused(const char* what, const QUrl& url, const QString& why = {}) {
        if (!owner_) return;
        std::string line = std::string("HTML view: ") + what + " refused: " + Utf8(url);
        if (!why.isEmpty()) line.append(" (").append(why.toStdString()).append(")");
        owner_->Refused(line);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!owner_) return true;
        BOOL cancel = 0;
        owner_->OnBeforeNavigate2(url.toString().toStdWString(), &cancel);
        // Offline, a page outside the places stays where it is instead of an error page.
        return !cancel && Admits(url);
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

// Every request of a page (its resources, frames, scripts' fetches and sockets) passes here
// before anything is sent.
class HtmlRequestFilter : public QWebEngineUrlRequestInterceptor {
public:
    explicit HtmlRequestFilter(HtmlPage* page)
        : QWebEngineUrlRequestInterceptor(page), page_(page) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!page_->Admits(info.requestUrl())) info.block(true);
    }

private:
    HtmlPage* page_;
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
    engine_->page->setUrlRequestInterceptor(new ui::HtmlRequestFilter(engine_->page));
    engine_->view->setPage(engine_->page);
    layout->addWidget(engine_->view);
    Engine* engine = engine_.get();
    ui::HtmlPage* page = engine->page;
    // Nothing is saved from a page and no bad certificate is let pass; nobody is asked.
    QObject::connect(page->profile(), &QWebEngineProfile::downloadRequested, page,
                     [page](QWebEngineDownloadRequest* download) {
                         if (download->page() != page) return;
                         download->cancel();
                         page->Refused("download", download->url());
                     });
    QObject::connect(page, &QWebEnginePage::certificateError,
                     [page](QWebEngineCertificateError error) {
                         error.rejectCertificate();
                         page->Refused("certificate", error.url(), error.description());
                     });
    QObject::connect(engine->page, &QWebEnginePage::loadStarted, [engine] { engine->busy = true; });
    QObject::connect(engine->page, &QWebEnginePage::loadFinished, [this, engine](bool ok) {
        engine->busy = false;
        ++loadsFinished_;
        OnDocumentComplete(engine->page->url().toString().toStdWString(), ok);
    });
    engine_->view->show();
    SetOffline(offline_);
    return true;
}

void CHtmlView::SetOffline(bool offline) {
    offline_ = offline;
    // The engine refuses a file page's web requests itself, without a word; offline they come
    // to the filter, which refuses them with a line.
    if (engine_)
        engine_->page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls,
                                                offline);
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
    // A file's path in the system's form ("\\folder\\page.htm") is opened as that file.
    const bool path = plat::IsAbsolutePath(url) && url.find(L"://") == std::wstring::npos;
    const QUrl u = path ? QUrl::fromLocalFile(QString::fromStdString(plat::NativePath(url)))
                        : QUrl::fromUserInput(QString::fromStdWString(url));
    const std::wstring place = PlaceOf(u).toStdWString();
    if (!place.empty() && std::find(places_.begin(), places_.end(), place) == places_.end())
        places_.push_back(place);
    if (engine_) engine_->page->load(u);
}

bool CHtmlView::MayFetch(const std::wstring& url) const {
    const QUrl u(QString::fromStdWString(url));
    // What never leaves the page's own memory.
    const QString scheme = u.scheme().toLower();
    if (scheme == "data" || scheme == "blob" || scheme == "about") return true;
    const std::wstring key = FetchKey(u).toStdWString();
    if (key.empty()) return false;
    return std::any_of(places_.begin(), places_.end(), [&key](const std::wstring& place) {
        return key.compare(0, place.size(), place) == 0;
    });
}

void CHtmlView::Refused(const std::string& line) {
    if (refusalLog_)
        refusalLog_(line);
    else
        ui::Log(line);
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

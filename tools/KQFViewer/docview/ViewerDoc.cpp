/*
 * Keeps one loaded image file, serves its pixels by view and channel, and carries out loading,
 * saving, filtering and contaminant detection. LoadFile fills m_views with layer pointers borrowed
 * from m_file and m_layerM, and the CDocBase readers work on those pointers. They must therefore
 * be cleared before the file is replaced or reset, which is what Clear is for. The contaminant
 * report of an image is written before that image is dropped. Changes to the picture or the
 * detections reach the views through UpdateAllViews with a hint.
 */
#include "tools/KQFViewer/docview/ViewerDoc.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Base/Trace.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dialog.h"
#include "tools/KQFViewer/dialogs/FileDialogs.h"
#include "tools/KQFViewer/analysis/LayerM.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/ViewerStrings.h"
#include "tools/KQFViewer/docview/ViewerView.h"

// ---- pixel access ---------------------------------------------------------------------------

const void* CDocBase::ChannelLayer(int view, int channel) const {
    // Checked against the current count, so after Clear no view can be reached.
    if (view < 0 || view >= m_nViews) return nullptr;
    const ViewLayers& v = m_views[view];
    // The result variants of a layer give the layer's own pixels; the overlay itself comes from
    // CHANNEL_RESULT alone. A layer the view lacks gives null.
    switch (channel) {
    case CHANNEL_LAYER1:
    case CHANNEL_LAYER1_RESULT: return v.layer1;
    case CHANNEL_LAYER2:
    case CHANNEL_LAYER2_RESULT: return v.layer2;
    case CHANNEL_RESULT: return v.resultLayer;
    case CHANNEL_LAYERM:
    case CHANNEL_LAYERM_RESULT: return v.layerM;
    default: return nullptr;
    }
}

// Here x and y count from the view's own top left, not from the canvas. Null stands for an unknown
// view or type, a missing layer or a position outside.
const void* CDocBase::GetValueAddress(int view, int channel, int x, int y) const {
    const void* layer = ChannelLayer(view, channel);
    if (!layer) return nullptr;
    const ViewLayers& v = m_views[view];
    if (x < 0 || y < 0 || x >= v.width || y >= v.height) return nullptr;
    // Layer M is always 16 bit, whatever the view's own type.
    const int type = channel == CHANNEL_LAYERM || channel == CHANNEL_LAYERM_RESULT
                             ? PIXEL_U16
                             : v.elementType;
    switch (type) {
    case PIXEL_U8: case PIXEL_U16: case PIXEL_U32: case PIXEL_S8: case PIXEL_S16: case PIXEL_S32:
    case PIXEL_F32: case PIXEL_F64: break;
    default: return nullptr;
    }
    // The low four bits of the type code serve as the sample size in bytes. With size 2 and width
    // 1000, pixel (5, 3) lies 3005 * 2 = 6010 bytes in. The product is formed in 64 bits so that a
    // large layer does not overflow int.
    return static_cast<const uint8_t*>(layer) + (int64_t(y) * v.width + x) * (type & 0xF);
}

double CDocBase::GetValue(int view, int channel, int x, int y) const {
    const void* p = GetValueAddress(view, channel, x, y);
    // A position without a pixel reads as 0, which a caller cannot tell from a stored 0.
    if (!p) return 0;
    const int type = channel == CHANNEL_LAYERM || channel == CHANNEL_LAYERM_RESULT
                             ? PIXEL_U16
                             : m_views[view].elementType;
    // The argument only carries the type. Copying the bytes avoids any demand on the alignment of
    // the address.
    auto read = [p](auto sample) {
        decltype(sample) v;
        std::memcpy(&v, p, sizeof v);
        return double(v);
    };
    switch (type) {
    case PIXEL_U8: return read(uint8_t());
    case PIXEL_U16: return read(uint16_t());
    case PIXEL_U32: return read(uint32_t());
    case PIXEL_S8: return read(int8_t());
    case PIXEL_S16: return read(int16_t());
    case PIXEL_S32: return read(int32_t());
    case PIXEL_F32: return read(float());
    case PIXEL_F64: return read(double());
    default: return 0;
    }
}

// The caller's buffer must hold the view's full width. A row outside the layer fills it with
// zeros, while an unknown view leaves it untouched.
void CDocBase::GetRow(int view, int channel, int row, double* out) const {
    if (view < 0 || view >= m_nViews) return;
    for (int x = 0; x < m_views[view].width; ++x) out[x] = GetValue(view, channel, x, row);
}

void CDocBase::GetColumn(int view, int channel, int column, double* out) const {
    if (view < 0 || view >= m_nViews) return;
    // Here the buffer must hold the view's full height.
    for (int y = 0; y < m_views[view].height; ++y) out[y] = GetValue(view, channel, column, y);
}

// Gives writable access to the document's own pixels. The type is not checked against elementType;
// LoadFile sets every view to PIXEL_U16.
uint16_t* CDocBase::GetLayerData(int view, int channel) const {
    if (channel == CHANNEL_RESULT) return nullptr;
    return static_cast<uint16_t*>(const_cast<void*>(ChannelLayer(view, channel)));
}

const void* CDocBase::GetResultLayer(int view) const {
    return view >= 0 && view < m_nViews ? m_views[view].resultLayer : nullptr;
}

CRect CDocBase::GetViewRect(int view) const {
    if (view < 0 || view >= m_nViews) return CRect();
    const ViewLayers& v = m_views[view];
    return CRect(v.xOffset, v.yOffset, v.xOffset + v.width, v.yOffset + v.height);
}

CSize CDocBase::GetDisplayExtent() const {
    // Measured from the canvas origin to the farthest right and bottom edges. Views 500 wide at
    // offset 0 and 400 wide at offset 600 give 1000, the gap included.
    CSize s(0, 0);
    for (int i = 0; i < m_nViews; ++i) {
        const CRect r = GetViewRect(i);
        s.cx = std::max<int>(s.cx, r.right);
        s.cy = std::max<int>(s.cy, r.bottom);
    }
    return s;
}

// ---- the KQF document -------------------------------------------------------------------

CKQFViewerDoc::CKQFViewerDoc() : m_file(std::make_unique<KQFFile>()) {}
// The contaminant form must not keep a document that goes.
CKQFViewerDoc::~CKQFViewerDoc() {
    // The cast gives null when there is no main frame, for instance when the application is
    // closing, and then there is no form to release.
    if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd()))
        if (frame->GetContaminantForm().GetDocument() == this)
            frame->GetContaminantForm().BindDocument(nullptr);
}

// Drops the borrowed pointers and layer M but leaves m_file and the paths, so the caller must
// replace or reset the file itself.
void CKQFViewerDoc::Clear() {
    m_nViews = 0;
    m_nLayers = 0;
    for (ViewLayers& v : m_views) v = ViewLayers{};
    m_layerM.clear();
    m_bLoaded = false;
}

namespace {
// Why a file did not load, in the words of the one who opened it.
std::wstring LoadFailureReason(const std::wstring& path, int32_t rc) {
    // Handed to exists() so that a file system error is not thrown as an exception.
    std::error_code ec;
    switch (rc) {
    // Loading itself succeeded, but LoadFile found no size or no first layer in view 0.
    case 0: return L"It holds no image.";
    case FAIL_FILE_OPEN_KQF:
        return std::filesystem::exists(std::filesystem::path(path), ec) ? L"It cannot be opened for reading."
                                                                        : L"There is no such file.";
    case FAIL_FILE_CORRUPT_KQF: return L"It is damaged or not an image file (FAIL_FILE_CORRUPT_KQF).";
    case FAIL_COMPRESSION_KQF: return L"Its compressed image data are damaged (FAIL_COMPRESSION_KQF).";
    case FAIL_ALLOCATION_KQF: return L"There is not enough memory for its image (FAIL_ALLOCATION_KQF).";
    case FAIL_INVALID_PARAMETER_KQF: return L"It holds sizes out of range (FAIL_INVALID_PARAMETER_KQF).";
    default: return plat::FormatWString(L"It could not be read (code 0x%08X).", unsigned(rc));
    }
}
}  // namespace

BOOL CKQFViewerDoc::OnOpenDocument(const std::wstring& path) {
    // The message box belongs here; LoadFile just returns the text, so it can be called without a
    // dialog for the load failure.
    std::wstring message;
    if (LoadFile(path, message)) return 1;
    AfxMessageBox(message, MB_OK | MB_ICONERROR);
    return 0;
}

bool CKQFViewerDoc::LoadFile(const std::wstring& path, std::wstring& message) {
    // Loaded into a fresh file object: a refused file leaves the image shown so far intact.
    auto file = std::make_unique<KQFFile>();
    const int32_t rc = file->Load(path);
    int32_t width = 0, height = 0;
    if (rc == 0) file->GetViewSize(0, width, height);
    if (rc != 0 || width <= 0 || height <= 0 || !file->GetLayer(KQF_LAYER1, 0)) {
        TraceFormat("ERROR: KQFViewer: %s cannot be loaded (0x%08X).",
                    plat::WideToUtf8(path).c_str(), unsigned(rc));
        message = kqfv::CannotBeLoaded(path, LoadFailureReason(path, rc));
        return false;
    }
    // Must run before Clear: it needs the loaded flag, the old pixels and m_strLastPath, which
    // still names the old image.
    WriteContaminantReport();  // of the image loaded so far
    // Clearing first means that no view points into the old file when the next line destroys it.
    Clear();
    m_file = std::move(file);
    const uint32_t flags = m_file->GetFlags();
    m_nWidth = width;
    m_nHeight = height;
    m_strPathName = path;
    const size_t slash = path.find_last_of(L'/');
    SetTitle(slash == std::wstring::npos ? path : path.substr(slash + 1));
    m_nViews = m_file->GetViewCount();
    // A dual energy file with an overlay counts 3 layers, a plain one 1.
    m_nLayers = (flags & KQF_FLAG_DUAL_ENERGY) ? 2 : 1;
    if (flags & KQF_FLAG_OVERLAY) ++m_nLayers;
    // One buffer per view. The views keep pointers into these buffers, so they must not be resized
    // while a view is in use.
    m_layerM.resize(size_t(m_nViews));
    for (int i = 0; i < m_nViews; ++i) {
        ViewLayers& v = m_views[i];
        m_file->GetViewSize(i, v.width, v.height);
        const KQFBlockHeader& bh = m_file->GetBlockHeader(KQF_LAYER1, i);
        v.xOffset = bh.XOffset;
        v.yOffset = bh.YOffset;
        v.elementType = PIXEL_U16;
        v.layer1 = m_file->GetLayer(KQF_LAYER1, i);
        v.layer2 = m_file->GetLayer(KQF_LAYER2, i);
        v.resultLayer = m_file->GetLayer(KQF_OVERLAY, i);
        // Layer M is computed from layers 1 and 2. Without a second layer its pointer stays null
        // and GetValue gives 0 for it.
        if (v.layer2) {
            m_layerM[size_t(i)].assign(size_t(v.width) * size_t(v.height), 0);
            v.layerM = m_layerM[size_t(i)].data();
            kqfv::ComputeLayerM(static_cast<uint16_t*>(v.layer1),
                                static_cast<uint16_t*>(v.layer2), v.layerM, v.width, v.height);
        }
    }
    m_bLoaded = true;
    m_strLastPath = path;
    SetModifiedFlag(0);
    // Comes last, so that the views find a complete document when they react to the hint.
    UpdateAllViews(nullptr, HINT_RELOAD);
    return true;
}

bool CKQFViewerDoc::WriteLoaded(const std::wstring& path) {
    // Writes the file in the version it already has. On failure the modified flag stays as it was.
    if (m_file->Save(path) != 0) {
        AfxMessageBox(kqfv::kFileCouldNotBeWritten, MB_OK | MB_ICONWARNING);
        return false;
    }
    SetModifiedFlag(0);
    return true;
}

static std::wstring UpgradeQuestion(uint32_t version) {
    std::wstring text = kqfv::kUpgradeQuestion;
    const std::wstring from = std::to_wstring(version), to = std::to_wstring(403);
    // The text must hold two %d, since replace() throws when find() has found nothing. The second
    // search starts behind the inserted number.
    const size_t first = text.find(L"%d");
    text.replace(first, 2, from);
    const size_t second = text.find(L"%d", first + from.size());
    text.replace(second, 2, to);
    return text;
}

void CKQFViewerDoc::OnFileSave() {
    if (!m_bLoaded) return;
    // A copy, because OnOpenDocument below sets m_strPathName while it still uses its argument.
    const std::wstring path = m_strPathName;
    if (m_file->GetVersion() == kCurrentVersion) {
        WriteLoaded(path);
        return;
    }
    if (AfxMessageBox(UpgradeQuestion(m_file->GetVersion()), MB_YESNO | MB_ICONWARNING) == IDYES) {
        // The converted file is read back, so the document goes on with the new version and not
        // with the old one in memory.
        if (SaveAsCurrentVersion(path) == 0) OnOpenDocument(path);
    } else {
        WriteLoaded(path);
    }
}

void CKQFViewerDoc::SaveAs(const std::wstring& path) {
    if (!m_bLoaded) return;
    if (m_file->GetVersion() == kCurrentVersion) {
        WriteLoaded(path);  // a copy: path and title stay
        return;
    }
    if (AfxMessageBox(UpgradeQuestion(m_file->GetVersion()), MB_YESNO | MB_ICONWARNING) == IDYES) {
        if (SaveAsCurrentVersion(path) == 0) OnOpenDocument(path);
    } else if (WriteLoaded(path)) {
        // An older file saved under its own version is opened from the new path, so here the
        // document moves to the copy.
        OnOpenDocument(path);
    }
}

void CKQFViewerDoc::OnFileSaveAs() {
    CFileDialog dlg(0, L"kqf", L"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                    L"KQF Image Files (*.kqf)|*.kqf|All Files (*.*)|*.*||", AfxGetMainWnd());
    if (dlg.DoModal() != IDOK) return;
    SaveAs(dlg.GetPathName());
}

// Builds a second file object in the current version, copies the contents over and saves it;
// m_file is not changed. Returns 0 on success and 1 after telling the user of a failure.
int CKQFViewerDoc::SaveAsCurrentVersion(const std::wstring& path) {
    const KQFFile& src = *m_file;
    const uint32_t version = src.GetVersion(), flags = src.GetFlags();
    const int views = m_nViews;
    int32_t widths[KQF_MAX_VIEWS] = {}, heights[KQF_MAX_VIEWS] = {}, xs[KQF_MAX_VIEWS] = {},
            ys[KQF_MAX_VIEWS] = {}, lines[KQF_MAX_VIEWS] = {}, belts[KQF_MAX_VIEWS] = {};
    for (int i = 0; i < views; ++i) {
        src.GetViewSize(i, widths[i], heights[i]);
        const KQFBlockHeader& bh = src.GetBlockHeader(KQF_LAYER1, i);
        xs[i] = bh.XOffset;
        ys[i] = bh.YOffset;
        // Fields that the source version does not provide become 0: version 400 gives 0 for both,
        // 401 keeps the line offset, and 402 keeps the belt speed too.
        lines[i] = version < 401 ? 0 : bh.LineOffset;
        belts[i] = version < 402 ? 0 : int32_t(bh.BeltSpeed);
    }
    const bool dual = flags & KQF_FLAG_DUAL_ENERGY, overlay = flags & KQF_FLAG_OVERLAY,
               eightBit = flags & KQF_FLAG_EIGHT_BIT;
    const std::wstring customer = src.GetCustomer(), product = src.GetProduct(),
                       reject = src.GetReject(), comment = src.GetComment();
    const std::string barCode = version <= 1 ? std::string() : src.GetBarCode(),
                      rejCode = src.GetRejCode();
    KQFFile out;
    int32_t rc = out.CreateMultiView(widths, heights, customer.c_str(), product.c_str(),
                                     reject.c_str(), comment.c_str(), dual, true,
                                     flags & KQF_FLAG_TRANSMISSION, barCode.c_str(),
                                     rejCode.c_str(), xs, ys, lines, belts, overlay, views,
                                     eightBit);
    if (rc == 0) {
        // Keeps the time of the source image; elements 24 and 25 are set to zero whatever the
        // source held there.
        std::memcpy(out.GetHeader().Time, src.GetHeader().Time, sizeof out.GetHeader().Time);
        out.GetHeader().Time[24] = out.GetHeader().Time[25] = 0;
        for (int v = 0; v < views; ++v) {
            const size_t n = size_t(widths[v]) * size_t(heights[v]);
            for (int layer : {int(KQF_LAYER1), int(KQF_LAYER2), int(KQF_OVERLAY)}) {
                const uint16_t* from = src.GetLayer(layer, v);
                uint16_t* to = out.GetLayer(layer, v);
                // Copied only where both files have the layer. The size is in bytes, two to each
                // 16 bit sample.
                if (from && to) std::memcpy(to, from, n * 2);
            }
            if (eightBit && src.GetEightBitLayer(v) && out.GetEightBitLayer(v))
                std::memcpy(out.GetEightBitLayer(v), src.GetEightBitLayer(v), n);
            for (int k = 0; k < src.GetObjectCount(v); ++k) {
                std::wstring name;
                int32_t code = 0, l = 0, t = 0, r = 0, b = 0, e1 = 0, e2 = 0;
                src.GetObjectRecord(k, v, name, code, l, t, r, b, e1, e2);
                out.AddObjectRecord(v, name.c_str(), code, l, t, r, b, e1, e2);
            }
        }
        rc = out.Save(path);
    }
    // Reached by a failed creation as well as a failed save, so both give the same message.
    if (rc != 0) {
        AfxMessageBox(kqfv::kFileCouldNotBeWritten, MB_OK | MB_ICONWARNING);
        return 1;
    }
    SetModifiedFlag(0);
    return 0;
}

void CKQFViewerDoc::ApplyAbsorbanceFilter() {
    // Level 2 only; the document is not marked modified, a second run filters again.
    if (!m_bLoaded || CKQFViewerView::UserLevel() != 2 || !m_views[0].layer1) return;
    // Filters layer 1 of view 0 in place. These are the file's own pixels, so a later save writes
    // the filtered ones. The qualifier is needed because the member of the same name hides the
    // function.
    kqfv::ApplyAbsorbanceFilter(static_cast<uint16_t*>(m_views[0].layer1), m_nWidth, m_nHeight);
    UpdateAllViews(nullptr, HINT_RELOAD);
}

void CKQFViewerDoc::OnCloseDocument() {
    // The order matters: the report still needs the pixels, Clear drops the pointers before Reset
    // empties the file, and the base call destroys this object, so nothing may follow it.
    WriteContaminantReport();
    Clear();
    m_file->Reset();
    CDocBase::OnCloseDocument();  // the template destroys this document
}

// Returns 1 for a command of this document even when its handler did nothing, for example with no
// image loaded; 0 marks a command that is not handled here.
BOOL CKQFViewerDoc::OnCmdMsg(UINT id) {
    switch (id) {
    case ID_FILE_SAVE: OnFileSave(); return 1;
    case ID_FILE_SAVE_AS: OnFileSaveAs(); return 1;
    case ID_APPLY_ABSORBANCE: ApplyAbsorbanceFilter(); return 1;
    case ID_FILE_INFO: OnFileInfo(); return 1;
    case ID_WEIGHT_PROFILE: OnWeightProfile(); return 1;
    default: return 0;
    }
}

void CKQFViewerDoc::OnFileInfo() {
    if (!m_bLoaded) return;
    // Set through the reference the dialog is given, then used below as the modified flag.
    int changed = 0;
    DlgFileHeader dlg(AfxGetMainWnd(), *m_file, changed, CKQFViewerView::UserLevel() == 0);
    dlg.DoModal();
    // An already modified document stays modified.
    if (!IsModified()) SetModifiedFlag(changed);
}

void CKQFViewerDoc::OnWeightProfile() {
    if (!m_bLoaded || CKQFViewerView::UserLevel() != 2) return;
    DlgWeightProfile dlg(*m_file, m_strPathName, AfxGetMainWnd());
    dlg.DoModal();
}

// Refers to the pixels of view 0 without copying them, so the result must not outlive the loaded
// image. LoadFile takes m_nWidth and m_nHeight from that same view.
kqfv::Layer16 CKQFViewerDoc::ContaminantLayer() const {
    if (!m_bLoaded) return {};
    return {static_cast<const uint16_t*>(m_views[0].layer1), m_nWidth, m_nHeight};
}

bool CKQFViewerDoc::WriteContaminantReport() {
    // Nothing to write also returns false, but silently; only a failed write brings up the
    // message.
    if (!CKQFViewerView::ContaminantMode() || m_strLastPath.empty() || !m_bLoaded) return false;
    if (m_detector.WriteReport(m_strLastPath, ContaminantLayer())) return true;
    // A report that does not reach its file is said, not skipped.
    AfxMessageBox(plat::FormatWString(L"Can't open %s for writing !",
                                      kqfv::MorphPeakDetector::ReportPath(m_strLastPath).c_str()),
                  MB_OK | MB_ICONERROR);
    return false;
}

void CKQFViewerDoc::OnContaminantPoint(int x, int y) {
    // The text is stored before the views are told, so they can fetch it when the hint arrives.
    m_contaminantText = m_detector.FormatPointStatistics(x, y, ContaminantLayer());
    UpdateAllViews(nullptr, HINT_CONTAMINANT);
}

void CKQFViewerDoc::SetContaminantThreshold(uint16_t value) {
    // The views are updated only when the detector returns true; the contrast setter works the
    // same way.
    if (m_detector.SetThreshold(value, ContaminantLayer())) UpdateAllViews(nullptr, HINT_RELOAD);
}

void CKQFViewerDoc::SetContaminantContrast(uint16_t value) {
    if (m_detector.SetContrast(value, ContaminantLayer())) UpdateAllViews(nullptr, HINT_RELOAD);
}

// Switching on runs the detection at once on the current layer, which is an empty one when nothing
// is loaded. The views are told in either case.
void CKQFViewerDoc::SetAutomaticDetection(bool on) {
    if (on)
        m_detector.RunDetection(ContaminantLayer());
    else
        m_detector.ClearAutoDetections();
    UpdateAllViews(nullptr, HINT_CONTAMINANT);
}

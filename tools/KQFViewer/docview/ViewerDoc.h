#pragma once
// The image documents: pixel access over up to eight image views, and the KQF document that
// loads, saves and upgrades one image file.
#include <memory>
#include <string>
#include <vector>

#include "imagefile/KQFFile.h"
#include "platform/ui/DocView.h"
#include "tools/KQFViewer/analysis/MorphPeak.h"

// One image view of a document; layer pointers are not owned (layer M belongs to the document).
struct ViewLayers {
    int32_t width = 0, height = 0;
    int32_t xOffset = 0, yOffset = 0;
    int32_t elementType = 0;  // low four bits: bytes per value
    void* layer1 = nullptr;
    void* layer2 = nullptr;
    void* resultLayer = nullptr;
    uint16_t* layerM = nullptr;
};

// Pixel type codes.
enum : int32_t {
    PIXEL_U8 = 1, PIXEL_U16 = 2, PIXEL_U32 = 4, PIXEL_S8 = 17, PIXEL_S16 = 18, PIXEL_S32 = 20,
    PIXEL_F32 = 52, PIXEL_F64 = 56
};

// Display channels (the view's layer modes).
enum : int {
    CHANNEL_LAYER1 = 0, CHANNEL_LAYER2 = 1, CHANNEL_LAYER1_RESULT = 2, CHANNEL_LAYER2_RESULT = 3,
    CHANNEL_RESULT = 4, CHANNEL_LAYERM = 5, CHANNEL_LAYERM_RESULT = 6
};

// Document hints.
constexpr LPARAM HINT_RELOAD = -1, HINT_CONTAMINANT = -4;

class CDocBase : public CDocument {
public:
    static constexpr int kMaxViews = 8;

    // The value of the channel's layer at (x, y); 0 outside the view, for an absent layer, an
    // unknown pixel type or a channel above 6.
    double GetValue(int view, int channel, int x, int y) const;
    const void* GetValueAddress(int view, int channel, int x, int y) const;
    // One row (width values) or column (height values); zeros for an absent layer.
    void GetRow(int view, int channel, int row, double* out) const;
    void GetColumn(int view, int channel, int column, double* out) const;
    // The 16-bit layer a channel shows: layer 1 for 0 and 2, layer 2 for 1 and 3, layer M for
    // 5 and 6; null otherwise.
    uint16_t* GetLayerData(int view, int channel) const;
    const void* GetResultLayer(int view) const;
    // {x origin, y origin, x origin + width, y origin + height}; empty for a view not held.
    CRect GetViewRect(int view) const;
    // The bounding size over all views; (0, 0) without views.
    CSize GetDisplayExtent() const;
    int GetViewCount() const { return m_nViews; }
    const ViewLayers& GetView(int view) const { return m_views[view]; }

    int m_nViews = 0;
    int m_nLayers = 0;
    ViewLayers m_views[kMaxViews];

protected:
    const void* ChannelLayer(int view, int channel) const;
};

class CKQFViewerDoc : public CDocBase {
public:
    static constexpr uint32_t kCurrentVersion = 403;

    CKQFViewerDoc();
    ~CKQFViewerDoc() override;

    // Loads the file; on failure reports "File cannot be loaded !" with the file and the
    // reason, and keeps what it held.
    virtual BOOL OnOpenDocument(const std::wstring& path);
    // The same without the box: false with its text in `message`.
    bool LoadFile(const std::wstring& path, std::wstring& message);
    // Save, with the question to upgrade a file of an older version.
    void OnFileSave();
    // Writes a copy under the path (the document keeps its path unless it was upgraded).
    void SaveAs(const std::wstring& path);
    void OnFileSaveAs();
    // Writes the loaded image as a file of the current version; 0 on success, 1 on failure
    // (reported).
    int SaveAsCurrentVersion(const std::wstring& path);
    // Layer 1 of the first view through the absorbance table (access level 2).
    void ApplyAbsorbanceFilter();
    void OnCloseDocument() override;
    BOOL OnCmdMsg(UINT id) override;
    // The file information dialog (texts edited in the file object) and the weight profile
    // (level 2).
    void OnFileInfo();
    void OnWeightProfile();

    // Contaminant detection on the first layer of view 0. The report beside the image is
    // written before another file is loaded and at closing, in contaminant mode; one that
    // cannot be written is said with its path.
    kqfv::MorphPeakDetector& GetDetector() { return m_detector; }
    kqfv::Layer16 ContaminantLayer() const;
    bool WriteContaminantReport();
    // The point statistics at an image point, for the form (hint -4 to the views).
    void OnContaminantPoint(int x, int y);
    const std::string& GetContaminantText() const { return m_contaminantText; }
    void SetContaminantThreshold(uint16_t value);
    void SetContaminantContrast(uint16_t value);
    void SetAutomaticDetection(bool on);

    bool IsLoaded() const { return m_bLoaded; }
    const std::wstring& GetPathName() const { return m_strPathName; }
    KQFFile& GetFile() { return *m_file; }
    int m_nWidth = 0, m_nHeight = 0;

private:
    void Clear();
    // Plain save in the loaded version; false (reported) on failure.
    bool WriteLoaded(const std::wstring& path);
    std::unique_ptr<KQFFile> m_file;
    std::vector<std::vector<uint16_t>> m_layerM;
    bool m_bLoaded = false;
    std::wstring m_strPathName;
    std::wstring m_strLastPath;
    kqfv::MorphPeakDetector m_detector;
    std::string m_contaminantText;
};

// Command ids of the document.
constexpr UINT ID_FILE_SAVE = 57603, ID_FILE_SAVE_AS = 57604, ID_FILE_INFO = 32808,
               ID_APPLY_ABSORBANCE = 32832, ID_WEIGHT_PROFILE = 32815;

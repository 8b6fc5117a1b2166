#pragma once
// The open dialog for image files whose panel shows the selected file's 112 x 112 preview and
// header texts before it is opened. The main program and the image viewer each give it their
// own panel layout and control ids; what is shown and when is the same for both.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/CommonDialogs.h"

class KQFFile;

// The preview of an image file: 112 x 112 pixels, red, green, blue, first row first.
class CKqfPreviewWnd : public CWnd {
public:
    static constexpr int kSide = 112;
    void SetImage(const uint8_t* rgb);  // kSide * kSide * 3 bytes; null clears
    bool HasImage() const { return !pixels_.empty(); }
    const std::vector<uint8_t>& GetPixels() const { return pixels_; }

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    std::vector<uint8_t> pixels_;
};

// The panel's text controls, in the order customer, product, reject, time, barcode, reject
// code, comment; and the control the preview is placed in.
struct KqfPanelIds {
    UINT texts[7];
    UINT preview;
};

class CKqfOpenDialog : public CFileDialog {
public:
    CKqfOpenDialog(const std::wstring& defaultExt, const std::wstring& fileName, DWORD flags,
                   const std::wstring& filter, CWnd* parent, UINT panelTemplate,
                   const KqfPanelIds& ids);
    void OnInitDone() override;
    // A file named "*.kqf" or "*.KQF" shows its header (exactly these two spellings); another
    // one empties the texts; an empty path empties them when EmptiesOnNoSelection says so.
    void OnFileNameChange(const std::wstring& path) override;
    std::wstring GetPanelText(UINT id) const;
    const CKqfPreviewWnd& GetPreview() const { return preview_; }
    // The reader's error code as its name; empty for another code.
    static std::wstring ReadErrorName(int32_t code);

protected:
    // Whether a selection that names no file empties the texts (else they stay).
    virtual bool EmptiesOnNoSelection() const { return true; }
    // After the header of an image file was read: 0, or the reader's code.
    virtual void OnHeaderRead(const KQFFile& /*file*/, int32_t /*result*/) {}

private:
    KqfPanelIds ids_;
    CKqfPreviewWnd preview_;
};

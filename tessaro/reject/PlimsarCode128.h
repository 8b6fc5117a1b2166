#pragma once
// The customer code check: cuts the product code out of each image's barcode, looks it up
// in the module file's list and attaches the entry (code, description, bone, CL limits) to
// the image. A product with bone is never rejected.
#include <mutex>
#include <string>
#include <vector>

#include "IniManager/IniObserver.h"
#include "tessaro/reject/LaneDevices.h"

class IniFile;

class PlimsarCode128 final : public ImageCodeCheck, public IniObserver {
public:
    static constexpr int kMaxEntries = 500;

    struct Entry {
        std::wstring code;         // at most 255 characters
        std::wstring description;  // at most 255 characters
        bool bone = false;
        double minCL = 0.0;
        double maxCL = 0.0;
    };

    PlimsarCode128(const std::wstring& path, TessaroResourceServer* resources);
    ~PlimsarCode128() override;
    PlimsarCode128(const PlimsarCode128&) = delete;
    PlimsarCode128& operator=(const PlimsarCode128&) = delete;

    void ReadSettings();
    void OnIniFileChanged(IniFile* file, void* context) override;
    void CheckImage(ImageInfo* image) override;

    std::vector<Entry> GetEntries() const;

private:
    std::wstring path_;
    TessaroResourceServer* resources_;
    IniFile* file_ = nullptr;
    int verbose_ = 0;
    int plimsarPos_ = 0;
    int plimsarDigits_ = 0;
    std::vector<Entry> entries_;
    mutable std::mutex lock_;
};

#pragma once
// The per-image exports a lane builds from its lane file: TextFileExport appends one result
// line per image to a text file per day, BMPExport writes view 0 as a bitmap. Both delete
// their old files after a retention time and follow their settings file. A lane reaches each
// through ImageExport and creates it with the factory named after its class.
//
// Factories throw std::bad_alloc when memory runs out.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "IniManager/IniObserver.h"
#include "imagefile/BmpFile.h"
#include "platform/time/Time.h"

class ImageInfo;
class IniFile;

class ImageExport {
public:
    virtual ~ImageExport() = default;
    // Exports one processed image; test images and re-entered copies are skipped. Called from
    // the lane's loop only.
    virtual void Export(ImageInfo* image) = 0;
};

ImageExport* CreateTextFileExport(const std::wstring& path);
ImageExport* CreateBMPExport(const std::wstring& path);

// The local clock against which file ages are judged; null restores the system's (tests
// move it forward, as creation times cannot be set back).
using ExportClockFn = void (*)(SYSTEMTIME& now);
void SetExportClock(ExportClockFn clock);

class TextFileExport : public ImageExport, public IniObserver {
public:
    explicit TextFileExport(const std::wstring& settingsPath);
    ~TextFileExport() override;
    TextFileExport(const TextFileExport&) = delete;
    TextFileExport& operator=(const TextFileExport&) = delete;

    void Export(ImageInfo* image) override;
    void OnIniFileChanged(IniFile* file, void* context) override;

private:
    void ReadSettings();
    bool OpenFor(const std::wstring& path);
    void CloseFile();
    void Prune(const std::wstring& folder);

    std::mutex settingsLock_;  // the notification comes from another thread
    bool enabled_ = true;
    std::wstring directory_;
    int32_t retentionDays_ = 0;

    FILE* file_ = nullptr;
    std::wstring openPath_;
    int32_t lineCounter_ = 0;
    std::string line_;  // kept between images
    const std::wstring settingsPath_;
    IniFile* settings_ = nullptr;
};

class BMPExport : public ImageExport, public IniObserver {
public:
    explicit BMPExport(const std::wstring& settingsPath);
    ~BMPExport() override;
    BMPExport(const BMPExport&) = delete;
    BMPExport& operator=(const BMPExport&) = delete;

    void Export(ImageInfo* image) override;
    void OnIniFileChanged(IniFile* file, void* context) override;

private:
    void ReadSettings();

    std::mutex settingsLock_;
    bool enabled_ = true;
    int32_t bitDepth_ = 8;
    bool overwrite_ = true;
    std::wstring directory_;
    int32_t retentionDays_ = 0;
    const std::wstring settingsPath_;
    IniFile* settings_ = nullptr;
    // Kept between images, so that an image like the last one allocates nothing.
    std::vector<uint16_t> pixels_;
    std::wstring exportDirectory_;
    std::wstring path_;
    BmpFileWriter writer_;
    uint64_t lastPruneTick_ = 0;
    bool pruned_ = false;
};

#pragma once
// What every filter node of a product graph shares: the two switches EnableSetup and
// DisabledOnRejects, pooled output images with one out-of-memory rule, setup images, the
// sensitivity slider mapping, and a settings lock that keeps a settings reload from
// replacing templates or helpers under a running image.
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/sync/Sync.h"
#include "tessaro/nodes/filters/PoolBands.h"
#include "tessaro/pipe/TessaroNode.h"

class ImageData;
class ObjectInfoList;

// The slider value between the 0 %, 50 % and 100 % values (s 0..100), truncated.
uint16_t SliderValue(uint16_t v0, uint16_t v50, uint16_t v100, double s);
// The same in signed integers, without limits (the generic filter nodes).
int32_t SliderValueInt(int32_t v0, int32_t v50, int32_t v100, double s);
// 1 + the largest minimum gray value of the objects (unsigned); 0 for none: what a
// contrast learnt on them must exceed.
uint32_t ContrastFromObjects(const ObjectInfoList* objects);
// The 50 % value limited to the interval spanned by the other two.
uint16_t ClampMiddleValue(uint16_t v0, uint16_t v50, uint16_t v100);

class FilterNode : public TessaroNode {
public:
    using TessaroNode::TessaroNode;

    // Every input takes an image; output 0 delivers one.
    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;

    // Settings are read, and sensitivities applied, under the settings lock, which a
    // running image holds too.
    void OnIniFileChanged(IniFile* file, void* source) override;
    void Execute() override;

    bool IsSetupEnabled() const { return enableSetup_; }
    bool IsDisabledOnRejects() const { return disabledOnRejects_; }

protected:
    // True when DisabledOnRejects is on and the current object is already rejected.
    bool SkipRejectedObject() const;
    // A pooled image shaped like the model. None: the message (if any) is traced, event
    // 13 raised and the image stage told that the image was not fully inspected.
    ImageData* TakeImage(const ImageData& model, bool clear, const char* outOfMemoryText);
    // The same, holding whatever picture it last had, for a working image the node reads
    // only where it has written it: neither its release nor its taking clears it then.
    ImageData* TakeWorkingImage(const ImageData& model, const char* outOfMemoryText);
    // The output image: taken, given the input's attributes and optionally named
    // "<node name> Output"; not yet set as output.
    ImageData* TakeOutputImage(const ImageData& input, bool clear, bool named,
                               const char* outOfMemoryText);
    // The same for a node that writes every pixel of every layer of it: the image may hold
    // an earlier picture.
    ImageData* TakeOutputImageToFill(const ImageData& input, bool named,
                                     const char* outOfMemoryText);
    // Rules 4 and 5 for output 0: a cleared output image with the input's attributes,
    // set as output 0, and its setup image. None when no image could be had.
    ImageData* StartOutput(const ImageData& input, bool named, const char* imagesText,
                           const wchar_t* setupName, const char* setupText);
    // The same for a node whose helpers write every pixel of the box x0..x1, y0..y1
    // (inclusive) in every layer: the image is cleared only outside it, since clearing
    // what is written next costs as much as the writing.
    ImageData* StartOutputBox(const ImageData& input, int32_t x0, int32_t y0, int32_t x1,
                              int32_t y1, const wchar_t* setupName);
    // A helper or working object that could not be made: handled as a missing image.
    void ReportMissing(const char* outOfMemoryText);
    // The input's attributes and optionally the name "<node name> Output"; none for none.
    ImageData* NameOutput(ImageData* output, const ImageData& input, bool named);
    // Attaches a setup image of `image` to the acquired image of the input's view when
    // setup images are on and the core is in setup mode. On failure the message (if any)
    // is traced, event 13 raised and setup images switched off until the next read.
    // An overlay holds `reference` as its second image.
    void AddSetupImage(ImageData* image, const ImageData& input, const wchar_t* name,
                       const char* outOfMemoryText, ImageData* reference = nullptr);
    // The overlay of the setup display: a cleared pooled image with the output's attributes,
    // attached as a setup image that holds the input as its second image. None when setup
    // images are off or it could not be had (then reported as for a setup image). The image
    // takes `imageName` when given, else the setup image's name.
    ImageData* StartOverlay(const ImageData& input, const ImageData& output, const wchar_t* name,
                            const char* outOfMemoryText, const wchar_t* imageName = nullptr);
    // Reads EnableSetup and DisabledOnRejects of a section.
    void ReadSwitches(const wchar_t* section);

    bool enableSetup_ = false;
    bool disabledOnRejects_ = false;
    plat::CriticalSection settingsLock_;
    // The helpers' lines split over the graph's pool while the node runs.
    PoolBands bands_;
};

// Base of the image filter nodes with templates.
class ImageFilter : public FilterNode {
public:
    struct Template {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 65535;
        int32_t bottom = 65535;
    };

    ImageFilter(int32_t inputs, int32_t outputs, const std::wstring& iniPath, ImageProcessor* owner,
                PipeCoreIfc* core);
    ImageFilter(int32_t inputs, int32_t inputCapacity, int32_t outputs, int32_t outputCapacity,
                const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);

    void ReadSettings() override;
    // Filter nodes write only the keys that their own WriteSettings names.
    void WriteSettings() override {}

    // The template's rectangle clipped to the region; false when it misses the region.
    bool GetTemplateRect(int32_t index, uint32_t left, uint32_t top, uint32_t right,
                         uint32_t bottom, uint32_t& outLeft, uint32_t& outTop, uint32_t& outRight,
                         uint32_t& outBottom) const;
    int32_t GetTemplateCount() const { return templateCount_; }
    // Writes value on the outline of the rectangle in layer 0, and in layer 1 too when
    // asked and the image has two layers.
    static void DrawFrame(ImageData& image, int32_t firstLine, int32_t lastLine,
                          int32_t firstColumn, int32_t lastColumn, uint16_t value, bool layer1);
    const Template& GetTemplate(int32_t i) const { return templates_[i]; }
    // Runs the plain per-pixel form of the node's arithmetic where it has faster ones: the
    // tests and benchmarks hold the faster forms against it.
    void SetPlainForm(bool plain) { plainForm_ = plain; }

protected:
    // Warns for every template of fewer than `lines` lines or `columns` columns: the node
    // judges nothing of it (`why` says what needs the room).
    void WarnSmallTemplates(int64_t lines, int64_t columns, const char* why) const;

    int32_t templateCount_ = 0;
    std::vector<Template> templates_;
    bool plainForm_ = false;
};

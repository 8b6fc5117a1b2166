#pragma once
// The image repository as the documents and the registry store into it: events, product runs,
// images and reject images. The program installs it at start-up; without one nothing is stored.
#include <string>
#include <vector>

class ImageInfo;
class Statistic;

// What a run's end records of its lane's statistics: the ended run's statistics (copies), the
// product's reject reasons by id and the lane's reject banks.
struct RunStatistics {
    const std::vector<Statistic>* statistics = nullptr;
    std::vector<std::wstring> reasonNames;
    int bankCount = 0;
};

class Repository {
public:
    virtual ~Repository() = default;
    // The installed repository, or null.
    static Repository* GetInstance();
    static void SetInstance(Repository* repository);
    // False when nothing was stored.
    virtual bool AddEvent(const std::wstring& text) = 0;
    // image may be null (the reject without its picture).
    virtual bool AddRejectImage(int laneId, int setupId, int productId, int runCounter,
                                ImageInfo* image, const std::wstring& text) = 0;
    // Ends the open run of the three ids (when there is one) and begins the next. With
    // statistics, the ended run gets their pictures and its reject report.
    virtual bool StoreProductRun(int /*laneId*/, int /*setupId*/, int /*productId*/,
                                 const std::wstring& /*laneName*/,
                                 const std::wstring& /*productName*/,
                                 const std::wstring& /*chargeNumber*/,
                                 const RunStatistics* /*statistics*/ = nullptr) {
        return false;
    }
    // Ends the open run without beginning another; false when none was open.
    virtual bool EndProductRun(int /*laneId*/, int /*setupId*/, int /*productId*/,
                               const std::wstring& /*chargeNumber*/,
                               const RunStatistics* /*statistics*/ = nullptr) {
        return false;
    }
    // The operator's "Save Image": the image into the open run of the three ids.
    virtual bool StoreImage(int /*laneId*/, int /*setupId*/, int /*productId*/,
                            ImageInfo* /*image*/) {
        return false;
    }
};

// One [SaveImage] entry of the main ini file.
struct SaveImageEntry {
    int enabled = 1;
    int imageName = 0;  // file-name scheme 0..4
    std::wstring path;
    std::wstring directory;
    int rejectBank = 0;  // n >= 0 bank n; -1 no bank; -2 no bank, no reason; -3 no bank, a reason
    std::wstring noRead;
};

// The GUI's image-saving rules: the installed handler gets every new image once.
using SaveImageRulesFn = void (*)(ImageInfo* image);
void SetSaveImageRules(SaveImageRulesFn rules);
void ApplySaveImageRules(ImageInfo* image);

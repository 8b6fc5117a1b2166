#pragma once
// The image repository as the documents and the registry store into it: events and reject
// images. The repository installs itself when it is made; without one nothing is stored.
#include <string>

class ImageInfo;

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
};

// The GUI's image-saving rules: the installed handler gets every new image once.
using SaveImageRulesFn = void (*)(ImageInfo* image);
void SetSaveImageRules(SaveImageRulesFn rules);
void ApplySaveImageRules(ImageInfo* image);

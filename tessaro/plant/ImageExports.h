#pragma once
// The per-image exports a lane builds from its lane file: the text export of result lines
// and the bitmap export. A lane reaches each through ImageExport and creates it with the
// factory named after its class.
//
// Factories return null while the class is not part of the program (the lane then logs
// which section named it) and throw std::bad_alloc when memory runs out.
#include <string>

class ImageInfo;

class ImageExport {
public:
    virtual ~ImageExport() = default;
    // Exports one processed image; test images and re-entered copies are skipped.
    virtual void ExportImage(ImageInfo* image) = 0;
};

ImageExport* CreateTextFileExport(const std::wstring& path);
ImageExport* CreateBMPExport(const std::wstring& path);

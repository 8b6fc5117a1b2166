#pragma once
// Object images (the core's records) to image files and back, and the display marks of an
// image drawn into a 16-bit overlay. Every image save, push and replay goes through here.
// Kept out of the image-file library because the core's records link that library.
#include <cstddef>
#include <cstdint>
#include <string_view>

class ImageData;
class ImageInfo;
class KQFFile;
class TessaroResourceServer;

// Fills a freshly constructed file from the object image: the valid region of every view,
// the marks drawn into the overlay and kept as object records, barcode and image text as
// the 8-bit texts. The four texts may be null. False when file or info is null, the info
// has no view, a view has no image or the file cannot be created; the caller reports the
// failed save in its own words. The file is then saved with Save or SaveToMemory.
bool FillKQFFileFromImageInfo(const ImageInfo* info, KQFFile* file, const wchar_t* customer,
                              const wchar_t* product, const wchar_t* reject,
                              const wchar_t* comment);

// Loads an image file into an object image from the pools, with one reference for the
// caller; null when the file cannot be loaded, holds no image or no record can be had.
// The object image gets at least machineViewCount views (and at least the pools' views per
// object); its image name is the path. Texts, belt speed, overlay and marks stay behind.
ImageInfo* CreateImageInfoFromKQFFile(std::wstring_view path, TessaroResourceServer& pools,
                                      int machineViewCount = 0);

// Draws the image's marks, in list order, into overlay: pixelCount pixels laid out like the
// image (its line length and lines). thickness is the number of nested frames. Nothing is
// written outside the image or the buffer. False when image or overlay is null.
bool DrawObjectFramesIntoOverlay(uint16_t* overlay, size_t pixelCount, const ImageData* image,
                                 int thickness);

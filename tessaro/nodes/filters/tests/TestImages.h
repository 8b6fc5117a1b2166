#pragma once
// Images for the filter tests: plain (unpooled) images filled from a list or at random,
// and OpenCV views of their layers for the peer comparisons.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "tessaro/core/records/ImageData.h"

namespace filtertest {

inline std::unique_ptr<ImageData> MakeImage(uint32_t width, uint32_t lines, uint32_t layers = 1) {
    auto image = std::make_unique<ImageData>(nullptr, width, lines, layers);
    image->Clear();
    image->SetRegion(0, 0, int32_t(width) - 1, int32_t(lines) - 1);
    return image;
}

// Layer 0 filled line by line from the values.
inline std::unique_ptr<ImageData> FromValues(uint32_t width, const std::vector<uint16_t>& values) {
    auto image = MakeImage(width, uint32_t(values.size() / width));
    std::copy(values.begin(), values.end(), image->GetLayer(0));
    return image;
}

// Random pixels, a share of them 0 (no object).
inline void FillRandom(ImageData& image, uint32_t seed, double zeroShare = 0.1) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(1, 65535);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (uint32_t layer = 0; layer < image.GetLayers(); ++layer) {
        uint16_t* p = image.GetLayer(layer);
        for (size_t i = 0; i < size_t(image.GetWidth()) * image.GetLines(); ++i)
            p[i] = share(random) < zeroShare ? 0 : uint16_t(value(random));
    }
}

inline cv::Mat View(ImageData& image, uint32_t layer) {
    return cv::Mat(int(image.GetLines()), int(image.GetWidth()), CV_16UC1, image.GetLayer(layer));
}

}  // namespace filtertest

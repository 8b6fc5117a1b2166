#pragma once
// What the two forms of platform/simd give on the edge-value cases.

#include <string>
#include <vector>

struct Result {
    std::string name;
    std::vector<unsigned char> bytes;
};
using Results = std::vector<Result>;

namespace simdx86 {
void Narrow(Results& r);
void Wide(Results& r);
}  // namespace simdx86
namespace simdscalar {
void Narrow(Results& r);
void Wide(Results& r);
}  // namespace simdscalar

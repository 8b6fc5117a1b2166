#pragma once
// The fat-analysis line's meat blocks, drawn for the demo images and the test images.
#include <cstdint>
#include <initializer_list>

// One meat block of a fat-analysis image: its lean share (the CL it should measure), its
// absorbance on the low channel where it is thickest, and its place in the image.
struct MeatBlock {
    double lean;  // 0..1
    double absorbance;
    int firstColumn, endColumn, firstLine, endLine;
};

// The detector value of a low-energy absorbance (0 is no absorption).
uint16_t FromAbsorbance(double a);

// Meat blocks with rounded edges, a little texture in their thickness and marbling in their
// lean share, on an empty belt, into both layers of width x height pixels. The high channel
// follows from the low one and the local lean share.
void DrawMeatImage(uint16_t* low, uint16_t* high, int width, int height,
                   std::initializer_list<MeatBlock> blocks, int seed);

#pragma once
// The sample configuration trees: the main ini file with its lanes, setups and products,
// laid out as the configuration module tree lays out new files, with every identifier
// assigned so that loading it writes nothing back.
#include <string>

// Writes the tree into `folder` (created when missing); true when every file was saved.
bool WriteSampleConfiguration(const std::wstring& folder);
// The tree of a fat-analysis machine: one lane measuring the chemical lean of meat blocks
// on dual-energy demo images.
bool WriteFatSampleConfiguration(const std::wstring& folder);
// The tree of a line whose setup picks the product of each image by its barcode: a barcode
// switch over two products, and demo images that carry barcodes.
bool WriteBarcodeSampleConfiguration(const std::wstring& folder);
// The tree of a jar line: one lane whose graph finds glass splinters on the jars' bottoms.
bool WriteJarSampleConfiguration(const std::wstring& folder);
// The tree of a product line: one lane whose "Object Product" rejects products off centre or
// holding a dense foreign body, demo images of varied products, and "verdicts.txt", the
// expected verdict of each.
bool WriteProductSampleConfiguration(const std::wstring& folder);

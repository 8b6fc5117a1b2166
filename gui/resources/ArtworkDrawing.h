#pragma once
// The touch controls' pictures, drawn by our own code when the program is built; the resource
// script names each file under its number.
#include <cstdint>
#include <string>
#include <vector>

namespace artwork {
struct ArtworkFile {
    std::string name;            // the file name the resource script names
    std::vector<uint8_t> bytes;  // a 32-bit BMP file
};
std::vector<ArtworkFile> DrawControlArtwork();
// The image frame's: toolbar strips, menu pictures, icons, cursor, background pattern.
std::vector<ArtworkFile> DrawFrameArtwork();
// The tool bar's and the main tab's button pictures (PNG).
std::vector<ArtworkFile> DrawToolBarArtwork();
// The shifts panel's: the shift clock's handle cursor, the panel background.
std::vector<ArtworkFile> DrawShiftArtwork();
// The about box's logo (PNG).
std::vector<ArtworkFile> DrawLogoArtwork();
// The HTML viewer's buttons and the drive pictures (PNG), the conveyor picture (BMP).
std::vector<ArtworkFile> DrawDialogArtwork();
}  // namespace artwork

#include "gui/resources/ControlArtwork.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ui/ResourceFile.h"

// The compiled resource script, made while the program is built.
extern const uint8_t kProgramResources[];
extern const size_t kProgramResourcesSize;

bool artwork::AddControlArtwork(ui::ResourceModule& module) {
    const std::vector<uint8_t> data(kProgramResources, kProgramResources + kProgramResourcesSize);
    ui::ResourceFileInfo info;
    return ui::ReadResourceData(data, module, info);
}

#include "gui/resources/ProgramResources.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ui/ResourceFile.h"

// The compiled resource script, made while the program is built.
extern const uint8_t kProgramResources[];
extern const size_t kProgramResourcesSize;

bool resources::AddProgramResources(ui::ResourceModule& module, unsigned kinds) {
    const std::vector<uint8_t> data(kProgramResources, kProgramResources + kProgramResourcesSize);
    ui::ResourceFileInfo info;
    return ui::ReadResourceData(data, module, info, kinds);
}

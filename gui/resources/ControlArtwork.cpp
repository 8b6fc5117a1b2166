/*
 * Limits the general resource loading to pictures and returns its result.
 */
#include "gui/resources/ControlArtwork.h"

#include "gui/resources/ProgramResources.h"

bool artwork::AddControlArtwork(ui::ResourceModule& module) {
    return resources::AddProgramResources(module, ui::kResourcePictures);
}

// The shared library's own object: its exports come whole from lumx_core.
#include "detectors/lumx/Lumx.h"

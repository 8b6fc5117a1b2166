// The shared library's own object: its exports come whole from vorn_core.
#include "detectors/lumx/Vorn/Vorn.h"

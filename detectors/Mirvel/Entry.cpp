// The shared library's own object: its exports come whole from mirvel_core.
#include "detectors/Mirvel/Mirvel.h"

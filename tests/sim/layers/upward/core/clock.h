// A core header that includes only the core: allowed.
#include "sim/core/time.h"

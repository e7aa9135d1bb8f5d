// A part that reaches up to the machine: refused.
#include "sim/core/clock.h"
#include "sim/machine/machine.h"

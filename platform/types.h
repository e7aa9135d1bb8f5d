// Basic types shared by all firmware code.
#pragma once

#include <stdint.h>

// Truth value of the firmware's interfaces: 0 is false, any other value is true.
typedef uint8_t tBoolean;

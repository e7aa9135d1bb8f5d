// The processor's sleep instruction.
#pragma once

// Waits for the next interrupt.
void CPUwfi(void);

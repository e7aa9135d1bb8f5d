// The application's shared words: the picture state the handlers keep, the command bits they
// hand to the main loop and the message box's timeout the tick counts down.
#pragma once

#include <stdint.h>

// Picture state, one bit per feature (set: on). Only the button handlers touch it, inside the
// main loop's message delivery, so a plain read-modify-write needs no protection.
extern uint32_t g_ulStateFlags;
#define STATE_FLIP      0x00000001 // picture flipped by the camera sensor
#define STATE_FROZEN    0x00000002 // capture stopped, the last frame stays on screen
#define STATE_MIRROR    0x00000004 // picture mirrored by the camera sensor
#define STATE_DOWNSCALE 0x00000008 // the whole frame shown at half size instead of 1:1

// Command bits handed from a button handler to the main loop. Every access to a bit, its
// setting, its test and its clearing, goes through the bit's bit-band alias, so each is a
// single atomic access and never a read-modify-write of the word that an interrupt could
// split. As with the state bits, a plain name is the bit's mask; the alias takes the bit's
// number, which carries _BIT.
extern volatile uint32_t g_ulCommandFlags;
#define COMMAND_SAVE_BIT   0
#define COMMAND_SAVE       (1u << COMMAND_SAVE_BIT) // the main loop saves the frozen frame
// A Freeze/Unfreeze press made while a save is pending or running, carried out by the main loop
// once the save is over: the save reads its lines from the capture buffer, which capture
// restarted under it would overwrite. Each further press flips it, as it would flip the picture.
#define COMMAND_FREEZE_BIT 1
#define COMMAND_FREEZE     (1u << COMMAND_FREEZE_BIT)

// Ticks of 100 ms left until the message box is cleared; 0: no timeout pending and the box
// keeps what it shows. Written by SetErrorMessage, counted down by the tick.
extern volatile uint32_t g_ulErrMessageTimer;

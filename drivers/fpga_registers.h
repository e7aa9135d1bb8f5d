// The FPGA daughter board's register map, as the microcontroller sees it behind the external
// bus: one header for the three drivers that share the board, each owning its own registers and
// bits. The camera engine (drivers/camera_fpga.h) owns capture, display and the interrupt; the
// display driver the panel's index and data registers, the drawing cursor and the panel's output
// lines; the touch driver the two output lines of the panel's minus contacts.
#pragma once

//---------------------------------------------------------------------------------------------
// The FPGA's registers, behind the external bus at 0xA0000000. Every register is 16 bits wide
// and is accessed with 16-bit loads and stores, except the address registers marked 32-bit,
// which take one 32-bit store (and one 32-bit load).
//---------------------------------------------------------------------------------------------

#define FPGA_BASE        0xA0000000u
#define FPGA_GLOBAL      0xA0000000u
#define FPGA_CTRL        (FPGA_BASE + 0x002u)
#define FPGA_INT_ENABLE  (FPGA_BASE + 0x004u)
#define FPGA_INT_STATUS  (FPGA_BASE + 0x006u) // write back the value read to acknowledge
#define FPGA_MEM_PAGE    (FPGA_BASE + 0x008u) // 1 KB page of video memory in FPGA_MEM_WINDOW
#define FPGA_LINE_SET    (FPGA_BASE + 0x010u) // output lines: read states, write releases
#define FPGA_LINE_CLR    (FPGA_BASE + 0x012u) // output lines: write drives low
#define FPGA_LCD_INDEX   (FPGA_BASE + 0x014u) // panel controller index register
#define FPGA_LCD_DATA    (FPGA_BASE + 0x016u) // panel controller data register
#define FPGA_KEY_COLOR   (FPGA_BASE + 0x022u) // chroma key, RGB565
#define FPGA_CAP_ADDR    (FPGA_BASE + 0x030u) // 32-bit
#define FPGA_CAP_STRIDE  (FPGA_BASE + 0x034u)
#define FPGA_DISP_ADDR   (FPGA_BASE + 0x040u) // 32-bit
#define FPGA_DISP_STRIDE (FPGA_BASE + 0x044u)
#define FPGA_FB_ADDR     (FPGA_BASE + 0x050u) // 32-bit
#define FPGA_FB_STRIDE   (FPGA_BASE + 0x054u)
#define FPGA_FB_WIDTH    (FPGA_BASE + 0x056u)
#define FPGA_CURSOR_Y    (FPGA_BASE + 0x058u)
#define FPGA_CURSOR_X    (FPGA_BASE + 0x05Au)
#define FPGA_FB_ADDR2    (FPGA_BASE + 0x05Cu) // 32-bit
#define FPGA_FB_STRIDE2  (FPGA_BASE + 0x060u)
#define FPGA_PIXEL_DATA  (FPGA_BASE + 0x080u)
#define FPGA_MEM_WINDOW  (FPGA_BASE + 0x400u) // to 0x7FF, 16-bit loads

// FPGA_CTRL bits. The register is shared by the camera engine and the display driver and is
// only ever changed by read-modify-write of single bits.
#define FPGA_CTRL_CAPTURE   0x0001u // capture runs
#define FPGA_CTRL_DISPLAY   0x0002u // video is shown
#define FPGA_CTRL_LCD       0x0004u // the FPGA drives the panel
#define FPGA_CTRL_KEY       0x0008u // chroma keying on
#define FPGA_CTRL_DOWNSCALE 0x0010u // video at half width and height
#define FPGA_CTRL_VSTEP     0x0020u // the drawing cursor advances downwards
#define FPGA_CTRL_QVGA      0x0040u // captured frames are 320 x 240, else 640 x 480

// Interrupt events (FPGA_INT_ENABLE, FPGA_INT_STATUS).
#define FPGA_INT_CAP_END  0x0002u // a captured frame has been completed
#define FPGA_INT_DISP_END 0x0010u // a displayed frame has been completed

// Output lines (FPGA_LINE_SET, FPGA_LINE_CLR). Bits 0 and 1 are the touch panel's minus
// contacts and belong to the touch driver.
#define FPGA_LINE_LCD_RESET 0x0004u // panel controller reset, active low
#define FPGA_LINE_BACKLIGHT 0x0008u // panel backlight, on when released

// The FPGA's interrupt line: GPIO port J pin 6, vector 70 (interrupt 54).
#define FPGA_INT_PIN    0x40u
#define FPGA_INT_VECTOR 70u

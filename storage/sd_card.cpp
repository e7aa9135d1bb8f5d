// The SD card block driver: an SD or MMC card in SPI mode on SSI0, drive 0, 512-byte sectors.
//
// Wiring: PA2 clock, PA4 data from the card, PA5 data to the card (a GPIO held high during the
// initial clock train), PA3 the card's chip select (a GPIO, low selects), PF0 the select of the
// other device on these wires, driven high (inactive) whenever the card is selected.
//
// Everything is polled in the caller's context. Commands, tokens, responses and busy polls go a
// byte at a time: a put into the transmit FIFO, then a get of the byte that came back. Data
// blocks and command frames keep the port's FIFOs busy instead (xmit_spi_multi,
// rcvr_spi_multi): up to eight bytes are in flight, so the clock never stops between two bytes
// while the processor fetches the next one, and at most eight can wait in the receive FIFO, which
// therefore never overruns. No wait can last longer than a frame on a working port.
//
// Time-outs. Timer1 and Timer2 count down once per call of disk_timerproc(), which the
// application's 10 Hz SysTick handler makes: one tick is 100 ms. So a card has 10 s (100 ticks)
// to finish its identification, 5 s (50 ticks) to come out of busy before a command or a data
// block, and 1 s (10 ticks) to start a data block it was asked for. Every loop that waits on the
// card ends on one of these counters (or after a fixed number of bytes), so a card that stops
// answering, or is pulled out, makes each call fail in bounded time.
//
// Capacity. Identification ends by reading the card's CSD: its sector count bounds every
// transfer, and a read or write that reaches past it is refused without a command sent. On a
// card addressed by byte the address is the sector times 512 in 32 bits, so a sector at 4 GiB
// or beyond would wrap onto the start of the card and overwrite what is there; such a card
// (standard capacity, at most 2 GiB by its kind) is never asked for a sector there.

#include "storage/diskio.h"

#include "periph/gpio.h"
#include "periph/registers.h"
#include "periph/ssi.h"
#include "periph/sysctl.h"
#include "platform/hwreg.h"

// Card commands: 0x40 | index. ACMDn follow a CMD55.
#define CMD0   (0x40 + 0)  // GO_IDLE_STATE
#define CMD1   (0x40 + 1)  // SEND_OP_COND (MMC)
#define CMD8   (0x40 + 8)  // SEND_IF_COND
#define CMD9   (0x40 + 9)  // SEND_CSD
#define CMD10  (0x40 + 10) // SEND_CID
#define CMD12  (0x40 + 12) // STOP_TRANSMISSION
#define CMD16  (0x40 + 16) // SET_BLOCKLEN
#define CMD17  (0x40 + 17) // READ_SINGLE_BLOCK
#define CMD18  (0x40 + 18) // READ_MULTIPLE_BLOCK
#define ACMD23 (0x40 + 23) // SET_WR_BLK_ERASE_COUNT
#define CMD24  (0x40 + 24) // WRITE_BLOCK
#define CMD25  (0x40 + 25) // WRITE_MULTIPLE_BLOCK
#define ACMD41 (0x40 + 41) // SD_SEND_OP_COND
#define CMD55  (0x40 + 55) // APP_CMD
#define CMD58  (0x40 + 58) // READ_OCR

// CardType bits.
#define CT_MMC   0x01
#define CT_SD    0x02
#define CT_BLOCK 0x04

// Pins.
#define SDC_SSI_BASE       SSI0_BASE
#define SDC_GPIO_PORT_BASE GPIO_PORTA_BASE
#define SDC_SSI_CLK        GPIO_PIN_2
#define SDC_SSI_RX         GPIO_PIN_4
#define SDC_SSI_TX         GPIO_PIN_5
#define SDC_SSI_PINS       (SDC_SSI_CLK | SDC_SSI_RX | SDC_SSI_TX)
#define SDC_CS_GPIO_BASE   GPIO_PORTA_BASE
#define SDC_CS             GPIO_PIN_3
#define SDC_OTHER_CS_BASE  GPIO_PORTF_BASE
#define SDC_OTHER_CS       GPIO_PIN_0

// Bit rates: 400 kbit/s while identifying, then half the system clock up to 12.5 Mbit/s.
#define SDC_SLOW_RATE 400000
#define SDC_FAST_RATE 12500000

static volatile DSTATUS Stat = STA_NOINIT;
static volatile BYTE Timer1;
static volatile BYTE Timer2;
static BYTE CardType;
static BYTE PowerFlag;
static DWORD SectorCount; // the identified card's capacity; 0 while none is identified

// The sectors a byte address reaches: 2^32 bytes.
#define SDC_BYTE_ADDRESSED_SECTORS 0x800000UL

// --- Byte level ------------------------------------------------------------------------------

static void SELECT(void)
{
    GPIOPinWrite(SDC_OTHER_CS_BASE, SDC_OTHER_CS, SDC_OTHER_CS);
    GPIOPinWrite(SDC_CS_GPIO_BASE, SDC_CS, 0);
}

static void DESELECT(void) { GPIOPinWrite(SDC_CS_GPIO_BASE, SDC_CS, SDC_CS); }

// The port's registers, reached straight: these loops run for every byte the card takes.
#define SDC_SSI_DR         HWREG(SDC_SSI_BASE + SSI_O_DR)
#define SDC_SSI_SR         HWREG(SDC_SSI_BASE + SSI_O_SR)
// Entries of each of the port's FIFOs.
#define SDC_SSI_FIFO_DEPTH 8u

// One byte each way: put, then wait for the byte the card sent meanwhile.
static BYTE xchg_spi(BYTE dat)
{
    while (!(SDC_SSI_SR & SSI_SR_TNF)) {}
    SDC_SSI_DR = dat;
    while (!(SDC_SSI_SR & SSI_SR_RNE)) {}
    uint32_t ulData = SDC_SSI_DR;
    return (BYTE)ulData;
}

static void xmit_spi(BYTE dat) { xchg_spi(dat); }

static BYTE rcvr_spi(void) { return xchg_spi(0xFF); }

// Sends btx bytes back to back; what comes back meanwhile is dropped. The transmit FIFO is filled
// first; from then on each byte received makes room for the next, so the port always has the
// next byte and never more in flight than the receive FIFO holds. Every byte put in is taken
// out again before the call returns, here and in every other transfer of this driver, so both
// FIFOs are empty when one starts.
static void xmit_spi_multi(const BYTE *buff, UINT btx)
{
    const UINT uiAhead = btx < SDC_SSI_FIFO_DEPTH ? btx : SDC_SSI_FIFO_DEPTH;
    const BYTE *pEnd = buff + btx;
    for (UINT i = 0; i < uiAhead; i++) {
        SDC_SSI_DR = *buff++;
    }
    uint32_t ulDiscard;
    while (buff != pEnd) {
        while (!(SDC_SSI_SR & SSI_SR_RNE)) {}
        ulDiscard = SDC_SSI_DR;
        SDC_SSI_DR = *buff++;
    }
    for (UINT i = 0; i < uiAhead; i++) {
        while (!(SDC_SSI_SR & SSI_SR_RNE)) {}
        ulDiscard = SDC_SSI_DR;
    }
    (void)ulDiscard;
}

// Receives btr bytes back to back, clocking out 0xFF for each, the same way.
static void rcvr_spi_multi(BYTE *buff, UINT btr)
{
    const UINT uiAhead = btr < SDC_SSI_FIFO_DEPTH ? btr : SDC_SSI_FIFO_DEPTH;
    BYTE *pLast = buff + btr - uiAhead; // from here on nothing more is put
    for (UINT i = 0; i < uiAhead; i++) {
        SDC_SSI_DR = 0xFF;
    }
    while (buff != pLast) {
        while (!(SDC_SSI_SR & SSI_SR_RNE)) {}
        uint32_t ulData = SDC_SSI_DR;
        SDC_SSI_DR = 0xFF;
        *buff++ = (BYTE)ulData;
    }
    for (UINT i = 0; i < uiAhead; i++) {
        while (!(SDC_SSI_SR & SSI_SR_RNE)) {}
        uint32_t ulData = SDC_SSI_DR;
        *buff++ = (BYTE)ulData;
    }
}

// 0xFF once the card has let its data line go high (it holds it low while busy); anything else
// when Timer2 ran out first.
static BYTE wait_ready(void)
{
    BYTE res;
    Timer2 = 50;
    rcvr_spi();
    do {
        res = rcvr_spi();
    } while (res != 0xFF && Timer2);
    return res;
}

// --- Bus set-up ------------------------------------------------------------------------------

// 80 clocks with the card deselected and its data input held high: what a card needs after
// power-up before it takes its first command.
static void send_initial_clock_train(void)
{
    DESELECT();
    GPIOPinTypeGPIOOutput(SDC_GPIO_PORT_BASE, SDC_SSI_TX);
    GPIOPinWrite(SDC_GPIO_PORT_BASE, SDC_SSI_TX, SDC_SSI_TX);
    for (unsigned i = 0; i < 10; i++) {
        xmit_spi(0xFF);
    }
    GPIOPinTypeSSI(SDC_GPIO_PORT_BASE, SDC_SSI_TX);
}

static void power_on(void)
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI0);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);

    GPIOPinTypeSSI(SDC_GPIO_PORT_BASE, SDC_SSI_PINS);
    GPIOPinTypeGPIOOutput(SDC_CS_GPIO_BASE, SDC_CS);
    GPIOPinTypeGPIOOutput(SDC_OTHER_CS_BASE, SDC_OTHER_CS);
    // Weak pull-ups: with no card in the slot its data line reads 0xFF, never noise.
    GPIOPadConfigSet(SDC_GPIO_PORT_BASE, SDC_SSI_PINS | SDC_CS, GPIO_STRENGTH_4MA, GPIO_PIN_TYPE_STD_WPU);
    GPIOPadConfigSet(SDC_OTHER_CS_BASE, SDC_OTHER_CS, GPIO_STRENGTH_4MA, GPIO_PIN_TYPE_STD_WPU);
    GPIOPinWrite(SDC_CS_GPIO_BASE, SDC_CS, SDC_CS);
    GPIOPinWrite(SDC_OTHER_CS_BASE, SDC_OTHER_CS, SDC_OTHER_CS);

    SSIConfigSetExpClk(SDC_SSI_BASE, SysCtlClockGet(), SSI_FRF_MOTO_MODE_0, SSI_MODE_MASTER, SDC_SLOW_RATE, 8);
    SSIEnable(SDC_SSI_BASE);

    send_initial_clock_train();
    PowerFlag = 1;
}

static void set_max_speed(void)
{
    SSIDisable(SDC_SSI_BASE);
    uint32_t ulRate = SysCtlClockGet() / 2;
    if (ulRate > SDC_FAST_RATE) {
        ulRate = SDC_FAST_RATE;
    }
    SSIConfigSetExpClk(SDC_SSI_BASE, SysCtlClockGet(), SSI_FRF_MOTO_MODE_0, SSI_MODE_MASTER, ulRate, 8);
    SSIEnable(SDC_SSI_BASE);
}

static void power_off(void) { PowerFlag = 0; }

static BYTE chk_power(void) { return PowerFlag; }

// --- Data blocks and commands ----------------------------------------------------------------

// Receives a data block of btr bytes (even: 512 or 16) after its start token.
static BOOL rcvr_datablock(BYTE *buff, UINT btr)
{
    BYTE token;
    Timer1 = 10;
    do {
        token = rcvr_spi();
    } while (token == 0xFF && Timer1);
    if (token != 0xFE) {
        return FALSE;
    }
    rcvr_spi_multi(buff, btr);
    BYTE crc[2]; // not checked
    rcvr_spi_multi(crc, 2);
    return TRUE;
}

// Sends the token and, unless it is the stop token 0xFD, a 512-byte block; TRUE when the card
// accepted it. The busy period after the block is left to the next wait_ready.
static BOOL xmit_datablock(const BYTE *buff, BYTE token)
{
    if (wait_ready() != 0xFF) {
        return FALSE;
    }
    xmit_spi(token);
    if (token != 0xFD) {
        xmit_spi_multi(buff, 512);
        // Two CRC bytes 0xFF (a card in SPI mode does not check them), then the data response.
        BYTE tail[3];
        rcvr_spi_multi(tail, 3);
        if ((tail[2] & 0x1F) != 0x05) {
            return FALSE;
        }
    }
    return TRUE;
}

// Sends a command; returns its R1 response, or 0xFF when the card did not become ready or did
// not answer.
static BYTE send_cmd(BYTE cmd, DWORD arg)
{
    if (wait_ready() != 0xFF) {
        return 0xFF;
    }
    // Only CMD0 and CMD8 are checked in SPI mode; both are sent with their one argument.
    BYTE crc = 0xFF;
    if (cmd == CMD0) {
        crc = 0x95;
    }
    if (cmd == CMD8) {
        crc = 0x87;
    }
    const BYTE frame[6] = {cmd, (BYTE)(arg >> 24), (BYTE)(arg >> 16), (BYTE)(arg >> 8), (BYTE)arg, crc};
    xmit_spi_multi(frame, sizeof(frame));
    BYTE n = 10;
    BYTE res;
    do {
        res = rcvr_spi();
    } while ((res & 0x80) && --n);
    return res;
}

// Ends a multi-block read: the stop command sent by hand, its answer (after a stuff byte,
// followed by busy) not examined but clocked past.
static void send_stop_transmission(void)
{
    xmit_spi(CMD12);
    for (unsigned i = 0; i < 5; i++) {
        xmit_spi(0x00);
    }
    for (unsigned i = 0; i < 10; i++) {
        rcvr_spi();
    }
}

// The capacity a CSD describes, in 512-byte sectors. Version 2: (C_SIZE + 1) units of 512 KiB,
// all 22 bits of C_SIZE in 32-bit arithmetic (kept to 16 bits, the C_SIZE 0xFFFF of a 32 GiB
// card would give 0). Version 1 and MMC: (C_SIZE + 1) << (C_SIZE_MULT + 2) blocks of
// 2^READ_BL_LEN bytes.
static DWORD csd_sectors(const BYTE *csd)
{
    if ((csd[0] >> 6) == 1) {
        DWORD csize = ((DWORD)(csd[7] & 0x3F) << 16) + ((DWORD)csd[8] << 8) + csd[9] + 1;
        // 2^22 units would be 2^32 sectors, one more than a DWORD counts.
        return csize >= 0x400000UL ? 0xFFFFFFFFUL : csize << 10;
    }
    BYTE n = (BYTE)((csd[5] & 15) + ((csd[10] & 128) >> 7) + ((csd[9] & 3) << 1) + 2);
    WORD csize = (WORD)((csd[8] >> 6) + ((WORD)csd[7] << 2) + ((WORD)(csd[6] & 3) << 10) + 1);
    // Blocks shorter than a sector exist only in a damaged CSD; counted all the same.
    return n >= 9 ? (DWORD)csize << (n - 9) : (DWORD)csize >> (9 - n);
}

// Whether sectors sector to sector + count - 1 lie on the card.
static BOOL on_card(DWORD sector, BYTE count) { return sector < SectorCount && count <= SectorCount - sector; }

// --- Disk operations -------------------------------------------------------------------------

DSTATUS disk_initialize(BYTE drv)
{
    if (drv) {
        return STA_NOINIT;
    }
    power_on();
    send_initial_clock_train();
    SELECT();
    BYTE ty = 0;
    if (send_cmd(CMD0, 0) == 1) {
        Timer1 = 100;
        BYTE ocr[4];
        if (send_cmd(CMD8, 0x1AA) == 1) {
            // SD version 2: the card must echo the voltage range and the check pattern.
            for (unsigned n = 0; n < 4; n++) {
                ocr[n] = rcvr_spi();
            }
            if (ocr[2] == 0x01 && ocr[3] == 0xAA) {
                do {
                    if (send_cmd(CMD55, 0) <= 1 && send_cmd(ACMD41, 1UL << 30) == 0) {
                        break;
                    }
                } while (Timer1);
                if (Timer1 && send_cmd(CMD58, 0) == 0) {
                    for (unsigned n = 0; n < 4; n++) {
                        ocr[n] = rcvr_spi();
                    }
                    ty = (ocr[0] & 0x40) ? CT_SD | CT_BLOCK : CT_SD;
                }
            }
        } else {
            // SD version 1 answers ACMD41; an MMC does not and is identified by CMD1.
            ty = (send_cmd(CMD55, 0) <= 1 && send_cmd(ACMD41, 0) <= 1) ? CT_SD : CT_MMC;
            do {
                if (ty == CT_SD) {
                    if (send_cmd(CMD55, 0) <= 1 && send_cmd(ACMD41, 0) == 0) {
                        break;
                    }
                } else {
                    if (send_cmd(CMD1, 0) == 0) {
                        break;
                    }
                }
            } while (Timer1);
            if (!Timer1 || send_cmd(CMD16, 512) != 0) {
                ty = 0;
            }
        }
    }
    // The capacity, for the bounds of every transfer; a card that does not tell it is not used.
    DWORD sectors = 0;
    if (ty) {
        BYTE csd[16];
        if (send_cmd(CMD9, 0) == 0 && rcvr_datablock(csd, 16)) {
            sectors = csd_sectors(csd);
            if (!(ty & CT_BLOCK) && sectors > SDC_BYTE_ADDRESSED_SECTORS) {
                sectors = SDC_BYTE_ADDRESSED_SECTORS;
            }
        } else {
            ty = 0;
        }
    }
    CardType = ty;
    SectorCount = sectors;
    DESELECT();
    rcvr_spi();
    if (ty) {
        Stat = (DSTATUS)(Stat & ~STA_NOINIT);
        set_max_speed();
    } else {
        power_off();
    }
    return Stat;
}

DSTATUS disk_status(BYTE drv)
{
    if (drv) {
        return STA_NOINIT;
    }
    return Stat;
}

DRESULT disk_read(BYTE drv, BYTE *buff, DWORD sector, BYTE count)
{
    if (drv || !count) {
        return RES_PARERR;
    }
    if (Stat & STA_NOINIT) {
        return RES_NOTRDY;
    }
    if (!on_card(sector, count)) {
        return RES_PARERR;
    }
    if (!(CardType & CT_BLOCK)) {
        sector *= 512;
    }
    SELECT();
    if (count == 1) {
        if (send_cmd(CMD17, sector) == 0 && rcvr_datablock(buff, 512)) {
            count = 0;
        }
    } else {
        if (send_cmd(CMD18, sector) == 0) {
            do {
                if (!rcvr_datablock(buff, 512)) {
                    break;
                }
                buff += 512;
            } while (--count);
            send_stop_transmission();
        }
    }
    DESELECT();
    rcvr_spi();
    return count ? RES_ERROR : RES_OK;
}

DRESULT disk_write(BYTE drv, const BYTE *buff, DWORD sector, BYTE count)
{
    if (drv || !count) {
        return RES_PARERR;
    }
    if (Stat & STA_NOINIT) {
        return RES_NOTRDY;
    }
    if (!on_card(sector, count)) {
        return RES_PARERR;
    }
    if (!(CardType & CT_BLOCK)) {
        sector *= 512;
    }
    SELECT();
    if (count == 1) {
        if (send_cmd(CMD24, sector) == 0 && xmit_datablock(buff, 0xFE)) {
            count = 0;
        }
    } else {
        if (CardType & CT_SD) {
            // The number of blocks to come lets an SD card erase them ahead.
            send_cmd(CMD55, 0);
            send_cmd(ACMD23, count);
        }
        if (send_cmd(CMD25, sector) == 0) {
            do {
                if (!xmit_datablock(buff, 0xFC)) {
                    break;
                }
                buff += 512;
            } while (--count);
            if (!xmit_datablock(0, 0xFD)) {
                count = 1;
            }
        }
    }
    DESELECT();
    rcvr_spi();
    return count ? RES_ERROR : RES_OK;
}

DRESULT disk_ioctl(BYTE drv, BYTE ctrl, void *buff)
{
    if (drv) {
        return RES_PARERR;
    }
    BYTE *ptr = (BYTE *)buff;
    DRESULT res = RES_ERROR;
    if (ctrl == CTRL_POWER) {
        // Needs no initialised card and leaves chip select alone.
        switch (ptr[0]) {
        case 0:
            power_off();
            res = RES_OK;
            break;
        case 1:
            power_on();
            res = RES_OK;
            break;
        case 2:
            ptr[1] = chk_power();
            res = RES_OK;
            break;
        default: res = RES_PARERR; break;
        }
        return res;
    }
    if (Stat & STA_NOINIT) {
        return RES_NOTRDY;
    }
    SELECT();
    BYTE csd[16];
    switch (ctrl) {
    case GET_SECTOR_COUNT:
        if (send_cmd(CMD9, 0) == 0 && rcvr_datablock(csd, 16)) {
            *(DWORD *)buff = csd_sectors(csd);
            res = RES_OK;
        }
        break;
    case GET_SECTOR_SIZE:
        *(WORD *)buff = 512;
        res = RES_OK;
        break;
    case CTRL_SYNC:
        if (wait_ready() == 0xFF) {
            res = RES_OK;
        }
        break;
    case MMC_GET_CSD:
        if (send_cmd(CMD9, 0) == 0 && rcvr_datablock(ptr, 16)) {
            res = RES_OK;
        }
        break;
    case MMC_GET_CID:
        if (send_cmd(CMD10, 0) == 0 && rcvr_datablock(ptr, 16)) {
            res = RES_OK;
        }
        break;
    case MMC_GET_OCR:
        if (send_cmd(CMD58, 0) == 0) {
            for (unsigned n = 0; n < 4; n++) {
                *ptr++ = rcvr_spi();
            }
            res = RES_OK;
        }
        break;
    default: res = RES_PARERR; break;
    }
    DESELECT();
    rcvr_spi();
    return res;
}

void disk_timerproc(void)
{
    BYTE n = Timer1;
    if (n) {
        Timer1 = --n;
    }
    n = Timer2;
    if (n) {
        Timer2 = --n;
    }
}

// 2008-02-26 14:00:00: ((2008 - 1980) << 25) | (2 << 21) | (26 << 16) | (14 << 11) | (0 << 5) | (0 / 2).
DWORD get_fattime(void)
{
    return ((DWORD)(2008 - 1980) << 25) | ((DWORD)2 << 21) | ((DWORD)26 << 16) | ((DWORD)14 << 11) | ((DWORD)0 << 5) |
           ((DWORD)0 >> 1);
}

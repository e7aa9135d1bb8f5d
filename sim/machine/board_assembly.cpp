// The board, wired part by part in one place: the microcontroller's peripherals first, then the
// daughter board the configuration names, then the off-chip devices on their wires. Each line
// says which bus address, clock gate, interrupt, pin or bus a part hangs on; the order is the
// order below and nothing else. This is the only place that knows: every model is handed the
// clock and error list (PartContext), its interrupt lines, the pins it uses and its neighbours,
// and looks nothing up.

#include "sim/machine/machine.h"
#include "sim/mcu/adc.h"
#include "sim/mcu/epi.h"
#include "sim/mcu/gp_timer.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/i2c.h"
#include "sim/mcu/ssi.h"
#include "sim/mcu/system_control.h"
#include "sim/parts/camera_sensor.h"
#include "sim/parts/fpga.h"
#include "sim/parts/id_eeprom.h"
#include "sim/parts/lcd_panel.h"
#include "sim/parts/sdcard/sd_card_slot.h"
#include "sim/parts/sram_board.h"
#include "sim/parts/touch_panel.h"

namespace sim {

namespace {

// Which contacts pull the touch panel's minus plates low: the daughter board's lines where it
// has them, else port E.
TouchPanel::Wiring touch_wiring(EepromContent content)
{
    switch (content) {
    case EepromContent::fpga:
    case EepromContent::flaky: return TouchPanel::Wiring::fpga_board;
    case EepromContent::sram: return TouchPanel::Wiring::sram_board;
    case EepromContent::none:
    case EepromContent::nomarker: break;
    }
    return TouchPanel::Wiring::main_board;
}

} // namespace

void Machine::assemble()
{
    // The processor's own peripherals and system control.
    core_ = &add<CorePeripherals>();
    auto interrupt = [core = core_](unsigned number) {
        return Line([core, number](bool asserted) { core->set_line(number, asserted); });
    };
    bus_.map(CorePeripherals::kBase, CorePeripherals::kSpan, *core_);
    sysctl_ = &add<SystemControl>();
    bus_.map(SystemControl::kBase, 0x1000, *sysctl_);

    // GPIO A to H and J, each on both its apertures, gated by RCGC2 bit n.
    for (unsigned i = 0; i < 9; ++i) {
        GpioPort &port = add<GpioPort>(i, *sysctl_, interrupt(GpioPort::interrupt_of(i)));
        gpio_[i] = &port;
        sysctl_->attach(ClockGate{2, i}, port);
        GpioPort::Aperture aperture = GpioPort::aperture(i);
        bus_.map(aperture.apb, 0x1000, add<GpioAperture>(port, false));
        bus_.map(aperture.ahb, 0x1000, add<GpioAperture>(port, true));
    }

    // I2C0: SCL and SDA on PB2 and PB3.
    i2c0_ = &add<I2cMaster>(interrupt(irq::i2c0), gpio('B'));
    map_peripheral(I2cMaster::kBase, 0x1000, *i2c0_, ClockGate{1, 12});

    Epi::Ports ports;
    for (unsigned i = 0; i < 9; ++i) {
        ports[i] = gpio_[i];
    }
    epi_ = &add<Epi>(ports);
    map_peripheral(Epi::kBase, 0x1000, *epi_, ClockGate{1, 30});
    bus_.map(Epi::kWindowsFirst, Epi::kWindowsSize, epi_->windows());

    // The daughter board: its ID EEPROM on I2C0 at 0x50, and what its kind puts behind the
    // external bus.
    switch (config_.eeprom) {
    case EepromContent::fpga:
    case EepromContent::flaky:
        id_eeprom_ = &add<IdEeprom>(IdEeprom::fpga_block(), config_.eeprom == EepromContent::flaky ? 1u : 0u);
        fpga_ = &add<Fpga>(gpio('H').pin(6), gpio('J').pin(6)); // reset on PH6, interrupt on PJ6
        epi_->attach_peripheral_window(*fpga_);
        break;
    case EepromContent::sram:
        id_eeprom_ = &add<IdEeprom>(IdEeprom::sram_block());
        sram_board_ = &add<SramBoard>();
        epi_->attach_ram_window(*sram_board_);
        break;
    case EepromContent::nomarker: id_eeprom_ = &add<IdEeprom>(IdEeprom::erased()); break;
    case EepromContent::none: break;
    }
    if (id_eeprom_ != nullptr) {
        i2c0_->attach(IdEeprom::kAddress, *id_eeprom_);
    }

    // Serial port (its signals on PA2 to PA5), timer and converter (the timer triggers the
    // converter; its inputs are the GPIO pins in analog mode).
    ssi0_ = &add<Ssi>(gpio('A'));
    map_peripheral(Ssi::kBase, 0x1000, *ssi0_, ClockGate{1, 4});
    timer1_ = &add<GpTimer>(interrupt(irq::timer1a), interrupt(irq::timer1b));
    map_peripheral(GpTimer::kBase, 0x1000, *timer1_, ClockGate{1, 17});
    adc0_ = &add<Adc>(interrupt(irq::adc0_ss3), *sysctl_, ports);
    map_peripheral(Adc::kBase, 0x1000, *adc0_, ClockGate{0, 16});
    timer1_->on_adc_trigger([adc = adc0_] { adc->timer_trigger(); });

    // Behind the FPGA: the camera sensor (I2C0 at 0x21, its video port into the FPGA) and the
    // LCD panel.
    if (fpga_ != nullptr) {
        CameraSensor &camera = add<CameraSensor>(config_.camera_source);
        i2c0_->attach(CameraSensor::kAddress, camera);
        fpga_->attach_camera(camera);
        fpga_->attach_panel(add<LcdPanel>());
    }

    // The SD card slot on SSI0's wires, chip select on PA3; PF0 selects another device on them.
    SdCardSlot &slot =
        add<SdCardSlot>(config_.sd_store, config_.sd_card, gpio('A').pin(SdCardSlot::kChipSelectPin), gpio('F').pin(0));
    sd_slot_ = &slot;
    ssi0_->connect(&slot);
    gpio_[0]->on_change([&slot](GpioPort &, unsigned pin) {
        if (pin == SdCardSlot::kChipSelectPin) {
            slot.pins_changed();
        }
    });
    slot.pins_changed();

    // The touch panel: plus plates on PE6/PE7 (also ADC inputs), minus plates as wired.
    TouchPanel::Wiring wiring = touch_wiring(config_.eeprom);
    TouchPanel::MinusContact minus_low;
    switch (wiring) {
    case TouchPanel::Wiring::main_board:
        minus_low = [port = gpio_[4]](TouchPanel::Plate plate) {
            return port->output(plate == TouchPanel::Plate::x ? 2 : 3) == PinDrive::low;
        };
        break;
    case TouchPanel::Wiring::sram_board:
        minus_low = [sram = sram_board_](TouchPanel::Plate plate) {
            return (sram->driven_low() & (plate == TouchPanel::Plate::x ? 1 : 2)) != 0;
        };
        break;
    case TouchPanel::Wiring::fpga_board:
        minus_low = [fpga = fpga_](TouchPanel::Plate plate) {
            return (fpga->driven_low() & (plate == TouchPanel::Plate::x ? 1 : 2)) != 0;
        };
        break;
    }
    TouchPanel &panel = add<TouchPanel>(wiring, std::move(minus_low), gpio('E').pin(6), gpio('E').pin(7));
    touch_panel_ = &panel;
    adc0_->attach_analog('E', 6, [&panel] { return panel.sense_volts(TouchPanel::Plate::x); });
    adc0_->attach_analog('E', 7, [&panel] { return panel.sense_volts(TouchPanel::Plate::y); });
}

} // namespace sim

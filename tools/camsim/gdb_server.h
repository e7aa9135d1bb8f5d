// camsim --gdb PORT: GDB's remote serial protocol on 127.0.0.1:PORT, for debugging the board image
// on the Arm processor while the window and the models go on as ever.
//
// One client at a time; another is refused with a message. While the client holds the
// processor (at the start, until it continues; after a breakpoint, a watchpoint, a step, a
// fault, a halt or Ctrl-C) simulated time stands still: no model moves and the script's later
// commands wait. The server runs on camsim's own thread: the run asks it before each step whether
// it may go on (Run::set_debugger), and it reads the socket then, waiting a little while it
// holds the processor so that an idle hold costs no host time.
//
// What it serves: the M-profile target description (r0-r12, sp, lr, pc, xpsr; msp, psp,
// primask, basepri, faultmask, control as the system feature), registers read and written,
// memory read and written (peripheral and daughter-board registers through the models'
// debugger access, which changes nothing by reading), software and hardware breakpoints, write,
// read and access watchpoints on SRAM, step, continue, Ctrl-C, vCont, kill (ends camsim's run),
// detach (the firmware runs on), and the monitor commands reset, stats and help. Flash written
// through GDB keeps what was written for the rest of the run; the ROM refuses writes, as the
// board's does. Unknown packets get the empty reply; malformed ones, bad checksums, overlong
// ones and bytes outside any packet are refused, the first of each kind said on the console and
// the rest counted, the count said when the client goes. A client that goes away leaves the
// firmware running, its breakpoints gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/camsim/gdb_packet.h"

namespace sim {
class ArmProcessor;
struct ArmImage;
class Board;
} // namespace sim

namespace camsim {

class Run;

class GdbServer {
public:
    // Listens on 127.0.0.1:`port` (0: a free port the system picks; port() says which). With
    // `wait`, the processor is held from the start until a client continues it. nullptr with
    // `error` set when the port cannot be had.
    static std::unique_ptr<GdbServer> listen(uint16_t port, bool wait, std::string &error);
    ~GdbServer();
    GdbServer(const GdbServer &) = delete;
    GdbServer &operator=(const GdbServer &) = delete;

    uint16_t port() const { return port_; }

    // The run to debug; its board must carry the Arm processor. `image` is the one the run
    // builds its boards from: what GDB writes to flash goes into it too, so that flash keeps it
    // through monitor reset and power cycles for the rest of the run, as the board's flash does.
    void attach(Run &run, sim::ArmImage &image);
    // Reads and answers what the client sent; waits up to `wait_ms` for it to send something
    // when the processor is held. True while the processor may not run.
    bool service(int wait_ms);
    bool holds() const { return state_ != State::running; }
    // What the window's title and the status say while it holds: "stopped in GDB", "waiting
    // for GDB on 127.0.0.1:N"; empty while the firmware runs.
    std::string state_text() const;
    // The run is over: the debugger lets go of the processor before camsim lets a card write
    // finish (its breakpoints and watchpoints removed, a hold released, so that nothing stops
    // the firmware again), and the client is told `why` on its console, then that the program
    // exited, and is let go.
    void finish(const std::string &why = {});

private:
    enum class State { waiting, held, running };

    GdbServer(int listener, uint16_t port, bool wait);
    void accept_client();
    void drop_client(const std::string &why);
    bool read_client();
    void handle(const std::string &payload);
    void send(const std::string &payload);
    void send_raw(const std::string &bytes);
    void console(const std::string &text);
    void reply_stop();
    std::string stop_reply();
    void note_board();
    void resume(bool step);
    void monitor(const std::string &command);
    void keep_flash(uint32_t address, const uint8_t *bytes, size_t size);
    // A complaint about what the client sent: the first of its kind printed, the rest counted.
    enum class Complaint { bad_checksum, overlong, malformed, stray, count_ };
    void complain(Complaint kind, const std::string &text, size_t bytes = 1);
    void tell_complaints();

    void read_registers();
    void write_registers(const std::string &hex);
    void read_register(const std::string &args);
    void write_register(const std::string &args);
    void read_memory(const std::string &args);
    void write_memory(const std::string &args, bool binary);
    void point(const std::string &args, bool insert);
    void features(const std::string &args);
    void vcont(const std::string &args);

    sim::ArmProcessor &arm();

    int listener_ = -1;
    uint16_t port_ = 0;
    int client_ = -1;
    std::string client_name_;
    Run *run_ = nullptr;
    sim::Board *board_ = nullptr; // the board the points were set on: a power cycle builds another
    State state_ = State::running;
    gdb::PacketReader reader_;
    std::string last_sent_;
    std::string last_stop_ = "S05";
    bool was_halted_ = false;

    struct Point {
        char type; // '0' to '4' as in the Z packets
        uint32_t address;
        uint32_t length;
    };
    std::vector<Point> points_;
    sim::ArmImage *image_ = nullptr;
    std::vector<uint8_t> *flash_ = nullptr; // the image's flash, whole, once GDB has written it
    struct Count {
        size_t times = 0;
        size_t bytes = 0;
    };
    Count complaints_[static_cast<size_t>(Complaint::count_)] = {};
};

} // namespace camsim

// An SD or MMC card in SPI mode, at the level of its wires: a chip-select input and one byte
// exchanged each way per eight clocks. The serial port model drives it; tests can drive it
// directly.
//
// What the card does, as a card does it:
//   - it needs 74 clocks with chip select high and data in high after power-up before its first
//     command, and CMD0 (with its CRC) puts it into SPI mode and the idle state;
//   - identification: CMD8 (SD version 2: echoes voltage and check pattern; version 1 and MMC:
//     illegal), CMD55 + ACMD41 (SD; the high-capacity bit must be set after CMD8 for SDHC) or
//     CMD1 (MMC) until the card leaves idle after a configurable number of rounds, CMD58 (OCR with
//     the capacity bit), CMD16 (512 only);
//   - CMD9/CMD10 (CSD consistent with the store's size, version 2 for SDHC, else version 1; CID),
//     CMD17/CMD18 (token 0xFE, data, CRC16; the multi-block read runs until CMD12, whose answer
//     follows a stuff byte and is followed by busy), CMD24/CMD25 (tokens 0xFE, 0xFC and the stop
//     token 0xFD; data response, then busy), ACMD23;
//   - a write-protected card (CardConfig::write_protected) takes a write's command and data and
//     answers each block with the write-error data response, as a locked card does;
//   - R1 follows a command after 1 to 8 bytes; the idle bit while idle, the illegal-command bit for
//     what the card kind does not know or the state does not allow; CRC checked on CMD0 and CMD8.
//
// What the card expects of the host and records as a model error when it does not get it: the
// initial clocks, CMD0 first, correct CRCs where checked, no command while it is busy or still
// sending, data tokens only where a write expects them, chip select held low through a command
// and a data block.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/time.h"
#include "sim/parts/sdcard/block_store.h"

namespace sim {

enum class CardKind {
    sdhc,          // SD version 2, high capacity: block addressed
    sdsc,          // SD version 2, standard capacity: byte addressed
    sd_v1,         // SD version 1: byte addressed, CMD8 illegal
    mmc,           // MMC: CMD55 and CMD8 illegal, identified by CMD1
    bad_cmd8_echo, // SD version 2 that echoes a wrong check pattern to CMD8
};

// What the block a card is programming holds when its power goes before the programming has ended
// (the card pulled, or the power cut, during the busy time that follows a block's data): part new
// and part old (its first half the new data, the rest as it was), or erased (every byte 0xFF),
// neither old nor new.
enum class TornBlock { half_new, erased };

// Optional misbehaviour; any combination may be set.
struct CardFaults {
    bool never_ready = false;               // ACMD41/CMD1 keep answering idle
    std::optional<uint64_t> refused_block;  // reads and writes of this block fail
    std::optional<uint64_t> pull_out_after; // the card is gone after this many blocks
    std::optional<Time> long_busy;          // this busy after every write and stop instead
    std::vector<uint64_t> refused_writes;   // writes of these blocks fail; reads work
    std::optional<TornBlock> torn;          // a block being programmed at a power loss is left so
};

// How long the card holds its data line low after a write (sim/README.md, "The card's busy
// times", says where the figures come from). Unset, a figure is the typical one of the card's
// kind (SdCard::typical_busy); tests may set any.
struct CardTiming {
    unsigned response_delay = 2;     // bytes from a command's last byte to R1 (1 to 8)
    unsigned idle_rounds = 3;        // ACMD41/CMD1 calls answered idle before ready
    unsigned read_latency = 3;       // 0xFF bytes before a data token
    std::optional<Time> single_busy; // after the block of a single-block write (CMD24)
    std::optional<Time> run_busy;    // after each block of a multi-block write (CMD25)
    std::optional<Time> stop_busy;   // after the stop token of a multi-block write, and CMD12
};

// The typical busy times of a card of one kind.
struct CardBusy {
    Time single;
    Time run;
    Time stop;
};

struct CardConfig {
    CardKind kind = CardKind::sdhc;
    CardTiming timing;
    CardFaults faults;
    // A locked card: its CSD has the temporary write-protection bit set, and every block written
    // to it is answered with the write-error data response and left as it was; reads work.
    bool write_protected = false;
};

// A command as the card received it.
struct CardCommand {
    unsigned index; // 0 to 63
    uint32_t argument;
    bool app; // after CMD55
};

class SdCard {
public:
    using ErrorSink = std::function<void(const std::string &)>;

    // The store outlives the card. Errors go to the sink ("sd card: ..."). A store larger than
    // the card's kind can address (max_blocks) is refused with std::invalid_argument: no such
    // card exists, and a driver's byte addresses would wrap on it.
    SdCard(BlockStore &store, CardConfig config, ErrorSink errors);

    // The most 512-byte blocks a card of this kind holds: 2 GiB for the standard-capacity kinds
    // (SDSC, SD version 1, MMC), which are addressed by byte; 32 GiB for SDHC, addressed by
    // block. Larger cards (SDXC) are not modelled.
    static uint64_t max_blocks(CardKind kind);
    // The typical busy times of a card of this kind: an SDHC card of speed class 4, the older
    // standard-capacity kinds of class 2 (sim/README.md).
    static CardBusy typical_busy(CardKind kind);
    // The busy times this card uses: its timing's, or its kind's typical ones where unset.
    CardBusy busy() const;

    // Chip select: true while the host holds it low.
    void select(bool selected);
    bool selected() const { return selected_; }

    // Eight clocks: the host sends `mosi` and receives the returned byte at the same time. `now`
    // is the simulated time (busy periods are timed).
    uint8_t exchange(uint8_t mosi, Time now);

    bool present() const { return present_; }
    const CardConfig &config() const { return config_; }
    // Faults may be added while the card runs (camsim's `card refuse`).
    CardFaults &faults() { return config_.faults; }

    // Out of the slot: the card answers nothing and takes nothing, and loses its power. A block
    // still being programmed then (the host has not clocked the card past its busy time) is
    // left torn when the faults ask for it (CardFaults::torn).
    void remove();
    // Back in the slot, freshly powered: it needs the initial clocks and CMD0 again, as after
    // power-up; what it holds is what it held. Counts and the command log go on.
    void insert();

    // Called after each block the card has taken into its store, the write's data response
    // queued. The callback may remove or insert the card.
    void on_block_written(std::function<void()> callback) { on_block_written_ = std::move(callback); }

    // Observations for tests.
    const std::vector<CardCommand> &commands() const { return commands_; }
    uint64_t clocks_before_first_command() const { return initial_clocks_; }
    uint64_t blocks_read() const { return blocks_read_; }
    uint64_t blocks_written() const { return blocks_written_; }
    std::optional<uint32_t> pre_erase_count() const { return pre_erase_; }

    // The registers as the card reports them.
    std::vector<uint8_t> csd() const;
    std::vector<uint8_t> cid() const;
    // The capacity the CSD describes, in 512-byte blocks (at most the store's size).
    uint64_t reported_blocks() const;

    static uint8_t crc7(const uint8_t *data, size_t size);
    static uint16_t crc16(const uint8_t *data, size_t size);

private:
    enum class State { powered, idle, ready };
    enum class Receive { command, frame, write_token, write_data };

    uint8_t next_output(Time now);
    void take(uint8_t mosi, Time now);
    void command(Time now);

    // One command as the card received it, for its handler.
    struct Request {
        unsigned index;
        uint32_t argument;
        Time now;
    };
    // A command the card knows (sd_card.cpp, kCommands): its index, whether it is taken only as
    // an application command (after CMD55), its name, the states it is legal in, the card kinds
    // that know it (null: all) and its handler, which answers it, or returns false where the
    // card's present state makes it illegal after all.
    struct CommandEntry {
        unsigned index;
        bool app;
        const char *name;
        uint8_t states;
        bool (*known_by)(CardKind kind);
        bool (SdCard::*handler)(const Request &request);
    };
    static const CommandEntry kCommands[];
    static const CommandEntry *find_command(unsigned index, bool app);
    // "CMD<n>" for messages, with the command's name where the card knows it: "CMD17
    // (READ_SINGLE_BLOCK)".
    static std::string command_name(unsigned index, bool app);
    bool go_idle_state(const Request &r);
    bool send_op_cond(const Request &r);
    bool send_if_cond(const Request &r);
    bool send_register(const Request &r); // the CSD or the CID
    bool stop_transmission(const Request &r);
    bool set_blocklen(const Request &r);
    bool read_block(const Request &r); // single or multiple
    bool set_wr_blk_erase_count(const Request &r);
    bool write_block(const Request &r); // single or multiple
    bool sd_send_op_cond(const Request &r);
    bool app_cmd(const Request &r);
    bool read_ocr(const Request &r);
    bool crc_on_off(const Request &r);
    void respond(uint8_t r1);
    void r1_then(uint8_t r1, const std::vector<uint8_t> &more);
    uint8_t r1_status() const { return state_ != State::ready ? 0x01 : 0x00; }
    bool address(uint32_t argument, uint64_t &block);
    void queue_block(uint64_t block);
    void queue_data(const std::vector<uint8_t> &data);
    void block_written(Time now);
    bool count_block();
    void initialise_round(bool can_become_ready);
    Time busy_time(Time normal) const;
    void tear();
    void error(const std::string &message);

    BlockStore &store_;
    CardConfig config_;
    ErrorSink errors_;

    bool present_ = true;
    bool pulling_out_ = false;
    bool selected_ = false;
    State state_ = State::powered;
    Receive receive_ = Receive::command;
    uint64_t initial_clocks_ = 0;
    bool first_command_seen_ = false;
    bool cmd8_seen_ = false;
    bool app_next_ = false;
    unsigned rounds_ = 0;

    std::vector<uint8_t> frame_;
    std::deque<uint8_t> out_;
    Time busy_until_ = 0;

    bool reading_multi_ = false;
    uint64_t read_next_ = 0;
    bool writing_multi_ = false;
    bool write_failed_ = false;
    uint64_t write_next_ = 0;
    std::vector<uint8_t> block_;
    // For a torn block: the time of the last eight clocks, and the block last written with what
    // it held before, kept only while CardFaults::torn is set.
    Time last_clock_ = 0;
    std::optional<uint64_t> programming_;
    std::vector<uint8_t> before_programming_;

    std::vector<CardCommand> commands_;
    uint64_t blocks_read_ = 0;
    uint64_t blocks_written_ = 0;
    uint64_t blocks_moved_ = 0;
    std::optional<uint32_t> pre_erase_;
    std::function<void()> on_block_written_;
};

} // namespace sim

#include "sim/parts/sdcard/sd_card.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

// R1 bits.
constexpr uint8_t kIdle = 0x01;
constexpr uint8_t kIllegal = 0x04;
constexpr uint8_t kCrcError = 0x08;
constexpr uint8_t kAddressError = 0x20;
constexpr uint8_t kParameterError = 0x40;

// Tokens and data responses.
constexpr uint8_t kStartBlock = 0xFE;
constexpr uint8_t kStartMultiWrite = 0xFC;
constexpr uint8_t kStopTran = 0xFD;
constexpr uint8_t kDataAccepted = 0x05;
constexpr uint8_t kDataWriteError = 0x0D;
constexpr uint8_t kErrorTokenEcc = 0x04;
constexpr uint8_t kErrorTokenRange = 0x08;
// What the card puts out in the byte right after CMD12, before its answer: anything at all.
constexpr uint8_t kStuffByte = 0x3C;

constexpr uint32_t kInitialClocks = 74;
constexpr uint32_t kOcrVoltages = 0x00FF8000; // 2.7 to 3.6 V
constexpr uint32_t kOcrReady = 0x80000000;
constexpr uint32_t kOcrCapacity = 0x40000000;
constexpr uint32_t kHcs = 0x40000000;

std::string hex(const char *fmt, unsigned value)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

bool sd_kind(CardKind kind) { return kind != CardKind::mmc; }
bool mmc_kind(CardKind kind) { return kind == CardKind::mmc; }
bool version2(CardKind kind)
{
    return kind == CardKind::sdhc || kind == CardKind::sdsc || kind == CardKind::bad_cmd8_echo;
}

// The states a command is legal in (CommandEntry::states).
constexpr uint8_t kWhenIdle = 1, kWhenReady = 2;

} // namespace

SdCard::SdCard(BlockStore &store, CardConfig config, ErrorSink errors)
    : store_(store), config_(config), errors_(std::move(errors))
{
    if (config_.timing.response_delay < 1 || config_.timing.response_delay > 8) {
        throw std::invalid_argument("sd card: the response delay must be 1 to 8 bytes");
    }
    if (store_.blocks() > max_blocks(config_.kind)) {
        throw std::invalid_argument("sd card: " + std::to_string(store_.blocks()) + " blocks, more than the " +
                                    std::to_string(max_blocks(config_.kind)) + " a card of its kind holds");
    }
}

uint64_t SdCard::max_blocks(CardKind kind)
{
    constexpr uint64_t kGiB = (1ull << 30) / BlockStore::kBlockSize;
    return kind == CardKind::sdhc ? 32 * kGiB : 2 * kGiB;
}

// See sim/README.md, "The card's busy times", for the sources.
//   - A block of a multi-block write: a card of speed class C writes sequentially at C MB/s at
//     least, the block's transfer on the card's own 4-bit bus at 25 MHz (12.5 MB/s, the bus the
//     class is measured on) included: 512 B / C MB/s less 512 B / 12.5 MB/s. Class 4: 128 us less
//     41 us; class 2: 256 us less 41 us. Charged after every block, as by a card that programs a
//     block only once it has it whole.
//   - A single-block write: the typical block program time the card's CSD states, R2W_FACTOR
//     times the read access time TAAC: x4 of 1 ms in the fixed CSD of a high-capacity card, x4
//     of 1.5 ms in this model's version 1 CSD (csd()).
//   - The stop token (and CMD12): the card finishes the run it has buffered: one more block's
//     program time of the run.
CardBusy SdCard::typical_busy(CardKind kind)
{
    constexpr Time kBlockOnCardBus = 41 * kMicrosecond; // 512 B at 12.5 MB/s
    if (kind == CardKind::sdhc) {
        const Time run = 128 * kMicrosecond - kBlockOnCardBus; // class 4: 512 B at 4 MB/s
        return {4 * kMillisecond, run, run};
    }
    const Time run = 256 * kMicrosecond - kBlockOnCardBus; // class 2: 512 B at 2 MB/s
    return {6 * kMillisecond, run, run};
}

CardBusy SdCard::busy() const
{
    CardBusy typical = typical_busy(config_.kind);
    const CardTiming &t = config_.timing;
    return {t.single_busy.value_or(typical.single), t.run_busy.value_or(typical.run),
            t.stop_busy.value_or(typical.stop)};
}

void SdCard::error(const std::string &message)
{
    if (errors_) {
        errors_("sd card: " + message);
    }
}

void SdCard::select(bool selected)
{
    if (selected == selected_) {
        return;
    }
    if (!selected && present_) {
        if (receive_ == Receive::frame) {
            error("chip select raised in the middle of a command");
            receive_ = Receive::command;
        } else if (receive_ == Receive::write_data) {
            error("chip select raised in the middle of a data block");
            receive_ = writing_multi_ ? Receive::write_token : Receive::command;
        }
    }
    selected_ = selected;
}

uint8_t SdCard::exchange(uint8_t mosi, Time now)
{
    if (!present_) {
        return 0xFF; // an empty slot: the data line's pull-up
    }
    last_clock_ = now;
    if (!selected_) {
        // Deselected the card lets go of its output; before its first command it counts the
        // clocks it is given with its data input high.
        if (!first_command_seen_ && mosi == 0xFF) {
            initial_clocks_ += 8;
        }
        return 0xFF;
    }
    uint8_t out = next_output(now);
    take(mosi, now);
    return out;
}

uint8_t SdCard::next_output(Time now)
{
    if (out_.empty() && pulling_out_) {
        present_ = false;
        return 0xFF;
    }
    if (out_.empty() && reading_multi_) {
        queue_block(read_next_++);
    }
    if (!out_.empty()) {
        uint8_t byte = out_.front();
        out_.pop_front();
        return byte;
    }
    return now < busy_until_ ? 0x00 : 0xFF;
}

void SdCard::take(uint8_t mosi, Time now)
{
    if (!present_) {
        return;
    }
    switch (receive_) {
    case Receive::frame:
        frame_.push_back(mosi);
        if (frame_.size() == 6) {
            receive_ = Receive::command;
            command(now);
        }
        return;
    case Receive::write_data:
        block_.push_back(mosi);
        if (block_.size() == BlockStore::kBlockSize + 2) {
            block_written(now);
        }
        return;
    case Receive::write_token:
        if (mosi == 0xFF) {
            return;
        }
        if (now < busy_until_ && (mosi == kStartBlock || mosi == kStartMultiWrite || mosi == kStopTran)) {
            error(hex("data token 0x%02X while the card is busy", mosi));
            return;
        }
        if (writing_multi_ && mosi == kStartMultiWrite) {
            block_.clear();
            receive_ = Receive::write_data;
            return;
        }
        if (!writing_multi_ && mosi == kStartBlock) {
            block_.clear();
            receive_ = Receive::write_data;
            return;
        }
        if (writing_multi_ && mosi == kStopTran) {
            // One byte after the stop token the card goes busy.
            out_.push_back(0xFF);
            busy_until_ = now + busy_time(busy().stop);
            writing_multi_ = false;
            receive_ = Receive::command;
            return;
        }
        if ((mosi & 0xC0) != 0x40) {
            error(hex(writing_multi_ ? "byte 0x%02X where a multi-block write expects 0xFC or 0xFD"
                                     : "byte 0x%02X where a single-block write expects 0xFE",
                      mosi));
            return;
        }
        error(hex("command byte 0x%02X while a write waits for its data", mosi));
        writing_multi_ = false;
        receive_ = Receive::command;
        [[fallthrough]];
    case Receive::command:
        if (mosi == 0xFF) {
            return;
        }
        if ((mosi & 0xC0) != 0x40) {
            error(hex("byte 0x%02X between commands", mosi));
            return;
        }
        frame_.assign(1, mosi);
        receive_ = Receive::frame;
        return;
    }
}

Time SdCard::busy_time(Time normal) const { return config_.faults.long_busy ? *config_.faults.long_busy : normal; }

void SdCard::respond(uint8_t r1) { r1_then(r1, {}); }

void SdCard::r1_then(uint8_t r1, const std::vector<uint8_t> &more)
{
    for (unsigned i = 1; i < config_.timing.response_delay; i++) {
        out_.push_back(0xFF);
    }
    out_.push_back(r1);
    out_.insert(out_.end(), more.begin(), more.end());
}

bool SdCard::count_block()
{
    if (config_.faults.pull_out_after && blocks_moved_ >= *config_.faults.pull_out_after) {
        // Gone once what it has already started to send is out: the answer to the command
        // that asked for the block still arrives, the block does not.
        pulling_out_ = true;
        reading_multi_ = writing_multi_ = false;
        return false;
    }
    blocks_moved_++;
    return true;
}

void SdCard::queue_data(const std::vector<uint8_t> &data)
{
    for (unsigned i = 0; i < config_.timing.read_latency; i++) {
        out_.push_back(0xFF);
    }
    out_.push_back(kStartBlock);
    out_.insert(out_.end(), data.begin(), data.end());
    uint16_t crc = crc16(data.data(), data.size());
    out_.push_back(static_cast<uint8_t>(crc >> 8));
    out_.push_back(static_cast<uint8_t>(crc));
}

void SdCard::queue_block(uint64_t block)
{
    if (block >= store_.blocks()) {
        out_.push_back(kErrorTokenRange); // a multi-block read ran past the end
        reading_multi_ = false;
        return;
    }
    if (!count_block()) {
        return;
    }
    std::vector<uint8_t> data(BlockStore::kBlockSize);
    if (config_.faults.refused_block == block || !store_.read(block, data.data())) {
        for (unsigned i = 0; i < config_.timing.read_latency; i++) {
            out_.push_back(0xFF);
        }
        out_.push_back(kErrorTokenEcc);
        reading_multi_ = false;
        return;
    }
    queue_data(data);
    blocks_read_++;
}

void SdCard::block_written(Time now)
{
    receive_ = writing_multi_ ? Receive::write_token : Receive::command;
    uint64_t block = write_next_++;
    if (!count_block()) {
        return;
    }
    const std::vector<uint64_t> &refused = config_.faults.refused_writes;
    bool ok = !write_failed_ && !config_.write_protected && block < store_.blocks() &&
              config_.faults.refused_block != block &&
              std::find(refused.begin(), refused.end(), block) == refused.end();
    // What the block held before, for a tear should the power go while it is programmed.
    programming_.reset();
    if (ok && config_.faults.torn) {
        before_programming_.resize(BlockStore::kBlockSize);
        if (store_.read(block, before_programming_.data())) {
            programming_ = block;
        }
    }
    ok = ok && store_.write(block, block_.data());
    if (ok) {
        blocks_written_++;
    } else {
        programming_.reset();
        write_failed_ = true; // the rest of a multi-block write fails too
    }
    out_.push_back(ok ? kDataAccepted : kDataWriteError);
    busy_until_ = now + busy_time(writing_multi_ ? busy().run : busy().single);
    if (ok && on_block_written_) {
        on_block_written_(); // last: it may take the card out or put it back
    }
}

void SdCard::remove()
{
    if (present_ && programming_ && config_.faults.torn && last_clock_ < busy_until_) {
        tear();
    }
    programming_.reset();
    present_ = false;
    pulling_out_ = false;
}

// The block whose programming the power cut short, neither what it held nor what it was sent.
void SdCard::tear()
{
    std::vector<uint8_t> torn(BlockStore::kBlockSize, 0xFF);
    if (*config_.faults.torn == TornBlock::half_new) {
        const size_t half = BlockStore::kBlockSize / 2;
        std::copy(block_.begin(), block_.begin() + half, torn.begin());
        std::copy(before_programming_.begin() + half, before_programming_.end(), torn.begin() + half);
    }
    store_.write(*programming_, torn.data());
}

void SdCard::insert()
{
    present_ = true;
    pulling_out_ = false;
    state_ = State::powered;
    receive_ = Receive::command;
    initial_clocks_ = 0;
    first_command_seen_ = false;
    cmd8_seen_ = false;
    app_next_ = false;
    rounds_ = 0;
    frame_.clear();
    out_.clear();
    busy_until_ = 0;
    reading_multi_ = false;
    writing_multi_ = false;
    write_failed_ = false;
}

bool SdCard::address(uint32_t argument, uint64_t &block)
{
    if (config_.kind == CardKind::sdhc) {
        block = argument;
    } else {
        if (argument % BlockStore::kBlockSize != 0) {
            respond(kAddressError);
            return false;
        }
        block = argument / BlockStore::kBlockSize;
    }
    if (block >= store_.blocks()) {
        respond(kParameterError);
        return false;
    }
    return true;
}

void SdCard::initialise_round(bool can_become_ready)
{
    if (state_ == State::idle && can_become_ready && !config_.faults.never_ready &&
        ++rounds_ > config_.timing.idle_rounds) {
        state_ = State::ready;
    }
    respond(r1_status());
}

void SdCard::command(Time now)
{
    unsigned index = frame_[0] & 0x3F;
    uint32_t argument = static_cast<uint32_t>(frame_[1]) << 24 | frame_[2] << 16 | frame_[3] << 8 | frame_[4];
    bool app = app_next_;
    app_next_ = false;
    commands_.push_back({index, argument, app});

    if (!first_command_seen_) {
        first_command_seen_ = true;
        if (initial_clocks_ < kInitialClocks) {
            error("first command after " + std::to_string(initial_clocks_) +
                  " clocks with chip select and data in high; the card needs 74");
        }
    }
    if (now < busy_until_) {
        error(command_name(index, app) + " sent while the card is busy");
        return;
    }
    if (!out_.empty() && !(reading_multi_ && index == 12)) {
        error(command_name(index, app) + " sent while the card is still sending");
        out_.clear();
    }
    bool crc_ok = SdCard::crc7(frame_.data(), 5) == (frame_[5] >> 1) && (frame_[5] & 1);
    if (index == 0 && !crc_ok) {
        error(command_name(0, false) + hex(" with CRC byte 0x%02X", frame_[5]));
        return; // not yet in SPI mode, the card ignores a frame with a bad CRC
    }
    if (state_ == State::powered && index != 0) {
        error(command_name(index, app) + " before CMD0");
        return;
    }
    if (index == 8 && !crc_ok) {
        error(command_name(8, false) + hex(" with CRC byte 0x%02X", frame_[5]));
        respond(r1_status() | kCrcError);
        return;
    }
    if (reading_multi_ && index != 12) {
        error(command_name(index, app) + " during a multi-block read");
        reading_multi_ = false;
    }

    // Before CMD0 only CMD0 comes this far.
    const CommandEntry *entry = find_command(index, app);
    bool legal = entry != nullptr && (entry->states & (state_ == State::idle ? kWhenIdle : kWhenReady)) != 0 &&
                 (entry->known_by == nullptr || entry->known_by(config_.kind));
    if (!legal || !(this->*entry->handler)(Request{index, argument, now})) {
        respond(r1_status() | kIllegal);
    }
}

// The commands the card knows. An application command (`app`) is taken only after CMD55; the
// others are taken whether CMD55 came before them or not. In the idle state only the
// identification commands are legal; a command a card kind does not know, or that its handler
// refuses in the card's present state, is answered with the illegal-command bit.
const SdCard::CommandEntry SdCard::kCommands[] = {
    {0, false, "GO_IDLE_STATE", kWhenIdle | kWhenReady, nullptr, &SdCard::go_idle_state},
    {1, false, "SEND_OP_COND", kWhenIdle | kWhenReady, mmc_kind, &SdCard::send_op_cond},
    {8, false, "SEND_IF_COND", kWhenIdle | kWhenReady, version2, &SdCard::send_if_cond},
    {9, false, "SEND_CSD", kWhenReady, nullptr, &SdCard::send_register},
    {10, false, "SEND_CID", kWhenReady, nullptr, &SdCard::send_register},
    {12, false, "STOP_TRANSMISSION", kWhenReady, nullptr, &SdCard::stop_transmission},
    {16, false, "SET_BLOCKLEN", kWhenReady, nullptr, &SdCard::set_blocklen},
    {17, false, "READ_SINGLE_BLOCK", kWhenReady, nullptr, &SdCard::read_block},
    {18, false, "READ_MULTIPLE_BLOCK", kWhenReady, nullptr, &SdCard::read_block},
    {23, true, "SET_WR_BLK_ERASE_COUNT", kWhenReady, sd_kind, &SdCard::set_wr_blk_erase_count},
    {24, false, "WRITE_BLOCK", kWhenReady, nullptr, &SdCard::write_block},
    {25, false, "WRITE_MULTIPLE_BLOCK", kWhenReady, nullptr, &SdCard::write_block},
    {41, true, "SD_SEND_OP_COND", kWhenIdle | kWhenReady, sd_kind, &SdCard::sd_send_op_cond},
    {55, false, "APP_CMD", kWhenIdle | kWhenReady, sd_kind, &SdCard::app_cmd},
    {58, false, "READ_OCR", kWhenIdle | kWhenReady, nullptr, &SdCard::read_ocr},
    {59, false, "CRC_ON_OFF", kWhenIdle | kWhenReady, nullptr, &SdCard::crc_on_off},
};

const SdCard::CommandEntry *SdCard::find_command(unsigned index, bool app)
{
    for (const CommandEntry &entry : kCommands) {
        if (entry.index == index && (app || !entry.app)) {
            return &entry;
        }
    }
    return nullptr;
}

std::string SdCard::command_name(unsigned index, bool app)
{
    std::string text = "CMD" + std::to_string(index);
    if (const CommandEntry *entry = find_command(index, app)) {
        text = text + " (" + entry->name + ")";
    }
    return text;
}

bool SdCard::go_idle_state(const Request &)
{
    state_ = State::idle;
    rounds_ = 0;
    cmd8_seen_ = false;
    reading_multi_ = writing_multi_ = false;
    respond(kIdle);
    return true;
}

bool SdCard::send_op_cond(const Request &)
{
    initialise_round(true);
    return true;
}

bool SdCard::send_if_cond(const Request &r)
{
    cmd8_seen_ = true;
    uint8_t pattern = static_cast<uint8_t>(r.argument);
    if (config_.kind == CardKind::bad_cmd8_echo) {
        pattern = static_cast<uint8_t>(~pattern);
    }
    r1_then(r1_status(), {0x00, 0x00, static_cast<uint8_t>((r.argument >> 8) & 0x0F), pattern});
    return true;
}

bool SdCard::send_register(const Request &r)
{
    respond(0x00);
    queue_data(r.index == 9 ? csd() : cid());
    return true;
}

bool SdCard::stop_transmission(const Request &r)
{
    if (!reading_multi_) {
        return false;
    }
    reading_multi_ = false;
    out_.clear();
    out_.push_back(kStuffByte);
    respond(0x00);
    busy_until_ = r.now + busy_time(busy().stop);
    return true;
}

bool SdCard::set_blocklen(const Request &r)
{
    respond(r.argument == BlockStore::kBlockSize ? 0x00 : kParameterError);
    return true;
}

bool SdCard::read_block(const Request &r)
{
    uint64_t block = 0;
    if (!address(r.argument, block)) {
        return true;
    }
    respond(0x00);
    if (r.index == 17) {
        queue_block(block);
    } else {
        reading_multi_ = true;
        read_next_ = block;
    }
    return true;
}

bool SdCard::set_wr_blk_erase_count(const Request &r)
{
    pre_erase_ = r.argument & 0x7FFFFF;
    respond(0x00);
    return true;
}

bool SdCard::write_block(const Request &r)
{
    uint64_t block = 0;
    if (!address(r.argument, block)) {
        return true;
    }
    respond(0x00);
    writing_multi_ = r.index == 25;
    write_failed_ = false;
    write_next_ = block;
    receive_ = Receive::write_token;
    return true;
}

bool SdCard::sd_send_op_cond(const Request &r)
{
    // A high-capacity card initialises only for a host that said it knows such cards: CMD8
    // first, then the HCS bit.
    initialise_round(config_.kind != CardKind::sdhc || (cmd8_seen_ && (r.argument & kHcs)));
    return true;
}

bool SdCard::app_cmd(const Request &)
{
    app_next_ = true;
    respond(r1_status());
    return true;
}

bool SdCard::read_ocr(const Request &)
{
    uint32_t ocr = kOcrVoltages;
    if (state_ == State::ready) {
        ocr |= kOcrReady;
        if (config_.kind == CardKind::sdhc) {
            ocr |= kOcrCapacity;
        }
    }
    r1_then(r1_status(), {static_cast<uint8_t>(ocr >> 24), static_cast<uint8_t>(ocr >> 16),
                          static_cast<uint8_t>(ocr >> 8), static_cast<uint8_t>(ocr)});
    return true;
}

bool SdCard::crc_on_off(const Request &)
{
    respond(r1_status());
    return true;
}

uint64_t SdCard::reported_blocks() const
{
    uint64_t blocks = store_.blocks();
    if (config_.kind == CardKind::sdhc) {
        // C_SIZE counts 512 KiB units; the driver reads its low 16 bits.
        uint64_t units = std::min<uint64_t>(blocks / 1024, 0x10000);
        return units * 1024;
    }
    // (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) blocks of 2^READ_BL_LEN bytes: the largest capacity this
    // can express that the store holds.
    uint64_t best = 0;
    for (unsigned bl = 9; bl <= 11; bl++) {
        for (unsigned mult = 0; mult <= 7; mult++) {
            uint64_t unit = (1ull << (mult + 2 + bl)) / BlockStore::kBlockSize;
            uint64_t count = std::min<uint64_t>(blocks / unit, 4096);
            best = std::max(best, count * unit);
        }
    }
    return best;
}

std::vector<uint8_t> SdCard::csd() const
{
    std::vector<uint8_t> csd(16, 0);
    uint64_t blocks = reported_blocks();
    if (config_.kind == CardKind::sdhc) {
        uint32_t c_size = blocks == 0 ? 0 : static_cast<uint32_t>(blocks / 1024 - 1);
        csd[0] = 0x40; // CSD version 2
        csd[1] = 0x0E; // TAAC
        csd[3] = 0x32; // 25 MHz
        csd[4] = 0x5B; // command classes
        csd[5] = 0x59; // READ_BL_LEN 9
        csd[7] = static_cast<uint8_t>((c_size >> 16) & 0x3F);
        csd[8] = static_cast<uint8_t>(c_size >> 8);
        csd[9] = static_cast<uint8_t>(c_size);
        csd[10] = 0x7F; // ERASE_BLK_EN, SECTOR_SIZE
        csd[11] = 0x80;
        csd[12] = 0x0A; // R2W_FACTOR, WRITE_BL_LEN 9
        csd[13] = 0x40;
    } else {
        // Pick READ_BL_LEN and C_SIZE_MULT that express `blocks` exactly.
        unsigned bl = 9, mult = 0;
        uint32_t c_size = 0;
        for (unsigned b = 9; b <= 11; b++) {
            for (unsigned m = 0; m <= 7; m++) {
                uint64_t unit = (1ull << (m + 2 + b)) / BlockStore::kBlockSize;
                if (blocks != 0 && blocks % unit == 0 && blocks / unit <= 4096) {
                    bl = b;
                    mult = m;
                    c_size = static_cast<uint32_t>(blocks / unit - 1);
                    b = 12;
                    break;
                }
            }
        }
        csd[0] = config_.kind == CardKind::mmc ? 0x8C : 0x00; // MMC: structure 2, system version 3
        csd[1] = 0x26;
        csd[3] = 0x32;
        csd[4] = 0x5F;
        csd[5] = static_cast<uint8_t>(0x50 | bl);
        csd[6] = static_cast<uint8_t>(0x80 | ((c_size >> 10) & 0x03)); // READ_BL_PARTIAL
        csd[7] = static_cast<uint8_t>(c_size >> 2);
        csd[8] = static_cast<uint8_t>(((c_size & 0x03) << 6) | 0x2D);
        csd[9] = static_cast<uint8_t>(0xB4 | ((mult >> 1) & 0x03));
        csd[10] = static_cast<uint8_t>(((mult & 1) << 7) | 0x7F);
        csd[11] = 0x80;
        csd[12] = 0x0A;
        csd[13] = 0x40;
    }
    if (config_.write_protected) {
        csd[14] |= 0x10; // TMP_WRITE_PROTECT
    }
    csd[15] = static_cast<uint8_t>((crc7(csd.data(), 15) << 1) | 1);
    return csd;
}

std::vector<uint8_t> SdCard::cid() const
{
    // Manufacturer 0x7E, application "CS", product "CAMSD", revision 1.0, serial number,
    // made February 2008.
    std::vector<uint8_t> cid = {0x7E, 'C', 'S', 'C', 'A', 'M', 'S', 'D', 0x10, 0x12, 0x34, 0x56, 0x78, 0x00, 0x82, 0};
    cid[15] = static_cast<uint8_t>((crc7(cid.data(), 15) << 1) | 1);
    return cid;
}

uint8_t SdCard::crc7(const uint8_t *data, size_t size)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        for (int bit = 7; bit >= 0; bit--) {
            bool in = ((data[i] >> bit) & 1) != ((crc >> 6) & 1);
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if (in) {
                crc ^= 0x09;
            }
        }
    }
    return crc;
}

uint16_t SdCard::crc16(const uint8_t *data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; bit++) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

} // namespace sim

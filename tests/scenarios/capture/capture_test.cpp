// The capture of the buses (sim/observe/vcd.h) judged by decoders nobody here wrote: sigrok's
// spi, sdcard_spi and i2c, run on a capture of the whole firmware's start-up and of a save,
// must find exactly what the models did: every byte the card was sent and answered while
// selected, in order; the card's commands as the card model logged them, with its answers; the
// camera's address and each register write of its start-up in the order the sensor recorded.
// A capture the decoders cannot read, or read otherwise, fails; a missing sigrok-cli fails too.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/mcu/gpio.h"
#include "sim/observe/observers.h"
#include "sim/observe/vcd.h"
#include "sim/parts/sdcard/sd_card_slot.h"
#include "tests/support/fat_image.h"
#include "tests/support/viewer/viewer.h"

namespace {

using app_test::Viewer;

// What the models stated while the card was selected: each frame's bytes, when it began and
// ended.
struct Recorder final : sim::Observer {
    struct Frame {
        sim::Time start, end;
        uint8_t out, in;
    };
    std::vector<Frame> frames;
    bool selected = false;

    void serial_frame(const sim::SerialFrame &f) override
    {
        if (selected) {
            frames.push_back(
                {f.start, f.start + f.bits * f.bit_time, static_cast<uint8_t>(f.out), static_cast<uint8_t>(f.in)});
        }
    }
    void pins(sim::Time, char port, uint32_t levels) override
    {
        if (port == 'A') {
            selected = ((levels >> 3) & 1) == 0;
        }
    }
};

// A capture of the board, into a file of this test's own.
struct Capture {
    explicit Capture(sim::Board &board, const std::vector<std::string> &signals = {})
        : path(std::filesystem::temp_directory_path() / ("camera-capture-" + std::to_string(::getpid()) + ".vcd")),
          file(path, std::ios::binary),
          output([this](std::string_view bytes) { file.write(bytes.data(), bytes.size()); }), vcd(output)
    {
        EXPECT_EQ(vcd.choose(signals), "");
        recorder.selected = !board.gpio('A').level(3);
        hub.add(recorder);
        hub.add(vcd);
        board.set_observer(&hub);
        vcd.attach(board);
    }
    ~Capture() { std::filesystem::remove(path); }
    void finish()
    {
        vcd.finish();
        file.close();
    }

    std::filesystem::path path;
    std::ofstream file;
    sim::ObserverOutput output;
    sim::Vcd vcd;
    Recorder recorder;
    sim::Observers hub;
};

// One annotation of a decoder.
struct Annotation {
    double ts;
    std::string decoder; // "spi-1"
    std::string row;     // "MOSI data"
    std::string text;
};

std::string Field(const std::string &line, const std::string &key)
{
    std::string marker = "\"" + key + "\": ";
    size_t at = line.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    at += marker.size();
    if (line[at] != '"') {
        return line.substr(at, line.find_first_of(",}", at) - at);
    }
    size_t end = line.find('"', at + 1);
    return line.substr(at + 1, end - at - 1);
}

// Runs sigrok-cli on a capture with the given decoder stacks, showing the annotations `shown`
// asks for; those annotations in time order.
std::vector<Annotation> Decode(const std::string &vcd, const std::vector<std::string> &stacks, const std::string &shown)
{
    // 10 ns a sample: four on each half of a bit at the card's 12.5 Mbit/s.
    std::string command = "sigrok-cli -I vcd:downsample=10000 -i " + test_support::shell_quote(vcd);
    for (const std::string &stack : stacks) {
        command += " -P " + stack;
    }
    command += " -A " + shown + " --protocol-decoder-jsontrace 2>&1";
    test_support::CommandResult result = test_support::run_command(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output.substr(0, 2000);
    std::vector<Annotation> found;
    size_t from = 0;
    while (from < result.output.size()) {
        size_t end = result.output.find('\n', from);
        std::string line = result.output.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? result.output.size() : end + 1;
        if (line.find("\"ph\": \"B\"") == std::string::npos) {
            continue;
        }
        found.push_back({std::stod(Field(line, "ts")), Field(line, "pid"), Field(line, "tid"), Field(line, "name")});
    }
    std::stable_sort(found.begin(), found.end(), [](const Annotation &a, const Annotation &b) { return a.ts < b.ts; });
    return found;
}

const std::string kSpi = "spi:clk=ssi0_clk:mosi=ssi0_tx:miso=ssi0_rx:cs=sd_cs";
const std::string kI2c = "i2c:scl=i2c0_scl:sda=i2c0_sda";
// The bytes on each line, the card's commands and answers, the I2C bus's conditions and bytes.
const std::string kSpiBytes = "spi=mosi-data:miso-data";
const std::string kI2cBytes = "i2c=start:repeat-start:stop:address-read:address-write:data-read:data-write";

std::string Hex(uint8_t byte)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// The spi decoder's bytes on one line against what the card model was sent or answered.
void ExpectSpiBytes(const std::vector<Annotation> &found, const std::vector<Recorder::Frame> &frames)
{
    std::vector<std::string> mosi, miso, sent, answered;
    for (const Annotation &a : found) {
        if (a.decoder == "spi-1" && a.row == "MOSI data") {
            mosi.push_back(a.text);
        } else if (a.decoder == "spi-1" && a.row == "MISO data") {
            miso.push_back(a.text);
        }
    }
    for (const Recorder::Frame &f : frames) {
        sent.push_back(Hex(f.out));
        answered.push_back(Hex(f.in));
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(mosi.size(), sent.size());
    EXPECT_EQ(miso.size(), answered.size());
    EXPECT_TRUE(mosi == sent) << "the bytes sent differ";
    EXPECT_TRUE(miso == answered) << "the bytes answered differ";
}

// "CMD17", "ACMD41": a card command as the card model logged it.
std::string CommandName(const sim::CardCommand &c) { return (c.app ? "ACMD" : "CMD") + std::to_string(c.index); }

// Where each logged command's six bytes begin among the frames, in order.
std::vector<size_t> CommandFrames(const std::vector<sim::CardCommand> &commands,
                                  const std::vector<Recorder::Frame> &frames)
{
    std::vector<size_t> at;
    size_t i = 0;
    for (const sim::CardCommand &c : commands) {
        uint8_t bytes[5] = {static_cast<uint8_t>(0x40 | c.index), static_cast<uint8_t>(c.argument >> 24),
                            static_cast<uint8_t>(c.argument >> 16), static_cast<uint8_t>(c.argument >> 8),
                            static_cast<uint8_t>(c.argument)};
        for (; i + 6 <= frames.size(); ++i) {
            bool match = true;
            for (size_t k = 0; k < 5 && match; ++k) {
                match = frames[i + k].out == bytes[k];
            }
            if (match) {
                break;
            }
        }
        at.push_back(i);
        i += 6;
    }
    return at;
}

// The card's first answer after a command's six bytes (R1): its first byte that is not 0xFF.
uint8_t FirstAnswer(const std::vector<Recorder::Frame> &frames, size_t command)
{
    for (size_t i = command + 6; i < frames.size() && i < command + 16; ++i) {
        if (frames[i].in != 0xFF) {
            return frames[i].in;
        }
    }
    return 0xFF;
}

// sdcard_spi's commands and R1 answers, in order. Its CMD9 is announced again for every byte
// of the register that follows: one command until an answer comes.
std::vector<std::pair<std::string, std::string>> DecodedCommands(const std::vector<Annotation> &found)
{
    std::vector<std::pair<std::string, std::string>> commands;
    for (const Annotation &a : found) {
        if (a.decoder != "sdcard_spi-1" || a.row != "Commands/replies") {
            continue;
        }
        if (a.text.rfind("CMD", 0) == 0 || a.text.rfind("ACMD", 0) == 0) {
            std::string name = a.text.substr(0, a.text.find_first_of(" :"));
            if (!commands.empty() && commands.back().first == name && commands.back().second.empty()) {
                continue;
            }
            commands.push_back({name, ""});
        } else if (a.text.rfind("R1: ", 0) == 0 && !commands.empty() && commands.back().second.empty()) {
            commands.back().second = a.text.substr(4);
        }
    }
    return commands;
}

std::string R1Text(uint8_t r1)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", r1);
    return text;
}

// The capture from `from` to `to`, as a capture of its own: the header, every signal's level
// at `from`, the changes up to `to`. sdcard_spi follows one data block per capture (its state
// for a block is never cleared), so a capture is cut around each command it is to name.
std::string Cut(const std::string &vcd, sim::Time from, sim::Time to)
{
    std::ifstream in(vcd);
    std::string line, header, body;
    std::map<std::string, std::string> level;
    bool in_header = true, started = false;
    sim::Time t = 0;
    while (std::getline(in, line)) {
        if (in_header) {
            header += line + "\n";
            in_header = line.find("$enddefinitions") == std::string::npos;
            continue;
        }
        if (line[0] == '#') {
            t = std::stoull(line.substr(1));
            if (t > to) {
                break;
            }
            if (t >= from && !started) {
                body += "#" + std::to_string(from) + "\n";
                for (const auto &[id, value] : level) {
                    body += value + id + "\n";
                }
                started = true;
            }
            if (started && t > from) {
                body += line + "\n";
            }
            continue;
        }
        if (started) {
            body += line + "\n";
        } else {
            level[line.substr(1)] = line.substr(0, 1);
        }
    }
    std::string path = vcd + ".cut.vcd";
    std::ofstream(path) << header << body << "#" << to << "\n";
    return path;
}

// The camera's register writes as i2c decodes them: each write transaction to 0x21 of a
// register and a value (a lone register byte sets where a read comes from).
std::vector<std::pair<std::string, std::string>> CameraWrites(const std::vector<Annotation> &found, bool &addressed)
{
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<std::string> data;
    bool camera = false;
    auto close = [&] {
        if (camera && data.size() == 2) {
            writes.push_back({data[0], data[1]});
        }
        data.clear();
        camera = false;
    };
    for (const Annotation &a : found) {
        if (a.decoder != "i2c-1" || a.row != "Address/Data") {
            continue;
        }
        if (a.text == "Start" || a.text == "Start repeat" || a.text == "Stop") {
            close();
        } else if (a.text.rfind("Address write: ", 0) == 0) {
            camera = a.text == "Address write: 21";
            addressed = addressed || camera;
        } else if (a.text.rfind("Data write: ", 0) == 0) {
            data.push_back(a.text.substr(12));
        }
    }
    close();
    return writes;
}

TEST(Capture, SigrokFindsTheStartUpsBytesCardCommandsAndCameraWritesTheModelsMade)
{
    Viewer v({.card = app_test::EmptyCard(), .startup_ms = 0});
    Capture capture(v.board);
    v.run_ms(1500);
    capture.finish();
    ASSERT_FALSE(v.board.halted()) << v.board.halt_reason();

    std::vector<Annotation> found =
        Decode(capture.path.string(), {kSpi + ",sdcard_spi", kI2c}, kSpiBytes + ",sdcard_spi," + kI2cBytes);
    ExpectSpiBytes(found, capture.recorder.frames);

    // The card's identification and its first read, as the card logged them. sdcard_spi
    // follows one data block per capture: its commands end with the first read.
    const std::vector<sim::CardCommand> &logged = v.board.sd_slot().card()->commands();
    std::vector<std::pair<std::string, std::string>> decoded = DecodedCommands(found);
    std::vector<size_t> at = CommandFrames(logged, capture.recorder.frames);
    std::vector<std::string> names;
    for (const auto &[name, r1] : decoded) {
        names.push_back(name);
    }
    ASSERT_NE(std::find(names.begin(), names.end(), "CMD17"), names.end()) << "sdcard_spi found no read";
    for (const char *step : {"CMD0", "CMD8", "ACMD41", "CMD58", "CMD9"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), step), names.end()) << step;
    }
    ASSERT_LE(decoded.size(), logged.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_EQ(decoded[i].first, CommandName(logged[i])) << "command " << i;
        if (!decoded[i].second.empty()) {
            EXPECT_EQ(decoded[i].second, R1Text(FirstAnswer(capture.recorder.frames, at[i]))) << decoded[i].first;
        }
    }

    // The camera: its address, and every register write of its start-up, in order.
    bool addressed = false;
    std::vector<std::pair<std::string, std::string>> writes = CameraWrites(found, addressed);
    EXPECT_TRUE(addressed) << "i2c found no write to the camera's address 0x21";
    std::vector<std::pair<std::string, std::string>> recorded;
    for (const sim::CameraSensor::RegWrite &w : v.camera.writes()) {
        recorded.push_back({Hex(w.reg), Hex(w.value)});
    }
    ASSERT_FALSE(recorded.empty());
    EXPECT_TRUE(writes == recorded) << "i2c decoded " << writes.size() << " writes, the sensor recorded "
                                    << recorded.size();
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
}

TEST(Capture, SigrokFindsEveryByteOfASaveAndNamesItsWriteCommands)
{
    Viewer v({.card = app_test::EmptyCard()});
    sim::SdCard &card = *v.board.sd_slot().card();
    size_t before = card.commands().size();
    Capture capture(v.board, {"ssi0_clk", "ssi0_tx", "ssi0_rx", "sd_cs"});
    v.tap(app_test::kFreeze);
    v.tap(app_test::kControlsSave);
    // Until the card has been left alone for half a second.
    uint64_t written = card.blocks_written();
    for (int quiet = 0, steps = 0; quiet < 5 && steps < 100; ++steps) {
        v.run_ms(100);
        quiet = card.blocks_written() == written ? quiet + 1 : 0;
        written = card.blocks_written();
    }
    capture.finish();
    ASSERT_GT(card.blocks_written(), 1800u) << "the save wrote no picture";

    std::vector<Annotation> found = Decode(capture.path.string(), {kSpi}, kSpiBytes);
    ExpectSpiBytes(found, capture.recorder.frames);

    // sdcard_spi on the first single-block write and the first multi-block write of the save,
    // each cut out: the name, the address and the card's answer the card model gave.
    std::vector<sim::CardCommand> logged(card.commands().begin() + static_cast<std::ptrdiff_t>(before),
                                         card.commands().end());
    std::vector<size_t> at = CommandFrames(logged, capture.recorder.frames);
    const auto &frames = capture.recorder.frames;
    for (unsigned index : {24u, 25u}) {
        auto it = std::find_if(logged.begin(), logged.end(),
                               [&](const sim::CardCommand &c) { return c.index == index && !c.app; });
        ASSERT_NE(it, logged.end()) << "the save sent no CMD" << index;
        size_t i = static_cast<size_t>(it - logged.begin());
        ASSERT_LT(at[i] + 8, frames.size());
        // From between two frames: a cut through a byte would shift the decoder's bits.
        sim::Time from = std::max(frames[at[i]].start - sim::kMicrosecond, at[i] > 0 ? frames[at[i] - 1].end : 0);
        sim::Time to = frames[at[i] + 8].start; // past its answer, before any data
        std::vector<Annotation> cut =
            Decode(Cut(capture.path.string(), from, to), {kSpi + ",sdcard_spi"}, "sdcard_spi");
        std::vector<std::pair<std::string, std::string>> decoded = DecodedCommands(cut);
        ASSERT_EQ(decoded.size(), 1u) << "CMD" << index;
        EXPECT_EQ(decoded[0].first, CommandName(*it));
        EXPECT_EQ(decoded[0].second, R1Text(FirstAnswer(frames, at[i])));
        std::filesystem::remove(capture.path.string() + ".cut.vcd");
    }
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
}

} // namespace

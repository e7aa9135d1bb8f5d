/*
 * Lets one GDB client at a time inspect and drive the simulated ARM processor over a loopback TCP
 * connection. The run calls service regularly: it reports a stop, accepts a client and reads its
 * bytes, which pass through the packet reader to handle and from there to a method for each
 * request. The state (waiting, held or running) decides whether the simulation may go on, and a
 * continue only changes it, leaving the run to do the work. attach must come before service, which
 * uses the run's board. Breakpoints and flash writes are also kept here, so that they outlive a
 * board replaced by a power cycle.
 */
#include "tools/camsim/gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/arm/arm_image.h"
#include "sim/arm/arm_processor.h"
#include "sim/board/board.h"
#include "tools/camsim/run.h"
#include "tools/camsim/words.h"

namespace camsim {

namespace {

// GDB's own signal numbers, which the stop replies carry.
constexpr int kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigAbrt = 6, kSigBus = 10, kSigSegv = 11;

// How long a send to a client that does not read may block before it is dropped.
constexpr int kSendTimeoutSeconds = 5;
// How long camsim waits at its end for a client to take in that the program exited.
constexpr int kFinishLingerMs = 500;

// Two digits with a leading zero, as a signal number in a stop reply needs: 5 gives "05".
std::string hex2(int value)
{
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02x", value & 0xFF);
    return buffer;
}

// At most eight digits, without leading zeros: 16384 gives "4000". Register values, which need a
// fixed width and byte order, go through gdb::register_hex instead.
std::string hex8(uint32_t value)
{
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// "addr,length" (and what follows, in `rest`).
bool parse_range(const std::string &args, uint64_t &address, uint64_t &length, std::string *rest = nullptr)
{
    size_t comma = args.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    // When the caller wants `rest`, the length ends at a ':' that must be there, as in
    // "20000000,4:01020304". Otherwise the length runs to the end of the text.
    size_t end = rest != nullptr ? args.find(':', comma) : args.size();
    if (end == std::string::npos) {
        return false;
    }
    // Only the address is held to 32 bits. The length may be any 64-bit number, so callers limit
    // it before they use it.
    if (!gdb::parse_hex(std::string_view(args).substr(0, comma), address) ||
        !gdb::parse_hex(std::string_view(args).substr(comma + 1, end - comma - 1), length) || address > 0xFFFFFFFFu) {
        return false;
    }
    if (rest != nullptr) {
        *rest = args.substr(end + 1);
    }
    return true;
}

// Describes the registers to GDB. Each regnum is the index that debug_register takes, so this
// list, the `g` and `G` packets and the `p` and `P` packets must all keep the same numbering.
std::string target_xml()
{
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
                      "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (unsigned n = 0; n < sim::ArmProcessor::kDebugRegisters; ++n) {
        std::string name = sim::ArmProcessor::debug_register_name(n);
        // Registers from 17 on belong to the system feature, so the first feature is closed just
        // before register 17 is listed.
        if (n == 17) {
            xml += "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n";
        }
        const char *type = name == "sp" || name == "msp" || name == "psp" ? "data_ptr"
                           : name == "pc"                                 ? "code_ptr"
                                                                          : "int";
        xml += "<reg name=\"" + name + "\" bitsize=\"32\" regnum=\"" + std::to_string(n) + "\" type=\"" + type +
               "\" group=\"" + (n < 17 ? "general" : "system") + "\"/>\n";
    }
    return xml + "</feature>\n</target>\n";
}

} // namespace

// Opens the listening socket and returns the server, or null with `error` set. The socket does not
// block, so an accept whose client has already gone cannot stall the run.
std::unique_ptr<GdbServer> GdbServer::listen(uint16_t port, bool wait, std::string &error)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("--gdb: cannot make a socket: ") + std::strerror(errno);
        return nullptr;
    }
    // Lets a new run bind the port while connections of an earlier one still linger in the kernel.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // this machine only: the protocol has no authentication
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        // The message is built before the close, which could change errno.
        error = "--gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // With port 0 the kernel picks a free port; reading the address back gives the real number to
    // show the user.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return std::unique_ptr<GdbServer>(new GdbServer(fd, ntohs(address.sin_port), wait));
}

// With `wait` the run is held until a client comes. Without it the firmware runs and a client may
// attach at any time.
GdbServer::GdbServer(int listener, uint16_t port, bool wait)
    : listener_(listener), port_(port), state_(wait ? State::waiting : State::running)
{
}

GdbServer::~GdbServer()
{
    if (client_ >= 0) {
        ::close(client_);
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

// Keeps pointers to both, so the run and the image must live as long as the server uses them.
void GdbServer::attach(Run &run, sim::ArmImage &image)
{
    run_ = &run;
    image_ = &image;
    note_board();
}

// The cast is not checked: the board must carry an ARM processor. The processor is looked up
// afresh at each call because a power cycle replaces the board.
sim::ArmProcessor &GdbServer::arm() { return static_cast<sim::ArmProcessor &>(run_->board().processor()); }

// A power cycle (the script's, or monitor reset) builds a new board: the points go onto it.
void GdbServer::note_board()
{
    // Called from many places, so the usual case of an unchanged board returns at once.
    // accept_client clears board_ to force the work below for a new client.
    if (&run_->board() == board_) {
        return;
    }
    board_ = &run_->board();
    // Taken from the new board, so that service reports only a halt that happens after this.
    was_halted_ = board_->halted();
    if (client_ < 0) {
        return;
    }
    sim::ArmProcessor &processor = arm();
    processor.attach_debugger();
    for (const Point &p : points_) {
        // Types '0' and '1' are software and hardware breakpoints, which the processor treats
        // alike; '2', '3' and '4' watch writes, reads and both.
        if (p.type == '0' || p.type == '1') {
            processor.add_breakpoint(p.address);
        } else {
            processor.add_watchpoint(p.address, p.length,
                                     p.type == '2'   ? sim::WatchKind::write
                                     : p.type == '3' ? sim::WatchKind::read
                                                     : sim::WatchKind::access);
        }
    }
}

std::string GdbServer::state_text() const
{
    switch (state_) {
    case State::waiting: return "waiting for GDB on 127.0.0.1:" + std::to_string(port_);
    case State::held: return "stopped in GDB";
    case State::running: break;
    }
    return {};
}

// Does one round of the debugger's work and returns whether the run must stay held. It waits up to
// `wait_ms` for traffic when held, and not at all when the firmware runs, so polling does not slow
// the simulation.
bool GdbServer::service(int wait_ms)
{
    note_board();
    // The run stopped for the debugger, or the firmware halted: the client hears why.
    if (state_ == State::running && client_ >= 0) {
        // Only the change to halted counts. Otherwise a client that continues a halted board would
        // be told of the same halt on every call.
        bool halted_now = board_->halted() && !was_halted_;
        if (board_->processor().stopped() || halted_now) {
            state_ = State::held;
            reply_stop();
        }
    }
    was_halted_ = board_->halted();

    pollfd fds[2] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}};
    int count = client_ >= 0 ? 2 : 1;
    int timeout = holds() ? wait_ms : 0;
    for (;;) {
        int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (ready <= 0) {
            break; // nothing, or a signal: the caller looks at it
        }
        if (fds[0].revents & POLLIN) {
            accept_client();
        }
        // The client's slot has a result only if it was polled in this round. Hang-ups and errors
        // also go to read_client, where recv tells what happened.
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!read_client()) {
                break;
            }
        }
        // What came may have been a continue: then the run goes on at once.
        if (!holds()) {
            break;
        }
        // The handling above may have attached or dropped a client, so the poll set is renewed.
        // Later rounds do not wait: they take what is ready and then return to the caller.
        fds[1].fd = client_;
        count = client_ >= 0 ? 2 : 1;
        timeout = 0;
    }
    return holds();
}

// Takes a waiting connection as the client, or turns it away when there is one already. Attaching
// holds the firmware, whether it was waiting or running.
void GdbServer::accept_client()
{
    sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char name[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, name, sizeof name);
    std::string who = std::string(name) + ":" + std::to_string(ntohs(peer.sin_port));
    // The accepted socket blocks on send, unlike the listener, so this limit keeps a client that
    // stops reading from hanging the run. Reads pass MSG_DONTWAIT instead.
    timeval timeout = {kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Replies are small and each is awaited by the client; without this they could be delayed to
    // be merged with later data.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (client_ >= 0) {
        std::fprintf(stderr, "camsim: GDB client %s refused: %s is attached already\n", who.c_str(),
                     client_name_.c_str());
        // The refused client gets a reply it can show its user. The send must not block, as the
        // attached client and the run would wait with it.
        std::string refusal = gdb::frame("E.camsim: another GDB client is attached (" + client_name_ + ")");
        ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    client_ = fd;
    client_name_ = who;
    // A fresh reader, so half a packet left by an earlier client cannot run into this one's first.
    reader_ = gdb::PacketReader();
    last_sent_.clear();
    std::printf("camsim: GDB attached from %s\n", who.c_str());
    std::fflush(stdout);
    if (state_ == State::waiting) {
        state_ = State::held;
    } else if (state_ == State::running) {
        // Attaching stops the firmware where it stands, as on the board.
        state_ = State::held;
    }
    // The answer to the '?' a client asks first: signal 5, a trap. Clearing board_ then makes
    // note_board treat the board as new and attach the debugger to its processor.
    last_stop_ = "S05";
    board_ = nullptr;
    note_board();
}

// Ends the session from this side: closes the socket, removes the client's points and lets the
// firmware run. It can be reached from deep inside a reply through send_raw, so code that sends
// must expect the client to be gone afterwards.
void GdbServer::drop_client(const std::string &why)
{
    tell_complaints();
    // A kill requests the quit before it drops the client, so the message does not then claim that
    // the firmware runs on.
    bool ending = run_ != nullptr && run_->quit_requested();
    std::printf("camsim: %s%s\n", why.c_str(), ending ? "" : "; the firmware runs on");
    std::fflush(stdout);
    ::close(client_);
    client_ = -1;
    points_.clear();
    if (run_ != nullptr && run_->board().processor().kind() == std::string("arm")) {
        arm().clear_debug_points();
    }
    state_ = State::running;
}

// Reads one buffer from the client and acts on every event in it. False means the client is gone.
bool GdbServer::read_client()
{
    char buffer[4096];
    ssize_t got = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    // Zero bytes mean the peer closed the connection; a negative result here is a real error,
    // since the harmless ones returned above.
    if (got <= 0) {
        drop_client(reader_.in_packet() ? "the GDB client went away in the middle of a packet"
                                        : "the GDB client went away without detaching");
        return false;
    }
    std::vector<gdb::PacketReader::Event> events;
    reader_.feed(buffer, static_cast<size_t>(got), events);
    using Kind = gdb::PacketReader::Event::Kind;
    for (const auto &event : events) {
        // An earlier event in the same buffer may have dropped the client by a detach, a kill or a
        // failed send. What follows it is then ignored.
        if (client_ < 0) {
            return false;
        }
        switch (event.kind) {
        case Kind::packet:
            // The acknowledgement goes out before the packet is handled, because the client
            // expects it ahead of the reply.
            send_raw("+");
            handle(event.payload);
            break;
        case Kind::interrupt:
            // Ignored while held: the client already has its stop reply, and a second one would be
            // taken as the answer to its next request.
            if (state_ == State::running) {
                state_ = State::held;
                last_stop_ = "T" + hex2(kSigInt);
                send(last_stop_);
            }
            break;
        case Kind::ack: break;
        case Kind::nack:
            if (!last_sent_.empty()) {
                send_raw(last_sent_);
            }
            break;
        case Kind::bad_checksum:
            complain(Complaint::bad_checksum, "a packet with a bad checksum, refused");
            send_raw("-");
            break;
        case Kind::overlong:
            complain(Complaint::overlong,
                     "a packet longer than " + std::to_string(gdb::kMaxPayload) + " bytes, dropped");
            // Acknowledged rather than refused: a '-' would make the client send the same overlong
            // packet again. The error reply then ends the request.
            send_raw("+");
            send("E01");
            break;
        case Kind::malformed:
            complain(Complaint::malformed, "a malformed packet, refused");
            send_raw("-");
            break;
        case Kind::stray:
            complain(Complaint::stray, std::to_string(event.count) + " byte(s) outside any packet, ignored",
                     event.count);
            break;
        }
    }
    return client_ >= 0;
}

// A client that sends rubbish by the megabyte would otherwise fill the console line by line.
void GdbServer::complain(Complaint kind, const std::string &text, size_t bytes)
{
    Count &count = complaints_[static_cast<size_t>(kind)];
    ++count.times;
    count.bytes += bytes;
    if (count.times == 1) {
        std::fprintf(stderr, "camsim: GDB client: %s (more of the kind are counted, and said when it goes)\n",
                     text.c_str());
    }
}

void GdbServer::tell_complaints()
{
    // Indexed by Complaint, so the order here must follow that enum.
    static const char *const kWhat[] = {"packet(s) with a bad checksum", "overlong packet(s)", "malformed packet(s)",
                                        "stray byte(s) outside any packet"};
    for (size_t kind = 0; kind < std::size(complaints_); ++kind) {
        const Count &count = complaints_[kind];
        // A single complaint was already printed in full, so totals are given only from the second
        // on. Strays are totalled in bytes, the others in packets.
        if (count.times > 1) {
            size_t n = static_cast<Complaint>(kind) == Complaint::stray ? count.bytes : count.times;
            std::fprintf(stderr, "camsim: GDB client: %zu %s in all\n", n, kWhat[kind]);
        }
    }
    // The next client starts with clean counts and gets its own first message.
    std::fill(std::begin(complaints_), std::end(complaints_), Count{});
}

// Sends everything, however many calls it takes, or drops the client. MSG_NOSIGNAL turns a closed
// connection into an error return instead of a SIGPIPE that would end the process.
void GdbServer::send_raw(const std::string &bytes)
{
    if (client_ < 0) {
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            drop_client("the GDB client stopped taking what camsim sends");
            return;
        }
        done += static_cast<size_t>(sent);
    }
}

void GdbServer::send(const std::string &payload)
{
    // Kept in framed form so that a '-' from the client can have the same bytes sent again.
    // Console text and stop replies go through here too.
    last_sent_ = gdb::frame(payload);
    send_raw(last_sent_);
}

// Text for GDB's console, while the target runs or as a monitor command's answer.
void GdbServer::console(const std::string &text) { send("O" + gdb::to_hex(text)); }

// Turns the processor's reason for stopping into GDB's form. A write watch hit at 0x20000100, for
// instance, gives "T05watch:20000100;".
std::string GdbServer::stop_reply()
{
    const sim::DebugStop &stop = arm().debug_stop();
    using Why = sim::DebugStop::Why;
    std::string t = "T";
    switch (stop.why) {
    case Why::breakpoint: return t + hex2(kSigTrap) + "swbreak:;";
    case Why::watchpoint: {
        const char *kind = stop.watch == sim::WatchKind::write  ? "watch"
                           : stop.watch == sim::WatchKind::read ? "rwatch"
                                                                : "awatch";
        return t + hex2(kSigTrap) + kind + ":" + hex8(stop.address) + ";";
    }
    case Why::fault: {
        // Faults are reported as a segmentation fault unless the exception number says otherwise.
        // A 6 splits further by the fault's text: "unaligned" gives a bus error, anything else an
        // illegal instruction.
        int signal = kSigSegv;
        if (stop.taken == 12) {
            signal = kSigTrap; // a breakpoint instruction in the firmware
        } else if (stop.taken == 6) {
            signal = stop.fault.find("unaligned") != std::string::npos ? kSigBus : kSigIll;
        }
        return t + hex2(signal);
    }
    case Why::halt: return t + hex2(kSigAbrt);
    case Why::step:
    case Why::none: break;
    }
    return t + hex2(kSigTrap);
}

// Explains the stop on GDB's console and then sends the stop reply. The order matters: GDB takes
// console text only while it still waits for the stop.
void GdbServer::reply_stop()
{
    const sim::DebugStop &stop = arm().debug_stop();
    if (stop.why == sim::DebugStop::Why::fault) {
        console("camsim: " + stop.fault + (stop.vector == 3 && stop.taken != 3 ? ", escalated to the hard fault" : "") +
                "; stopped at the handler's first instruction\n");
    } else if (stop.why == sim::DebugStop::Why::halt || (board_->halted() && stop.why == sim::DebugStop::Why::none)) {
        console("camsim: the firmware halted: " + board_->halt_reason() + "\n");
        // A halted board can have no debug stop recorded, for which stop_reply would give a trap.
        // The abort signal is therefore set here for both cases.
        last_stop_ = "T" + hex2(kSigAbrt);
        send(last_stop_);
        return;
    }
    last_stop_ = stop_reply();
    send(last_stop_);
}

// A step is carried out here and answered in the same call. A continue only changes the state; the
// run moves on once service returns, and the stop is reported by a later service.
void GdbServer::resume(bool step)
{
    note_board();
    if (step) {
        arm().step();
        state_ = State::held;
        reply_stop();
        return;
    }
    arm().debugger_resumes();
    state_ = State::running;
    was_halted_ = board_->halted();
}

// Dispatches one packet whose checksum was good. Single-letter requests are settled in the switch,
// and longer names are compared below it.
void GdbServer::handle(const std::string &payload)
{
    if (payload.empty()) {
        // An empty reply is the protocol's way to say that a request is not supported.
        send("");
        return;
    }
    const std::string args = payload.substr(1);
    switch (payload[0]) {
    case '?': send(last_stop_); return;
    case 'g': read_registers(); return;
    case 'G': write_registers(args); return;
    case 'p': read_register(args); return;
    case 'P': write_register(args); return;
    case 'm': read_memory(args); return;
    case 'M': write_memory(args, false); return;
    case 'X': write_memory(args, true); return;
    case 'Z': point(args, true); return;
    case 'z': point(args, false); return;
    case 'c':
    case 'C':
        // A continue or step that comes while the firmware runs is ignored, since the earlier one
        // still awaits its stop reply. A signal number sent with it is not used.
        if (state_ != State::running) {
            resume(false);
        }
        return;
    case 's':
    case 'S':
        if (state_ != State::running) {
            resume(true);
        }
        return;
    case 'H':
    // There is one thread, so selecting it or asking whether it is alive succeeds whatever the
    // number.
    case 'T': send("OK"); return;
    case 'D':
        // The reply must go before drop_client closes the socket.
        send("OK");
        drop_client("GDB detached");
        return;
    case 'k':
        std::printf("camsim: GDB killed the run\n");
        // The quit is requested first so that drop_client sees it. This form of kill has no reply,
        // unlike vKill below.
        run_->request_quit();
        drop_client("GDB ended the session");
        return;
    default: break;
    }
    if (starts_with(payload, "qSupported")) {
        // PacketSize is written in hex, "4000" for 16384. It tells the client how large its
        // packets may be, which keeps it within the reader's limit.
        send("PacketSize=" + hex8(static_cast<uint32_t>(gdb::kMaxPayload)) +
             ";qXfer:features:read+;swbreak+;hwbreak+;vContSupported+");
    } else if (starts_with(payload, "qXfer:features:read:")) {
        features(payload.substr(std::strlen("qXfer:features:read:")));
    } else if (payload == "qAttached" || starts_with(payload, "qAttached:")) {
        send("1"); // camsim's program was there before the client: kill ends the run, detach leaves it running
    } else if (payload == "qC") {
        send("QC1");
    } else if (payload == "qfThreadInfo") {
        send("m1");
    } else if (payload == "qsThreadInfo") {
        send("l");
    } else if (starts_with(payload, "qRcmd,")) {
        std::vector<uint8_t> bytes;
        // The command comes as hex text after the six characters of "qRcmd,".
        if (!gdb::from_hex(payload.substr(6), bytes)) {
            send("E01");
            return;
        }
        monitor(std::string(bytes.begin(), bytes.end()));
    } else if (payload == "vCont?") {
        send("vCont;c;C;s;S");
    } else if (starts_with(payload, "vCont;")) {
        vcont(payload.substr(6));
    } else if (starts_with(payload, "vKill")) {
        send("OK");
        std::printf("camsim: GDB killed the run\n");
        run_->request_quit();
        drop_client("GDB ended the session");
    } else {
        send(""); // not supported: the empty reply
    }
}

void GdbServer::vcont(const std::string &args)
{
    // The first action that applies to our one thread decides: a step if any says so.
    bool step = false, any = false;
    size_t at = 0;
    // `<=` allows for a ';' at the end: `at` then equals the size, substr gives an empty action
    // and the loop ends.
    while (at <= args.size()) {
        size_t end = args.find(';', at);
        std::string action = args.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!action.empty()) {
            // Only the first letter is looked at; signals and thread numbers are passed over.
            // "s:1;c" has the actions "s:1" and "c", and so becomes a step.
            char kind = action[0];
            if (kind == 's' || kind == 'S') {
                step = true;
                any = true;
            } else if (kind == 'c' || kind == 'C') {
                any = true;
            } else {
                // An unknown action refuses the whole packet before anything has been resumed.
                send("E01");
                return;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    if (!any) {
        send("E01");
        return;
    }
    if (state_ != State::running) {
        resume(step);
    }
}

void GdbServer::read_registers()
{
    std::string out;
    // The registers go out without separators, eight digits each, so their order alone tells the
    // client which is which.
    for (unsigned n = 0; n < sim::ArmProcessor::kDebugRegisters; ++n) {
        out += gdb::register_hex(arm().debug_register(n));
    }
    send(out);
}

void GdbServer::write_registers(const std::string &hex)
{
    std::vector<uint8_t> bytes;
    // Fewer registers than there are is accepted and sets the first ones; the rest keep their
    // values.
    if (!gdb::from_hex(hex, bytes) || bytes.size() % 4 != 0 || bytes.size() > 4 * sim::ArmProcessor::kDebugRegisters) {
        send("E01");
        return;
    }
    for (size_t n = 0; n < bytes.size() / 4; ++n) {
        uint32_t value = 0;
        // Copies in the host's byte order, which matches the protocol's little-endian order on a
        // little-endian host.
        std::memcpy(&value, bytes.data() + 4 * n, 4);
        arm().set_debug_register(static_cast<unsigned>(n), value);
    }
    send("OK");
}

void GdbServer::read_register(const std::string &args)
{
    uint64_t n = 0;
    // The register number is hex, so "10" asks for register 16.
    if (!gdb::parse_hex(args, n) || n >= sim::ArmProcessor::kDebugRegisters) {
        send("E01");
        return;
    }
    send(gdb::register_hex(arm().debug_register(static_cast<unsigned>(n))));
}

void GdbServer::write_register(const std::string &args)
{
    size_t equals = args.find('=');
    uint64_t n = 0;
    std::vector<uint8_t> bytes;
    // For example "f=78563412" sets register 15 to 0x12345678. The value must be exactly four
    // bytes.
    if (equals == std::string::npos || !gdb::parse_hex(args.substr(0, equals), n) ||
        n >= sim::ArmProcessor::kDebugRegisters || !gdb::from_hex(args.substr(equals + 1), bytes) ||
        bytes.size() != 4) {
        send("E01");
        return;
    }
    uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4);
    arm().set_debug_register(static_cast<unsigned>(n), value);
    send("OK");
}

void GdbServer::read_memory(const std::string &args)
{
    uint64_t address = 0, length = 0;
    if (!parse_range(args, address, length)) {
        send("E01");
        return;
    }
    // Each byte takes two digits, so at most 8192 bytes fit in a reply. A client may be given less
    // than it asked for and then asks for the rest.
    length = std::min<uint64_t>(length, gdb::kMaxPayload / 2);
    // Stops at the top of the address space: 0x20 bytes from 0xFFFFFFF0 become 16. The address is
    // below 2^32, so at least one byte of room remains.
    length = std::min<uint64_t>(length, 0x100000000ull - address);
    std::vector<uint8_t> bytes(length);
    if (!arm().debug_read(static_cast<uint32_t>(address), bytes.data(), bytes.size())) {
        send("E0e"); // EFAULT: nothing there, or nothing a debugger may look at without changing it
        return;
    }
    send(gdb::to_hex(bytes.data(), bytes.size()));
}

// Serves both the hex form and the binary one, which differ only in how the data is decoded.
void GdbServer::write_memory(const std::string &args, bool binary)
{
    uint64_t address = 0, length = 0;
    std::string data;
    if (!parse_range(args, address, length, &data)) {
        send("E01");
        return;
    }
    std::vector<uint8_t> bytes;
    if (binary) {
        std::string raw;
        if (!gdb::unescape(data, raw)) {
            send("E01");
            return;
        }
        bytes.assign(raw.begin(), raw.end());
    } else if (!gdb::from_hex(data, bytes)) {
        send("E01");
        return;
    }
    // The size is compared first. Once it matches, the length is that of real data and the sum
    // after it cannot wrap.
    if (bytes.size() != length || address + length > 0x100000000ull) {
        send("E01");
        return;
    }
    // The board's ROM is masked into the chip: nothing writes it.
    constexpr uint64_t kRomEnd = uint64_t(sim::ArmImage::kRomBase) + sim::ArmImage::kRomSize;
    // Refuses a write that touches the ROM with even one byte. An empty write passes, since
    // clients send one to find out whether the binary form is supported.
    if (length != 0 && address < kRomEnd && address + length > sim::ArmImage::kRomBase) {
        send("E0e");
        return;
    }
    if (!arm().debug_write(static_cast<uint32_t>(address), bytes.data(), bytes.size())) {
        send("E0e");
        return;
    }
    // Done only after the board took the write, so the image never holds bytes that the board
    // refused.
    keep_flash(static_cast<uint32_t>(address), bytes.data(), bytes.size());
    send("OK");
}

// What GDB wrote to flash goes into the image every later board is built from. The image's
// flash becomes one chunk, the whole of it, on the first write: GDB's writes then change bytes
// in place, however many it makes.
void GdbServer::keep_flash(uint32_t address, const uint8_t *bytes, size_t size)
{
    constexpr uint64_t kFlashEnd = uint64_t(sim::ArmImage::kFlashBase) + sim::ArmImage::kFlashSize;
    // Clips a write that runs past the end of flash. Writes that start outside flash, such as
    // those to SRAM, leave the image alone.
    uint64_t end = std::min<uint64_t>(uint64_t(address) + size, kFlashEnd);
    if (image_ == nullptr || address < sim::ArmImage::kFlashBase || address >= end) {
        return;
    }
    // The first write lays the chunks over an erased flash, each at its offset from the flash
    // base, so gaps between them read as 0xFF.
    if (flash_ == nullptr) {
        std::vector<uint8_t> whole(sim::ArmImage::kFlashSize, 0xFF); // erased flash
        for (const sim::ArmElf::Chunk &chunk : image_->firmware.chunks) {
            uint64_t from = chunk.address - sim::ArmImage::kFlashBase;
            size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.bytes.size(), sim::ArmImage::kFlashSize - from));
            std::copy_n(chunk.bytes.begin(), n, whole.begin() + static_cast<ptrdiff_t>(from));
        }
        image_->firmware.chunks = {{sim::ArmImage::kFlashBase, std::move(whole)}};
        // Points into the image's own storage. It stays valid only as long as the image's chunk
        // list is not replaced or resized.
        flash_ = &image_->firmware.chunks.front().bytes;
    }
    std::copy(bytes, bytes + (end - address), flash_->begin() + (address - sim::ArmImage::kFlashBase));
}

void GdbServer::point(const std::string &args, bool insert)
{
    // type,addr,kind
    if (args.size() < 2 || args[0] < '0' || args[0] > '4' || args[1] != ',') {
        // An empty reply tells the client that this kind of point is not supported, whereas E01
        // below means this one point was refused.
        send("");
        return;
    }
    char type = args[0];
    uint64_t address = 0, length = 0;
    std::string rest = args.substr(2);
    size_t semicolon = rest.find(';'); // conditions and commands: not taken
    if (!parse_range(rest.substr(0, semicolon), address, length) || length > 0x10000) {
        send("E01");
        return;
    }
    uint32_t a = static_cast<uint32_t>(address), n = static_cast<uint32_t>(length);
    sim::ArmProcessor &processor = arm();
    sim::WatchKind kind = type == '2'   ? sim::WatchKind::write
                          : type == '3' ? sim::WatchKind::read
                                        : sim::WatchKind::access;
    // For a breakpoint the length field is GDB's breakpoint kind and not a size, so it is left out
    // of the comparison.
    auto same = [&](const Point &p) { return p.type == type && p.address == a && (type <= '1' || p.length == n); };
    if (insert) {
        if (type <= '1') {
            processor.add_breakpoint(a);
        } else if (!processor.add_watchpoint(a, n, kind)) {
            send("E01"); // only SRAM is watched
            return;
        }
        // Recorded only once the processor has taken it; note_board sets the recorded points again
        // on a new board.
        points_.push_back({type, a, n});
    } else {
        auto found = std::find_if(points_.begin(), points_.end(), same);
        // Removing a point that was never recorded is no error and still answers OK, so a client
        // may repeat a removal.
        if (found != points_.end()) {
            points_.erase(found);
        }
        if (type <= '1') {
            // Both kinds are one to the processor: it stays while either is set.
            if (std::none_of(points_.begin(), points_.end(),
                             [&](const Point &p) { return p.type <= '1' && p.address == a; })) {
                processor.remove_breakpoint(a);
            }
        } else {
            processor.remove_watchpoint(a, n, kind);
        }
    }
    send("OK");
}

// Serves the register description piece by piece: the client asks for successive offsets until it
// gets a reply that starts with 'l'.
void GdbServer::features(const std::string &args)
{
    // target.xml:offset,length
    size_t colon = args.find(':');
    uint64_t offset = 0, length = 0;
    if (colon == std::string::npos || !parse_range(args.substr(colon + 1), offset, length)) {
        send("E01");
        return;
    }
    if (args.substr(0, colon) != "target.xml") {
        send("E00");
        return;
    }
    // Built on the first request and then kept, so every piece comes from the same text.
    static const std::string xml = target_xml();
    if (offset >= xml.size()) {
        send("l");
        return;
    }
    // Leaves room in the packet for the leading letter; a piece holds at most 16368 bytes. 'm'
    // says that more follows and 'l' that this was the last.
    length = std::min<uint64_t>(length, gdb::kMaxPayload - 16);
    std::string part = xml.substr(offset, length);
    send((offset + part.size() >= xml.size() ? "l" : "m") + part);
}

// Runs a command typed as "monitor ..." and answers with its text in hex. Unknown commands get a
// text answer too, so the user sees what went wrong.
void GdbServer::monitor(const std::string &command)
{
    std::string text;
    if (command == "reset") {
        // Read before the state changes below, because it decides whether a stop reply is still
        // owed.
        bool was_running = state_ == State::running;
        std::string failure = run_->power_cycle();
        // The state is left as it was when the power cycle fails, and the client is told why.
        if (!failure.empty()) {
            send(gdb::to_hex("camsim: " + failure + "\n"));
            return;
        }
        // Puts the client's points onto the new board before any instruction of it runs.
        note_board();
        std::printf("camsim: GDB reset the board at %llu ms\n",
                    static_cast<unsigned long long>(run_->board().now() / sim::kMillisecond));
        std::fflush(stdout);
        last_stop_ = "S05";
        // The new board's processor has not run: it stays at its reset entry until GDB lets it
        // go, as GDB's users expect of a reset, even when the firmware was running.
        state_ = State::held;
        send(gdb::to_hex("camsim: the board was reset (the card keeps what it holds); the processor waits at its reset "
                         "entry\n"));
        if (was_running) {
            send(last_stop_); // the stop the client's continue waits for
        }
        return;
    } else if (command == "stats") {
        const sim::Board &board = run_->board();
        const sim::ProcessorStats &stats = board.stats();
        char buffer[768];
        std::snprintf(
            buffer, sizeof buffer,
            "simulated time   %.3f ms at %u Hz\n"
            "instructions     %llu\n"
            "cycles           %llu\n"
            "register accesses %llu\n"
            "exceptions       %llu\n"
            "host seconds     %.3f\n"
            "model errors     %zu\n"
            "firmware         %s%s\n",
            sim::to_milliseconds(board.now()), board.cpu_hz(), static_cast<unsigned long long>(stats.instructions),
            static_cast<unsigned long long>(stats.cycles), static_cast<unsigned long long>(stats.accesses),
            static_cast<unsigned long long>(stats.exceptions), stats.host_seconds, board.errors().messages().size(),
            board.halted() ? "halted: " : "running", board.halt_reason().c_str());
        text = buffer;
    } else if (starts_with(command, "trace") || starts_with(command, "profile")) {
        // The run parses these words itself and returns an error text, empty on success; the
        // command is then echoed as confirmation.
        std::vector<std::string> words = split_words(command);
        std::string failed = run_->see(words);
        text = failed.empty() ? "camsim: " + command + "\n" : "camsim: " + failed + "\n";
    } else if (command == "help" || command.empty()) {
        text = "monitor reset   resets the whole board (the card keeps what it holds); the processor waits at its "
               "reset entry\n"
               "monitor stats   the run's simulated time, instructions, cycles, accesses, exceptions, model errors\n"
               "monitor trace on [FILTER] | trace off   switches the --trace (FILTER as --trace-only)\n"
               "monitor profile start | profile stop    the --profile gathers afresh from here, stops gathering\n";
    } else {
        text = "camsim: no monitor command " + quoted(command) + " (try monitor help)\n";
    }
    send(gdb::to_hex(text));
}

// Closes the debugging session at the end of a run: tells the client why, reports the program's
// exit and waits briefly for it to be read. It also works with no run attached or no client.
void GdbServer::finish(const std::string &why)
{
    if (run_ != nullptr) {
        note_board();
        sim::ArmProcessor &processor = arm();
        // Nobody is left to answer a stop, so no point may remain, and a held processor is
        // released.
        processor.clear_debug_points();
        if (holds()) {
            processor.debugger_resumes();
        }
    }
    points_.clear();
    tell_complaints();
    if (client_ >= 0) {
        if (!why.empty()) {
            console("camsim: " + why + "\n");
        }
        // Reports an exit with status 0, whatever the reason in `why`, which has gone out as
        // console text before it.
        send("W00");
        // The client acknowledges each packet: closing with its acknowledgement unread would
        // reset the connection and could lose the exit it has not read yet. So the sending side
        // is shut first, and what the client still sends read until it closes, briefly.
        ::shutdown(client_, SHUT_WR);
        char scrap[256];
        pollfd fd = {client_, POLLIN, 0};
        // Ends when the client closes, when a read fails, or when nothing arrives for
        // kFinishLingerMs. What is read is thrown away.
        while (::poll(&fd, 1, kFinishLingerMs) > 0 && ::recv(client_, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {}
        ::close(client_);
        client_ = -1;
    }
    state_ = State::running;
}

} // namespace camsim

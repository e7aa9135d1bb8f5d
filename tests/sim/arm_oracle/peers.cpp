#include "tests/sim/arm_oracle/peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/arm/arm_image.h"
#include "sim/board/board.h"
#include "tools/camsim/gdb_packet.h"

extern char **environ;

namespace oracle {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int left_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads what `fd` has until its end or the deadline; false at the deadline.
bool read_to_end(int fd, Clock::time_point deadline, std::string &out)
{
    char buffer[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, left_ms(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return false;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Ends a child of ours and collects it; its wait status.
int end_child(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// The child's side of a camsim run: the outcome as bytes on `fd` (finished flag, the note's
// length and text, the memory).
[[noreturn]] void camsim_child(int fd, const std::string &elf, const std::string &rom, Region region,
                               unsigned simulated_ms)
{
    std::string message;
    uint8_t finished = 0;
    std::vector<uint8_t> memory(region.size);
    sim::ArmImage image;
    if (!sim::ArmImage::load(elf, rom, image, message)) {
        message = "image refused: " + message;
    } else {
        sim::Board board(sim::BoardConfig{}, image);
        board.start(nullptr);
        for (unsigned ms = 0; ms < simulated_ms && !board.halted(); ++ms) {
            board.run_ms(1);
        }
        message = board.halted() ? board.halt_reason() : "still running after " + std::to_string(simulated_ms) + " ms";
        finished = board.halted() && board.halt_reason() == "done";
        if (!board.read_memory(region.address, memory.data(), memory.size())) {
            message += "; the region cannot be read";
        }
    }
    uint32_t length = static_cast<uint32_t>(message.size());
    bool ok = write_all(fd, &finished, 1) && write_all(fd, &length, 4) && write_all(fd, message.data(), length) &&
              write_all(fd, memory.data(), memory.size());
    _exit(ok ? 0 : 1);
}

std::string describe_status(int status)
{
    if (WIFSIGNALED(status)) {
        return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// A GDB remote-protocol client over a pair of pipes, with a deadline on every answer.
class StubClient {
public:
    StubClient(int to, int from, Clock::time_point deadline) : to_(to), from_(from), deadline_(deadline) {}

    // Sends `payload` and waits for the answer's payload; false (with `error`) at the deadline or
    // when the stub goes away.
    bool ask(const std::string &payload, std::string &answer)
    {
        std::string framed = camsim::gdb::frame(payload);
        if (!write_all(to_, framed.data(), framed.size())) {
            error = "the stub went away";
            return false;
        }
        return wait_answer(answer);
    }
    bool interrupt()
    {
        const char stop = 0x03;
        return write_all(to_, &stop, 1);
    }
    bool wait_answer(std::string &answer)
    {
        for (;;) {
            while (!events_.empty()) {
                camsim::gdb::PacketReader::Event event = std::move(events_.front());
                events_.erase(events_.begin());
                if (event.kind == camsim::gdb::PacketReader::Event::Kind::packet) {
                    write_all(to_, "+", 1);
                    answer = event.payload;
                    return true;
                }
            }
            pollfd p{from_, POLLIN, 0};
            int ready = poll(&p, 1, left_ms(deadline_));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                error = "no answer in time";
                return false;
            }
            char buffer[4096];
            ssize_t n = read(from_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = "the stub went away";
                return false;
            }
            reader_.feed(buffer, static_cast<size_t>(n), events_);
        }
    }
    void extend(Clock::time_point deadline) { deadline_ = deadline; }

    std::string error;

private:
    int to_, from_;
    Clock::time_point deadline_;
    camsim::gdb::PacketReader reader_;
    std::vector<camsim::gdb::PacketReader::Event> events_;
};

} // namespace

Outcome run_on_camsim(const std::string &elf, const std::string &rom, Region region, unsigned simulated_ms,
                      unsigned host_seconds)
{
    Outcome outcome;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        outcome.note = "no pipe";
        return outcome;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        camsim_child(fds[1], elf, rom, region, simulated_ms);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        outcome.note = "no child process";
        return outcome;
    }
    std::string bytes;
    bool in_time = read_to_end(fds[0], Clock::now() + std::chrono::seconds(host_seconds), bytes);
    close(fds[0]);
    int status = end_child(pid);
    if (!in_time) {
        outcome.note = "camsim did not end its run within " + std::to_string(host_seconds) + " s of host time";
        return outcome;
    }
    uint32_t length = 0;
    if (bytes.size() < 5 || (std::memcpy(&length, bytes.data() + 1, 4), bytes.size() != 5 + length + region.size)) {
        outcome.note = "camsim's run " + describe_status(status);
        return outcome;
    }
    outcome.finished = bytes[0] != 0;
    outcome.note = bytes.substr(5, length);
    outcome.memory.assign(bytes.begin() + 5 + length, bytes.end());
    return outcome;
}

Outcome run_on_qemu(const std::string &qemu, const std::string &elf, uint32_t done, Region region,
                    unsigned host_seconds)
{
    Outcome outcome;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        outcome.note = "no pipe";
        return outcome;
    }
    // Held at its reset (-S) with the stub on its standard input and output; nothing else of
    // the machine (display, monitor, serial ports) is connected. QEMU's clocks run on instruction
    // counts (-icount), not on the host's time: without it SysTick wraps as often as the host
    // happens to be slow, and a scenario with SysTick in it gives a different log from run to run;
    // nor does an idle core let the host's time in (sleep=off).
    std::vector<std::string> words = {qemu,   "-M",       "mps2-an385", "-cpu",    "cortex-m3", "-display",
                                      "none", "-monitor", "none",       "-serial", "none",      "-kernel",
                                      elf,    "-S",       "-gdb",       "stdio",   "-icount",   "shift=0,sleep=off"};
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        outcome.note = qemu + ": " + strerror(spawned);
        return outcome;
    }
    // A stub that goes away must not end this process by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    StubClient stub(in[1], out[0], Clock::now() + std::chrono::seconds(host_seconds));
    std::string answer;
    char breakpoint[40];
    std::snprintf(breakpoint, sizeof breakpoint, "Z0,%x,2", done);
    bool ok = stub.ask(breakpoint, answer) && answer == "OK";
    if (ok && !stub.ask("c", answer)) {
        // Not at `done` in time: stop it, so that what it left can still be shown.
        outcome.note = "QEMU did not reach done within " + std::to_string(host_seconds) + " s";
        stub.extend(Clock::now() + std::chrono::seconds(2));
        ok = stub.interrupt() && stub.wait_answer(answer);
    } else if (ok) {
        outcome.finished = answer.rfind("T05", 0) == 0 || answer.rfind("S05", 0) == 0;
        if (!outcome.finished) {
            outcome.note = "QEMU stopped with " + answer;
        }
    }
    // What the region holds, a kilobyte a packet.
    outcome.memory.reserve(region.size);
    for (uint32_t at = 0; ok && at < region.size; at += 1024) {
        uint32_t size = std::min<uint32_t>(1024, region.size - at);
        char request[40];
        std::snprintf(request, sizeof request, "m%x,%x", region.address + at, size);
        std::vector<uint8_t> bytes;
        ok = stub.ask(request, answer) && camsim::gdb::from_hex(answer, bytes) && bytes.size() == size;
        outcome.memory.insert(outcome.memory.end(), bytes.begin(), bytes.end());
    }
    if (!ok) {
        outcome.finished = false;
        outcome.note +=
            (outcome.note.empty() ? "" : "; ") + std::string("the stub: ") + (stub.error.empty() ? answer : stub.error);
        outcome.memory.clear();
    }
    close(in[1]);
    close(out[0]);
    end_child(pid);
    return outcome;
}

} // namespace oracle

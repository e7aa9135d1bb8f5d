#!/usr/bin/env python3
"""Debugging the board image through camsim's GDB server, as a developer would.

    gdb_session_test.py CAMSIM CAMERA_ELF CASE

Each case starts a headless camsim on the Arm processor with --gdb 0 (a free port, which camsim
prints), drives gdb-multiarch in batch mode against it and checks what GDB and camsim say.
Everything runs on loopback, and everything has a time limit, so that a hang fails the test
instead of blocking the run.
"""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

LIMIT = 120  # seconds for any one program or wait


class Failure(Exception):
    pass


def check(condition, what, output):
    if not condition:
        raise Failure(f"{what}\n---- output ----\n{output}")


def expect(output, pattern, what):
    check(re.search(pattern, output, re.M) is not None, f"{what}: no match for {pattern!r}", output)


class Camsim:
    """A headless camsim serving GDB on a free port."""

    def __init__(self, camsim, elf, workdir, extra=(), script=None, run_ms=600000):
        args = [camsim, "--headless", "--elf", elf, "--sd", "none", "--gdb", "0", "--run-ms", str(run_ms)]
        if script is not None:
            path = os.path.join(workdir, "script.txt")
            with open(path, "w") as f:
                f.write(script)
            args += ["--script", path]
        args += list(extra)
        self.proc = subprocess.Popen(args, cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.port = None
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(LIMIT) or self.port is None:
            self.kill()
            raise Failure("camsim did not say where it listens:\n" + self.output())

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line)
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if found and self.port is None:
                self.port = int(found.group(1))
                self.ready.set()
        self.ready.set()

    def output(self):
        return "".join(self.lines)

    def wait(self):
        try:
            code = self.proc.wait(LIMIT)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure("camsim did not end:\n" + self.output())
        self.reader.join(LIMIT)
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def gdb(elf, port, workdir, commands, after=()):
    """gdb-multiarch in batch mode: attaches, runs the commands (a command file, which an error
    ends), then each of `after` on its own (an error in one does not stop the next); returns what
    it said."""
    path = os.path.join(workdir, "commands.gdb")
    with open(path, "w") as f:
        f.write("set pagination off\nset confirm off\nset width 0\n")
        f.write(f"target remote 127.0.0.1:{port}\n")
        f.write(commands)
    try:
        args = ["gdb-multiarch", "-batch", "-nx", "-x", path]
        for command in after:
            args += ["-ex", command]
        done = subprocess.run(args + [elf], cwd=workdir, capture_output=True, text=True, timeout=LIMIT)
    except subprocess.TimeoutExpired as e:
        raise Failure(f"gdb did not end:\n{e.stdout}{e.stderr}")
    return done.stdout + done.stderr


def session(camsim, elf, workdir, commands, script=None, extra=(), after=()):
    """camsim and one GDB session against it; both outputs, and camsim's exit code."""
    sim = Camsim(camsim, elf, workdir, extra=extra, script=script)
    try:
        said = gdb(elf, sim.port, workdir, commands, after)
        try:
            code = sim.wait()
        except Failure as failure:
            raise Failure(f"{failure}\n---- gdb ----\n{said}")
    finally:
        sim.kill()
    return said, sim.output(), code


# A freeze (260, 115) and a save (260, 155) once the video is live.
SAVE_PRESSES = "at 1600 press 260 115\nat 1700 release\nat 2000 press 260 155\nat 2100 release\n"

# The 11th SysTick (about 1.7 s after reset): the viewer is up, its video live.
AFTER_BOOT = "break SysTickIntHandler\nignore $bpnum 10\ncontinue\ndelete\n"


def stats_time(text):
    return [float(t) for t in re.findall(r"simulated time\s+([0-9.]+) ms", text)]


def case_save_breakpoint(camsim, elf, workdir):
    said, out, code = session(
        camsim, elf, workdir, "break SaveImage\ncontinue\nbt\nmonitor stats\nshell sleep 1\nmonitor stats\nkill\n",
        script=SAVE_PRESSES)
    expect(said, r"Breakpoint 1, (0x[0-9a-f]+ in )?SaveImage", "the scripted Save press reaches the save routine")
    expect(said, r"^#0 .*SaveImage", "the backtrace starts in the save routine")
    expect(said, r"^#1 .* in main \(\)", "the save routine is called from the main loop")
    times = stats_time(said)
    check(len(times) == 2 and 2100 <= times[0] < 2300, f"the stop comes just after the release at 2100 ms: {times}", said)
    check(times[0] == times[1], "simulated time stands still while GDB holds the processor", said)
    check(code == 0, f"camsim ends well after kill, not with {code}", out)
    expect(out, r"GDB killed the run", "camsim says why it ended")


def case_watch_timer(camsim, elf, workdir):
    # Without a card the viewer shows "No SDCard found" for 30 ticks: the tick counts it down.
    said, out, code = session(camsim, elf, workdir,
                              "watch *(unsigned int *)&g_ulErrMessageTimer\ncontinue\ncontinue\nbt\nkill\n")
    expect(said, r"Hardware watchpoint 1: \*\(unsigned int \*\)&g_ulErrMessageTimer", "a hardware watchpoint")
    expect(said, r"Old value = 0\s+New value = 30", "the message box's timer is set")
    expect(said, r"Old value = 30\s+New value = 29", "the tick's write is seen")
    expect(said, r"#0 .*SysTickIntHandler", "the write was the tick handler's")
    check(code == 0, f"camsim ends well, not with {code}", out)


def case_stepi_interrupt(camsim, elf, workdir):
    commands = AFTER_BOOT + (
        "break WidgetMessageQueueProcess\ncontinue\ndelete\n"
        "set $before = $pc\n"
        # SysTick made pending through the interrupt control register (PENDSTSET)
        "set var *(unsigned int *)0xE000ED04 = 0x04000000\n"
        "stepi\ninfo symbol $pc\np/x $xpsr & 0x1ff\nbt\n"
        "set $steps = 0\nwhile ($xpsr & 0x1ff) != 0 && $steps < 5000\n  stepi\n  set $steps = $steps + 1\nend\n"
        "p $pc == $before\np/x $xpsr & 0x1ff\nkill\n")
    said, out, code = session(camsim, elf, workdir, commands)
    expect(said, r"^SysTickIntHandler in section \.text", "stepi enters the interrupt handler at its first instruction")
    expect(said, r"^\$1 = 0xf$", "the core is in exception 15 then")
    expect(said, r"<signal handler called>", "GDB unwinds through the exception frame")
    expect(said, r"^\$2 = (1|true)$", "stepping out of the handler returns to the instruction interrupted")
    expect(said, r"^\$3 = 0x0$", "back in thread mode")
    check(code == 0, f"camsim ends well, not with {code}", out)


def case_fpga_register(camsim, elf, workdir):
    commands = AFTER_BOOT + (
        # FPGA_CAP_ADDR: the capture buffer the firmware placed just past the frame buffer
        "p/x *(unsigned int *)0xA0000030\n"
        # FPGA_CTRL: capture on
        "p *(unsigned short *)0xA0000002 & 1\n"
        # FPGA_KEY_COLOR written and read back through the model
        "set var *(unsigned short *)0xA0000022 = 0x1234\np/x *(unsigned short *)0xA0000022\n"
        # ADCSSFIFO3 and SSIDR looked at twice: a FIFO is not emptied, no underflow recorded
        "x/xw 0x400380A8\nx/xw 0x400380A8\nx/xw 0x40008008\n"
        # GPIO port A's data, through the address-masked window
        "p/x *(unsigned int *)0x400043FC\n"
        # video memory through the FPGA's memory window, at two widths: the same bytes
        "x/2xh 0xA0000400\nx/1xw 0xA0000400\n")
    said, out, code = session(camsim, elf, workdir, commands, after=["x/xw 0x50000000", "monitor stats", "kill"])
    expect(said, r"^\$1 = 0x25800$", "the FPGA's capture address register holds what the model holds")
    expect(said, r"^\$2 = 1$", "the FPGA's capture is on")
    expect(said, r"^\$3 = 0x1234$", "an FPGA register written from GDB reads back")
    expect(said, r"^\$4 = 0x[0-9a-f]+$", "a GPIO port's data window reads")
    halves = re.search(r"^0xa0000400:\s+0x([0-9a-f]{4})\s+0x([0-9a-f]{4})$", said, re.M)
    word = re.search(r"^0xa0000400:\s+0x([0-9a-f]{8})$", said, re.M)
    check(halves and word and word.group(1) == halves.group(2) + halves.group(1),
          "the FPGA's memory window reads, a word as its two halfwords", said)
    expect(said, r"Cannot access memory at address 0x50000000", "an access to nothing is an error")
    expect(said, r"model errors\s+0$", "looking changed nothing the models check")
    check(code == 0, f"camsim ends well, not with {code}", out)


def case_monitor_reset(camsim, elf, workdir):
    # The picture at the 11th tick after power-on, and at the 11th after a reset from GDB: the same.
    said, out, code = session(camsim, elf, workdir, AFTER_BOOT + "kill\n", extra=["--screenshot", "boot.png"])
    check(code == 0, f"camsim ends well, not with {code}", out + said)
    commands = AFTER_BOOT + (
        "monitor reset\nmaintenance flush register-cache\ninfo symbol $pc\n"
        "p *(unsigned int *)&g_ulErrMessageTimer\n"
        "break main\ncontinue\ndelete\n" + AFTER_BOOT + "monitor stats\nkill\n")
    said, out, code = session(camsim, elf, workdir, commands, extra=["--screenshot", "reset.png"])
    expect(said, r"the board was reset", "monitor reset says what it did")
    expect(said, r"^ResetISR in section \.text", "the processor waits at its reset entry")
    expect(said, r"^\$1 = 0$", "RAM is as at power-on")
    expect(said, r"Breakpoint \d+, (0x[0-9a-f]+ in )?main", "the firmware boots again")
    check(stats_time(said) and stats_time(said)[0] > 3000, "time goes on across the reset", said)
    expect(out, r"GDB reset the board at \d+ ms", "camsim says so")
    check(code == 0, f"camsim ends well, not with {code}", out)
    with open(os.path.join(workdir, "boot.png"), "rb") as a, open(os.path.join(workdir, "reset.png"), "rb") as b:
        check(a.read() == b.read(), "the boot screen comes back: the panel after the reset is the one after power-on",
              out)


def case_fault(camsim, elf, workdir):
    # A touch callback pointing at nothing: the next touch faults (a fetch from where there is
    # no code, escalated to the hard fault); its handler halts.
    commands = AFTER_BOOT + ("set var *(unsigned int *)&g_pfnTSHandler = 0x30000001\ncontinue\ninfo symbol $pc\n"
                             "continue\nkill\n")
    said, out, code = session(camsim, elf, workdir, commands, script="at 2500 press 100 100\nat 2600 release\n")
    expect(said, r"memory management fault: instruction fetch from 0x30000000", "GDB's console names the fault")
    expect(said, r"Program received signal SIGSEGV", "a memory fault stops with SIGSEGV")
    expect(said, r"^FaultISR in section \.text", "at the fault handler's first instruction")
    expect(said, r"the firmware halted: .*FaultISR", "the handler's halt is told")
    expect(said, r"Program received signal SIGABRT", "and stops the firmware for GDB")
    check(code == 0, f"camsim ends well, not with {code}", out)
    # An undefined instruction planted at the tick handler's start.
    commands = AFTER_BOOT + ("set var *(unsigned short *)&SysTickIntHandler = 0xdefe\ncontinue\ninfo symbol $pc\nkill\n")
    said, out, code = session(camsim, elf, workdir, commands)
    expect(said, r"Program received signal SIGILL", "an undefined instruction stops with SIGILL")
    expect(said, r"^FaultISR in section \.text", "at the fault handler's first instruction")
    check(code == 0, f"camsim ends well, not with {code}", out)


def case_continue_changes_nothing(camsim, elf, workdir):
    # A run with GDB attached that only continues comes out as one without, to the count.
    results = []
    for name, with_gdb in (("plain", False), ("gdb", True)):
        stats, shot = os.path.join(workdir, name + ".json"), os.path.join(workdir, name + ".png")
        extra = ["--stats", stats, "--screenshot", shot]
        if with_gdb:
            sim = Camsim(camsim, elf, workdir, extra=extra, script=SAVE_PRESSES, run_ms=3000)
            try:
                said = gdb(elf, sim.port, workdir, "continue\n")
                code = sim.wait()
            finally:
                sim.kill()
            expect(said, r"exited normally", "the end of camsim's run ends the session")
            output = sim.output()
        else:
            path = os.path.join(workdir, "script.txt")
            with open(path, "w") as f:
                f.write(SAVE_PRESSES)
            done = subprocess.run([camsim, "--headless", "--elf", elf, "--sd", "none", "--run-ms", "3000", "--script", path]
                                  + extra, cwd=workdir, capture_output=True, text=True, timeout=LIMIT)
            code, output = done.returncode, done.stdout + done.stderr
        check(code == 0, f"camsim ends well, not with {code}", output)
        with open(stats) as f:
            counts = [line for line in f if "host_seconds" not in line]
        with open(shot, "rb") as f:
            results.append((counts, f.read()))
    check(results[0][0] == results[1][0], "the same counts with GDB attached",
          "".join(results[0][0]) + "----\n" + "".join(results[1][0]))
    check(results[0][1] == results[1][1], "the same picture with GDB attached", "")


# ---- the protocol, byte by byte ----

class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        # As GDB does: without it the "+" after each reply and the next packet are two small
        # writes, the second held back until the server's delayed ACK, some 40 ms a packet.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def packet(self, payload):
        body = payload.encode() if isinstance(payload, str) else payload
        self.send(b"$" + body + b"#" + ("%02x" % (sum(body) & 0xFF)).encode())

    def read_until(self, pattern):
        deadline = time.monotonic() + LIMIT
        while True:
            found = re.search(pattern, self.buffer, re.S)
            if found:
                self.buffer = self.buffer[found.end():]
                return found
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            data = self.sock.recv(65536)
            if not data:
                raise Failure(f"the server closed the connection; waiting for {pattern!r} in {self.buffer!r}")
            self.buffer += data

    def reply(self, payload):
        """Sends a packet and returns the reply's payload (after its acknowledgement)."""
        self.packet(payload)
        self.read_until(rb"\+")
        found = self.read_until(rb"\$([^#]*)#([0-9a-f]{2})")
        body = found.group(1)
        check((sum(body) & 0xFF) == int(found.group(2), 16), "the reply's checksum is right", repr(body))
        self.send(b"+")
        return body.decode("latin-1")

    def close(self):
        self.sock.close()


def case_protocol(camsim, elf, workdir):
    sim = Camsim(camsim, elf, workdir)
    try:
        c = Client(sim.port)
        supported = c.reply("qSupported:swbreak+;hwbreak+")
        expect(supported, r"PacketSize=[0-9a-f]+", "qSupported names a packet size")
        size = int(re.search(r"PacketSize=([0-9a-f]+)", supported).group(1), 16)
        check(c.reply("?").startswith("S05"), "held at the start, before the first instruction", sim.output())
        check(c.reply("qAttached") == "1", "qAttached", sim.output())
        check(c.reply("qNoSuchThing") == "", "an unknown packet gets the empty reply", sim.output())
        check(c.reply("m50000000,4").startswith("E"), "a read of nothing is an error", sim.output())
        check(c.reply("m0,4") != "" and not c.reply("m0,4").startswith("E"), "flash reads", sim.output())
        check(c.reply("mzz,4").startswith("E"), "a malformed address is an error", sim.output())
        check(c.reply("Z2,40000000,4").startswith("E"), "only RAM is watched", sim.output())
        xml = c.reply("qXfer:features:read:target.xml:0,fff")
        expect(xml, r"org\.gnu\.gdb\.arm\.m-profile", "the M-profile feature")
        expect(xml, r'name="control"', "the system registers")
        # A bad checksum is refused ('-'), and the server goes on.
        c.send(b"$g#00")
        c.read_until(rb"-")
        c.send(b"$g#zz")
        c.read_until(rb"-")
        # Bytes outside any packet, and an overlong packet: dropped, said, answered.
        c.send(b"hello")
        c.packet("M20000000,1:" + "00" * (size + 100))
        c.read_until(rb"\+")
        c.read_until(rb"\$E01#a6")
        # Registers: 23 of them; pc at the reset entry.
        check(len(c.reply("g")) == 23 * 8, "all registers in one reply", sim.output())
        # A second client is refused with a message; the first stays.
        other = socket.create_connection(("127.0.0.1", sim.port), timeout=LIMIT)
        got = b""
        while True:
            data = other.recv(4096)
            if not data:
                break
            got += data
        other.close()
        check(b"another GDB client is attached" in got, "the second client is told why", repr(got))
        check(c.reply("qAttached") == "1", "the first client still works", sim.output())
        # Going away in the middle of a packet.
        c.send(b"$m0,")
        c.close()
        deadline = time.monotonic() + LIMIT
        while "went away in the middle of a packet" not in sim.output() and time.monotonic() < deadline:
            time.sleep(0.05)
        # The firmware runs on; a new client may attach and stop it, and kill ends the run.
        c = Client(sim.port)
        check(c.reply("qSupported").startswith("PacketSize"), "a new client is served", sim.output())
        check(c.reply("?").startswith("S05"), "attaching stops the firmware", sim.output())
        # Continued, then Ctrl-C: stopped with SIGINT, simulated time gone on in between.
        before = c.reply("qRcmd," + b"stats".hex())
        c.packet("vCont;c")
        c.read_until(rb"\+")
        time.sleep(0.5)
        c.send(b"\x03")
        found = c.read_until(rb"\$([^#]*)#[0-9a-f]{2}")
        c.send(b"+")
        check(found.group(1) == b"T02", f"Ctrl-C stops with SIGINT, not {found.group(1)!r}", sim.output())
        after = c.reply("qRcmd," + b"stats".hex())
        check(stats_time(bytes.fromhex(after).decode()) > stats_time(bytes.fromhex(before).decode()),
              "the firmware ran between the continue and Ctrl-C", after)
        c.packet("vKill;1")
        c.read_until(rb"\$OK#9a")
        c.close()
        code = sim.wait()
    finally:
        sim.kill()
    out = sim.output()
    check(code == 0, f"camsim ends well, not with {code}", out)
    for said in ("a packet with a bad checksum, refused", "a malformed packet, refused", "5 byte(s) outside any packet",
                 "longer than", "refused: 127.0.0.1", "went away in the middle of a packet; the firmware runs on",
                 "GDB killed the run"):
        check(said in out, f"camsim says what happened: {said!r}", out)


def case_flash_rom_and_monitor(camsim, elf, workdir):
    # Flash written through GDB is what the board resets into; the ROM takes no write; monitor
    # reset stops at the reset entry even while the firmware runs; an unknown monitor command
    # comes back quoted; rubbish by the ten thousand is counted, not printed line by line.
    sim = Camsim(camsim, elf, workdir)
    try:
        c = Client(sim.port)
        c.reply("qSupported:swbreak+")
        reset_vector = c.reply("m4,4")
        rom = c.reply("m1000000,10")
        check(c.reply("M1000000,4:00000000").startswith("E"), "the ROM refuses a write", sim.output())
        check(c.reply("M1000004,4:00000000").startswith("E"), "anywhere in it", sim.output())
        check(c.reply("m1000000,10") == rom, "and keeps what it holds", sim.output())
        # The reset vector pointed at main: a reset now starts there, and flash keeps it.
        main = int(re.search(r"^[0-9a-f]+ T main$",
                             subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True).stdout,
                             re.M).group(0).split()[0], 16) | 1
        check(c.reply("M4,4:" + main.to_bytes(4, "little").hex()) == "OK", "flash takes a write", sim.output())
        said = bytes.fromhex(c.reply("qRcmd," + b"reset".hex())).decode()
        check("waits at its reset entry" in said, "monitor reset says where the processor waits", said)
        check(c.reply("m4,4") == main.to_bytes(4, "little").hex(), "flash keeps what GDB wrote across a reset",
              sim.output())
        pc = lambda: int.from_bytes(bytes.fromhex(c.reply("pf")), "little")
        check(pc() == main & ~1, "the reset takes its entry from the written flash", sim.output())
        # Back as it was, and reset while running: the client hears the stop, at the reset entry.
        check(c.reply("M4,4:" + reset_vector) == "OK", "flash takes the old vector back", sim.output())
        c.reply("qRcmd," + b"reset".hex())
        c.packet("vCont;c")
        c.read_until(rb"\+")
        time.sleep(0.3)
        c.packet("qRcmd," + b"reset".hex())
        c.read_until(rb"\+")
        text = c.read_until(rb"\$([^#]*)#[0-9a-f]{2}")
        c.send(b"+")
        check("waits at its reset entry" in bytes.fromhex(text.group(1).decode()).decode(), "the reset is said", repr(text.group(1)))
        stop = c.read_until(rb"\$([^#]*)#[0-9a-f]{2}")
        c.send(b"+")
        check(stop.group(1).startswith(b"S05"), f"a reset while running stops the processor, not {stop.group(1)!r}",
              sim.output())
        check(pc() == int.from_bytes(bytes.fromhex(reset_vector), "little") & ~1, "at the old firmware's reset entry",
              sim.output())
        time_a = stats_time(bytes.fromhex(c.reply("qRcmd," + b"stats".hex())).decode())
        time.sleep(0.3)
        time_b = stats_time(bytes.fromhex(c.reply("qRcmd," + b"stats".hex())).decode())
        check(time_a == time_b, "and holds it there", f"{time_a} {time_b}")
        # An unknown monitor command with NUL and escape bytes in it.
        said = bytes.fromhex(c.reply("qRcmd," + b"x\x00\x1b[2Jy".hex())).decode("latin-1")
        check("no monitor command 'x\\x00\\x1B[2Jy'" in said, "echoed quoted", repr(said))
        check("\x00" not in said and "\x1b" not in said, "never raw", repr(said))
        # 50,000 packet starts in a row, 20,000 bytes outside any packet, then a good packet.
        c.send(b"$" * 50000)
        c.send(b"#00+" + b"x" * 20000)
        c.packet("qAttached")
        c.read_until(rb"\$1#31")  # the server goes on after the rubbish
        c.send(b"+")
        c.packet("vKill;1")
        c.read_until(rb"\$OK#9a")
        c.close()
        code = sim.wait()
    finally:
        sim.kill()
    out = sim.output()
    check(code == 0, f"camsim ends well, not with {code}", out)
    complaints = [line for line in out.splitlines() if "GDB client:" in line]
    check(len(complaints) <= 8, f"complaints are counted, not printed one by one: {len(complaints)} lines", out[-3000:])
    expect(out, r"GDB client: 4999\d malformed packet\(s\) in all", "the count is said when the client goes")


def case_quit_after_halt_mid_save(camsim, elf, workdir):
    # The firmware halts in the middle of a save (an undefined instruction planted in the card
    # driver at its sixth block) and GDB kills the run: the card, left alone, is not a save done.
    card = os.path.join(workdir, "card.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "16", card, "32768"], check=True, capture_output=True, timeout=LIMIT)
    commands = ("break disk_write\nignore 1 5\ncontinue\ndelete\nset var *(unsigned short *)$pc = 0xdefe\n"
                "continue\ncontinue\nkill\n")
    said, out, code = session(camsim, elf, workdir, commands, script=SAVE_PRESSES, extra=["--sd", card])
    expect(said, r"Program received signal SIGILL", "the planted instruction faults")
    expect(said, r"Program received signal SIGABRT", "and the firmware halts")
    expect(out, r"the SD card write was cut short at \d+ ms: the firmware halted", "the save is said to be cut short")
    check("write was done" not in out, "never said to be done", out)
    check(code == 1, f"camsim ends with exit code 1, not {code}", out + said)


def case_many_points(camsim, elf, workdir):
    # Thousands of breakpoints and watchpoints where nothing runs or is touched change nothing;
    # of two watchpoints on one variable, the one left still stops the firmware; with both gone
    # nothing does.
    symbols = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True).stdout
    timer = int(re.search(r"^([0-9a-f]+) \w g_ulErrMessageTimer$", symbols, re.M).group(1), 16)
    sim = Camsim(camsim, elf, workdir)
    try:
        c = Client(sim.port)
        c.reply("qSupported:swbreak+")
        for n in range(2000):
            check(c.reply("Z0,%x,2" % (0x30000 + 2 * n)) == "OK", "a breakpoint in erased flash", sim.output())
        for n in range(1000):
            check(c.reply("Z2,%x,4" % (0x20010000 + 4 * n)) == "OK", "a watchpoint on unused RAM", sim.output())
        check(c.reply("Z2,%x,4" % timer) == "OK" and c.reply("Z2,%x,1" % timer) == "OK", "two watches on the timer",
              sim.output())

        def go():
            c.packet("vCont;c")
            c.read_until(rb"\+")
            found = c.read_until(rb"\$([^#]*)#[0-9a-f]{2}")
            c.send(b"+")
            return found.group(1).decode()

        stop = go()
        check(stop == "T05watch:%x;" % timer, f"the timer's first write stops it, not {stop!r}", sim.output())
        check(c.reply("z2,%x,4" % timer) == "OK", "one watch goes", sim.output())
        stop = go()
        check(stop == "T05watch:%x;" % timer, f"the one left stops it at the next write, not {stop!r}", sim.output())
        check(c.reply("z2,%x,1" % timer) == "OK", "the other goes", sim.output())
        c.packet("vCont;c")
        c.read_until(rb"\+")
        time.sleep(1.0)  # ten ticks, each writing the timer
        c.send(b"\x03")
        found = c.read_until(rb"\$([^#]*)#[0-9a-f]{2}")
        c.send(b"+")
        check(found.group(1) == b"T02", f"with both gone only Ctrl-C stops it, not {found.group(1)!r}", sim.output())
        c.packet("vKill;1")
        c.read_until(rb"\$OK#9a")
        c.close()
        code = sim.wait()
    finally:
        sim.kill()
    check(code == 0, f"camsim ends well, not with {code}", sim.output())


def case_quit_mid_save(camsim, elf, workdir):
    # The run ends (the script's quit) in the middle of a save while GDB keeps a breakpoint in
    # the card driver inserted: camsim lets the debugger go, says so, and the save runs to its
    # end; the picture is whole on the card.
    card = os.path.join(workdir, "card.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "16", card, "32768"], check=True, capture_output=True, timeout=LIMIT)
    commands = ("set breakpoint always-inserted on\nbreak disk_write\ncommands\nsilent\ncontinue\nend\n"
                "continue\n")
    said, out, code = session(camsim, elf, workdir, commands, script=SAVE_PRESSES + "at 2500 quit\n",
                              extra=["--sd", card])
    expect(out, r"the firmware finishes writing the SD card without GDB|running on until it is done",
           "camsim ends its run in the middle of the save")
    expect(said, r"finishes writing the SD card without GDB", "GDB is told the target is going, and why")
    expect(said, r"exited normally", "and then that it went")
    expect(out, r"the SD card write was done at \d+ ms", "the save runs to its end")
    check("cut short" not in out, "nothing is cut short", out)
    check(code == 0, f"camsim ends well, not with {code}", out + said)
    listing = subprocess.run(["mdir", "-i", card, "-b", "::"], capture_output=True, text=True, timeout=LIMIT).stdout
    check("IMAGE000.BMP" in listing, "the picture is on the card", listing + out)
    size = subprocess.run(["mdir", "-i", card, "::IMAGE000.BMP"], capture_output=True, text=True, timeout=LIMIT).stdout
    check(re.search(r"IMAGE000\s+BMP\s+921654", size) is not None, "the picture is whole: 921654 bytes", size + out)
    fsck = subprocess.run(["fsck.fat", "-n", card], capture_output=True, text=True, timeout=LIMIT)
    check(fsck.returncode == 0, "the volume is clean", fsck.stdout + fsck.stderr)


def case_monitor_trace_profile(camsim, elf, workdir):
    # GDB's monitor switches the trace and the profile as a script does: the trace holds only
    # what came after its filter, the profile only the span between its start and its stop.
    commands = ("monitor trace off\nmonitor profile start\n" + AFTER_BOOT +
                "monitor profile stop\nmonitor trace on nosuch\nmonitor trace on fpga\n"
                "break SysTickIntHandler\ncontinue\ncontinue\ndelete\nkill\n")
    said, out, code = session(camsim, elf, workdir, commands,
                              extra=["--trace", "t.txt", "--profile", "p.txt", "--stats", "s.json"])
    check(code == 0, f"camsim ends well, not with {code}", out + said)
    expect(said, r"camsim: trace off", "monitor trace off is done")
    expect(said, r"camsim: profile start", "monitor profile start is done")
    expect(said, r"'nosuch' is neither a device nor a device's register", "a filter naming nothing is refused")
    with open(os.path.join(workdir, "t.txt")) as f:
        lines = [l for l in f.read().splitlines() if " exception " not in l and " model error: " not in l]
    check(lines and all(" fpga." in l for l in lines), "the trace holds the FPGA's accesses alone", "\n".join(lines[:20]))
    with open(os.path.join(workdir, "p.txt")) as f:
        profiled = sum(int(l.rsplit(" ", 1)[1]) for l in f.read().splitlines())
    with open(os.path.join(workdir, "s.json")) as f:
        cycles = json.load(f)["cycles"]
    check(0 < profiled < cycles, f"the profile holds its span alone: {profiled} of the run's {cycles} cycles", said)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        print(f"usage: {sys.argv[0]} CAMSIM CAMERA_ELF {'|'.join(CASES)}", file=sys.stderr)
        return 2
    camsim, elf, case = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    if not os.path.exists(elf):
        print(f"{elf} is missing: build the board image (cmake --build --preset arm)", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="camsim-gdb-") as workdir:
        try:
            CASES[case](camsim, elf, workdir)
        except Failure as failure:
            print(f"FAILED {case}: {failure}", file=sys.stderr)
            return 1
    print(f"passed {case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# The board's figures in one report, on both processors: start-up against the waits it must
# make, a save against the card's wire time on each kind of card, the blocks and bytes it costs
# against their bounds, one full repaint, the time from a touch to the pressed button, flash and
# RAM, the simulator's own speed, what a clip as the camera and a recording cost it, and the Arm
# processor's against QEMU's Cortex-M3 on the same images. Builds what it needs, runs fixed
# scripts, prints one Markdown table, writes the same as JSON and as the figures page of the
# manual.
#   scripts/bench.sh [OUT.json [PAGE.md]]   (default build/bench.json and docs/figures.md)
# The simulated figures are the same on every run; the host's (speed) are this machine's at this
# moment: run it on a quiet machine. The page says when, where and of which commit it was
# measured, so it is only ever written here, never edited by hand. Each stage and each
# measurement says what it does and how long it took, on stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
out=${1:-build/bench.json}
page=${2:-docs/figures.md}

stage "packages (scripts/setup.sh)"
scripts/setup.sh
stage "board build"
cmake --preset arm >/dev/null && cmake --build --preset arm >/dev/null
stage "PC build of camsim"
cmake --preset host >/dev/null && cmake --build --preset host --target camsim arm_speed_run >/dev/null
stage "measurements"

work=$(mktemp -d)
trap 'code=$?; stage_failed $code; rm -rf "$work"' EXIT
# What the page says of the run: the commit measured and the machine's state as it started.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit, with uncommitted changes"
fi
export BENCH_WORK=$work BENCH_OUT=$out BENCH_PAGE=$page BENCH_COMMIT=$commit
export BENCH_LOAD="$(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - <<'PY'
import datetime, json, os, struct, subprocess, sys, textwrap, time

work, out, page = os.environ['BENCH_WORK'], os.environ['BENCH_OUT'], os.environ['BENCH_PAGE']
started = datetime.datetime.now(datetime.timezone.utc)
camsim = 'build/host/camsim'
elf = 'build/arm/camera.elf'
from PIL import Image

FILE_BYTES = 921654                       # a saved picture: 54-byte header, 480 lines of 1920
SPI_BITS_PER_SECOND = 12.5e6              # the SD driver's clock once the card is identified
WIRE_SECONDS = FILE_BYTES * 8 / SPI_BITS_PER_SECOND
START_UP_WAITS = 0.99                     # the start-up's own waits: the FPGA, the panel, the camera

# A still camera picture, so that screens can be compared shot by shot.
camera = os.path.join(work, 'camera.png')
picture = Image.new('RGB', (640, 480))
picture.putdata([((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255) for y in range(480) for x in range(640)])
picture.save(camera)

def card(kind):
    path = os.path.join(work, 'card-%s.img' % kind)
    if os.path.exists(path):
        os.remove(path)
    args = {'fat32_512': ['-F', '32', '-s', '1', path, '65536'],
            'fat16_2k': ['-F', '16', '-s', '4', path, '65536'],
            'fat12_2k': ['-F', '12', '-s', '4', path, '4096']}[kind]
    subprocess.run(['mkfs.fat', '-C'] + args, check=True, stdout=subprocess.DEVNULL)
    return path

def run(name, processor, lines, sd, run_ms=None, env=None, extra=()):
    script = os.path.join(work, name + '.txt')
    with open(script, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    stats = os.path.join(work, name + '.json')
    cmd = [camsim, '--headless', '--camera', camera, '--script', script, '--stats', stats] + list(extra)
    cmd += ['--sd', sd] if sd else []
    cmd += ['--elf', elf] if processor == 'arm' else []
    cmd += ['--run-ms', str(run_ms)] if run_ms else []
    began = time.monotonic()
    print('bench: %s on the %s processor...' % (name, processor), end='', file=sys.stderr, flush=True)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=env, timeout=600)
    print(' %.1f s' % (time.monotonic() - began), file=sys.stderr, flush=True)
    return json.load(open(stats))

def shots(name, first, last, step):
    return ['at %d screenshot %s' % (t, os.path.join(work, '%s-%d.png' % (name, t))) for t in range(first, last + 1, step)]

def shot(name, t):
    return Image.open(os.path.join(work, '%s-%d.png' % (name, t))).convert('RGB')

SAVED_BOX = Image.open('tests/scenarios/saving/reference/saved_box.png').convert('RGB').tobytes()
def box(image):
    return image.crop((10, 120, 210, 144)).tobytes()

def fat_chain_sectors(path, name='IMAGE000BMP'):
    """FAT sectors the file's chain spans, and the directory sectors before its entry, read
    from the card image itself."""
    data = open(path, 'rb').read()
    base = 0
    if data[0] not in (0xEB, 0xE9):
        # A partition table, not a boot sector: the volume is the first partition.
        base = struct.unpack_from('<I', data, 0x1C6)[0] * 512
    b = data[base:base + 512]
    bps, spc, reserved, fats = struct.unpack_from('<H', b, 11)[0], b[13], struct.unpack_from('<H', b, 14)[0], b[16]
    root_entries, total16, fatsz16 = struct.unpack_from('<H', b, 17)[0], struct.unpack_from('<H', b, 19)[0], struct.unpack_from('<H', b, 22)[0]
    total = total16 or struct.unpack_from('<I', b, 32)[0]
    fatsz = fatsz16 or struct.unpack_from('<I', b, 36)[0]
    root_sectors = (root_entries * 32 + bps - 1) // bps
    first_data = reserved + fats * fatsz + root_sectors
    clusters = (total - first_data) // spc
    kind = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
    fat = data[base + reserved * bps: base + (reserved + fatsz) * bps]
    def entry(n):
        if kind == 12:
            v = struct.unpack_from('<H', fat, n * 3 // 2)[0]
            return v >> 4 if n & 1 else v & 0xFFF
        if kind == 16:
            return struct.unpack_from('<H', fat, n * 2)[0]
        return struct.unpack_from('<I', fat, n * 4)[0] & 0x0FFFFFFF
    def cluster_sector(n):
        return first_data + (n - 2) * spc
    # The root directory: fixed on FAT12/16, a chain on FAT32.
    if kind == 32:
        root = [cluster_sector(c) + i for c in [struct.unpack_from('<I', b, 44)[0]] for i in range(spc)]
    else:
        root = list(range(reserved + fats * fatsz, first_data))
    searched, first = 0, None
    for s in root:
        searched += 1
        sector = data[base + s * bps: base + (s + 1) * bps]
        for off in range(0, bps, 32):
            if sector[off:off + 11] == name.encode():
                first = struct.unpack_from('<H', sector, off + 26)[0] | (struct.unpack_from('<H', sector, off + 20)[0] << 16 if kind == 32 else 0)
                break
        if first is not None:
            break
    if first is None:
        return None
    chain, n = [], first
    end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[kind]
    while 2 <= n < end and len(chain) <= clusters:
        chain.append(n)
        n = entry(n)
    bytes_per_entry = {12: 1.5, 16: 2, 32: 4}[kind]
    fat_sectors = {int(c * bytes_per_entry) // bps for c in chain} | {int(c * bytes_per_entry + bytes_per_entry - 1) // bps for c in chain}
    return {'fat_sectors': len(fat_sectors), 'directory_sectors': searched, 'data_blocks': (FILE_BYTES + bps - 1) // bps}

SAVE = ['at 1600 press 260 115', 'at 1700 release', 'at 2000 press 260 155', 'at 2100 release']

def looks_inside(name, processor, done, env):
    """What --trace, --profile and --vcd cost a save: the host time of the save's span (the run
    to `done` less the run to 2100 ms, both with the option) against the same without it, in
    runs taken in turns so that the machine's moods fall on both alike; the median of three
    pairs. Then, on the Arm processor, where the save's cycles go, from its profile."""
    def save_span(tag, extra):
        fresh = dict(env, XDG_CACHE_HOME=os.path.join(work, 'cache-%s-%s' % (tag, processor)))
        if os.path.exists(fresh['XDG_CACHE_HOME']):
            subprocess.run(['rm', '-rf', fresh['XDG_CACHE_HOME']], check=True)
        start = run('%s-%s-start' % (name, tag), processor, ['at 2100 status'], None, 2100, fresh, extra)
        end = run('%s-%s-span' % (name, tag), processor, SAVE, None, done, fresh, extra)
        return end['host_seconds'] - start['host_seconds']
    options = [('--trace (everything)', ['--trace', os.path.join(work, 'trace.txt')], 3),
               ('--vcd (every signal)', ['--vcd', os.path.join(work, 'capture.vcd')], 2)]
    if processor == 'arm':
        options.insert(1, ('--profile', ['--profile', os.path.join(work, 'profile.txt')], 2))
    for label, extra, goal in options:
        ratios = []
        for _ in range(3):
            plain = save_span('plain', [])
            ratios.append(save_span('seen', extra) / plain)
        ratios.sort()
        row('a save with %s: host time against without' % label, processor, round(ratios[1], 3), goal,
            'x (goal: at most %d x)' % goal, 'goal')
    for tmp in ('trace.txt', 'capture.vcd'):
        if os.path.exists(os.path.join(work, tmp)):
            os.remove(os.path.join(work, tmp))
    if processor != 'arm':
        return
    # Where a save's cycles go: its profile from the release of Save to the report.
    fresh = dict(env, XDG_CACHE_HOME=os.path.join(work, 'cache-profile'))
    profile = os.path.join(work, 'save-profile.txt')
    s = run(name + '-profile', processor, SAVE + ['at 2100 profile start'], None, done, fresh, ['--profile', profile])
    own, under = {}, {}
    total = 0
    for line in open(profile):
        stack, cycles = line.rsplit(' ', 1)
        frames, cycles = stack.split(';'), int(cycles)
        total += cycles
        own[frames[-1]] = own.get(frames[-1], 0) + cycles
        for f in set(frames):
            under[f] = under.get(f, 0) + cycles
    row('save: cycles (profile from the release of Save)', processor, total, None, 'cycles')
    for f, cycles in sorted(own.items(), key=lambda kv: -kv[1])[:6]:
        row('save: cycles in %s itself' % f, processor, round(100 * cycles / total, 1), None, '% of the save\'s cycles', 'against')
    # The start-up and the main loop hold nearly everything: what they call says more.
    for f, cycles in [kv for kv in sorted(under.items(), key=lambda kv: -kv[1]) if kv[0] not in ('ResetISR', 'main')][:6]:
        row('save: cycles in %s and what it calls' % f, processor, round(100 * cycles / total, 1), None,
            '% of the save\'s cycles', 'against')

rows = []
# `against` a reference is a ratio to read; a `limit`, `bound` or `goal` is met or not.
def row(figure, processor, value, limit, unit, kind='limit'):
    ratio = (value / limit) if limit else None
    rows.append({'figure': figure, 'processor': processor, 'value': value, 'limit': limit, 'unit': unit, 'kind': kind,
                 'ratio': round(ratio, 3) if ratio is not None else None,
                 'met': None if limit is None or kind == 'against' else value <= limit})

speed = {}
for processor in ('pc', 'arm'):
    # Start-up: the first shot that already shows the picture the board settles on.
    s = run('boot-' + processor, processor, shots('boot-' + processor, 600, 2000, 10), card('fat32_512'))
    final = shot('boot-' + processor, 2000).tobytes()
    boot = next(t for t in range(600, 2001, 10) if shot('boot-' + processor, t).tobytes() == final)
    row('start-up to the first full picture', processor, boot / 1000, START_UP_WAITS, 's (against its own waits)', 'against')
    if processor == 'arm':
        row('start-up: instructions to 2 s', processor, s['instructions'], None, 'instructions')
        row('start-up: cycles to 2 s', processor, s['cycles'], None, 'cycles')

    # One full repaint: the Controls screen drawn over the picture.
    before = run('repaint0-' + processor, processor, ['at 1600 status'], card('fat32_512'), 1600)
    after = run('repaint1-' + processor, processor, ['at 1600 press 260 155', 'at 1700 release'], card('fat32_512'), 2000)
    row('one full repaint (Controls): pixel writes', processor, after['fpga_pixel_writes'] - before['fpga_pixel_writes'], 320 * 240, 'pixels (against the panel\'s)', 'against')
    row('one full repaint (Controls): FPGA accesses', processor, after['fpga_accesses'] - before['fpga_accesses'], None, 'accesses')

    # Touch to pressed button: Scale pressed at 1600 ms, shots every millisecond.
    run('touch-' + processor, processor, ['at 1599 screenshot ' + os.path.join(work, 'touch-%s-1599.png' % processor),
                                          'at 1600 press 260 75'] + shots('touch-' + processor, 1600, 1700, 1) + ['at 1700 release'],
        card('fat32_512'))
    still = shot('touch-' + processor, 1599).crop((220, 60, 300, 90)).tobytes()
    pressed = next((t for t in range(1600, 1701) if shot('touch-' + processor, t).crop((220, 60, 300, 90)).tobytes() != still), None)
    row('touch to the pressed button on the panel', processor, (pressed - 1600) if pressed else float('inf'), 100, 'ms (limit: a person notices)')

    # Saving on each kind of card: from the release of Save to "Bitmap saved".
    kinds = [('default', None), ('fat32_512', 'fat32_512'), ('fat16_2k', 'fat16_2k'), ('fat12_2k', 'fat12_2k')]
    for label, kind in kinds:
        env = dict(os.environ)
        if kind is None:
            env['XDG_CACHE_HOME'] = os.path.join(work, 'cache-' + processor)
            path = os.path.join(env['XDG_CACHE_HOME'], 'camsim', 'sdcard.img')
            sd = None
        else:
            path = sd = card(kind)
        name = 'save-%s-%s' % (label, processor)
        base = run(name + '-before', processor, ['at 2100 status'], sd, 2100, env)
        if kind is not None:
            card(kind)
        s = run(name, processor, ['at 1600 press 260 115', 'at 1700 release', 'at 2000 press 260 155', 'at 2100 release']
                + shots(name, 2110, 9000, 10), sd, 9000, env)
        done = next((t for t in range(2110, 9001, 10) if box(shot(name, t)) == SAVED_BOX), None)
        seconds = (done - 2100) / 1000 if done else float('inf')
        row('save on the %s card: release of Save to "Bitmap saved"' % label, processor, seconds, round(1.5 * WIRE_SECONDS, 3),
            's (goal: 1.5 x the file\'s wire time, %.3f s)' % WIRE_SECONDS, 'goal')
        chain = fat_chain_sectors(path)
        if chain:
            written = s['card_blocks_written'] - base['card_blocks_written']
            read = s['card_blocks_read'] - base['card_blocks_read']
            row('save on the %s card: blocks written' % label, processor, written,
                chain['data_blocks'] + 2 * chain['fat_sectors'] + 2 + 1,
                'blocks (bound: data + 2 x FAT sectors + the entry twice + FSInfo)', 'bound')
            row('save on the %s card: blocks read' % label, processor, read, chain['fat_sectors'] + chain['directory_sectors'],
                'blocks (bound: FAT sectors + directory sectors searched)', 'bound')
        row('save on the %s card: SPI bytes' % label, processor, s['spi_frames'] - base['spi_frames'], FILE_BYTES,
            'bytes (against the file: the rest is commands, tokens and busy polls)', 'against')
        if label == 'default':
            # The simulator's speed while it saves: from the release of Save to the report, the
            # start-up before it taken away. A fresh default card, so that this save is the same
            # as the one timed above; camsim finishes a save under way when the run ends, so the
            # span is the simulated time the run really took.
            if done:
                fresh = dict(env, XDG_CACHE_HOME=os.path.join(work, 'cache-span-' + processor))
                span = run(name + '-span', processor, ['at 1600 press 260 115', 'at 1700 release', 'at 2000 press 260 155',
                                                        'at 2100 release'], sd, done, fresh)
                speed[('save', processor)] = ((span['host_seconds'] - base['host_seconds'])
                                              / ((span['sim_ms'] - base['sim_ms']) / 1000))
            else:
                speed[('save', processor)] = float('inf')
            if processor == 'arm':
                row('save: stack high-water', processor, s.get('stack_high_water_bytes', 0), 2048, 'bytes (limit: the stack)')
            if done:
                looks_inside(name, processor, done, env)

    # The simulator's speed, each over its span alone: the host time of a run to the span's end
    # less that of a run to its start (start-up costs the simulator more than the idle viewer).
    booted = run('idle-start-' + processor, processor, ['at 2000 status'], card('fat32_512'))
    idle = run('idle-' + processor, processor, ['at 12000 status'], card('fat32_512'))
    drag = ['at 1600 press 260 75', 'at 1700 release']
    scaled = run('drag-start-' + processor, processor, drag + ['at 2000 status'], card('fat32_512'))
    ms = 2000
    for _ in range(5):
        drag.append('at %d press 60 60' % ms)
        x, y = 60, 60
        for _ in range(20):
            ms += 20; x += 8; y += 5
            drag.append('at %d move %d %d' % (ms, x, y))
        ms += 20
        drag.append('at %d release' % ms)
        ms += 200
    drag_stats = run('drag-' + processor, processor, drag + ['at %d status' % ms], card('fat32_512'))
    def per_sim_second(end, start):
        return (end['host_seconds'] - start['host_seconds']) / ((end['sim_ms'] - start['sim_ms']) / 1000)
    spans = [('idle', per_sim_second(idle, booted), (idle, booted)),
             ('a drag in zoom mode', per_sim_second(drag_stats, scaled), (drag_stats, scaled)),
             ('a save', speed[('save', processor)], None)]
    for label, value, runs in spans:
        goal = {'pc': {'idle': 1 / 300, 'a drag in zoom mode': 1 / 100, 'a save': 1 / 5},
                'arm': {'idle': 1.0, 'a drag in zoom mode': 1.0, 'a save': 2.0}}[processor][label]
        row('host seconds per simulated second, %s' % label, processor, round(value, 4), round(goal, 4),
            'host s / simulated s (goal)', 'goal')
        if processor == 'arm' and runs:
            end, start = runs
            row('instructions per host second, %s' % label, processor,
                round((end['instructions'] - start['instructions']) / (end['host_seconds'] - start['host_seconds'])), None,
                'instructions / s')

# Moving pictures (PC processor): the host time a 640 x 480 clip as the camera, and a recording of
# the panel, add to a headless run of the idle viewer, each against the same run without it, run
# in turns (paired runs, the median of five pairs). Host time here is camsim's processor time,
# all its threads: the recorder encodes on a thread of its own, which a clock on the wall would
# hide on an idle machine.
import resource, statistics
clip = os.path.join(work, 'clip640.mp4')
subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x480:rate=30:duration=10',
                '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clip], check=True)
def cpu_seconds(args):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([camsim, '--headless', '--sd', 'none', '--run-ms', '12000'] + args, check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
def added(base, extra):
    shares = []
    for _ in range(5):
        alone = cpu_seconds(base)
        shares.append((cpu_seconds(base + extra) - alone) / alone)
    return round(statistics.median(shares), 3)
still = ['--camera', camera]
row('host time a 640 x 480 clip as the camera adds to an idle run', 'pc', added([], ['--camera', clip]), 0.10,
    'share of the run without it (limit)')
for kind in ('mp4', 'mkv'):
    row('host time recording the panel (.%s, 30 frames a second) adds to an idle run' % kind, 'pc',
        added(still, ['--record', os.path.join(work, 'bench.' + kind)]), 0.20, 'share of the run without it (limit)')

# What a debugger's points cost: the board image run for 6 simulated seconds with GDB attached
# and continued at once, with no points, with 1,000 breakpoints where nothing runs and with 1,000
# watchpoints on RAM nothing touches. A check costs the same however many are set, so each is a
# reference to the run with none, not a goal.
import re, socket
def gdb_run(name, packets):
    stats = os.path.join(work, name + '.json')
    cmd = [camsim, '--headless', '--elf', elf, '--sd', 'none', '--gdb', '0', '--run-ms', '6000', '--stats', stats]
    began = time.monotonic()
    print('bench: %s on the arm processor...' % name, end='', file=sys.stderr, flush=True)
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    port = next(int(m.group(1)) for m in (re.search(r'listening on 127\.0\.0\.1:(\d+)', l) for l in proc.stdout) if m)
    sock = socket.create_connection(('127.0.0.1', port), timeout=600)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # a packet each round trip, not each delayed ack
    pending = b''
    def exchange(payload):
        nonlocal pending
        data = payload.encode()
        sock.sendall(b'$%s#%02x' % (data, sum(data) & 0xFF))
        while True:
            m = re.search(rb'\$([^#]*)#[0-9a-f]{2}', pending)
            if m:
                pending = pending[m.end():]
                sock.sendall(b'+')
                return m.group(1)
            got = sock.recv(65536)
            if not got:
                return None
            pending += got
    for payload in packets:
        exchange(payload)
    exchange('vCont;c')  # answered when the run ends
    sock.close()
    proc.stdout.read()
    proc.wait(timeout=600)
    print(' %.1f s' % (time.monotonic() - began), file=sys.stderr, flush=True)
    return json.load(open(stats))['host_seconds_per_sim_second']
no_points = gdb_run('gdb-no-points', [])
row('host seconds per simulated second, GDB attached, no points', 'arm', round(no_points, 4), None, 'host s / simulated s', 'against')
for label, packets in (('1,000 breakpoints', ['Z0,%x,2' % (0x30000 + 2 * n) for n in range(1000)]),
                       ('1,000 watchpoints', ['Z2,%x,4' % (0x20010000 + 4 * n) for n in range(1000)])):
    value = gdb_run('gdb-' + label.replace(',', '').replace(' ', '-'), packets)
    row('host seconds per simulated second, GDB attached, %s' % label, 'arm', round(value, 4), round(no_points, 4),
        'host s / simulated s (reference: GDB attached, no points)', 'against')

# The Arm processor against QEMU's mps2-an385 (a Cortex-M3) on the same two images
# (tests/sim/arm_speed): host time, camsim's over QEMU's, the two run in turn and the ratio taken
# pair by pair (farm-bench --vs where the machine has it), so that the machine's drift moves
# both alike. Each image is run once first to check it ends with the result the other gets.
import shutil, statistics, time
speed_dir = 'build/host/tests/sim/arm_speed'
def side_by_side(a, b, runs=5):
    if shutil.which('farm-bench'):
        report = subprocess.run(['farm-bench', '-n', str(runs), '--timeout', '600', '--vs', ' '.join(b), '--'] + a,
                                check=True, capture_output=True, text=True).stdout
        for line in report.splitlines():
            if line.startswith('A/B wall'):
                return float(line.split()[3])  # min, median, max: the median
        raise RuntimeError('farm-bench printed no A/B wall line:\n' + report)
    ratios = []
    for _ in range(runs):
        t0 = time.perf_counter(); subprocess.run(a, check=True, stdout=subprocess.DEVNULL)
        t1 = time.perf_counter(); subprocess.run(b, check=True, stdout=subprocess.DEVNULL)
        t2 = time.perf_counter()
        ratios.append((t1 - t0) / (t2 - t1))
    return statistics.median(ratios)
qemu = ['qemu-system-arm', '-M', 'mps2-an385', '-cpu', 'cortex-m3', '-display', 'none', '-monitor', 'none',
        '-serial', 'none', '-semihosting-config', 'enable=on,target=native', '-kernel']
for image, label, goal in (('compute', 'compute only (CRC, matrix, sort)', 1.5),
                           ('stores', 'store-heavy (memsets, LDM/STM copies)', 3.0)):
    camsim_run = [os.path.join(speed_dir, 'arm_speed_run'), os.path.join(speed_dir, image + '.elf'),
                  os.path.join(speed_dir, 'rom.elf')]
    qemu_run = qemu + [os.path.join(speed_dir, image + '-qemu.elf')]
    began = time.monotonic()
    print('bench: the %s image on camsim and on QEMU...' % image, end='', file=sys.stderr, flush=True)
    done = subprocess.run(camsim_run, check=True, capture_output=True, text=True).stdout
    subprocess.run(qemu_run, check=True, timeout=120)
    instructions = int(done.split(': ')[1].split()[0])
    row('Arm processor against QEMU, %s: host time' % label, 'arm', round(side_by_side(camsim_run, qemu_run), 2), goal,
        "x QEMU's (goal)", 'goal')
    row('Arm processor against QEMU, %s: instructions' % label, 'arm', instructions, None, 'instructions')
    print(' %.1f s' % (time.monotonic() - began), file=sys.stderr, flush=True)

# Flash and RAM of the board image.
size = subprocess.run(['arm-none-eabi-size', '-A', '-d', elf], check=True, capture_output=True, text=True).stdout
flash = ram = 0
for line in size.splitlines():
    parts = line.split()
    if len(parts) >= 3 and parts[1].isdigit() and parts[2].isdigit():
        name, sz, addr = parts[0], int(parts[1]), int(parts[2])
        if addr < 0x20000000 and not name.startswith(('.comment', '.debug', '.ARM.attributes')):
            flash += sz
        elif 0x20000000 <= addr < 0x30000000:
            ram += sz
            flash += sz if name == '.data' else 0
row('board image: flash', 'board', flash, 262144, 'bytes (limit: the part)')
row('board image: RAM, stack included', 'board', ram, 98304, 'bytes (limit: the part)')

json.dump({'wire_seconds': WIRE_SECONDS, 'rows': rows}, open(out, 'w'), indent=2)
def fmt(v):
    if v is None:
        return ''
    if isinstance(v, float):
        if v == float('inf'):
            return 'never'
        return '%.4f' % v if abs(v) < 0.01 else '%.3f' % v  # host speeds of a few thousandths
    return str(v)
table = ['| figure | processor | value | limit, bound, goal or reference | ratio | unit |', '|---|---|---|---|---|---|']
for r in rows:
    mark = '' if r['met'] is None else (' (met)' if r['met'] else ' (not met)')
    table.append('| %s | %s | %s | %s | %s%s | %s |' % (r['figure'], r['processor'], fmt(r['value']), fmt(r['limit']), fmt(r['ratio']), mark, r['unit']))
print('\n'.join(table))

# The manual's figures page: the table, with what a reader needs to weigh it.
model = next((line.split(':', 1)[1].strip() for line in open('/proc/cpuinfo') if line.startswith('model name')), 'unknown')
written = ('Written by `scripts/bench.sh` on %s, of commit %s, on a %d-core machine (%s) whose load average '
           'was %s as it started. Do not edit it by hand: run the bench again.'
           % (started.strftime('%Y-%m-%d %H:%M UTC'), os.environ['BENCH_COMMIT'], os.cpu_count(), model, os.environ['BENCH_LOAD']))
text = """# Figures

%s

The simulated figures (times in simulated seconds, blocks, bytes, pixels, instructions, cycles)
are the same on every run of the same code. The host's figures (host seconds per simulated
second, instructions per host second) are this machine's at that moment: each times its span
alone, the host time of a run to the span's end less that of a run to its start (start-up costs
the simulator more than the idle viewer). A machine shared with other builds can take twice as
long for the same work from one run to the next, so compare a host-speed row only with rows of
the same run. A limit, bound or goal is met or not; a reference is only a ratio to read. What
the figures owe to what is on [performance.md](performance.md).

""" % textwrap.fill(written, 96)
os.makedirs(os.path.dirname(page) or '.', exist_ok=True)
with open(page + '.tmp', 'w') as f:
    f.write(text + '\n'.join(table) + '\n')
os.replace(page + '.tmp', page)
print('\n(also written to %s and %s)' % (out, page))
PY
stages_done

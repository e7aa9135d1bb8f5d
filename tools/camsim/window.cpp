/*
 * Runs the simulation behind an SDL window. Window::open brings up a display, window, renderer and
 * texture; Window::run then loops over input, a frame of simulated time handed out by the Pacer,
 * drawing and the title, until a quit, the end time or a failure. Input is taken between frames on
 * the loop's own thread, and quits from the keyboard, a signal or the end time all pass through
 * the Run's quit request. Window::finish is a smaller loop for after that, which goes on only
 * while the firmware is writing the card.
 */
#include "tools/camsim/window.h"

#include <fcntl.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/parts/lcd_panel.h"
#include "sim/parts/touch_panel.h"
#include "tools/camsim/pacer.h"
#include "tools/camsim/run.h"

namespace camsim {

namespace {

// Held as int, the type in which SDL takes sizes and in which pointer positions are clamped.
constexpr int kWidth = static_cast<int>(sim::LcdPanel::kWidth);
constexpr int kHeight = static_cast<int>(sim::LcdPanel::kHeight);
constexpr double kTitleSeconds = 0.25; // the title changes at most this often, it is not a clock
constexpr double kNoteSeconds = 3;     // how long a screenshot's name stays in the title

// The pacing's clock: the only place camsim looks at real time.
double real_seconds()
{
    // Set at the first call, so readings start near zero. The steady clock does not jump when the
    // system's time is changed, which would upset the pacing and the title's deadlines.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Has to be called straight after the SDL call that failed, because a later SDL call may replace
// the error text.
std::string sdl_error(const std::string &what) { return what + ": " + SDL_GetError(); }

std::string format_seconds(sim::Time t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(t) / static_cast<double>(sim::kSecond));
    return text;
}

std::string format_speed(const Pacer &pacer)
{
    // A speed of zero or less is left out of the title. Otherwise the text starts with a comma, as
    // it follows the seconds: "12.3 s, 0.50x: behind real time".
    if (pacer.speed() <= 0) {
        return "";
    }
    char text[64];
    std::snprintf(text, sizeof text, pacer.behind() ? ", %.2fx: behind real time" : ", %.2fx", pacer.speed());
    return text;
}

// SDL's video on a display a person can see. Left to itself SDL falls back to drivers that
// draw into memory only, and the window would silently open nowhere; those are taken only when
// the user asks for them by SDL_VIDEODRIVER.
bool open_display(std::string &error)
{
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    // An empty variable counts as not set. A driver that was asked for is the only one tried: if
    // it fails, the error names it and nothing else is opened in its place.
    if (asked != nullptr && asked[0] != 0) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error = sdl_error(std::string("cannot open a window (SDL_VIDEODRIVER=") + asked + ")");
            return false;
        }
        return true;
    }
    // Collects one reason for each driver passed over or failed, so that the final error explains
    // them all.
    std::string tried;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        std::string driver = SDL_GetVideoDriver(i);
        if (driver == "offscreen" || driver == "dummy" || driver == "evdev") {
            continue;
        }
        // A WAYLAND_DISPLAY that is an absolute path names the socket by itself; any other name is
        // looked up in XDG_RUNTIME_DIR, so only then is a missing directory a reason to pass the
        // driver over.
        const char *wayland = std::getenv("WAYLAND_DISPLAY");
        if (driver == "wayland" && std::getenv("XDG_RUNTIME_DIR") == nullptr &&
            (wayland == nullptr || wayland[0] != '/')) {
            // Its library could not find a compositor and would only complain about it.
            tried += (tried.empty() ? "" : "; ") + driver + ": XDG_RUNTIME_DIR is not set";
            continue;
        }
        // The hint limits SDL_Init to this one driver. The first that starts stays initialised,
        // and the window is later created on it.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
        if (SDL_Init(SDL_INIT_VIDEO) == 0) {
            return true;
        }
        tried += (tried.empty() ? "" : "; ") + driver + ": " + SDL_GetError();
    }
    error = "cannot open a window: no display (" + tried + ")";
    return false;
}

// Window::run and Window::finish both use this, so the same keys make the first quit and the
// second.
bool is_quit_key(SDL_Keycode key) { return key == SDLK_q || key == SDLK_ESCAPE; }
bool is_screenshot_key(SDL_Keycode key) { return key == SDLK_s || key == SDLK_F12; }
bool is_card_key(SDL_Keycode key) { return key == SDLK_c; }
bool is_trace_key(SDL_Keycode key) { return key == SDLK_t; }
bool is_record_key(SDL_Keycode key) { return key == SDLK_r; }

} // namespace

// ---- the finger ----

Finger::Point Finger::panel_point(int window_x, int window_y) const
{
    // Whole-number division maps each zoom x zoom square to its panel pixel: at zoom 2, window x 6
    // and 7 both give 3. A point left of the window gives 0 and one past the far edge gives limit
    // - 1. The zoom must be at least 1, since it divides.
    auto clamp = [this](int value, int limit) {
        return static_cast<int32_t>(std::clamp(value < 0 ? 0 : value / static_cast<int>(zoom_), 0, limit - 1));
    };
    return Point{clamp(window_x, kWidth), clamp(window_y, kHeight)};
}

void Finger::button_down(int window_x, int window_y)
{
    // Without a panel the press is dropped and down_ stays false. That is what lets motion() and
    // button_up() use panel_ without checking it again.
    if (panel_ == nullptr) {
        return;
    }
    Point at = panel_point(window_x, window_y);
    down_ = true;
    if (panel_->touched()) {
        panel_->move(at.x, at.y); // a script's finger is down: the mouse takes it over
    } else {
        panel_->press(at.x, at.y);
    }
}

void Finger::motion(int window_x, int window_y)
{
    // When a script has lifted the finger while the button is still held, further motion is
    // ignored and does not press again.
    if (!down_ || !panel_->touched()) {
        return;
    }
    Point at = panel_point(window_x, window_y);
    panel_->move(at.x, at.y);
}

void Finger::button_up()
{
    // A release without a press taken here changes nothing, so it cannot lift a finger that a
    // script put down.
    if (!down_) {
        return;
    }
    down_ = false;
    // down_ is cleared in any case, but the panel is released only if it is still touched: a
    // script may have lifted the finger already.
    if (panel_->touched()) {
        panel_->release();
    }
}

// Does nothing when the mouse holds no finger down, so callers need not ask first.
void Finger::lost() { button_up(); }

// ---- the window ----

struct Window::Sdl {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;

    // Takes things down in the reverse of the order they were made: destroying a renderer frees
    // its textures too, so the texture has to go first, and SDL_Quit must come after all of them.
    // The null checks matter because open() can give up halfway, with only some of them made.
    ~Sdl()
    {
        if (texture != nullptr) {
            SDL_DestroyTexture(texture);
        }
        if (renderer != nullptr) {
            SDL_DestroyRenderer(renderer);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }
};

Window::Window(std::unique_ptr<Sdl> sdl, unsigned zoom, std::string label)
    : sdl_(std::move(sdl)), zoom_(zoom), label_(std::move(label))
{
}

// Defined here because the unique_ptr needs the complete Sdl to delete it, and the header only
// declares that type.
Window::~Window() = default;

std::unique_ptr<Window> Window::open(unsigned zoom, const std::string &label, std::string &error)
{
    // camsim handles SIGINT and SIGTERM itself, so that they end a run as Q does.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!open_display(error)) {
        return nullptr;
    }
    // Made only once SDL is running: from here on each early return destroys what exists so far
    // and shuts SDL down through the destructor. The error text is fetched before that happens.
    auto sdl = std::make_unique<Sdl>();
    sdl->window = SDL_CreateWindow(("camsim: " + label).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   kWidth * static_cast<int>(zoom), kHeight * static_cast<int>(zoom), 0);
    if (sdl->window == nullptr) {
        error = sdl_error("cannot open a window");
        return nullptr;
    }
    sdl->renderer = SDL_CreateRenderer(sdl->window, -1, 0);
    // The first attempt takes whatever renderer SDL prefers; where that fails, software drawing is
    // still enough to show the panel.
    if (sdl->renderer == nullptr) {
        sdl->renderer = SDL_CreateRenderer(sdl->window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (sdl->renderer == nullptr) {
        error = sdl_error("cannot draw in the window");
        return nullptr;
    }
    // The panel's pixels as they are: 0x00RRGGBB words, each shown as a zoom x zoom square.
    sdl->texture =
        SDL_CreateTexture(sdl->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    // Nearest scaling keeps each panel pixel a sharp square; a smoothing mode would blur
    // neighbours together when zoomed.
    if (sdl->texture == nullptr || SDL_SetTextureScaleMode(sdl->texture, SDL_ScaleModeNearest) != 0) {
        error = sdl_error("cannot draw in the window");
        return nullptr;
    }
    SDL_SetTextureBlendMode(sdl->texture, SDL_BLENDMODE_NONE);
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<Window>(new Window(std::move(sdl), zoom, label));
}

void Window::present(Run &run)
{
    sim::Image picture = run.picture();
    // The last argument is the length of a row in bytes, four to a pixel. SDL reads kHeight such
    // rows, so the picture has to be exactly the panel's size.
    SDL_UpdateTexture(sdl_->texture, nullptr, picture.pixels.data(), kWidth * 4);
    // Black fills whatever part of the window the panel does not cover.
    SDL_SetRenderDrawColor(sdl_->renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_->renderer);
    // At the top left, whatever size a window manager may have given the window, so that the
    // mouse maps through the zoom alone.
    SDL_Rect panel{0, 0, kWidth * static_cast<int>(zoom_), kHeight * static_cast<int>(zoom_)};
    SDL_RenderCopy(sdl_->renderer, sdl_->texture, nullptr, &panel);
    SDL_RenderPresent(sdl_->renderer);
}

void Window::show_title(const std::string &title, double real_now, bool now_please)
{
    // An unchanged title costs nothing. A changed one that comes too soon is dropped, not queued,
    // as the next frame offers a fresher one: after a title at 10.00 s, one at 10.10 s is dropped
    // and one at 10.25 s is shown. title_at_ starts at -1, so the first title is never held back.
    if (title == title_ || (!now_please && real_now - title_at_ < kTitleSeconds)) {
        return;
    }
    SDL_SetWindowTitle(sdl_->window, title.c_str());
    title_ = title;
    title_at_ = real_now;
}

// Returns the note for the title, whether it worked or not; the details go to the terminal. A
// failed screenshot does not end the run.
std::string Window::take_screenshot(Run &run)
{
    // The first free name: a file already there is never written over.
    for (unsigned n = 1; n <= 999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "camsim-%03u.png", n);
        // O_EXCL checks for the file and creates it in one step, so two camsims in the same
        // directory cannot both take a name.
        int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a taken name leads on to the next number. Another error, such as a directory that
        // cannot be written, ends the search at once.
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            std::string why = std::strerror(errno);
            std::fprintf(stderr, "camsim: cannot write a screenshot to %s: %s\n", name, why.c_str());
            return "screenshot failed";
        }
        ::close(fd);
        // The name is held by an empty file until the picture is written over it. If that fails
        // the file is removed, so no empty PNG is left and the number is free again.
        std::string failure = run.screenshot(name);
        if (!failure.empty()) {
            ::unlink(name);
            std::fprintf(stderr, "camsim: screenshot: %s\n", failure.c_str());
            return "screenshot failed";
        }
        std::printf("camsim: screenshot %s at %llu ms\n", name,
                    static_cast<unsigned long long>(run.board().now() / sim::kMillisecond));
        std::fflush(stdout);
        return std::string("screenshot ") + name;
    }
    std::fprintf(stderr, "camsim: no free screenshot name: camsim-001.png to camsim-999.png are all taken\n");
    return "screenshot failed";
}

std::string Window::toggle_recording(Run &run)
{
    Recording *recording = run.recording();
    if (recording == nullptr) {
        return "this run cannot record";
    }
    if (recording->active()) {
        // The name is read before the stop, so the message below does not depend on what the
        // recording keeps once it has ended.
        std::string file = recording->file();
        std::string failure = run.stop_recording();
        if (!failure.empty()) {
            std::fprintf(stderr, "camsim: %s\n", failure.c_str());
            return "recording failed";
        }
        std::printf("camsim: recorded %s up to %llu ms\n", file.c_str(),
                    static_cast<unsigned long long>(run.board().now() / sim::kMillisecond));
        std::fflush(stdout);
        return "recorded " + file;
    }
    // The first free name, as for screenshots: a file already there is never written over.
    for (unsigned n = 1; n <= 999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "camsim-%03u.mp4", n);
        int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        // Joins two failures: the file could not be created, or the recording did not start. errno
        // is still the one from open, since close was called only for a good descriptor. The file
        // is removed only in the second case, where it was created here.
        std::string failure = fd < 0 ? std::string(std::strerror(errno)) : run.start_recording(name);
        if (!failure.empty()) {
            if (fd >= 0) {
                ::unlink(name);
            }
            std::fprintf(stderr, "camsim: cannot record to %s: %s\n", name, failure.c_str());
            return "recording failed";
        }
        std::printf("camsim: recording %s from %llu ms\n", name,
                    static_cast<unsigned long long>(run.board().now() / sim::kMillisecond));
        std::fflush(stdout);
        return std::string("recording ") + name;
    }
    std::fprintf(stderr, "camsim: no free recording name: camsim-001.mp4 to camsim-999.mp4 are all taken\n");
    return "recording failed";
}

bool Window::run(Run &run, sim::Time end, const std::atomic<bool> &interrupted, std::string &error)
{
    sim::Board *shown_board = &run.board();
    Finger finger(&shown_board->touch_panel(), zoom_);
    Pacer pacer(real_seconds);
    // Set inside the frame's callback, which can only return a time, and read once the frame is
    // over.
    bool failed = false;
    bool halt_told = false;
    std::string shown_state;
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
            case SDL_QUIT: run.request_quit(); break;
            case SDL_KEYDOWN:
                // A held key sends repeats; acting on them would switch the card, the trace or the
                // recording back and forth and write one screenshot after another.
                if (event.key.repeat != 0) {
                    break;
                }
                if (is_quit_key(event.key.keysym.sym)) {
                    run.request_quit();
                } else if (is_screenshot_key(event.key.keysym.sym)) {
                    note_ = take_screenshot(run);
                    note_until_ = real_seconds() + kNoteSeconds;
                } else if (is_record_key(event.key.keysym.sym)) {
                    note_ = toggle_recording(run);
                    note_until_ = real_seconds() + kNoteSeconds;
                } else if (is_card_key(event.key.keysym.sym)) {
                    bool in = !run.card_in();
                    // set_card_in() returning false means there is no card to move, and the note
                    // says so.
                    note_ =
                        run.set_card_in(in) ? (in ? "card inserted" : "card removed") : "the slot was given no card";
                    note_until_ = real_seconds() + kNoteSeconds;
                } else if (is_trace_key(event.key.keysym.sym)) {
                    // An error text here only becomes the title's note: this string hides the
                    // outer flag of the same name, so the run goes on. tracing_ flips only when
                    // the command succeeded, so the next T asks for the right direction.
                    std::string failed = run.see({"trace", tracing_ ? "off" : "on"});
                    tracing_ = failed.empty() ? !tracing_ : tracing_;
                    note_ = failed.empty() ? (tracing_ ? "trace on" : "trace off") : failed;
                    note_until_ = real_seconds() + kNoteSeconds;
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (event.button.button == SDL_BUTTON_LEFT) {
                    finger.button_down(event.button.x, event.button.y);
                }
                break;
            case SDL_MOUSEMOTION: finger.motion(event.motion.x, event.motion.y); break;
            case SDL_MOUSEBUTTONUP:
                if (event.button.button == SDL_BUTTON_LEFT) {
                    finger.button_up();
                }
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    finger.lost();
                }
                break;
            default: break;
            }
        }
        if (&run.board() != shown_board) {
            // A power cycle built a new board: the mouse's finger lifts and goes to its panel.
            finger.lost();
            shown_board = &run.board();
            finger = Finger(&shown_board->touch_panel(), zoom_);
        }
        sim::Board &board = *shown_board;
        // An end of 0 means no end. The check comes before the frame, so a run that has reached
        // its end does not advance further.
        if (interrupted || (end != 0 && board.now() >= end)) {
            run.request_quit();
        }
        // Also catches a quit that was requested while the last frame ran, such as a script's.
        if (run.quit_requested()) {
            return true;
        }

        pacer.run_frame(board.now(), [&](sim::Time span) {
            sim::Time from = board.now();
            sim::Time to = from + span;
            // Cuts the slice so that the run stops exactly at the end: at 995 ms with a 16 ms
            // slice and an end of 1000 ms, it advances by 5 ms.
            if (end != 0 && to > end) {
                to = end;
            }
            if (!run.advance_to(to, error)) {
                failed = true;
                return from; // short of the slice: the frame ends here
            }
            return run.board().now();
        });
        // The error text was filled in by advance_to().
        if (failed) {
            return false;
        }
        // Told once in each call of run(). The loop goes on after a halt, so the last picture
        // stays on view and the keys still work.
        if (run.board().halted() && !halt_told) {
            halt_told = true;
            std::fprintf(stderr, "camsim: the firmware halted at %llu ms: %s\n",
                         static_cast<unsigned long long>(run.board().now() / sim::kMillisecond),
                         run.board().halt_reason().c_str());
        }
        present(run);

        double real_now = real_seconds();
        std::string state = describe(run.status());
        std::string title =
            "camsim: " + label_ + ": " + state + " | " + format_seconds(run.board().now()) + format_speed(pacer);
        // note_until_ starts at 0, so nothing is added before the first key that leaves a note.
        if (real_now < note_until_) {
            title += " | " + note_;
        }
        // A change of state (halted, frozen, live) shows at once; the clock only now and then.
        show_title(title, real_now, state != shown_state);
        shown_state = state;
        // Rounded down to whole milliseconds: 0.0167 s waits 16 ms, and less than 1 ms does not
        // wait at all.
        int wait_ms = static_cast<int>(pacer.wait() * 1000);
        if (wait_ms > 0) {
            // With a null event SDL leaves what arrived in the queue, where the next pass polls
            // it. Input ends the wait early, so keys and the mouse are not held up by the pacing.
            SDL_WaitEventTimeout(nullptr, wait_ms);
        }
    }
}

bool Window::finish(Run &run, sim::Time limit)
{
    if (!run.writing_card()) {
        return true;
    }
    std::printf("camsim: the firmware is writing the SD card; letting it finish, for at most %llu s of simulated time "
                "(quit again to stop at once)\n",
                static_cast<unsigned long long>(limit / sim::kSecond));
    std::fflush(stdout);
    // The limit counts simulated time, so on a slow host the wait can take longer than that in
    // real time.
    sim::Time give_up = run.board().now() + limit;
    CardWaitReport report(run.board().now(), limit);
    Pacer pacer(real_seconds);
    while (run.writing_card()) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            // Repeats do not count: a Q still held from the first quit would otherwise be taken as
            // the second and abandon the write. Other events are read and dropped, so the finger
            // no longer moves here.
            bool quit = event.type == SDL_QUIT ||
                        (event.type == SDL_KEYDOWN && event.key.repeat == 0 && is_quit_key(event.key.keysym.sym));
            if (quit) {
                std::fprintf(stderr, "camsim: quit during an SD card write: the card image may be left inconsistent\n");
                return false;
            }
        }
        // Checked between frames, so the time may pass the limit by up to a frame before the write
        // is given up.
        if (run.board().now() >= give_up) {
            return false;
        }
        pacer.run_frame(
            run.board().now(),
            [&](sim::Time span) {
                // Asked again for each slice, so that simulated time stops soon after the write
                // ends and does not run on to the end of the frame.
                if (run.writing_card()) {
                    run.run_on(span);
                }
                return run.board().now(); // short of the slice once the card is left alone: the frame ends
            },
            true);
        report.at(run.board().now());
        present(run);
        std::string title = "camsim: quitting, the firmware is writing the SD card (Q again: quit at once) | " +
                            format_seconds(run.board().now());
        // rfind with position 0 tests for a prefix. The first quitting title replaces the running
        // one at once; after that the usual pause between titles applies.
        show_title(title, real_seconds(), title_.rfind("camsim: quitting", 0) != 0);
    }
    return true;
}

} // namespace camsim

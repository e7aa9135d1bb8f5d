// camsim's window: the panel at an integer zoom, the mouse as the finger, keys for a
// screenshot and for quitting, the status in the title, simulated time paced to real time.
// SDL stays behind this header; the models and the firmware never see it.
//
// Keys: S or F12 writes a screenshot of the panel to the first free camsim-NNN.png in the
// current directory; R starts recording the panel to the first free camsim-NNN.mp4 there, or
// stops it; C takes the SD card out of its slot or puts it back (the title says
// "no card" while it is out); Q, Escape or closing the window quits. A quit while the firmware is
// writing the SD card lets it finish first (a second quit ends at once).
//
// The mouse: the left button down is a press at the panel pixel under the pointer, moving
// with it held slides the finger (clamped to the panel's edge when the pointer leaves the
// window), letting go lifts it; so does the window losing the mouse or the keyboard.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/core/time.h"

namespace sim {
class TouchPanel;
}

namespace camsim {

class Run;

// The mouse as the one finger on the touch panel, in window coordinates.
class Finger {
public:
    Finger(sim::TouchPanel *panel, unsigned zoom) : panel_(panel), zoom_(zoom) {}

    // The panel pixel under a window point, clamped to the panel.
    struct Point {
        int32_t x, y;
        bool operator==(const Point &) const = default;
    };
    Point panel_point(int window_x, int window_y) const;

    void button_down(int window_x, int window_y);
    void motion(int window_x, int window_y); // only counts while the button is down
    void button_up();
    // The window lost the mouse or the keyboard: a finger left down would never lift.
    void lost();
    bool down() const { return down_; }

private:
    sim::TouchPanel *panel_;
    unsigned zoom_;
    bool down_ = false;
};

class Window {
public:
    // Opens SDL's video and a window of the panel's size times zoom, its title starting with
    // `label`: which firmware runs ("PC build", "camera.elf on the Arm processor"). nullptr with
    // `error` set when there is no display to open it on.
    static std::unique_ptr<Window> open(unsigned zoom, const std::string &label, std::string &error);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Runs paced to real time until a quit (a key, the window's close button, the script's
    // quit, `interrupted` becoming true) or `end` (0: no end). False with `error` set when a
    // script command fails.
    bool run(Run &run, sim::Time end, const std::atomic<bool> &interrupted, std::string &error);
    // After a quit: lets a card write under way finish, as fast as the host allows, showing
    // it. False when it was abandoned by a second quit or did not finish within `limit`.
    bool finish(Run &run, sim::Time limit);

private:
    struct Sdl;
    Window(std::unique_ptr<Sdl> sdl, unsigned zoom, std::string label);

    void present(Run &run);
    void show_title(const std::string &title, double real_now, bool now_please);
    std::string take_screenshot(Run &run);
    // R: starts recording to the first free camsim-NNN.mp4 here, or stops the recording.
    std::string toggle_recording(Run &run);

    std::unique_ptr<Sdl> sdl_;
    unsigned zoom_;
    std::string label_;
    std::string title_;
    double title_at_ = -1;
    std::string note_;
    double note_until_ = 0;
    bool tracing_ = true; // a --trace traces from the start; T switches it
};

} // namespace camsim

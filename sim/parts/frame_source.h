// Where the camera sensor's pictures come from. A source draws frame `number` at the size the
// sensor's output window asks for; the sensor then applies its own picture controls. Sources
// are plain objects: a test composes the one it needs, camsim builds one from --camera.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/image.h"

namespace sim {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The picture of frame `number` (counted from 0 at power-up), width x height. The same
    // arguments always give the same picture: the FPGA forms captured frames only when their
    // pixels are first looked at.
    virtual void render(uint64_t number, unsigned width, unsigned height, Image &out) = 0;
    virtual std::string describe() const = 0;
};

// One still picture for every frame: used pixel for pixel when it has exactly the size asked
// for, otherwise scaled to fit (sim::scale_to_fit).
class StillImageSource final : public FrameSource {
public:
    explicit StillImageSource(Image image, std::string name = "still image")
        : image_(std::move(image)), name_(std::move(name))
    {
    }

    void render(uint64_t number, unsigned width, unsigned height, Image &out) override;
    std::string describe() const override { return name_; }
    const Image &image() const { return image_; }

private:
    Image image_;
    std::string name_;
    Image scaled_; // the last size asked for, kept: the picture does not change
};

} // namespace sim

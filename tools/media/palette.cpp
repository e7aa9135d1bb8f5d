/*
 * Builds a palette of at most 256 colours for one picture by median cut, along with a table from
 * RGB565 value to palette index. Pixels are first counted by their RGB565 value, and those counts
 * then weigh the choice of box, the place of the cut and the final mean. A box's position in the
 * list becomes its palette index.
 */
#include "tools/media/palette.h"

#include <algorithm>

namespace media {

namespace {

// `weight` is the number of pixels behind the colours and has to be recomputed whenever the
// colours change.
struct Box {
    std::vector<uint16_t> colours; // RGB565 values in the box
    uint64_t weight = 0;
};

// Works on the colour widened to eight bits a channel, so that spreads in red, green and blue
// compare on one scale.
int component(uint16_t colour, int which)
{
    uint32_t rgb = sim::rgb888(colour);
    return static_cast<int>((rgb >> (16 - 8 * which)) & 0xFF);
}

} // namespace

Palette make_palette(const sim::Image &picture)
{
    std::vector<uint32_t> counts(65536, 0);
    for (uint32_t pixel : picture.pixels) {
        ++counts[sim::rgb565(pixel)];
    }
    Box all;
    for (uint32_t c = 0; c < 65536; ++c) {
        if (counts[c] != 0) {
            all.colours.push_back(static_cast<uint16_t>(c));
            all.weight += counts[c];
        }
    }
    std::vector<Box> boxes;
    boxes.push_back(std::move(all));
    // Split the box whose colours spread widest (weighted by its pixels) until there are 256.
    while (boxes.size() < 256) {
        int best = -1, best_axis = 0;
        uint64_t best_score = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].colours.size() < 2) {
                continue;
            }
            for (int axis = 0; axis < 3; ++axis) {
                int low = 255, high = 0;
                for (uint16_t c : boxes[b].colours) {
                    low = std::min(low, component(c, axis));
                    high = std::max(high, component(c, axis));
                }
                uint64_t score = uint64_t(high - low) * boxes[b].weight;
                if (high > low && score > best_score) {
                    best_score = score;
                    best = static_cast<int>(b);
                    best_axis = axis;
                }
            }
        }
        if (best < 0) {
            break; // every box holds one colour: the palette is exact
        }
        // This reference is good until the push_back below, which may move the boxes; the upper
        // half is therefore built apart and added last.
        Box &box = boxes[static_cast<size_t>(best)];
        std::stable_sort(box.colours.begin(), box.colours.end(),
                         [&](uint16_t a, uint16_t b) { return component(a, best_axis) < component(b, best_axis); });
        // Cut where half the box's pixels lie on either side, never leaving a side empty.
        uint64_t seen = 0;
        size_t cut = 1;
        // Counts 1, 1, 6 give a cut of 2: half is never reached, and the loop stops before the
        // last colour.
        for (size_t i = 0; i + 1 < box.colours.size(); ++i) {
            seen += counts[box.colours[i]];
            cut = i + 1;
            if (seen * 2 >= box.weight) {
                break;
            }
        }
        Box upper;
        upper.colours.assign(box.colours.begin() + static_cast<long>(cut), box.colours.end());
        box.colours.resize(cut);
        box.weight = 0;
        for (uint16_t c : box.colours) {
            box.weight += counts[c];
        }
        for (uint16_t c : upper.colours) {
            upper.weight += counts[c];
        }
        boxes.push_back(std::move(upper));
    }
    Palette palette;
    for (size_t b = 0; b < boxes.size(); ++b) {
        uint64_t sum[3] = {0, 0, 0};
        for (uint16_t c : boxes[b].colours) {
            for (int axis = 0; axis < 3; ++axis) {
                sum[axis] += uint64_t(component(c, axis)) * counts[c];
            }
            // Entries are written just for colours the picture contains. The index fits a byte
            // because there are at most 256 boxes.
            palette.index[c] = static_cast<uint8_t>(b);
        }
        // A picture without pixels leaves one empty box; dividing by 1 then makes its colour
        // black.
        uint64_t w = std::max<uint64_t>(boxes[b].weight, 1);
        uint32_t colour = 0;
        for (int axis = 0; axis < 3; ++axis) {
            // Adding half the weight rounds to nearest. The mean is taken over the widened RGB565
            // values, not the picture's original pixels.
            colour = colour << 8 | static_cast<uint32_t>((sum[axis] + w / 2) / w);
        }
        palette.colours.push_back(colour);
    }
    return palette;
}

} // namespace media

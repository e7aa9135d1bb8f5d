/*
 * Turns a set of pixels into a short palette and finds the palette entry closest to a colour.
 * make_palette counts the distinct colours and takes them as they are when they fit. Otherwise it
 * fixes some of them, has median_cut group the remainder into boxes, and uses the mean of each box
 * as a starting centre for the refinement. That refinement measures closeness through nearest, the
 * same function the converter then uses to map pixels to indices, so both judge colours alike.
 * Sorted containers, stable sorts and strict comparisons make the outcome repeatable.
 */
#include "tools/imgconv/quantize.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

namespace imgconv {

namespace {

// A distinct colour and the number of pixels that have it, so later steps work on colours instead
// of single pixels.
struct Colour {
    uint32_t rgb = 0;
    uint64_t count = 0;
};

// Channel 0 is red, 1 green and 2 blue: for 0x123456, channel 1 shifts by 8 and gives 0x34.
int channel(uint32_t rgb, int c) { return static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF); }

// Squared distance with the eye's weights: green counts most, blue least.
int64_t distance(uint32_t a, uint32_t b)
{
    static constexpr int64_t kWeight[3] = {3, 4, 2};
    int64_t d = 0;
    for (int c = 0; c < 3; c++) {
        const int64_t diff = channel(a, c) - channel(b, c);
        d += kWeight[c] * diff * diff;
    }
    return d;
}

// Each channel's mean over the pixels, rounded to nearest: value 10 on three pixels and 13 on one
// gives (43 + 2) / 4 = 11. The total must not be zero, so callers pass non-empty groups.
uint32_t weighted_mean(const std::vector<Colour> &colours)
{
    std::array<uint64_t, 3> sum{};
    uint64_t total = 0;
    for (const Colour &colour : colours) {
        for (int c = 0; c < 3; c++) {
            sum[c] += static_cast<uint64_t>(channel(colour.rgb, c)) * colour.count;
        }
        total += colour.count;
    }
    uint32_t rgb = 0;
    for (int c = 0; c < 3; c++) {
        rgb = rgb << 8 | static_cast<uint32_t>((sum[c] + total / 2) / total);
    }
    return rgb;
}

// Median cut: split the box with the widest spread (weighted by its pixels) across its widest
// channel at the pixel median, until there are `boxes` boxes or none can be split.
std::vector<std::vector<Colour>> median_cut(const std::vector<Colour> &colours, size_t boxes)
{
    std::vector<std::vector<Colour>> result;
    if (!colours.empty()) {
        result.push_back(colours);
    }
    while (result.size() < boxes) {
        // An index past the end means that no box can be split.
        size_t best = result.size();
        int best_channel = 0;
        uint64_t best_score = 0;
        for (size_t b = 0; b < result.size(); b++) {
            if (result[b].size() < 2) {
                continue;
            }
            uint64_t pixels = 0;
            for (const Colour &colour : result[b]) {
                pixels += colour.count;
            }
            for (int c = 0; c < 3; c++) {
                int lo = 255, hi = 0;
                for (const Colour &colour : result[b]) {
                    lo = std::min(lo, channel(colour.rgb, c));
                    hi = std::max(hi, channel(colour.rgb, c));
                }
                const uint64_t score = static_cast<uint64_t>(hi - lo) * pixels;
                // Strictly greater, so a tie stays with the earlier box and channel. A box of two
                // or more distinct colours differs in some channel and so scores above zero.
                if (score > best_score) {
                    best_score = score;
                    best = b;
                    best_channel = c;
                }
            }
        }
        if (best == result.size()) {
            break;
        }
        std::vector<Colour> box = result[best];
        std::stable_sort(box.begin(), box.end(), [&](const Colour &a, const Colour &b) {
            return channel(a.rgb, best_channel) < channel(b.rgb, best_channel);
        });
        uint64_t pixels = 0;
        for (const Colour &colour : box) {
            pixels += colour.count;
        }
        uint64_t seen = 0;
        size_t split = 1;
        // The bound leaves at least one colour on the upper side. Counts 5, 2, 1 split after the
        // first colour, since 5 * 2 >= 8; counts 1, 1, 6 never reach half and split after the
        // second.
        for (; split < box.size() - 1; split++) {
            seen += box[split - 1].count;
            if (seen * 2 >= pixels) {
                break;
            }
        }
        result[best].assign(box.begin(), box.begin() + static_cast<std::ptrdiff_t>(split));
        result.emplace_back(box.begin() + static_cast<std::ptrdiff_t>(split), box.end());
    }
    return result;
}

// Brightness in thousandths: the weights add up to 1000, so white gives 255000 and no fraction is
// lost.
uint32_t luma(uint32_t rgb)
{
    return 299 * static_cast<uint32_t>(channel(rgb, 0)) + 587 * static_cast<uint32_t>(channel(rgb, 1)) +
           114 * static_cast<uint32_t>(channel(rgb, 2));
}

} // namespace

uint8_t nearest(const std::vector<uint32_t> &palette, uint32_t rgb)
{
    size_t best = 0;
    for (size_t i = 1; i < palette.size(); i++) {
        // Strictly less keeps the lower index on a tie, so the repeated entries that pad a palette
        // are never chosen over the first one.
        if (distance(palette[i], rgb) < distance(palette[best], rgb)) {
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

std::vector<uint32_t> make_palette(const std::vector<uint32_t> &pixels, size_t size, const std::vector<uint32_t> &keep)
{
    // The upper limit is what an index of one byte can address.
    if (size == 0 || size > 256 || pixels.empty()) {
        throw std::invalid_argument("a palette needs 1 to 256 colours and some pixels");
    }
    // The map walks its colours in ascending order, so the order of the pixels has no influence on
    // the palette.
    std::map<uint32_t, uint64_t> counts;
    for (uint32_t rgb : pixels) {
        counts[rgb & 0xFFFFFF]++;
    }
    std::vector<Colour> unique;
    for (const auto &[rgb, count] : counts) {
        unique.push_back({rgb, count});
    }

    std::vector<uint32_t> palette;
    if (unique.size() <= size) {
        for (const Colour &colour : unique) {
            palette.push_back(colour.rgb);
        }
    } else {
        // Kept exactly: the colours asked for, then those covering at least 1.5% of the pixels,
        // most common first, up to half the palette.
        std::vector<uint32_t> fixed;
        for (uint32_t rgb : keep) {
            if (std::find(fixed.begin(), fixed.end(), rgb) == fixed.end()) {
                fixed.push_back(rgb);
            }
        }
        std::vector<Colour> by_count = unique;
        std::stable_sort(by_count.begin(), by_count.end(),
                         [](const Colour &a, const Colour &b) { return a.count > b.count; });
        for (const Colour &colour : by_count) {
            // Breaking is enough because the counts only fall from here. Of 10000 pixels a colour
            // needs 150 to stay. Colours from `keep` use up the same half: with 16 entries and one
            // key colour, at most seven more are fixed.
            if (fixed.size() >= size / 2 || colour.count * 1000 < pixels.size() * 15) {
                break;
            }
            if (std::find(fixed.begin(), fixed.end(), colour.rgb) == fixed.end()) {
                fixed.push_back(colour.rgb);
            }
        }
        if (fixed.size() > size) {
            throw std::invalid_argument("more colours to keep than the palette holds");
        }

        // Fixed colours are left out so that the median cut spends no box on a colour that already
        // has its entry.
        std::vector<Colour> rest;
        for (const Colour &colour : unique) {
            if (std::find(fixed.begin(), fixed.end(), colour.rgb) == fixed.end()) {
                rest.push_back(colour);
            }
        }
        std::vector<uint32_t> centres = fixed;
        for (const auto &box : median_cut(rest, size - fixed.size())) {
            centres.push_back(weighted_mean(box));
        }

        // Lloyd's iterations: every colour goes to its nearest centre, every free centre moves to
        // the mean of its colours.
        for (int round = 0; round < 50; round++) {
            // Fixed centres attract colours too, though they never move; what they attract no
            // longer pulls on the free centres.
            std::vector<std::vector<Colour>> members(centres.size());
            for (const Colour &colour : unique) {
                members[nearest(centres, colour.rgb)].push_back(colour);
            }
            bool moved = false;
            for (size_t i = fixed.size(); i < centres.size(); i++) {
                // A centre that attracted nothing stays where it is, as its mean would divide by
                // zero.
                if (members[i].empty()) {
                    continue;
                }
                const uint32_t mean = weighted_mean(members[i]);
                moved = moved || mean != centres[i];
                centres[i] = mean;
            }
            if (!moved) {
                break;
            }
        }
        palette = centres;
    }

    // Darkest first; entries left over repeat the darkest colour.
    std::stable_sort(palette.begin(), palette.end(),
                     [](uint32_t a, uint32_t b) { return luma(a) != luma(b) ? luma(a) < luma(b) : a < b; });
    // Centres may meet, for instance when two means round to the same colour. The sort breaks
    // equal brightness by value, which puts duplicates side by side as std::unique needs.
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    while (palette.size() < size) {
        palette.push_back(palette.front());
    }
    return palette;
}

} // namespace imgconv

/*
 * Builds the byte array of one image from its palette indices. encode runs the whole chain: it
 * checks the image, writes header and palette, has pack_rows turn the indices into bytes and, when
 * asked, passes those through compress. compress works in two passes, first choosing a token for
 * each position from the end backwards, then following the choices forwards to write them.
 * Unsuitable sizes, palettes or indices throw std::invalid_argument, so the caller gets no partial
 * array.
 */
#include "tools/imgconv/image_codec.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace imgconv {

namespace {

// These limits are tied to the copy byte: five bits hold 32 distances and three bits hold length -
// kMinCopy, 0 to 7.
constexpr int kWindow = 32;
constexpr int kMinCopy = 2;
constexpr int kMaxCopy = 9;

struct Token {
    int length = 1;   // 1 for a literal
    int distance = 0; // copies only
};

} // namespace

std::vector<uint8_t> pack_rows(const std::vector<uint8_t> &indices, int width, int height, int bpp)
{
    if (bpp != 1 && bpp != 4 && bpp != 8) {
        throw std::invalid_argument("bits per pixel must be 1, 4 or 8, not " + std::to_string(bpp));
    }
    if (indices.size() != static_cast<size_t>(width) * height) {
        throw std::invalid_argument("pixel count does not match the size");
    }
    // Rounded up to whole bytes: 5 pixels at 4 bits are 20 bits and take 3 bytes, the last 4 bits
    // staying zero.
    const int row_bytes = (width * bpp + 7) / 8;
    std::vector<uint8_t> rows(static_cast<size_t>(row_bytes) * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const unsigned value = indices[static_cast<size_t>(y) * width + x];
            if (value >= (1u << bpp)) {
                throw std::invalid_argument("index " + std::to_string(value) + " does not fit " + std::to_string(bpp) +
                                            " bits");
            }
            const int bit = x * bpp;
            // At 4 bits, pixel 0 shifts by 4 and pixel 1 by 0. A pixel never straddles two bytes
            // because 1, 4 and 8 all divide 8.
            rows[static_cast<size_t>(y) * row_bytes + bit / 8] |= static_cast<uint8_t>(value << (8 - bpp - bit % 8));
        }
    }
    return rows;
}

std::vector<uint8_t> compress(const std::vector<uint8_t> &bytes)
{
    const int n = static_cast<int>(bytes.size());
    // What the decoder's window holds for position j: the output, or zeros before the start.
    auto history = [&](int j) { return j < 0 ? uint8_t{0} : bytes[j]; };

    // Fewest tokens from each position to the end, and the first token of such a parse.
    std::vector<int> cost(n + 1, 0);
    std::vector<Token> choice(n + 1);
    // Runs backwards because cost[i] needs the costs of later positions. A literal is the starting
    // choice, so every position has a valid token.
    for (int i = n - 1; i >= 0; i--) {
        cost[i] = cost[i + 1] + 1;
        choice[i] = Token{};
        for (int distance = 1; distance <= kWindow; distance++) {
            int match = 0;
            // The source may overlap the bytes being matched: at distance 1 a run of one value
            // matches itself, which relies on the decoder copying byte by byte.
            while (match < kMaxCopy && i + match < n && bytes[i + match] == history(i + match - distance)) {
                match++;
            }
            // A match that reaches the end may be written longer than it is: the excess is dropped.
            const int usable = (i + match == n && match > 0) ? kMaxCopy : match;
            for (int length = usable; length >= kMinCopy; length--) {
                const int next = std::min(i + length, n);
                // Strictly less, so an equal cost keeps the earlier choice. For three zero bytes,
                // position 0 matches the zeros before the start up to the end, and one copy of
                // length 9 at distance 1 beats the literal's cost of 2. The output is 0x80, 0xFF.
                if (cost[next] + 1 < cost[i]) {
                    cost[i] = cost[next] + 1;
                    choice[i] = Token{length, distance};
                }
            }
        }
    }

    std::vector<uint8_t> out;
    // An index rather than a pointer, since push_back may move the buffer before the group's flags
    // are complete.
    size_t flags_at = 0;
    int in_group = 8;
    for (int i = 0; i < n;) {
        if (in_group == 8) {
            flags_at = out.size();
            out.push_back(0);
            in_group = 0;
        }
        const Token &token = choice[i];
        if (token.length == 1) {
            out.push_back(bytes[i]);
        } else {
            out[flags_at] |= static_cast<uint8_t>(0x80 >> in_group);
            out.push_back(
                static_cast<uint8_t>(((kWindow - token.distance) % kWindow) << 3 | (token.length - kMinCopy)));
        }
        in_group++;
        i += token.length;
    }
    return out;
}

std::vector<uint8_t> encode(const Image &image, bool compressed)
{
    if (image.width <= 0 || image.width > 0xFFFF || image.height <= 0 || image.height > 0xFFFF) {
        throw std::invalid_argument("image size out of range");
    }
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(image.bpp | (compressed ? 0x80 : 0)));
    out.push_back(static_cast<uint8_t>(image.width & 0xFF));
    out.push_back(static_cast<uint8_t>(image.width >> 8));
    out.push_back(static_cast<uint8_t>(image.height & 0xFF));
    out.push_back(static_cast<uint8_t>(image.height >> 8));
    if (image.bpp == 1) {
        if (!image.palette.empty()) {
            throw std::invalid_argument("a 1-bit image takes its colours from the context and has no palette");
        }
    } else {
        const size_t limit = size_t{1} << image.bpp;
        if (image.palette.empty() || image.palette.size() > limit) {
            throw std::invalid_argument("palette of " + std::to_string(image.palette.size()) + " entries at " +
                                        std::to_string(image.bpp) + " bits per pixel");
        }
        for (uint8_t index : image.indices) {
            if (index >= image.palette.size()) {
                throw std::invalid_argument("pixel index beyond the palette");
            }
        }
        // Stored less one so that 256 entries fit in a byte; the check above has ruled out an
        // empty palette.
        out.push_back(static_cast<uint8_t>(image.palette.size() - 1));
        for (uint32_t rgb : image.palette) {
            out.push_back(static_cast<uint8_t>(rgb));
            out.push_back(static_cast<uint8_t>(rgb >> 8));
            out.push_back(static_cast<uint8_t>(rgb >> 16));
        }
    }
    std::vector<uint8_t> rows = pack_rows(image.indices, image.width, image.height, image.bpp);
    if (compressed) {
        rows = compress(rows);
    }
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

} // namespace imgconv

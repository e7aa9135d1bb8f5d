/*
 * Packs a glyph's pixels into the shortest run of tokens by working backwards. One pass from the
 * last pixel measures the runs ahead of each position, a second finds the cheapest token there
 * from the costs already known further on, and a forward walk then writes the chosen tokens after
 * a two-byte header. Bad dimensions or an oversized result throw std::invalid_argument.
 */
#include "tools/fontgen/glyph_encoding.h"

#include <algorithm>
#include <stdexcept>

namespace fontgen {

namespace {

struct Token {
    int off = 0;
    int on = 0;
    bool groups = false; // the two-byte form
};

int token_bytes(const Token &token) { return token.groups ? 2 : 1; }

} // namespace

std::vector<uint8_t> encode_glyph(const GlyphBitmap &glyph)
{
    const int n = glyph.width * glyph.height;
    if (glyph.width < 1 || glyph.width > 255 || static_cast<int>(glyph.pixels.size()) != n) {
        throw std::invalid_argument("glyph bitmap of a bad size");
    }

    // From each position: the background pixels that follow it, and the foreground after them.
    std::vector<int> offs(n + 1, 0), ons(n + 1, 0);
    for (int p = n - 1; p >= 0; p--) {
        offs[p] = glyph.pixels[p] ? 0 : offs[p + 1] + 1;
        ons[p] = glyph.pixels[p] ? ons[p + 1] + 1 : 0;
    }

    // Fewest bytes from each position to the end, choosing among every token that fits there.
    constexpr int kNone = 1 << 30;
    std::vector<int> cost(n + 1, 0);
    std::vector<Token> choice(n + 1);
    for (int p = n - 1; p >= 0; p--) {
        const int a = offs[p];
        const int b = ons[p + a];
        if (p + a == n) {
            cost[p] = 0; // only background left: leave it out
            continue;
        }
        // Some token always fits here, since ink lies ahead: 20 background and 3 foreground pixels
        // at the glyph's end become 5 background, then 15 and 3, the bytes 0x50 0xF3.
        cost[p] = kNone;
        auto consider = [&](const Token &token) {
            const int next = p + token.off + token.on;
            const int c = token_bytes(token) + cost[next];
            if (c < cost[p]) {
                cost[p] = c;
                choice[p] = token;
            }
        };
        // Stops at a - 1 because the next loop takes the whole background run together with at
        // least one foreground pixel for the same byte.
        for (int x = 1; x <= std::min(15, a - 1); x++) {
            consider({x, 0, false});
        }
        if (a <= 15) {
            for (int y = 1; y <= std::min(15, b); y++) {
                consider({a, y, false});
            }
        }
        for (int groups = 1; groups <= std::min(127, a / 8); groups++) {
            consider({8 * groups, 0, true});
        }
        if (a == 0) {
            for (int groups = 1; groups <= std::min(127, b / 8); groups++) {
                consider({0, 8 * groups, true});
            }
        }
    }

    std::vector<uint8_t> bytes = {0, static_cast<uint8_t>(glyph.width)};
    for (int p = 0; p < n && cost[p] > 0;) {
        const Token &token = choice[p];
        if (!token.groups) {
            // Never zero, as a token covers at least one pixel, so a zero byte can mark the
            // two-byte form.
            bytes.push_back(static_cast<uint8_t>(token.off << 4 | token.on));
        } else if (token.on) {
            bytes.push_back(0);
            // 40 foreground pixels give 0x80 | 5, or 0x85.
            bytes.push_back(static_cast<uint8_t>(0x80 | token.on / 8));
        } else {
            bytes.push_back(0);
            bytes.push_back(static_cast<uint8_t>(token.off / 8));
        }
        p += token.off + token.on;
    }
    if (bytes.size() > 255) {
        throw std::invalid_argument("glyph data longer than its size byte can say");
    }
    // The size counts the two header bytes too.
    bytes[0] = static_cast<uint8_t>(bytes.size());
    return bytes;
}

} // namespace fontgen

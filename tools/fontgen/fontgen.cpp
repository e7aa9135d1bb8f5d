// The font generator: rasterises an outline face with FreeType at one pixel size and writes it
// as a plain compressed font of the firmware (code points 32 to 126) in a C++ source file.
//
//   fontgen --face FILE --size PIXELS --name NAME --height ROWS --baseline ROW --max-width PIXELS
//           --space PIXELS --out FILE.cpp [--hinting mono|light|normal|auto] [--threshold 1..255]
//           [--preview FILE.png]
//
// NAME gives the records' names: g_sFont<NAME> and g_puc<NAME>Data. Each glyph's cell is as
// wide as the character's advance (so the spacing is part of the glyph), widened where ink
// would fall outside it, and --height rows tall with the baseline at row --baseline.
//
// The default rendering is FreeType's 1-bit one with hinting for monochrome, which snaps stems
// to whole pixels: at these sizes it gives even, crisp strokes where thresholding an
// anti-aliased rendering (the other modes, foreground from --threshold coverage on) gives
// stems of uneven weight.
//
// The output depends only on the arguments and the face file: no dates, no paths beyond the
// face's file name.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/image.h"
#include "tools/fontgen/glyph_encoding.h"
#include "tools/imageio/png_file.h"

namespace fontgen {
namespace {

struct Options {
    std::string face;
    int size = 0;
    std::string name;
    int height = 0;
    int baseline = 0;
    int max_width = 0;
    int space = 0;
    int threshold = 128;
    std::string hinting = "mono";
    std::string out;
    std::string preview;
};

[[noreturn]] void usage(const std::string &why)
{
    std::cerr << "fontgen: " << why << "\n"
              << "usage: fontgen --face FILE --size PIXELS --name NAME --height ROWS --baseline ROW\n"
              << "               --max-width PIXELS --space PIXELS --out FILE.cpp\n"
              << "               [--hinting mono|light|normal|auto] [--threshold 1..255] [--preview FILE.png]\n";
    std::exit(2);
}

Options parse(int argc, char **argv)
{
    Options o;
    std::map<std::string, std::string> values;
    for (int i = 1; i < argc; i += 2) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) {
            usage("bad argument " + key);
        }
        values[key.substr(2)] = argv[i + 1];
    }
    auto text = [&](const char *key, bool required) {
        auto it = values.find(key);
        if (it == values.end()) {
            if (required) {
                usage(std::string("missing --") + key);
            }
            return std::string();
        }
        std::string v = it->second;
        values.erase(it);
        return v;
    };
    auto number = [&](const char *key, bool required, int fallback) {
        std::string v = text(key, required);
        if (v.empty()) {
            return fallback;
        }
        try {
            size_t used = 0;
            int n = std::stoi(v, &used);
            if (used != v.size()) {
                throw std::invalid_argument(v);
            }
            return n;
        } catch (const std::exception &) {
            usage(std::string("--") + key + " needs a number");
        }
    };
    o.face = text("face", true);
    o.size = number("size", true, 0);
    o.name = text("name", true);
    o.height = number("height", true, 0);
    o.baseline = number("baseline", true, 0);
    o.max_width = number("max-width", true, 0);
    o.space = number("space", true, 0);
    o.threshold = number("threshold", false, 128);
    o.hinting = text("hinting", false);
    if (o.hinting.empty()) {
        o.hinting = "mono";
    }
    if (o.hinting != "mono" && o.hinting != "light" && o.hinting != "normal" && o.hinting != "auto") {
        usage("--hinting is mono, light, normal or auto");
    }
    o.out = text("out", true);
    o.preview = text("preview", false);
    if (!values.empty()) {
        usage("unknown option --" + values.begin()->first);
    }
    if (o.size < 4 || o.size > 200 || o.height < 1 || o.height > 255 || o.baseline < 1 || o.baseline > o.height ||
        o.max_width < 1 || o.max_width > 255 || o.space < 1 || o.space > 255 || o.threshold < 1 || o.threshold > 255) {
        usage("a value is out of range");
    }
    return o;
}

struct RenderedFont {
    std::string face_name; // family and style, as the face names itself
    std::map<uint32_t, GlyphBitmap> glyphs;
    std::vector<std::string> warnings;
};

// How much of a pixel the glyph covers, 0 to 255 (a 1-bit rendering gives 0 or 255).
unsigned coverage(const FT_Bitmap &bitmap, int row, int column)
{
    const unsigned char *line = bitmap.buffer + row * bitmap.pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        return ((line[column / 8] >> (7 - column % 8)) & 1) * 255;
    }
    return line[column];
}

RenderedFont render(const Options &o)
{
    FT_Library library;
    if (FT_Init_FreeType(&library)) {
        throw std::runtime_error("FreeType does not start");
    }
    FT_Face face;
    if (FT_New_Face(library, o.face.c_str(), 0, &face)) {
        throw std::runtime_error("cannot open the face " + o.face);
    }
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(o.size))) {
        throw std::runtime_error("the face cannot be set to " + std::to_string(o.size) + " pixels");
    }

    RenderedFont font;
    font.face_name =
        std::string(face->family_name ? face->family_name : "?") + " " + (face->style_name ? face->style_name : "?");
    for (uint32_t code = 32; code <= 126; code++) {
        GlyphBitmap glyph;
        glyph.height = o.height;
        if (code == ' ') {
            glyph.width = o.space;
            glyph.pixels.assign(static_cast<size_t>(glyph.width) * glyph.height, false);
            font.glyphs[code] = glyph;
            continue;
        }
        FT_Int32 flags = FT_LOAD_RENDER;
        if (o.hinting == "mono") {
            flags |= FT_LOAD_TARGET_MONO;
        } else if (o.hinting == "light") {
            flags |= FT_LOAD_TARGET_LIGHT;
        } else if (o.hinting == "auto") {
            flags |= FT_LOAD_TARGET_MONO | FT_LOAD_FORCE_AUTOHINT;
        }
        if (FT_Load_Char(face, code, flags)) {
            throw std::runtime_error("the face has no glyph for code point " + std::to_string(code));
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap &bitmap = slot->bitmap;
        const int advance = static_cast<int>((slot->advance.x + 32) >> 6);
        // Ink left of the cell moves the glyph right; ink past the advance widens the cell.
        const int left = std::max(0, slot->bitmap_left);
        glyph.width = std::max(advance, left + static_cast<int>(bitmap.width));
        glyph.pixels.assign(static_cast<size_t>(glyph.width) * glyph.height, false);
        int top = o.baseline - slot->bitmap_top;
        // A glyph whose ink fits the cell but hangs over its top or bottom (an underscore
        // hinted one row low) is moved in; taller ones are cut.
        int ink_first = -1, ink_last = -1;
        for (int r = 0; r < static_cast<int>(bitmap.rows); r++) {
            for (int c = 0; c < static_cast<int>(bitmap.width); c++) {
                if (coverage(bitmap, r, c) >= static_cast<unsigned>(o.threshold)) {
                    ink_first = ink_first < 0 ? r : ink_first;
                    ink_last = r;
                }
            }
        }
        if (ink_first >= 0 && ink_last - ink_first < glyph.height) {
            if (top + ink_last >= glyph.height) {
                top = glyph.height - 1 - ink_last;
            } else if (top + ink_first < 0) {
                top = -ink_first;
            }
        }
        for (int r = 0; r < static_cast<int>(bitmap.rows); r++) {
            for (int c = 0; c < static_cast<int>(bitmap.width); c++) {
                if (coverage(bitmap, r, c) < static_cast<unsigned>(o.threshold)) {
                    continue;
                }
                const int y = top + r;
                if (y < 0 || y >= glyph.height) {
                    font.warnings.push_back("ink of '" + std::string(1, static_cast<char>(code)) + "' cut at row " +
                                            std::to_string(y));
                    continue;
                }
                glyph.pixels[static_cast<size_t>(y) * glyph.width + left + c] = true;
            }
        }
        font.glyphs[code] = glyph;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return font;
}

std::string hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string character_label(uint32_t code)
{
    if (code == '\\') {
        return "backslash";
    }
    return std::string("'") + static_cast<char>(code) + "'";
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string source_file(const Options &o, const RenderedFont &font)
{
    std::ostringstream data, offsets;
    unsigned offset = 0;
    int narrowest = 255, widest = 0;
    std::vector<unsigned> offset_list;
    for (const auto &[code, glyph] : font.glyphs) {
        const std::vector<uint8_t> bytes = encode_glyph(glyph);
        offset_list.push_back(offset);
        offset += static_cast<unsigned>(bytes.size());
        narrowest = std::min(narrowest, glyph.width);
        widest = std::max(widest, glyph.width);
        data << "    // " << code << " " << character_label(code) << ", " << glyph.width << " wide\n   ";
        for (uint8_t b : bytes) {
            data << " " << hex(b) << ",";
        }
        data << "\n";
    }
    if (offset > 0xFFFF) {
        throw std::runtime_error("glyph data beyond what 16-bit offsets reach");
    }
    offset_list.push_back(0); // code point 127 is never looked up
    for (size_t i = 0; i < offset_list.size(); i++) {
        offsets << (i % 12 == 0 ? "\n        " : " ") << offset_list[i] << ",";
    }

    const std::string data_name = "g_puc" + o.name + "Data";
    std::ostringstream out;
    out << "// The font " << o.name << ": " << font.face_name << " (" << base_name(o.face) << ") at " << o.size
        << " pixels, code points 32 to 126,\n"
        << "// glyphs " << narrowest << " to " << widest << " pixels wide including their spacing, cells " << o.height
        << " rows with the baseline at row " << o.baseline << ".\n"
        << "//\n"
        << "// Generated by tools/fontgen; do not edit. Rebuild every font and image with\n"
        << "// tools/regenerate-assets.sh.\n"
        << "\n"
        << "#include <stdint.h>\n"
        << "\n"
        << "#include \"graphics/graphics.h\"\n"
        << "\n"
        << "extern const uint8_t " << data_name << "[" << offset << "];\n"
        << "const uint8_t " << data_name << "[" << offset << "] = {\n"
        << data.str() << "};\n"
        << "\n"
        << "const tFont g_sFont" << o.name << " = {\n"
        << "    FONT_FMT_COMPRESSED,\n"
        << "    " << o.max_width << ", // nominal maximum width, the advance of a missing character\n"
        << "    " << o.height << ", // cell height\n"
        << "    " << o.baseline << ", // baseline\n"
        << "    {" << offsets.str() << "\n    },\n"
        << "    " << data_name << ",\n"
        << "};\n";
    return out.str();
}

// A sample of the font at 1:1 and 3:1, black on white, for a person to look at.
void write_preview(const std::string &path, const RenderedFont &font)
{
    const std::vector<std::string> lines = {
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
        "Freeze Unfreeze Scale Zoom Save Controls Hide Menu", "Brightness Saturation Contrast No SDCard found"};
    const int cell = font.glyphs.at('A').height;
    int width = 0;
    for (const std::string &line : lines) {
        int w = 0;
        for (char ch : line) {
            w += font.glyphs.at(static_cast<uint8_t>(ch)).width;
        }
        width = std::max(width, w);
    }
    const int scale_big = 3;
    const int image_width = width * scale_big + 8;
    const int image_height = static_cast<int>(lines.size()) * cell * (1 + scale_big) + 8;
    sim::Image preview(static_cast<unsigned>(image_width), static_cast<unsigned>(image_height), 0xFFFFFF);
    int y = 4;
    for (int scale : {1, scale_big}) {
        for (const std::string &line : lines) {
            int x = 4;
            for (char ch : line) {
                const GlyphBitmap &g = font.glyphs.at(static_cast<uint8_t>(ch));
                for (int r = 0; r < g.height; r++) {
                    for (int c = 0; c < g.width; c++) {
                        if (!g.pixels[static_cast<size_t>(r) * g.width + c]) {
                            continue;
                        }
                        for (int dy = 0; dy < scale; dy++) {
                            for (int dx = 0; dx < scale; dx++) {
                                preview.at(x + c * scale + dx, y + r * scale + dy) = 0;
                            }
                        }
                    }
                }
                x += g.width * scale;
            }
            y += cell * scale;
        }
    }
    std::string error;
    if (!imageio::write_png(path, preview, error, imageio::PngPixels::grey)) {
        throw std::runtime_error(error);
    }
}

} // namespace
} // namespace fontgen

int main(int argc, char **argv)
{
    using namespace fontgen;
    const Options options = parse(argc, argv);
    try {
        const RenderedFont font = render(options);
        for (const std::string &warning : font.warnings) {
            std::cerr << "fontgen: " << options.name << ": " << warning << "\n";
        }
        const std::string text = source_file(options, font);
        std::ofstream out(options.out, std::ios::binary);
        out << text;
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + options.out);
        }
        if (!options.preview.empty()) {
            write_preview(options.preview, font);
        }
    } catch (const std::exception &e) {
        std::cerr << "fontgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// The image converter: PNG pictures to the firmware's palettised, window-compressed images, as
// C++ sources of constant byte arrays, and the header that declares them.
//
//   imgconv --manifest FILE --pictures DIR --out DIR
//
// Each line of the manifest makes one source file of images that share one palette:
//
//   FILE.cpp BITS COLOURS KEY NAME=PICTURE [NAME=PICTURE ...]
//
// BITS is 1, 4 or 8 bits per pixel; COLOURS the exact number of palette entries (2 for 1 bit
// per pixel, whose colours come from the drawing context); KEY a colour RRGGBB that transparent
// pixels become (kept exactly in the palette), or "-" when the pictures must be opaque. Each
// PICTURE is read from DIR/PICTURE.png; NAME is the array's name. Blank lines and lines starting
// with '#' are ignored. The header images.h in the output folder declares every array with its
// size.
//
// The output depends only on the manifest and the pictures.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/image.h"
#include "tools/imageio/png_file.h"
#include "tools/imgconv/image_codec.h"
#include "tools/imgconv/quantize.h"

namespace imgconv {
namespace {

// A picture of the artwork: each pixel's colour and its coverage (255 opaque).
struct Rgba {
    sim::Image colours;
    std::vector<uint8_t> alpha;
};

Rgba read_png(const std::string &path)
{
    Rgba picture;
    std::string error;
    if (!imageio::read_png(path, picture.colours, picture.alpha, error)) {
        throw std::runtime_error("cannot read " + path + ": " + error);
    }
    return picture;
}

struct Entry {
    std::string name;
    std::string picture;
};

struct Line {
    int number = 0;
    std::string file;
    int bpp = 0;
    size_t colours = 0;
    bool keyed = false;
    uint32_t key = 0;
    std::vector<Entry> entries;
};

std::vector<Line> read_manifest(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<Line> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); number++) {
        std::istringstream words(text);
        Line line;
        line.number = number;
        std::string bpp, colours, key;
        if (!(words >> line.file) || line.file[0] == '#') {
            continue;
        }
        auto bad = [&](const std::string &why) {
            return std::runtime_error(path + ":" + std::to_string(number) + ": " + why);
        };
        if (!(words >> bpp >> colours >> key)) {
            throw bad("expected FILE.cpp BITS COLOURS KEY NAME=PICTURE...");
        }
        line.bpp = std::stoi(bpp);
        line.colours = std::stoul(colours);
        if (line.bpp != 1 && line.bpp != 4 && line.bpp != 8) {
            throw bad("bits per pixel must be 1, 4 or 8");
        }
        if (line.colours < 1 || line.colours > (size_t{1} << line.bpp) || (line.bpp == 1 && line.colours != 2)) {
            throw bad("palette size " + colours + " does not suit " + bpp + " bits per pixel");
        }
        if (key != "-") {
            line.keyed = true;
            line.key = static_cast<uint32_t>(std::stoul(key, nullptr, 16)) & 0xFFFFFF;
        }
        std::string pair;
        while (words >> pair) {
            const size_t eq = pair.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) {
                throw bad("expected NAME=PICTURE, not " + pair);
            }
            line.entries.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
        }
        if (line.entries.empty()) {
            throw bad("no images");
        }
        lines.push_back(line);
    }
    return lines;
}

// The picture's colours, transparent pixels turned into the key colour. A pixel counts as
// transparent below half coverage; the rest keep their own colour, so edges against the key stay
// hard instead of blending towards it.
std::vector<uint32_t> opaque_pixels(const Rgba &picture, const Line &line, const std::string &name)
{
    std::vector<uint32_t> rgb;
    for (size_t i = 0; i < picture.colours.pixels.size(); i++) {
        const uint32_t p = picture.colours.pixels[i];
        const uint32_t alpha = picture.alpha[i];
        if (alpha == 255) {
            rgb.push_back(p);
        } else if (!line.keyed) {
            throw std::runtime_error(name + " has transparent pixels but no key colour");
        } else {
            rgb.push_back(alpha < 128 ? line.key : p);
        }
    }
    return rgb;
}

std::string hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

struct Converted {
    std::string name;
    std::string picture;
    Image image;
    std::vector<uint8_t> bytes;
};

std::string source_file(const Line &line, const std::vector<Converted> &images)
{
    std::ostringstream out;
    std::string names, pictures;
    for (size_t i = 0; i < images.size(); i++) {
        const char *separator = i == 0 ? "" : i + 1 == images.size() ? " and " : ", ";
        names += separator + images[i].name;
        pictures += separator + images[i].picture + ".svg";
    }
    const Image &first = images.front().image;
    out << "// " << (images.size() > 1 ? "The images " : "The image ") << names << ": " << first.width << "x"
        << first.height << ", " << line.bpp << " bits per pixel";
    if (line.bpp != 1) {
        out << ", " << (images.size() > 1 ? "one palette of " : "a palette of ") << line.colours << " colours";
    }
    out << ", compressed.\n"
        << "//\n"
        << "// Generated by tools/imgconv from " << pictures << "; do not edit. Rebuild every font and\n"
        << "// image with tools/regenerate-assets.sh.\n"
        << "\n"
        << "#include <stdint.h>\n"
        << "\n"
        << "#include \"app/images/images.h\"\n";
    for (const Converted &c : images) {
        out << "\nconst uint8_t " << c.name << "[" << c.bytes.size() << "] = {";
        for (size_t i = 0; i < c.bytes.size(); i++) {
            out << (i % 16 == 0 ? "\n   " : "") << " " << hex(c.bytes[i]) << ",";
        }
        out << "\n};\n";
    }
    return out.str();
}

std::string header_file(const std::string &manifest, const std::vector<Converted> &images)
{
    std::ostringstream out;
    out << "// The application's images, in the graphics library's image format (GrImageDraw): the\n"
        << "// company marks, the title and the faces of the red buttons.\n"
        << "//\n"
        << "// Generated by tools/imgconv from " << manifest << "; do not edit. Rebuild every font and\n"
        << "// image with tools/regenerate-assets.sh.\n"
        << "#pragma once\n"
        << "\n"
        << "#include <stdint.h>\n"
        << "\n";
    for (const Converted &c : images) {
        out << "// " << c.image.width << "x" << c.image.height << ", " << c.image.bpp << " bits per pixel";
        if (c.image.bpp != 1) {
            out << ", " << c.image.palette.size() << " colours";
        }
        out << "\n";
        out << "extern const uint8_t " << c.name << "[" << c.bytes.size() << "];\n";
    }
    return out.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

int run(int argc, char **argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) {
        options[argv[i]] = argv[i + 1];
    }
    if (argc != 7 || !options.count("--manifest") || !options.count("--pictures") || !options.count("--out")) {
        std::cerr << "usage: imgconv --manifest FILE --pictures DIR --out DIR\n";
        return 2;
    }
    const std::string manifest = options["--manifest"];
    const std::string pictures = options["--pictures"];
    const std::string out = options["--out"];

    std::vector<Converted> all;
    for (const Line &line : read_manifest(manifest)) {
        std::vector<Converted> group;
        std::vector<uint32_t> pooled;
        std::vector<std::vector<uint32_t>> colours;
        for (const Entry &entry : line.entries) {
            const Rgba picture = read_png(pictures + "/" + entry.picture + ".png");
            Converted c;
            c.name = entry.name;
            c.picture = entry.picture;
            c.image.bpp = line.bpp;
            c.image.width = static_cast<int>(picture.colours.width);
            c.image.height = static_cast<int>(picture.colours.height);
            colours.push_back(opaque_pixels(picture, line, entry.name));
            pooled.insert(pooled.end(), colours.back().begin(), colours.back().end());
            if (!group.empty() &&
                (c.image.width != group.front().image.width || c.image.height != group.front().image.height)) {
                throw std::runtime_error(manifest + ":" + std::to_string(line.number) +
                                         ": images sharing a palette must have one size");
            }
            group.push_back(c);
        }

        std::vector<uint32_t> palette;
        if (line.bpp == 1) {
            // Background (0) and foreground (1) of the context: the darker colours are 0.
            palette = make_palette(pooled, 2);
        } else {
            palette = make_palette(pooled, line.colours,
                                   line.keyed ? std::vector<uint32_t>{line.key} : std::vector<uint32_t>{});
        }
        for (size_t i = 0; i < group.size(); i++) {
            Converted &c = group[i];
            if (line.bpp != 1) {
                c.image.palette = palette;
            }
            for (uint32_t rgb : colours[i]) {
                c.image.indices.push_back(nearest(palette, rgb));
            }
            c.bytes = encode(c.image, true);
        }
        write_file(out + "/" + line.file, source_file(line, group));
        all.insert(all.end(), group.begin(), group.end());
    }
    write_file(out + "/images.h", header_file(manifest, all));
    return 0;
}

} // namespace
} // namespace imgconv

int main(int argc, char **argv)
{
    try {
        return imgconv::run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "imgconv: " << e.what() << "\n";
        return 1;
    }
}

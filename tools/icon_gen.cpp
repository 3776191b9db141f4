// Build-time writer of the installed icon set: one PNG per size, drawn by the same art
// the program embeds for its tray and window icons, laid out as a hicolor theme folder.
//
// Usage: icon_gen <output dir> <icon name> <size>...
// Writes <output dir>/<size>x<size>/apps/<icon name>.png for every size.
#include "tools/icon_art.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

using namespace quorvel::tools;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: icon_gen <output dir> <icon name> <size>...\n";
        return 2;
    }
    try {
        const std::filesystem::path root = argv[1];
        const std::string name = argv[2];
        for (int i = 3; i < argc; ++i) {
            const int size = std::stoi(argv[i]);
            if (size <= 0 || size > 1024) {
                throw std::runtime_error(std::string("not an icon size: ") + argv[i]);
            }
            const std::string folder = std::to_string(size) + "x" + std::to_string(size);
            const std::filesystem::path file = root / folder / "apps" / (name + ".png");
            std::filesystem::create_directories(file.parent_path());
            const auto png = draw_icon_png(size);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(png.data()),
                      static_cast<std::streamsize>(png.size()));
            if (!out.flush()) {
                throw std::runtime_error("cannot write " + file.string());
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "icon_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

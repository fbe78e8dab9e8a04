// Writes the headers of the extractor images that the page's modules build
// in. The first, for the reading module (driver/genuine.h, web/module.cpp):
// for each image this build made, its digests in every form a program file
// holds it (alone, and as a part of a program file for several systems),
// with the kind of image. The second, for the maker (web/maker.cpp): the
// images themselves, by the name of their target. An image the build did
// not make is left out; a header is rewritten only when it changes, so that
// a module is rebuilt only then.
//
//   genuine DIGESTS IMAGES KIND=PATH...   (KIND a LocateKind's name, LOCATE_DOS, ...)
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/genuine.h"

static long genuine_read(void* context, uint64_t at, unsigned char* buf, uint32_t n) {
    const std::string* image = static_cast<const std::string*>(context);
    if (at >= image->size()) return 0;
    size_t k = image->size() - at < n ? image->size() - at : n;
    memcpy(buf, image->data() + at, k);
    return static_cast<long>(k);
}

// Bytes as C initialisers, 24 to a line.
static std::string genuine_bytes(const unsigned char* p, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; i++) {
        char hex[8];
        snprintf(hex, sizeof hex, "0x%02x,", p[i]);
        text += (i % 24 == 0 ? "\n    " : "") + std::string(hex);
    }
    return text;
}

static bool genuine_write_changed(const char* file, const std::string& text) {
    std::ifstream old(file, std::ios::binary);
    std::stringstream was;
    was << old.rdbuf();
    if (old && was.str() == text) return true;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) fprintf(stderr, "genuine: %s cannot be written\n", file);
    return static_cast<bool>(out);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: genuine DIGESTS IMAGES KIND=PATH...\n");
        return 2;
    }
    std::string digests = "// Written by cmake/genuine.cpp: the images of this build, in every form.\n"
                          "static const GenuineImage genuine_images[] = {\n";
    std::string images = "// Written by cmake/genuine.cpp: the extractor images of this build.\n", table;
    for (int i = 3; i < argc; i++) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "genuine: %s is not KIND=PATH\n", argv[i]);
            return 2;
        }
        std::string kind = arg.substr(0, eq), path = arg.substr(eq + 1);
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::stringstream all;
        all << in.rdbuf();
        std::string image = all.str();
        GenuineImage forms[GENUINE_FORMS];
        int n = genuine_image_digests(genuine_read, &image, image.size(), forms);
        if (n == 0) {
            fprintf(stderr, "genuine: %s is no extractor image\n", path.c_str());
            return 1;
        }
        for (int k = 0; k < n; k++)
            digests += "    {" + kind + ", {" + genuine_bytes(forms[k].digest, GENUINE_DIGEST_SIZE) + "}},\n";
        // The target's name as mksfx --target has it: LOCATE_DOS gives dos.
        std::string target = kind.substr(kind.rfind('_') + 1);
        for (char& c : target) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        images += "static const unsigned char maker_image_" + target + "[] = {" +
                  genuine_bytes(reinterpret_cast<const unsigned char*>(image.data()), image.size()) + "\n};\n";
        table += "    {\"" + target + "\", maker_image_" + target + ", " + std::to_string(image.size()) + "},\n";
    }
    // The last one marks the end, so that the table is never empty.
    digests += "    {LOCATE_UNKNOWN, {0}},\n};\n";
    images += "static const MakerImage maker_images[] = {\n" + table + "    {nullptr, nullptr, 0},\n};\n";
    return genuine_write_changed(argv[1], digests) && genuine_write_changed(argv[2], images) ? 0 : 1;
}

// Writes the header of the genuine extractor images' digests that the
// page's module holds program files against (driver/genuine.h,
// web/module.cpp): for each image this build made, its digests in every
// form a program file holds it (alone, and as a part of a program file
// for several systems), with the kind of image. An image the build did not
// make is left out; the header is rewritten only when it changes, so that
// the module is rebuilt only then.
//
//   genuine OUT KIND=PATH...   (KIND a LocateKind's name, LOCATE_DOS, ...)
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/genuine.h"

static long genuine_read(void* context, uint64_t at, unsigned char* buf, uint32_t n) {
    return pread(*static_cast<int*>(context), buf, n, static_cast<off_t>(at));
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: genuine OUT KIND=PATH...\n");
        return 2;
    }
    std::string text = "// Written by cmake/genuine.cpp: the images of this build, in every form.\n"
                       "static const GenuineImage genuine_images[] = {\n";
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "genuine: %s is not KIND=PATH\n", argv[i]);
            return 2;
        }
        std::string kind = arg.substr(0, eq), path = arg.substr(eq + 1);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        GenuineImage forms[GENUINE_FORMS];
        int n = fstat(fd, &st) == 0 ? genuine_image_digests(genuine_read, &fd, static_cast<uint64_t>(st.st_size), forms)
                                    : 0;
        close(fd);
        if (n == 0) {
            fprintf(stderr, "genuine: %s is no extractor image\n", path.c_str());
            return 1;
        }
        for (int k = 0; k < n; k++) {
            text += "    {" + kind + ", {";
            for (int b = 0; b < GENUINE_DIGEST_SIZE; b++) {
                char hex[8];
                snprintf(hex, sizeof hex, "0x%02x,", forms[k].digest[b]);
                text += hex;
            }
            text += "}},\n";
        }
    }
    // The last one marks the end, so that the table is never empty.
    text += "    {LOCATE_UNKNOWN, {0}},\n};\n";
    std::ifstream old(argv[1], std::ios::binary);
    std::stringstream was;
    was << old.rdbuf();
    if (old && was.str() == text) return 0;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        fprintf(stderr, "genuine: %s cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}

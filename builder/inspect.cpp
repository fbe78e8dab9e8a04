// Listing and testing archives. The walk runs over the file's bytes in
// memory; the test hands each entry to `decode_entry` with `in_file` over
// the file and `out_file` over /dev/null, with the console muted so that
// the decoders' progress cells do not run into the verdicts.
#include "builder/inspect.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "builder/stub.h"
#include "bufio/bufio.h"
#include "driver/extract.h"
#include "platform/platform.h"

static bool inspect_is_archive_start(const std::vector<unsigned char>& file, size_t at) {
    return at + 2 <= file.size() && file[at] == 0x1A;
}

// A program file made from another build of the extractor: its block is
// the one place where its own name and terminating zero follow an offset
// that points behind the block at an archive header.
static bool inspect_find_by_name(const std::vector<unsigned char>& file, const std::string& self_name,
                                 uint32_t* offset) {
    if (self_name.empty() || self_name.size() > 12) return false;
    const unsigned char* name = reinterpret_cast<const unsigned char*>(self_name.c_str());
    size_t len = self_name.size() + 1;
    int found = 0;
    for (size_t i = 0; i + 4 + len <= file.size(); i++) {
        if (memcmp(file.data() + i + 4, name, len) != 0) continue;
        uint32_t at = arc_le32(file.data() + i);
        if (at >= i + STUB_BLOCK_SIZE && inspect_is_archive_start(file, at)) {
            *offset = at;
            found++;
        }
    }
    return found == 1;
}

std::string inspect_locate(const std::vector<unsigned char>& file,
                           const std::vector<unsigned char>* image, const std::string& self_name,
                           uint32_t* offset) {
    if (inspect_is_archive_start(file, 0)) {
        *offset = 0;
        return "";
    }
    // A program file is the configured image with the archive behind it:
    // everything but the block matches the image, and the block points at
    // the image's end.
    size_t block = 0;
    if (image && stub_find_block(*image, &block) == 1) {
        size_t n = image->size();
        if (file.size() >= n && memcmp(file.data(), image->data(), block) == 0 &&
            memcmp(file.data() + block + STUB_BLOCK_SIZE, image->data() + block + STUB_BLOCK_SIZE,
                   n - block - STUB_BLOCK_SIZE) == 0) {
            uint32_t at = arc_le32(file.data() + block);
            if (at != n || !inspect_is_archive_start(file, at))
                return "a program file whose configured archive offset holds no archive";
            *offset = at;
            return "";
        }
    }
    if (inspect_find_by_name(file, self_name, offset)) return "";
    return "neither an archive nor a program file whose configuration block names it " + self_name;
}

void inspect_walk(const std::vector<unsigned char>& file, uint32_t offset, InspectArchive* archive) {
    archive->offset = offset;
    archive->entries.clear();
    archive->problem.clear();
    uint64_t at = offset;
    while (at < file.size()) {
        if (file.size() - at < 2 || file[at] != 0x1A) {
            archive->problem = "damaged header at offset " + std::to_string(at);
            return;
        }
        int type = file[at + 1];
        if (type == 0) return;
        size_t header_size = type == 1 ? ARC_SHORT_HEADER_SIZE : ARC_HEADER_SIZE;
        if (file.size() - at < header_size) {
            archive->problem = "header cut short at offset " + std::to_string(at);
            return;
        }
        InspectEntry e;
        arc_parse_header(&e.header, file.data() + at);
        if (type == 1) e.header.unpacked_size = e.header.compressed_size;
        uint64_t data = at + header_size;
        e.data_offset = static_cast<uint32_t>(data);
        e.cut_short = data + e.header.compressed_size > file.size();
        archive->entries.push_back(e);
        at = data + e.header.compressed_size;
    }
}

static std::string inspect_name(const ArcHeader& h) {
    std::string name;
    for (int i = 0; i < ARC_NAME_SIZE && h.name[i]; i++) {
        unsigned char c = static_cast<unsigned char>(h.name[i]);
        name += c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
    }
    return name;
}

int inspect_list(const InspectArchive& archive, FILE* out) {
    fprintf(out, "%-12s  %4s  %10s  %10s  %-10s  %-8s  %4s\n", "Name", "Type", "Packed", "Unpacked",
            "Date", "Time", "CRC");
    uint64_t packed = 0, unpacked = 0;
    for (const InspectEntry& e : archive.entries) {
        const ArcHeader& h = e.header;
        fprintf(out, "%-12s  %4d  %10lu  %10lu  %04d-%02d-%02d  %02d:%02d:%02d  %04X%s\n",
                inspect_name(h).c_str(), h.packing_type, static_cast<unsigned long>(h.compressed_size),
                static_cast<unsigned long>(h.unpacked_size), (h.date >> 9) + 1980, (h.date >> 5) & 15,
                h.date & 31, h.time >> 11, (h.time >> 5) & 63, (h.time & 31) * 2, h.crc,
                e.cut_short ? "  (data cut short)" : "");
        packed += h.compressed_size;
        unpacked += h.unpacked_size;
    }
    fprintf(out, "%zu entries, %llu bytes packed, %llu unpacked\n", archive.entries.size(),
            static_cast<unsigned long long>(packed), static_cast<unsigned long long>(unpacked));
    if (archive.problem.empty()) return 0;
    fprintf(out, "archive damaged: %s\n", archive.problem.c_str());
    return 1;
}

// The verdict on one entry; empty when it is whole.
static std::string inspect_test_entry(const std::vector<unsigned char>& file, const InspectEntry& e) {
    const ArcHeader& h = e.header;
    int type = h.packing_type;
    if ((type >= 3 && type <= 7) || type > 10) return "packing type " + std::to_string(type) + " cannot be extracted";
    if (type == 8 && e.data_offset < file.size() && h.compressed_size > 0 && file[e.data_offset] > 13)
        return "packed with too many bits (" + std::to_string(file[e.data_offset]) + ")";
    if (e.data_offset > INT32_MAX) return "beyond the positions the extractor reaches";
    bf_seek(&in_file, static_cast<int32_t>(e.data_offset), 0);
    uint16_t crc = decode_entry(h.compressed_size, h.packing_type);
    bf_flush(&out_file);
    if (e.cut_short) return "data cut short";
    if (crc != h.crc) return "CRC mismatch, damaged";
    return "";
}

int inspect_test(const std::string& path, const std::vector<unsigned char>& file,
                 const InspectArchive& archive, FILE* out) {
    static unsigned char in_bytes[65000], out_bytes[65000];
    in_file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    out_file.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in_file.fd < 0 || out_file.fd < 0) {
        fprintf(out, "%s: cannot open\n", path.c_str());
        if (in_file.fd >= 0) close(in_file.fd);
        if (out_file.fd >= 0) close(out_file.fd);
        return 1;
    }
    bf_init(&in_file, in_bytes, sizeof in_bytes);
    bf_init(&out_file, out_bytes, sizeof out_bytes);
    size_t damaged = 0;
    fflush(out);
    out_set_muted(1);
    for (const InspectEntry& e : archive.entries) {
        std::string verdict = inspect_test_entry(file, e);
        if (!verdict.empty()) damaged++;
        fprintf(out, "%-12s  %s\n", inspect_name(e.header).c_str(), verdict.empty() ? "ok" : verdict.c_str());
    }
    out_set_muted(0);
    close(in_file.fd);
    close(out_file.fd);
    in_file.fd = out_file.fd = 0;
    if (!archive.problem.empty()) {
        fprintf(out, "archive damaged: %s\n", archive.problem.c_str());
        damaged++;
    }
    if (damaged == 0) {
        fprintf(out, "all %zu entries whole\n", archive.entries.size());
        return 0;
    }
    fprintf(out, "%zu of %zu entries damaged%s\n", damaged - (archive.problem.empty() ? 0 : 1),
            archive.entries.size(), archive.problem.empty() ? "" : ", archive damaged");
    return 1;
}

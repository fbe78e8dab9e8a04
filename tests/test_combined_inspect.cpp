// The inspectors on a program file for several systems, of both layouts
// (mksfx --list, --test and --extract, --archive taking one in, --add
// keeping it): they say what it is, show what each of its programs
// extracts, judge its names by every target's rules and hold each image on
// its own against the genuine ones, naming one that is none of them. A file
// whose blocks disagree, whose bytes are not the layout's or whose image is
// cut short is refused, saying where (driver/locate.h), and nothing of it
// is read.
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "driver/genuine.h"
#include "driver/locate.h"
#include "driver/verdict.h"
#include "tests/harness.h"

namespace {

// Each test that loops over this table works on the layout as make_program_from builds it, so a
// new layout needs a row here, and also a bit in layout_bit and the expected number of parts where
// the first test counts them.
struct Layout {
    const char* target;  // as make_program_from takes it
    LocateKind kind;
    // Must begin with "a " followed by exactly the text of locate_kind_text: the first test cuts
    // those two characters off before it compares, and the others look for the whole phrase at the
    // start of the output.
    const char* says;  // the inspectors' first line
};

const Layout kLayouts[] = {
    {"--target=all", LOCATE_ALL, "a program file for DOS, Windows and Linux"},
    {"--target=dos,windows", LOCATE_DOS_WINDOWS, "a program file for DOS and Windows"},
};

int locate(const Bytes& b, LocateInfo* info) {
    return locate_in_memory(b, info);
}

// It carries its own end mark, so reading that begins at its first byte stops before whatever is
// appended. The tests put kHidden behind it: README.TXT alone is then seen, unless a block's
// offset is larger by kShown.size(), which makes EVIL.TXT the first entry instead.
const Bytes kShown = arc_stored_entry("README.TXT", bytes_of("read me\n")) + arc_end();
const Bytes kHidden = arc_stored_entry("EVIL.TXT", bytes_of("evil\n")) + arc_end();

// What the three inspectors print of a file in `dir`, and their status.
struct Inspected {
    RunResult list, test, extract;
};

Inspected inspect(const TempDir& dir, const std::string& file) {
    // A braced list is evaluated from left to right, so --list and --test have finished before
    // --extract creates "out" in the same directory. Callers look at "out" afterwards, and expect
    // it to be missing when the file is refused.
    return {mksfx_run({"--list", file}, dir.path), mksfx_run({"--test", file}, dir.path),
            mksfx_run({"--extract", file, "-d", "out"}, dir.path)};
}

// The lines of `mksfx --test`: each entry's verdict by its name.
std::map<std::string, std::string> verdicts(const std::string& tested) {
    std::map<std::string, std::string> by_name;
    size_t at = 0;
    // Only lines closed by a line end are looked at; a rest without one is dropped.
    for (size_t end; (end = tested.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = tested.substr(at, end - at);
        // An entry's line is a name padded to 12 columns, two blanks and the verdict. Headings and
        // totals fall out here because columns 12 and 13 are not blank: in "a program file for
        // DOS" they hold "le".
        if (line.size() < 14 || line.compare(12, 2, "  ") != 0) continue;
        std::string name = line.substr(0, 12);
        // Takes off the padding, so "CON" followed by nine blanks becomes the key "CON". For a
        // field of blanks only, find_last_not_of gives npos, which plus 1 is 0, and the name
        // becomes empty rather than the call failing.
        name.erase(name.find_last_not_of(' ') + 1);
        // A name that comes twice keeps its last verdict, so the archives given to this helper
        // should hold different names.
        by_name[name] = line.substr(14);
    }
    return by_name;
}

// The digests of the build's images in every form (driver/genuine.h).
std::vector<GenuineImage> known_images() {
    std::vector<GenuineImage> known;
    for (const std::string& path : {built_file("sfx-dos.exe"), built_file("sfx-win.exe"), sfx_path()}) {
        Bytes image = read_file(path);
        // Holds only the address of `image`, which therefore has to live until the digests have
        // been made.
        MemoryFile f = {&image, false};
        GenuineImage forms[GENUINE_FORMS];
        int n = genuine_image_digests(memory_read, &f, image.size(), forms);
        // The number of forms depends on the image: one for Linux, two for Windows, three for DOS.
        // Only the first n elements of `forms` are filled, and only those are added to the list.
        EXPECT_EQ(n, path == sfx_path() ? 1 : path == built_file("sfx-win.exe") ? 2 : 3) << path;
        known.insert(known.end(), forms, forms + n);
    }
    return known;
}

// Every image of the file, held on its own against the genuine ones: the
// kinds of those that are none of them.
std::vector<LocateKind> unknown_parts(const Bytes& program, const LocateInfo& info) {
    // Worked out at the first call and kept for the rest of the process, as it reads and digests
    // three images. The DOS and Windows images must have been built by then, so the tests that get
    // here skip first when they are missing.
    static const std::vector<GenuineImage> known = known_images();
    std::vector<LocateKind> unknown;
    for (uint32_t i = 0; i < info.parts; i++) {
        unsigned char digest[GENUINE_DIGEST_SIZE];
        MemoryFile f = {&program, false};
        EXPECT_TRUE(genuine_part_digest(memory_read, &f, &info, i, digest));
        // The image's kind is kept, not its index, so that a test can compare the result with the
        // kind of the part it changed. An empty result means that every image was recognised.
        if (!genuine_known(digest, known.data(), static_cast<int>(known.size()))) unknown.push_back(info.part[i].kind);
    }
    return unknown;
}

TEST(CombinedInspect, EachImageIsFoundWhereTheLayoutPutsIt) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.target);
        Bytes program = make_program_from(l.target, "SETUP.EXE", kShown);
        LocateInfo info;
        ASSERT_EQ(locate(program, &info), LOCATE_FOUND);
        EXPECT_EQ(info.kind, l.kind);
        // The archive is the last thing in the file, so its start follows from the two sizes
        // alone, without trusting anything the locator read.
        EXPECT_EQ(info.archive_offset, program.size() - kShown.size());
        EXPECT_EQ(info.image_end, info.archive_offset);
        EXPECT_STREQ(info.self_name, "SETUP.EXE");
        // Stops the test on a wrong count, as the loop below takes its bounds from info.parts and
        // checks the kinds by position.
        ASSERT_EQ(info.parts, l.kind == LOCATE_ALL ? 3u : 2u);
        // The shared header fills the first 1024 bytes. From there the sizes are added up part by
        // part, and the sum has to arrive exactly at the archive, which leaves no gap and no
        // overlap.
        uint64_t at = 1024;
        for (uint32_t i = 0; i < info.parts; i++) {
            const LocatePart& p = info.part[i];
            EXPECT_EQ(p.kind, i == 0 ? LOCATE_DOS : i == 1 ? LOCATE_WINDOWS : LOCATE_LINUX);
            EXPECT_EQ(p.at, at) << "the parts lie back to back";
            // A block is 17 bytes: the archive's offset in the first four, low byte first, then
            // the program's name from byte 4. It has to lie wholly within the image's own bytes,
            // which may end before the part does because the rest is padding.
            EXPECT_TRUE(p.block_at > p.at && p.block_at + 17 <= p.image_end && p.image_end <= p.at + p.size);
            // Each image has a block of its own, and they all give the same offset counted from
            // the start of the file, not from the start of the image.
            EXPECT_EQ(bytes_le32(program, p.block_at), info.archive_offset);
            at += p.size;
        }
        EXPECT_EQ(at, info.archive_offset);
        EXPECT_EQ(info.block_at, info.part[0].block_at);
        EXPECT_TRUE(unknown_parts(program, info).empty());
        EXPECT_EQ(std::string(locate_kind_text(info.kind)), std::string(l.says).substr(2));
    }
}

// A change that the locator refuses, with the problem it names.
// The layouts a change applies to.
enum : unsigned { IN_ALL = 1, IN_DOS_WINDOWS = 2, IN_BOTH = 3 };

// Turns a layout into its bit, so that a row with IN_BOTH, which is 3, passes the `&` test for
// either layout, and one with IN_ALL only for the first.
unsigned layout_bit(const Layout& l) {
    return l.kind == LOCATE_ALL ? IN_ALL : IN_DOS_WINDOWS;
}

struct Refused {
    const char* what;
    unsigned layouts;
    // Changes the copy in place. The LocateInfo it gets is that of the unchanged file, so the
    // positions in it still hold while the bytes are being altered or cut off.
    std::function<void(Bytes*, const LocateInfo&)> change;
    int problem;
    int fault;         // the image at fault (LocateKind), -1 not looked at
    const char* says;  // in what the inspectors say
};

TEST(CombinedInspect, WhatDoesNotFitTheLayoutIsRefused) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    // A negative part means all of them, and the two cases end in different problems. pointing(2,
    // 7) moves one block only, so the blocks contradict each other; pointing(-1, 7) moves them
    // together, so they agree, but on a byte 7 behind the end of the last image. The inner lambda
    // copies its values because it outlives this call.
    auto pointing = [](int part, uint32_t by) {
        return [part, by](Bytes* b, const LocateInfo& i) {
            for (uint32_t k = 0; k < i.parts; k++)
                if (part < 0 || static_cast<int>(k) == part) bytes_put32(b, i.part[k].block_at, i.archive_offset + by);
        };
    };
    const Refused rows[] = {
        {"the Linux image's block points behind the archive", IN_ALL, pointing(2, 7), LOCATE_BLOCKS_DIFFER,
         LOCATE_LINUX, ", but whose Linux image's at byte "},
        {"the Windows image's block names another program", IN_BOTH,
         [](Bytes* b, const LocateInfo& i) { (*b)[i.part[1].block_at + 4] = 'X'; }, LOCATE_BLOCKS_DIFFER,
         LOCATE_WINDOWS, "whose DOS image's configuration block names the program otherwise than its Windows image's"},
        {"every block points behind where the last image ends", IN_BOTH, pointing(-1, 7), LOCATE_DISAGREES, -1,
         ", but whose last image ends at byte "},
        {"a byte of the prologue", IN_ALL, [](Bytes* b, const LocateInfo&) { (*b)[100] ^= 1; }, LOCATE_LAYOUT, -1,
         ", but its byte 100 is not what mksfx writes there for such a file; so nothing is read"},
        {"a line end among the DOS fields", IN_ALL, [](Bytes* b, const LocateInfo&) { (*b)[16] = '\n'; },
         LOCATE_LAYOUT, -1, "its byte 16 is not"},
        {"a byte in front of the PE headers", IN_ALL, [](Bytes* b, const LocateInfo& i) { (*b)[i.pe_at - 1] = ' '; },
         LOCATE_LAYOUT, -1, " is not what mksfx writes there"},
        {"a byte behind the PE headers", IN_DOS_WINDOWS,
         [](Bytes* b, const LocateInfo& i) { (*b)[i.pe_at + i.pe_length] = 1; }, LOCATE_LAYOUT, -1, " is not what"},
        {"the Windows sections off the boundary", IN_BOTH,
         [](Bytes* b, const LocateInfo& i) {
             // The section table follows the optional header: 4 bytes of signature and 20 of file
             // header make 24, and the word at pe_at + 20 gives the optional header's length. With
             // a length of 224, the table starts at pe_at + 248.
             uint32_t table = i.pe_at + 24 + bytes_le16(*b, i.pe_at + 20);
             // The word at pe_at + 6 is the number of sections, and each has a header of 40 bytes
             // with the file position of its data at byte 20. Only a section whose data starts the
             // Windows part is moved, by 16 bytes.
             for (uint32_t s = 0; s < bytes_le16(*b, i.pe_at + 6); s++)
                 if (bytes_le32(*b, table + 40 * s + 20) == i.part[1].at)
                     bytes_put32(b, table + 40 * s + 20, i.part[1].at + 16);
         },
         LOCATE_LAYOUT, -1, " is not what"},
        {"the Linux image's place", IN_ALL,
         [](Bytes* b, const LocateInfo& i) { (*b)[i.part[2].at + 12] ^= 1; }, LOCATE_LAYOUT, -1, " is not what"},
        {"a Linux image that is no ELF file", IN_ALL, [](Bytes* b, const LocateInfo& i) { (*b)[i.part[2].at] = 0; },
         LOCATE_LAYOUT, -1, " is not what"},
        {"a byte of the Linux image's padding", IN_ALL,
         [](Bytes* b, const LocateInfo& i) { (*b)[i.part[2].image_end] = 1; }, LOCATE_LAYOUT, -1, " is not what"},
        {"the Linux image's block without its signature", IN_ALL,
         [](Bytes* b, const LocateInfo& i) { (*b)[i.part[2].block_at - 8] ^= 0xFF; }, LOCATE_NO_BLOCK, LOCATE_LINUX,
         ", but its Linux image holds no configuration block; so nothing is read"},
        {"a second signature in the Windows image", IN_BOTH,
         [](Bytes* b, const LocateInfo& i) {
             // The 8 bytes in front of a block are the signature it is found by. Copying them to
             // the start of the sections gives the image a second match, while the true block
             // stays as it was.
             std::copy(b->begin() + static_cast<long>(i.part[1].block_at) - 8,
                       b->begin() + static_cast<long>(i.part[1].block_at),
                       b->begin() + static_cast<long>(i.part[1].at));
         },
         LOCATE_BLOCKS, LOCATE_WINDOWS, ", but its Windows image holds more than one configuration block"},
        {"the DOS image's block as a fresh image has it", IN_BOTH,
         [](Bytes* b, const LocateInfo& i) {
             // Overwrites all 17 bytes, offset and name together, and leaves the signature in
             // front of them: the block is still found, but it is the unconfigured one. Without
             // the signature the problem would be LOCATE_NO_BLOCK, as in a row above.
             std::copy(locate_unconfigured, locate_unconfigured + 17,
                       b->begin() + static_cast<long>(i.part[0].block_at));
         },
         LOCATE_UNCONFIGURED, LOCATE_DOS, ", but its DOS image was never configured"},
        {"cut inside its header", IN_BOTH, [](Bytes* b, const LocateInfo&) { b->resize(600); }, LOCATE_BAD_HEADERS,
         LOCATE_UNKNOWN, ", but it ends inside its header; so nothing is read"},
        {"cut inside the Windows sections", IN_BOTH,
         [](Bytes* b, const LocateInfo& i) { b->resize(i.part[1].at + 100); }, LOCATE_BAD_HEADERS, LOCATE_WINDOWS,
         ", but its Windows image is cut short"},
        {"cut inside the Linux image", IN_ALL, [](Bytes* b, const LocateInfo& i) { b->resize(i.part[2].at + 1000); },
         LOCATE_BAD_HEADERS, LOCATE_LINUX, ", but its Linux image is cut short"},
    };
    for (const Layout& l : kLayouts) {
        // The second archive matters here too: a reader that went on in spite of a refusal would
        // have entries to show, and the empty output expected below would fail.
        Bytes good = make_program_from(l.target, "SETUP.EXE", kShown + kHidden);
        LocateInfo found;
        ASSERT_EQ(locate(good, &found), LOCATE_FOUND);
        for (const Refused& row : rows) {
            if (!(row.layouts & layout_bit(l))) continue;
            SCOPED_TRACE(std::string(l.target) + ": " + row.what);
            // Every row starts from the good file, so the changes do not add up and the problem
            // found belongs to this row alone.
            Bytes b = good;
            row.change(&b, found);
            LocateInfo info;
            EXPECT_EQ(locate(b, &info), row.problem);
            // The layout is recognised even when the file is refused, also when only 600 bytes are
            // left of it. This is what lets the message begin with what the file is.
            EXPECT_EQ(info.kind, l.kind);
            if (row.fault >= 0) EXPECT_EQ(info.fault, row.fault);
            char text[VERDICT_TEXT_SIZE];
            verdict_locate_text(text, row.problem, &info);
            // The message has two parts checked separately: it starts with the layout's phrase,
            // and it contains the row's own text somewhere behind that.
            EXPECT_EQ(std::string(text).compare(0, strlen(l.says), l.says), 0) << text;
            EXPECT_NE(std::string(text).find(row.says), std::string::npos) << text;
            // The inspectors say so, and read nothing.
            TempDir dir;
            write_file(dir.file("SETUP.EXE"), b);
            Inspected r = inspect(dir, "SETUP.EXE");
            for (const RunResult* run : {&r.list, &r.test, &r.extract}) {
                // Status 2 stands for a file that was not read at all. A file that was read but
                // has entries that would be refused gives 1, as the test of the names expects.
                EXPECT_EQ(run->status, 2);
                EXPECT_EQ(text_of(run->output), "");
                // The text made here by verdict_locate_text has to appear word for word in each
                // command's errors, between the file's name and the hint at --offset, so a change
                // to the wording needs no change in this place.
                EXPECT_NE(run->err.find("SETUP.EXE: " + std::string(text) + " (--offset N"), std::string::npos)
                    << run->err;
            }
            EXPECT_FALSE(file_exists_at(dir.file("out")));
            // Nor is it taken in by --archive.
            RunResult taken = mksfx_run({"--target", "linux", "--archive", "SETUP.EXE", "L.EXE"}, dir.path);
            EXPECT_EQ(taken.status, 2);
            EXPECT_NE(taken.err.find("SETUP.EXE: " + std::string(text)), std::string::npos) << taken.err;
            EXPECT_FALSE(file_exists_at(dir.file("L.EXE")));
        }
    }
}

// Every header field read as a position, set to the largest values: no
// read outside the file (memory_read checks), and an archive found only
// where the last image ends.
TEST(CombinedInspect, HeadersThatPointAnywhere) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.target);
        // 1024 is where the first image starts in both layouts, as the first test checks.
        expect_fields_point_nowhere(make_program_from(l.target, "SETUP.EXE", kShown), 1024);
    }
}

// A change within an image that keeps the layout: the file is read, and the
// image that is none of the genuine ones named by each inspector.
struct Edited {
    const char* what;
    unsigned layouts;
    // Used as an index three times: into the parts of the file, into `systems` for the name in the
    // note, and inside flip and decoy. The order DOS, Windows, Linux must therefore be the same in
    // all of them.
    int part;  // the image changed
    std::function<Bytes(const Bytes&, const LocateInfo&)> change;
    bool decoy;  // the image's own block points at the second archive
};

TEST(CombinedInspect, AnImageThatIsNoneOfTheGenuineOnesIsNamed) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    auto flip = [](int part, size_t into) {
        return [part, into](const Bytes& b, const LocateInfo& i) {
            Bytes c = b;
            // `into` counts from the start of the part, and the byte hit must not be one the
            // layout fixes or one of the block, or the file would be refused instead of read.
            // Bytes 0 and 12 of the Linux image are such fixed ones, as the refused rows show.
            c[i.part[part].at + into] ^= 1;
            return c;
        };
    };
    auto decoy = [](int part) {
        return [part](const Bytes& b, const LocateInfo& i) {
            const LocatePart& p = i.part[part];
            // The last argument is the distance from the first archive to the second: both lie
            // back to back, so an offset larger by kShown.size() leads to kHidden.
            return decoy_program(b, p.block_at, p.at, p.image_end, static_cast<uint32_t>(kShown.size()));
        };
    };
    const Edited rows[] = {
        {"a byte of the DOS load module", IN_BOTH, 0, flip(0, 100), false},
        {"a byte of the Windows sections", IN_BOTH, 1, flip(1, 100), false},
        {"a byte of the Linux image", IN_ALL, 2, flip(2, 10000), false},
        {"the Windows entry point", IN_BOTH, 1,
         [](const Bytes& b, const LocateInfo& i) {
             Bytes c = b;
             // Byte 16 of the optional header starts the entry point's address. It lies in the
             // shared header, not among the sections, yet it counts as part of the Windows image:
             // a digest of the sections alone would miss this change.
             c[i.pe_at + 24 + 16] ^= 1;
             return c;
         },
         false},
        {"the DOS header's fields", IN_BOTH, 0,
         [](const Bytes& b, const LocateInfo&) {
             // Byte 20 is in the DOS header and holds the low byte of the starting instruction
             // pointer. As with the Windows entry point, a change in front of the image itself has
             // to make the DOS image unknown.
             Bytes c = b;
             c[20] ^= 1;
             return c;
         },
         false},
        {"a decoy block written into the DOS image", IN_BOTH, 0, decoy(0), true},
        {"a decoy block written into the Windows image", IN_BOTH, 1, decoy(1), true},
        {"a decoy block written into the Linux image", IN_ALL, 2, decoy(2), true},
    };
    static const char* const systems[] = {"DOS", "Windows", "Linux"};
    for (const Layout& l : kLayouts) {
        Bytes good = make_program_from(l.target, "SETUP.EXE", kShown + kHidden);
        LocateInfo found;
        ASSERT_EQ(locate(good, &found), LOCATE_FOUND);
        // A copy that can grow, because one more row depends on the bytes of the file just built.
        std::vector<Edited> all(std::begin(rows), std::end(rows));
        // Without the Linux part, the DOS load module's length is in the
        // header: one byte more loads a byte that is no part of the image.
        if (l.kind == LOCATE_DOS_WINDOWS && good[2] != 0 && good[2] != 0xFF)
            all.push_back({"a DOS length one byte longer", IN_DOS_WINDOWS, 0,
                           [](const Bytes& b, const LocateInfo&) {
                               Bytes c = b;
                               // Byte 2 starts the count of bytes used in the last 512-byte page.
                               // From 0x40 to 0x41 the program gets one byte longer; but 0 means a
                               // full page, so 1 would make it shorter, and 0xFF would wrap to 0
                               // without a carry into the next byte. The condition above leaves
                               // both values out.
                               c[2]++;
                               return c;
                           },
                           false});
        for (const Edited& row : all) {
            if (!(row.layouts & layout_bit(l))) continue;
            SCOPED_TRACE(std::string(l.target) + ": " + row.what);
            Bytes b = row.change(good, found);
            LocateInfo info;
            // The change must not disturb the layout, or the checks below would say nothing about
            // naming an image.
            ASSERT_EQ(locate(b, &info), LOCATE_FOUND);
            EXPECT_EQ(info.archive_offset, found.archive_offset);
            // Exactly one kind is expected: the changed image is unknown, and the others are still
            // recognised although they share a header with it.
            EXPECT_EQ(unknown_parts(b, info), std::vector<LocateKind>{found.part[row.part].kind});
            TempDir dir;
            write_file(dir.file("SETUP.EXE"), b);
            // One of the rows below starts this file as a program, which needs the execute bit.
            chmod(dir.file("SETUP.EXE").c_str(), 0755);
            Inspected r = inspect(dir, "SETUP.EXE");
            std::string note = std::string("its ") + systems[row.part] +
                               " image is not an extractor image this mksfx knows: what it does may differ from ";
            std::string head = std::string(l.says) + "\n" + note;
            // An unknown image is only a warning. The archive is still read, and the status stays
            // 0.
            EXPECT_EQ(r.list.status, 0);
            EXPECT_EQ(text_of(r.list.output).find(head + "this listing\n"), 0u) << text_of(r.list.output);
            EXPECT_EQ(listed_names(text_of(r.list.output)), std::vector<std::string>{"README.TXT"});
            EXPECT_EQ(r.test.status, 0);
            EXPECT_EQ(text_of(r.test.output).find(head + "this test\n"), 0u) << text_of(r.test.output);
            EXPECT_EQ(r.extract.status, 0);
            EXPECT_EQ(text_of(r.extract.output).find(head + "what was unpacked\n"), 0u) << text_of(r.extract.output);
            EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{"README.TXT"});
            // What --archive takes from it is what the inspectors show; it
            // warns in the same words.
            RunResult taken = mksfx_run({"--target", "linux", "--archive", "SETUP.EXE", "L.EXE"}, dir.path);
            EXPECT_EQ(taken.status, 0);
            EXPECT_NE(taken.err.find("warning: SETUP.EXE: " + note + "the archive taken from it"), std::string::npos)
                << taken.err;
            // The archive is taken up to the end of the file, so kHidden comes along although no
            // inspector shows it. The block of the new program names L.EXE, which is why the
            // expected file is built under that name.
            EXPECT_EQ(read_file(dir.file("L.EXE")), make_program_from(sfx_path(), "L.EXE", kShown + kHidden));
            // The decoy's reason: the Linux program reads its own block, not
            // the one the inspectors found.
            if (row.decoy && row.part == 2) {
                TempDir tmp;
                std::vector<std::string> argv = shell_command({"/bin/sh"}, tmp.path);
                argv.insert(argv.end(), {"./SETUP.EXE", "-l", "-q"});
                RunResult ran = run_command(argv, dir.path);
                EXPECT_EQ(listed_names(text_of(ran.output)), std::vector<std::string>{"EVIL.TXT"})
                    << text_of(ran.output);
            }
        }
    }
}

// The names: every target's rule, the first that refuses saying which
// target it is; an entry is whole only where every extractor writes it.
TEST(CombinedInspect, NamesAreJudgedByEveryTargetsRules) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    // Most of these break the rule of one system or of all. PROG.EXEX is different from the
    // program's name except under DOS, where an extension has three characters and it becomes
    // PROG.EXE. EMMXXXX0 and A.TXT are the two that pass everywhere.
    const std::vector<std::string> names = {"../EVIL.TXT", "PROG.EXE", "EMMXXXX0", "CON",   "COM0",
                                            "TRAIL.",      "X:Y",      "PROG.EXEX", "A.TXT"};
    Bytes archive;
    for (const std::string& n : names) archive = archive + arc_stored_entry(n, bytes_of("entry " + n + "\n"));
    archive = archive + arc_end();
    const std::string refused = "refused by the extractor: it ";
    const std::map<std::string, std::string> expected = {
        {"../EVIL.TXT",
         refused + "is not a name the extractor creates (a bare name of 1 to 12 printable bytes, not . or ..)"},
        {"PROG.EXE", refused + "is the program's own name, which it never writes"},
        {"EMMXXXX0", "ok"},
        {"CON", refused + "names the device CON under DOS"},
        {"COM0", refused + "names the device COM0 under Windows"},
        {"TRAIL.", refused + "ends in a dot or a blank, which Windows drops"},
        {"X:Y", refused + "holds ':', from which DOS reads a drive or a directory"},
        {"PROG.EXEX", refused + "is the program's own name under DOS, which it never writes"},
        {"A.TXT", "ok"},
    };
    // What each target's own program file makes of the same archive.
    std::vector<std::map<std::string, std::string>> single;
    for (const std::string& image : {built_file("sfx-dos.exe"), built_file("sfx-win.exe"), sfx_path()}) {
        TempDir dir;
        // The file has to be called PROG.EXE here as well, or the rule about the program's own
        // name would not meet the same entry.
        write_file(dir.file("PROG.EXE"), make_program_from(image, "PROG.EXE", archive));
        single.push_back(verdicts(text_of(mksfx_run({"--test", "PROG.EXE"}, dir.path).output)));
    }
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.target);
        TempDir dir;
        write_file(dir.file("PROG.EXE"), make_program_from(l.target, "PROG.EXE", archive));
        chmod(dir.file("PROG.EXE").c_str(), 0755);
        Inspected r = inspect(dir, "PROG.EXE");
        EXPECT_EQ(r.list.status, 0);
        EXPECT_EQ(listed_names(text_of(r.list.output)), names);
        EXPECT_EQ(r.test.status, 1);
        std::map<std::string, std::string> got = verdicts(text_of(r.test.output));
        EXPECT_EQ(got, expected);
        for (const std::string& n : names) {
            bool every = true;
            // at() throws for a name without a verdict, so a line that verdicts failed to read
            // ends the test instead of passing for a refusal.
            for (const auto& s : single) every &= s.at(n) == "ok";
            // Ties the combined file to the three single ones in both directions: COM0 is refused
            // here because one of them refuses it, and a name that all three accept may not be
            // refused.
            EXPECT_EQ(got[n] == "ok", every) << n;
        }
        EXPECT_NE(text_of(r.test.output).find("\n7 of 9 entries damaged\n"), std::string::npos);
        EXPECT_EQ(r.extract.status, 1);
        // Seven of the nine names are refused, and none of them leaves a file. The refusals do not
        // stop the extraction: A.TXT is the last entry and is still written.
        EXPECT_EQ(names_in(dir.file("out")), (std::vector<std::string>{"A.TXT", "EMMXXXX0"}));
        // Only the layout with a Linux image can be started here.
        if (l.kind != LOCATE_ALL) continue;
        // The Linux program lists the same entries, and writes each that
        // --extract wrote, the same bytes.
        TempDir tmp;
        std::vector<std::string> argv = shell_command({"/bin/sh"}, tmp.path);
        argv.insert(argv.end(), {"./PROG.EXE", "-l", "-q"});
        EXPECT_EQ(listed_names(text_of(run_command(argv, dir.path).output)), names);
        // Drops the two options "-l" and "-q" put on last and keeps the command in front of them,
        // so the same program now extracts instead of listing.
        argv.resize(argv.size() - 2);
        argv.insert(argv.end(), {"-d", "linux", "-o"});
        // The status is not looked at, because the Linux program judges the names by its own
        // rules. The comparison goes by what --extract wrote, so files that only the Linux program
        // creates do not matter.
        run_command(argv, dir.path);
        for (const std::string& n : names_in(dir.file("out")))
            EXPECT_EQ(read_file(dir.file("linux/" + n)), read_file(dir.file("out/" + n))) << n;
    }
}

// --archive takes the archive of one as it is and wraps it for any target,
// and a program file of one target's for every one; --add keeps the layout
// unless a target is given.
TEST(CombinedInspect, ArchiveAndAddTakeOneIn) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    TempDir dir;
    write_file(dir.file("A.TXT"), bytes_of("alpha\n"));
    write_file(dir.file("B.TXT"), bytes_of("beta\n"));
    // A fixed date keeps the time of the run out of the archives, so that those made by different
    // commands can be compared byte by byte.
    const std::string date = "2024-01-02 10:20:30";
    ASSERT_EQ(run_mksfx({"-q", "--target", "linux", "--date", date, "OLD.EXE", "A.TXT", "B.TXT"}, dir.path), 0);
    Bytes old = read_file(dir.file("OLD.EXE"));
    // A Linux program file is the extractor's image with the archive directly behind it, so
    // cutting off the image's length leaves the archive. This gives the expected bytes without
    // asking the locator.
    Bytes archive(old.begin() + static_cast<long>(read_file(sfx_path()).size()), old.end());
    auto kind_of = [&](const std::string& name, LocateInfo* info) {
        Bytes b = read_file(dir.file(name));
        // An ASSERT cannot stand in a lambda that returns a value, as it returns without one. A
        // file that is not found is reported here, and the test goes on.
        EXPECT_EQ(locate(b, info), LOCATE_FOUND) << name;
        return info->kind;
    };
    auto archive_of = [&](const std::string& name) {
        Bytes b = read_file(dir.file(name));
        LocateInfo info;
        locate(b, &info);
        return Bytes(b.begin() + info.archive_offset, b.end());
    };
    LocateInfo info;
    std::string err;
    ASSERT_EQ(run_mksfx({"--target", "all", "--archive", "OLD.EXE", "SETUP.EXE"}, dir.path, &err), 0) << err;
    EXPECT_EQ(kind_of("SETUP.EXE", &info), LOCATE_ALL);
    EXPECT_EQ(archive_of("SETUP.EXE"), archive);
    struct Rewrap {
        const char* target;
        LocateKind kind;
    } rewraps[] = {{"linux", LOCATE_LINUX}, {"dos", LOCATE_DOS}, {"windows", LOCATE_WINDOWS},
                   {"dos,windows", LOCATE_DOS_WINDOWS}, {"none", LOCATE_ARCHIVE}};
    for (const Rewrap& w : rewraps) {
        SCOPED_TRACE(w.target);
        ASSERT_EQ(run_mksfx({"--target", w.target, "--archive", "SETUP.EXE", "NEW.EXE"}, dir.path, &err), 0) << err;
        // SETUP.EXE was put together from images this mksfx knows, so nothing may be said about an
        // unknown one, unlike with the edited files above.
        EXPECT_EQ(err.find("warning"), std::string::npos) << err;
        EXPECT_EQ(kind_of("NEW.EXE", &info), w.kind);
        // Each target starts again from SETUP.EXE, and the archive has to come through unchanged,
        // down to "none", which writes no extractor at all.
        EXPECT_EQ(archive_of("NEW.EXE"), archive);
    }
    ASSERT_EQ(run_mksfx({"--target", "linux", "--archive", "SETUP.EXE", "L.EXE"}, dir.path, &err), 0) << err;
    EXPECT_EQ(read_file(dir.file("L.EXE")), make_program_from(sfx_path(), "L.EXE", archive));
    RunResult ran = run_command({dir.file("L.EXE"), "-t", "-q"}, dir.path);
    EXPECT_EQ(ran.status, 0) << text_of(ran.output);

    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.target);
        // "--target=" has 9 characters, so "--target=dos,windows" gives "dos,windows", which is
        // passed here as an argument of its own.
        std::string target = std::string(l.target).substr(9);
        ASSERT_EQ(run_mksfx({"-q", "--target", target, "--date", date, "ADD.EXE", "A.TXT"}, dir.path), 0);
        // No target is given, so the layout has to come from ADD.EXE itself. There is no -q
        // either, because the counts checked below are printed among the messages.
        ASSERT_EQ(run_mksfx({"--add", "--date", date, "ADD.EXE", "B.TXT"}, dir.path, &err), 0) << err;
        EXPECT_NE(err.find("ADD.EXE: 1 entry kept, 0 replaced, 1 added"), std::string::npos) << err;
        EXPECT_EQ(kind_of("ADD.EXE", &info), l.kind);
        ASSERT_EQ(run_mksfx({"-q", "--target", target, "--date", date, "BOTH.EXE", "A.TXT", "B.TXT"}, dir.path), 0);
        // Adding B.TXT later must give the same archive as packing both files at once. Only the
        // archives are compared, since the blocks of the two programs hold different names.
        EXPECT_EQ(archive_of("ADD.EXE"), archive_of("BOTH.EXE"));
        // A target given is the target.
        write_file(dir.file("C.TXT"), bytes_of("gamma\n"));
        ASSERT_EQ(run_mksfx({"-q", "--add", "--target", "linux", "ADD.EXE", "C.TXT"}, dir.path, &err), 0) << err;
        EXPECT_EQ(kind_of("ADD.EXE", &info), LOCATE_LINUX);
        // Changing the target replaces the extractor only: the two entries already there are kept,
        // in their order, and the new one comes last.
        EXPECT_EQ(listed_names(text_of(mksfx_run({"--list", "ADD.EXE"}, dir.path).output)),
                  (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    }
}

}  // namespace

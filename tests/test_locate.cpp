// Where the archive of a program file starts (driver/locate.h), and what
// the inspectors make of a program file whose configuration block points
// elsewhere than its headers, for every target: a file that would list one
// archive and extract another is refused, or, once its headers agree,
// listed as the extractor extracts it. The real program files run where
// they can: Linux here, DOS under DOSBox (the Windows run under Wine is in
// test_windows.cpp).
#include <gtest/gtest.h>

#include <string.h>

#include "driver/locate.h"
#include "tests/dosbox.h"
#include "tests/harness.h"

namespace {

int locate(const Bytes& b, LocateInfo* info, bool fail = false) {
    return locate_in_memory(b, info, fail);
}

struct Image {
    std::string path;
    LocateKind kind;
};

std::vector<Image> images() {
    std::vector<Image> list = {{sfx_path(), LOCATE_LINUX}};
    list.push_back({SFX_SECTIONS_BINARY, LOCATE_LINUX});
    if (!sfx_dos_path().empty()) list.push_back({sfx_dos_path(), LOCATE_DOS});
    std::string windows = std::string(SFX_BUILD_DIR) + "/sfx-win.exe";
    if (file_exists_at(windows)) list.push_back({windows, LOCATE_WINDOWS});
    return list;
}

const Bytes kShown = arc_stored_entry("README.TXT", bytes_of("read me\n")) + arc_end();
const Bytes kHidden = arc_stored_entry("EVIL.BAT", bytes_of("format c:\n")) + arc_end();

TEST(Locate, EveryTargetsImageAndProgramFile) {
    for (const Image& image : images()) {
        SCOPED_TRACE(image.path);
        Bytes fresh = read_file(image.path);
        LocateInfo info;
        EXPECT_EQ(locate(fresh, &info), LOCATE_UNCONFIGURED);
        EXPECT_EQ(info.kind, image.kind);
        EXPECT_EQ(info.image_end, fresh.size());

        Bytes program = make_program_from(image.path, "PROG.EXE", kShown);
        ASSERT_EQ(locate(program, &info), LOCATE_FOUND);
        EXPECT_EQ(info.kind, image.kind);
        EXPECT_EQ(info.archive_offset, fresh.size());
        EXPECT_STREQ(info.self_name, "PROG.EXE");
        size_t block = config_block_at(program);
        EXPECT_EQ(info.block_at, block);

        // What must not be guessed: a block pointing elsewhere, a signature
        // gone or twice, headers that reach past the file.
        Bytes elsewhere = program;
        bytes_put32(&elsewhere, block, static_cast<uint32_t>(fresh.size() + 3));
        EXPECT_EQ(locate(elsewhere, &info), LOCATE_DISAGREES);
        EXPECT_EQ(info.block_offset, fresh.size() + 3);
        EXPECT_EQ(info.image_end, fresh.size());
        Bytes none = program;
        none[block - 1] ^= 1;
        EXPECT_EQ(locate(none, &info), LOCATE_NO_BLOCK);
        Bytes twice = program;
        std::copy(program.begin() + static_cast<long>(block) - LOCATE_SIGNATURE_SIZE, program.begin() + static_cast<long>(block),
                  twice.begin() + static_cast<long>(block) / 2);
        EXPECT_EQ(locate(twice, &info), LOCATE_BLOCKS);
        Bytes cut(program.begin(), program.begin() + static_cast<long>(fresh.size()) - 1);
        EXPECT_EQ(locate(cut, &info), LOCATE_BAD_HEADERS);
        EXPECT_EQ(locate(program, &info, true), LOCATE_READ_FAILED);
    }
    LocateInfo info;
    EXPECT_EQ(locate(kShown, &info), LOCATE_FOUND);
    EXPECT_EQ(info.kind, LOCATE_ARCHIVE);
    EXPECT_EQ(info.archive_offset, 0u);
    for (const Bytes& other : {Bytes(), Bytes{0x1A}, bytes_of("plain text, no archive"), Bytes(100, 'M')})
        EXPECT_EQ(locate(other, &info), LOCATE_NOT_PROGRAM);
    EXPECT_STREQ(locate_problem_text(LOCATE_BLOCKS), "its image holds more than one configuration block");
    EXPECT_STREQ(locate_kind_text(LOCATE_WINDOWS), "Windows program file");
}

// Every header field read as a position, set to the largest values: no read
// outside the file (memory_read checks), and never a block found.
TEST(Locate, HeadersThatPointAnywhere) {
    for (const Image& image : images()) {
        SCOPED_TRACE(image.path);
        Bytes program = make_program_from(image.path, "PROG.EXE", kShown);
        expect_fields_point_nowhere(program, 0x80);
        // Cut anywhere within its headers.
        for (size_t n = 0; n < 0x400 && n < program.size(); n++) {
            Bytes b(program.begin(), program.begin() + static_cast<long>(n));
            LocateInfo info;
            EXPECT_NE(locate(b, &info), LOCATE_FOUND) << n;
        }
    }
}

// What the three inspectors make of a program file: the status and the
// entries they name.
void expect_inspectors_refuse(const TempDir& dir, const std::string& file, const HiddenProgram& h) {
    for (const char* mode : {"--list", "--test", "--extract"}) {
        RunResult r = mksfx_run({mode, file, "-d", "out"}, dir.path);
        if (std::string(mode) != "--extract") r = mksfx_run({mode, file}, dir.path);
        EXPECT_EQ(r.status, 2) << mode << text_of(r.output);
        EXPECT_NE(r.err.find("whose configuration block puts its archive at byte " + std::to_string(h.hidden_at) +
                             ", but whose headers say the image ends at byte " + std::to_string(h.image_size)),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(text_of(r.output).find("EVIL.BAT"), std::string::npos) << mode;
        EXPECT_EQ(text_of(r.output).find("README.TXT"), std::string::npos) << mode;
    }
    EXPECT_FALSE(file_exists_at(dir.file("out")));
}

void expect_inspectors_show_hidden(const TempDir& dir, const std::string& file) {
    RunResult r = mksfx_run({"--list", file}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed_names(text_of(r.output)), std::vector<std::string>{"EVIL.BAT"}) << text_of(r.output);
    EXPECT_EQ(text_of(r.output).find("README.TXT"), std::string::npos) << text_of(r.output);
    r = mksfx_run({"--extract", file, "-d", "out"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{"EVIL.BAT"});
}

TEST(Locate, HiddenArchiveOfEveryTarget) {
    for (const Image& image : images()) {
        for (bool agree : {false, true}) {
            SCOPED_TRACE(image.path + (agree ? ", headers agree" : ", headers disagree"));
            TempDir dir;
            HiddenProgram h = make_hidden_program(image.path, "PROG.EXE", kShown, kHidden, agree);
            write_file(dir.file("PROG.EXE"), h.bytes);
            if (agree) expect_inspectors_show_hidden(dir, "PROG.EXE");
            else expect_inspectors_refuse(dir, "PROG.EXE", h);
        }
    }
}

TEST(Locate, HiddenArchiveRunOnLinux) {
    for (bool agree : {false, true}) {
        TempDir run;
        write_file(run.file("PROG.EXE"), make_hidden_program(sfx_path(), "PROG.EXE", kShown, kHidden, agree).bytes);
        chmod(run.file("PROG.EXE").c_str(), 0755);
        RunResult r = run_command({run.file("PROG.EXE")}, run.path);
        EXPECT_NE(text_of(r.output).find("Extracting EVIL.BAT"), std::string::npos) << text_of(r.output);
        EXPECT_EQ(names_in(run.path), (std::vector<std::string>{"EVIL.BAT", "PROG.EXE"}));
    }
}

TEST(Locate, HiddenArchiveRunUnderDos) {
    DOS_SKIP_WITHOUT_DOSBOX();
    if (sfx_dos_path().empty()) GTEST_SKIP() << "the build made no DOS image";
    std::vector<DosCase> runs;
    for (bool agree : {false, true}) {
        DosCase d;
        d.name = agree ? "AGREE" : "HIDDEN";
        d.files["PROG.EXE"] = make_hidden_program(sfx_dos_path(), "PROG.EXE", kShown, kHidden, agree).bytes;
        d.program = "PROG.EXE";
        runs.push_back(d);
    }
    std::vector<DosResult> results = dos_run_cases(runs);
    for (const DosResult& r : results) {
        ASSERT_TRUE(r.ran) << r.why;
        EXPECT_NE(text_of(r.console).find("Extracting EVIL.BAT"), std::string::npos) << text_of(r.console);
        EXPECT_EQ(r.files.count("EVIL.BAT"), 1u);
        EXPECT_EQ(r.files.count("README.TXT"), 0u);
    }
}

}  // namespace

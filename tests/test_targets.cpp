// The extractor of every target on the shared end-to-end cases. The Linux
// runs are checked against what each case states; the DOS program files,
// run in DOSBox, must give the same exit status, console bytes (newlines as
// CR LF, and the progress that the Linux log leaves out) and files as the
// Linux run of the same archive. Beside them: the
// DOS image's header, the names DOS reads as a device or a drive, what DOS
// cannot replace, and the shipped program files as the build made them.
#include <gtest/gtest.h>

#include <string.h>

#include "builder/stub.h"
#include "tests/dosbox.h"
#include "tests/target_cases.h"

namespace {

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

#define DOS_SKIP_WITHOUT_IMAGE()                                                    \
    do {                                                                            \
        if (sfx_dos_path().empty()) GTEST_SKIP() << "the build made no DOS image"; \
    } while (0)

TEST(Targets, LinuxRunsMatchTheCases) {
    for (const TargetCase& c : target_cases()) {
        SCOPED_TRACE(c.name);
        CaseResult r = run_linux_case(c);
        EXPECT_EQ(r.status, c.status);
        if (!c.console.empty()) EXPECT_EQ(text_of(r.console), as_log(c.console));
        if (!c.console.empty() || !c.after.empty()) EXPECT_TRUE(r.files == c.after);
    }
}

// A program file for every system, run from each shell as a command and as
// the shell's script operand: what the Linux program file does, with
// nothing left in the temporary directory.
TEST(Targets, CombinedFileFromEachShellRunsAsTheLinuxOne) {
    for (const std::vector<std::string>& shell : test_shells()) {
        TempDir tmp;
        std::vector<std::string> operand = {"/usr/bin/env", "TMPDIR=" + tmp.path};
        operand.insert(operand.end(), shell.begin(), shell.end());
        for (const std::vector<std::string>& via : {shell_command(shell, tmp.path), operand}) {
            SCOPED_TRACE(via[2] + " " + via.back());
            for (const TargetCase& c : target_cases()) {
                SCOPED_TRACE(c.name);
                CaseResult r = run_linux_case(c, kAllTargets, via), linux_run = run_linux_case(c);
                EXPECT_EQ(r.status, linux_run.status);
                EXPECT_EQ(text_of(r.console), text_of(linux_run.console));
                EXPECT_TRUE(r.files == linux_run.files);
                EXPECT_TRUE(names_in(tmp.path).empty());
            }
        }
    }
}

// A case as DOSBox runs it, in the directory `name`; a spare key answers a
// question that the case does not expect, so that it cannot hang the run.
DosCase dos_case(const std::string& name, const Bytes& program, const FileSet& before,
                 const std::vector<uint16_t>& keys) {
    DosCase d;
    d.name = name;
    d.files = before;
    d.files["PROG.EXE"] = program;
    d.program = "PROG.EXE";
    d.keys = keys;
    d.keys.push_back(dos_fkey(10));
    return d;
}

FileSet without_program(FileSet files) {
    files.erase("PROG.EXE");
    return files;
}

// The shared cases in DOSBox, each program file made of `image`.
void expect_dos_runs_match_linux(const std::string& image) {
    const std::vector<TargetCase>& cases = target_cases();
    std::vector<DosCase> runs;
    for (size_t i = 0; i < cases.size(); i++)
        runs.push_back(dos_case("C" + std::to_string(i), make_program_from(image, "PROG.EXE", cases[i].archive),
                                cases[i].before, cases[i].keys));
    std::vector<DosResult> results = dos_run_cases(runs);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(results[i].ran) << results[i].why;
        CaseResult linux_run = run_linux_case(cases[i]);
        EXPECT_EQ(results[i].status, linux_run.status);
        // DOS shows its progress in a log too; the Linux run's log is the
        // same text without it.
        EXPECT_EQ(as_log(without_crlf(text_of(results[i].console))), text_of(linux_run.console));
        if (!cases[i].console.empty())
            EXPECT_EQ(text_of(results[i].console), text_of(with_crlf(bytes_of(cases[i].console))));
        EXPECT_TRUE(without_program(results[i].files) == linux_run.files);
    }
}

TEST(Targets, DosRunsMatchLinux) {
    DOS_SKIP_WITHOUT_DOSBOX();
    DOS_SKIP_WITHOUT_IMAGE();
    expect_dos_runs_match_linux(sfx_dos_path());
}

// A program file for several systems is, to DOS, the DOS program file.
TEST(Targets, CombinedFileRunsUnderDosAsTheDosOne) {
    DOS_SKIP_WITHOUT_DOSBOX();
    DOS_SKIP_WITHOUT_IMAGE();
    for (const char* image : {kAllTargets, "--target=dos,windows"}) {
        SCOPED_TRACE(image);
        expect_dos_runs_match_linux(image);
    }
}

TEST(Targets, DosKeepsDevicesDrivesAndWhatItCannotReplace) {
    DOS_SKIP_WITHOUT_DOSBOX();
    DOS_SKIP_WITHOUT_IMAGE();
    const Bytes data = bytes_of("data");
    auto entry = [&](const std::string& name) {
        return arc_header(2, name, 4, 0x5A21, 0x6C2F, crc16_of(data), 4) + data;
    };
    const char* const refused[] = {"CON", "con.txt", "Nul.Arc", "PRN", "AUX", "COM1", "COM4.X",
                                   "LPT1", "lpt3", "CLOCK$", "CON     X", "A:B", "C:X.TXT"};
    const char* const allowed[] = {"CONS.TXT", "COM5", "LPT4", "NULL", "XCON"};
    Bytes archive;
    std::string console = "Extracting files from PROG.EXE\r\n";
    for (const char* n : refused) {
        archive = archive + entry(n);
        console += std::string("Unable to open ") + n + "\r\n";
    }
    FileSet made;
    for (const char* n : allowed) {
        archive = archive + entry(n);
        console += std::string("Extracting ") + n + " - .....\b\b\b\b\bfinished.\r\n";
        made[n] = data;
    }
    Bytes program = make_program_from(sfx_dos_path(), "PROG.EXE", archive + arc_end());
    Bytes one = make_program_from(sfx_dos_path(), "PROG.EXE", entry("A.TXT") + arc_end());
    DosCase read_only = dos_case("RO", one, {{"A.TXT", bytes_of("precious")}}, {dos_key('Y')});
    read_only.read_only = {"A.TXT"};
    DosCase directory = dos_case("DIR", one, {}, {dos_key('y')});
    directory.dirs = {"A.TXT"};
    std::vector<DosResult> r = dos_run_cases({dos_case("DEV", program, {}, {}), read_only, directory});
    for (const DosResult& d : r) ASSERT_TRUE(d.ran) << d.why;
    EXPECT_EQ(text_of(r[0].console), console);
    EXPECT_TRUE(without_program(r[0].files) == made);
    const std::string refusal = "Extracting files from PROG.EXE\r\nA.TXT exists.  Overwrite it? ";
    EXPECT_EQ(text_of(r[1].console), refusal + "Y\r\nUnable to open A.TXT\r\n");
    EXPECT_EQ(r[1].files["A.TXT"], bytes_of("precious"));
    EXPECT_EQ(text_of(r[2].console), refusal + "y\r\nUnable to open A.TXT\r\n");
    for (const DosResult& d : r) EXPECT_EQ(d.status, 1);
}

TEST(Targets, ShippedDosProgramFilesExtractTheSamples) {
    DOS_SKIP_WITHOUT_DOSBOX();
    DOS_SKIP_WITHOUT_IMAGE();
    const char* const shipped[][3] = {{"KELDORIN.EXE", "keldorin", "KELDORIN"}, {"PAXUMO.EXE", "paxumo", "PAXUMO"}};
    std::vector<DosCase> runs;
    for (const auto& s : shipped) {
        DosCase d;
        d.name = s[2];
        d.program = s[0];
        d.files[s[0]] = read_file(std::string(SFX_BUILD_DIR) + "/" + s[0]);
        runs.push_back(d);
    }
    std::vector<DosResult> r = dos_run_cases(runs);
    for (size_t i = 0; i < runs.size(); i++) {
        SCOPED_TRACE(shipped[i][0]);
        ASSERT_TRUE(r[i].ran) << r[i].why;
        EXPECT_EQ(r[i].status, 0);
        FileSet files = r[i].files;
        files.erase(shipped[i][0]);
        EXPECT_TRUE(files == files_in(std::string(SFX_SOURCE_DIR) + "/samples/" + shipped[i][1], ""));
        TempDir dir;
        write_file(dir.file(shipped[i][0]), read_file(std::string(SFX_BUILD_DIR) + "/linux/" + shipped[i][0]));
        chmod(dir.file(shipped[i][0]).c_str(), 0755);
        RunResult linux_run = run_command({dir.file(shipped[i][0])}, dir.path);
        EXPECT_EQ(as_log(without_crlf(text_of(r[i].console))), text_of(linux_run.output));
    }
}

// DOSBox ignores the call that sets a file's date and time, so SPY.COM
// records what the extractor passes: the header's time and date words, for
// every file written (a damaged one too), and nothing for a skipped entry.
TEST(Targets, DosStampsEachFileWithTheArchiveDate) {
    DOS_SKIP_WITHOUT_DOSBOX();
    DOS_SKIP_WITHOUT_IMAGE();
    const Bytes data = bytes_of("data");
    Bytes archive = arc_header(2, "A.TXT", 4, 0x5A21, 0x6C2F, crc16_of(data), 4) + data +
                    arc_header(2, "KEEP.ME", 4, 0x1111, 0x2222, crc16_of(data), 4) + data +
                    arc_header(2, "BAD.CRC", 4, 0x3C9F, 0x0000, 0x1234, 4) + data +
                    arc_header(2, "B.TXT", 4, 0xFFFF, 0xBF7D, crc16_of(data), 4) + data + arc_end();
    DosCase d = dos_case("SPY", make_program_from(sfx_dos_path(), "PROG.EXE", archive),
                         {{"KEEP.ME", bytes_of("precious")}}, {dos_key('n')});
    d.files["SPY.COM"] = read_file(dos_spy_com_path());
    d.program = "SPY.COM";
    DosResult r = dos_run_cases({d})[0];
    ASSERT_TRUE(r.ran) << r.why;
    EXPECT_EQ(r.status, 1);
    const Bytes& log = r.files["SPY.LOG"];
    ASSERT_EQ(log.size(), 18u);
    const uint16_t stamps[][2] = {{0x6C2F, 0x5A21}, {0x0000, 0x3C9F}, {0xBF7D, 0xFFFF}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(le16(log, 6 * i + 2), stamps[i][0]) << i;
        EXPECT_EQ(le16(log, 6 * i + 4), stamps[i][1]) << i;
    }
    EXPECT_EQ(r.files["KEEP.ME"], bytes_of("precious"));
}

// The header the build writes: the length it declares is the file's, so
// the archive of a program file starts right behind it; no relocations;
// the stack, the data segment and the bss fit one segment; the configured
// offset of a program file is that length.
TEST(Targets, DosImageHeader) {
    DOS_SKIP_WITHOUT_IMAGE();
    Bytes image = read_file(sfx_dos_path());
    ASSERT_GE(image.size(), 32u);
    EXPECT_EQ(image[0], 'M');
    EXPECT_EQ(image[1], 'Z');
    uint32_t last = le16(image, 2), pages = le16(image, 4);
    EXPECT_EQ(pages * 512 - (last ? 512 - last : 0), image.size());
    EXPECT_EQ(le16(image, 6), 0);                  // relocations
    uint32_t header = le16(image, 8) * 16u;
    uint32_t code = le16(image, 14) * 16u;         // SS, relative to the image
    uint32_t data = static_cast<uint32_t>(image.size()) - header - code;
    uint32_t sp = le16(image, 16);
    EXPECT_LE(header + code, image.size());
    EXPECT_GE(sp, data + 57000);                   // the stack above data and bss
    EXPECT_GE(le16(image, 10) * 16u + data, sp);   // memory asked for covers it
    EXPECT_LT(le16(image, 20), code);              // IP within the code
    EXPECT_LE(image.size(), 16252u);
    size_t block = 0;
    EXPECT_EQ(stub_find_block(image, &block), 1);

    Bytes program = make_program_from(sfx_dos_path(), "PROG.EXE", arc_end());
    uint32_t offset = program[block] | program[block + 1] << 8 | program[block + 2] << 16 |
                      static_cast<uint32_t>(program[block + 3]) << 24;
    EXPECT_EQ(offset, image.size());
    EXPECT_EQ(memcmp(&program[block + 4], "PROG.EXE", 9), 0);
}

}  // namespace

// mksfx's command line as a person meets it: modes are options like any
// other, with the file as an operand, and options go anywhere; a problem is
// one message, with names as they were given; a standard stream that
// cannot be written fails the run; -q leaves the problems and a summary,
// -v tells each file's packing; on a terminal the progress line never runs
// into another line, and while packing it counts every candidate's bytes.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "builder/fileio.h"
#include "builder/inputs.h"
#include "builder/meter.h"
#include "builder/packer.h"
#include "tests/harness.h"

namespace {

// Runs mksfx as a child process and compares its exit status, streams and files with tables of
// expected results, often to the last character. HINT and names_rule supply message parts that
// cases share, and Packed gives a test its own directory with a ready program file. The progress
// line needs a terminal, so its test runs mksfx on a pseudo-terminal and searches the recorded
// output. The last test starts no process: it checks the inputs, creates an output, and drives
// meter and packer by direct calls.
const char* const HINT = "(mksfx --help shows the usage)\n";
// The rule of the stored names, said once after the names that break it.
std::string names_rule(int misfits, const char* extractor) {
    // The count chooses singular or plural: 1 gives "1 name does not fit", 2 gives "2 names do not
    // fit". The text ends with a newline, so a case can append the next expected line directly.
    return "mksfx: " + std::to_string(misfits) + (misfits == 1 ? " name does" : " names do") +
           " not fit: a file is stored under its name in upper case, which must be an 8.3 name (1 to 8 characters, "
           "optionally a dot and 1 to 3 more; letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~) that " +
           extractor + " creates, and no two files may share one; --short-names gives each file such a name\n";
}

// A directory with two small files and P.EXE, a Linux program file of them.
struct Packed {
    TempDir dir;
    // A failed build is reported with EXPECT, since ASSERT contains a return that a constructor
    // does not allow. The test then runs on without P.EXE, and its own checks fail after this one.
    Packed() {
        write_file(dir.file("a.txt"), bytes_of("alpha alpha alpha alpha\n"));
        write_file(dir.file("b.txt"), bytes_of("beta\n"));
        std::string err;
        EXPECT_EQ(run_mksfx({"--target", "linux", "P.EXE", "a.txt", "b.txt"}, dir.path, &err), 0) << err;
    }
};

// The cases share one directory, so the extractions with -d go to a different directory each. An
// entry whose file already exists is not replaced by default, and the run would end with status 1.
TEST(MksfxCommandLine, ModesAreFlagsAndOptionsGoAnywhere) {
    Packed p;
    // The text in says must occur in standard output, and made must exist afterwards. An empty
    // says is found in any text and an empty made is skipped, so the last case rests on its
    // status, a silent standard error and Q.EXE.
    struct Case { std::vector<std::string> args; std::string says; std::string made; } cases[] = {
        {{"--list", "P.EXE"}, " 2 entries\n", ""},
        {{"P.EXE", "--list"}, " 2 entries\n", ""},
        {{"--list", "-q", "P.EXE"}, " 2 entries\n", ""},
        {{"-l", "P.EXE"}, " 2 entries\n", ""},
        {{"--test", "P.EXE", "-q"}, "all 2 entries whole\n", ""},
        {{"-x", "-f", "P.EXE"}, "all 2 entries unpacked into .\n", "A.TXT"},
        {{"-x", "-d", "out", "P.EXE"}, "all 2 entries unpacked into out\n", "out/A.TXT"},
        {{"-d", "out2", "P.EXE", "--extract"}, "all 2 entries unpacked into out2\n", "out2/B.TXT"},
        {{"--extract", "--directory=out3", "--", "P.EXE"}, "all 2 entries unpacked into out3\n", "out3/B.TXT"},
        {{"-x", "P.EXE", "-d", "out4", "B.TXT"}, "the one entry unpacked into out4\n", "out4/B.TXT"},
        {{"--target", "linux", "Q.EXE", "-t", "9", "a.txt", "-j", "2", "b.txt"}, "", "Q.EXE"},
    };
    // Options and their values drop out before the operands are counted. In the out4 case P.EXE is
    // the first operand and B.TXT, though it follows -d out4, is the second: the entry to unpack.
    for (const Case& c : cases) {
        RunResult r = mksfx_run(c.args, p.dir.path);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.args[0] << " " << c.args[1];
        EXPECT_NE(text_of(r.output).find(c.says), std::string::npos) << text_of(r.output);
        if (!c.made.empty()) EXPECT_TRUE(file_exists_at(p.dir.file(c.made))) << c.made;
    }
    // The operands were taken in their order: Q.EXE holds a.txt, then b.txt.
    std::string listing = text_of(mksfx_run({"--list", "Q.EXE"}, p.dir.path).output);
    EXPECT_EQ(listed_names(listing), (std::vector<std::string>{"A.TXT", "B.TXT"})) << listing;
}

// The whole of standard error is compared here, so a second message, an added usage text or a name
// spelled in another way fails the case.
TEST(MksfxCommandLine, EachProblemIsOneMessage) {
    Packed p;
    ASSERT_EQ(mkdir(p.dir.file("sub").c_str(), 0755), 0);
    // The literal is cut before C and D because a hexadecimal escape takes in all the hex digits
    // that follow it; written in one piece, the letter would become part of the escape.
    write_file(p.dir.file("\xC3\xBCN\xC3\xAF" "C\xC3\xB6" "D\xC3\xA9.TXT"), bytes_of("u\n"));  // üNïCöDé.TXT
    write_file(p.dir.file("a b.txt"), bytes_of("a b\n"));
    const std::string L = "--target=linux";
    // Neither x.arc nor Q.EXE exists in the directory, and no expected message says so: in these
    // cases the command line is found wrong before the files matter.
    struct Case { std::vector<std::string> args; std::string err; } cases[] = {
        // A missing operand: one line and the hint, not the usage.
        {{}, std::string("mksfx: no program file and no files given\n") + HINT},
        {{L, "NEW.EXE"}, std::string("mksfx: no files given to pack into NEW.EXE\n") + HINT},
        {{"--archive", "x.arc"}, std::string("mksfx: no program file given\n") + HINT},
        {{"--list"}, std::string("mksfx: no file given for --list\n") + HINT},
        {{"-q", "--test"}, std::string("mksfx: no file given for --test\n") + HINT},
        {{"-x", "-d", "out"}, std::string("mksfx: no file given for --extract\n") + HINT},
        {{"--list", "P.EXE", "Q.EXE"}, std::string("mksfx: --list takes one file; 'Q.EXE' is one too many\n") + HINT},
        {{"--archive", "x.arc", "NEW.EXE", "a.txt"},
         std::string("mksfx: --archive makes a program file of that archive alone; 'a.txt' is one too many\n") + HINT},
        {{"--list=P.EXE"},
         std::string("mksfx: option '--list' takes no value; the file is an operand of its own\n") + HINT},
        {{"--lisst", "P.EXE"}, std::string("mksfx: unknown option '--lisst'\n") + HINT},
        {{"--t", "P.EXE"},
         std::string("mksfx: option '--t' is the beginning of --target, --type, --test; give more of it\n") + HINT},
        // The program file's -t is --test here, and said so.
        {{"-t", "P.EXE"},
         std::string("mksfx: -t takes a packing type (1, 2, 8, 9 or 10), not a file; to test P.EXE, give --test P.EXE "
                     "(what a program file's own -t does)\n") + HINT},
        {{"-o", L, "NEW.EXE", "a.txt"},
         std::string("mksfx: -o goes with --extract only (making a program file, -f replaces an existing file)\n") +
             HINT},
        {{"-n", "--list", "P.EXE"}, std::string("mksfx: -n goes with --extract only\n") + HINT},
        {{"-x", "P.EXE", "-n", "--overwrite"},
         std::string("mksfx: -o replaces existing files and -n never does; give one\n") + HINT},
        {{"-q", "-v", L, "NEW.EXE", "a.txt"}, std::string("mksfx: -q and -v ask for less and for more; give one\n") + HINT},
        {{"-v", "--test", "P.EXE"}, std::string("mksfx: -v tells what packing did; it has no place with --test\n") + HINT},
        {{"-v", L, "--archive", "P.EXE", "NEW.EXE"},
         std::string("mksfx: --archive appends the archive as it is; -t, -w, -B, --greedy, -j, --date and -v have no "
                     "effect on it\n") + HINT},
        // One message for one problem, the name as it was given.
        {{L, "./", "a.txt"}, "mksfx: ./: exists and is not a plain file; not replaced\n"},
        {{L, "new/", "a.txt"}, "mksfx: new/: names a directory; the program file needs a name of its own\n"},
        {{L, "NEW.EXE", "sub/"}, "mksfx: warning: sub/: a directory with no files to pack\n"
                                 "mksfx: no files to pack into NEW.EXE\n"},
        {{"--target=dos", "LONGER.EXE.EXE", "a.txt"},
         "mksfx: LONGER.EXE.EXE: a program file for DOS needs an 8.3 name (more than one dot): 1 to 8 characters, "
         "optionally a dot and 1 to 3 more (for linux or windows any name will do)\n"},
        {{L, "NEW.EXE", "\xC3\xBCN\xC3\xAF" "C\xC3\xB6" "D\xC3\xA9.TXT"},
         "mksfx: \xC3\xBCN\xC3\xAF" "C\xC3\xB6" "D\xC3\xA9.TXT: not a valid 8.3 name (a character outside ASCII)\n" +
             names_rule(1, "the Linux extractor")},
        {{L, "NEW.EXE", "a b.txt", "missing.txt"},
         "mksfx: missing.txt: not found\nmksfx: a b.txt: not a valid 8.3 name (a space)\n" +
             names_rule(1, "the Linux extractor") + "mksfx: 2 problems; nothing written\n"},
    };
    std::vector<std::string> before = names_in(p.dir.path);
    for (const Case& c : cases) {
        RunResult r = mksfx_run(c.args, p.dir.path);
        EXPECT_EQ(r.status, 2) << c.err;
        // The last case fixes the order for two problems: missing.txt comes first although it was
        // given second, then the misfit name, the naming rule and the count. The cases with a
        // single problem have no count line.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(text_of(r.output), "") << c.err;
        // The refused runs name NEW.EXE again and again; none of them may leave it, or a temporary
        // file, behind.
        EXPECT_EQ(names_in(p.dir.path), before) << c.err;
    }
}

// mksfx with standard output, or standard error, on a device that is
// always full.
RunResult mksfx_into_full(const std::vector<std::string>& args, const std::string& cwd, int stream) {
    // The shell takes the word after the script as $0, here the path of mksfx, and the rest as
    // "$@", so arguments with blanks arrive unchanged. The redirection is made before exec, and
    // the status returned is that of mksfx itself. On /dev/full each write fails for lack of
    // space.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     std::string("exec \"$0\" \"$@\" ") + (stream == 1 ? ">" : "2>") + "/dev/full",
                                     mksfx_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, cwd);
}

TEST(MksfxCommandLine, AStreamThatCannotBeWrittenFailsTheRun) {
    Packed p;
    write_file(p.dir.file("run.sh"), bytes_of("echo hi\n"));
    chmod(p.dir.file("run.sh").c_str(), 0755);  // a warning on standard error
    const std::string full = "mksfx: cannot write to standard output: No space left on device\n";
    // Stream 1 is standard output and 2 standard error. The last case needs run.sh with its
    // execute permission: the warning about it gives the run something to write to standard error,
    // and without that nothing would fail.
    struct Case { std::vector<std::string> args; int stream; } cases[] = {
        {{"--list", "P.EXE"}, 1},
        {{"--test", "P.EXE"}, 1},
        {{"--test", "-q", "P.EXE"}, 1},
        {{"--extract", "-d", "out", "P.EXE"}, 1},
        {{"--help"}, 1},
        {{"--version"}, 1},
        {{"-v", "--target", "linux", "V.EXE", "a.txt"}, 1},
        {{"--target", "linux", "W.EXE", "run.sh"}, 2},
    };
    for (const Case& c : cases) {
        RunResult r = mksfx_into_full(c.args, p.dir.path, c.stream);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.stream;
        // With standard error on the full device the message has nowhere to go, so that case is
        // judged by its status alone.
        if (c.stream == 1) EXPECT_EQ(r.err, full) << c.args[0];
    }
    // The same runs with the streams writable succeed.
    EXPECT_EQ(mksfx_run({"--test", "-q", "P.EXE"}, p.dir.path).status, 0);
    // This also shows that the warning itself does not fail the run: status 2 above came from the
    // stream.
    EXPECT_EQ(mksfx_run({"--target", "linux", "W2.EXE", "run.sh"}, p.dir.path).status, 0);
}

TEST(MksfxCommandLine, QuietLeavesTheProblemsAndOneSummary) {
    Packed p;
    // D.EXE: its entries stored, the data of the first one changed.
    ASSERT_EQ(run_mksfx({"--target", "linux", "-t", "2", "D.EXE", "a.txt", "b.txt"}, p.dir.path), 0);
    // Stored entries keep their bytes as they are, so the text can be found in the program file;
    // in packed data the search would not find it.
    Bytes damaged = read_file(p.dir.file("D.EXE"));
    std::string alpha = "alpha alpha";
    auto data = std::search(damaged.begin(), damaged.end(), alpha.begin(), alpha.end());
    ASSERT_NE(data, damaged.end());
    *data ^= 1;
    // One bit of the first letter has changed, 0x61 to 0x60. All lengths stay the same, so the
    // entry can still be read to its end and the CRC is what gives it away.
    write_file(p.dir.file("D.EXE"), damaged);
    // The order counts here: the first run into o1 fills it, and the second finds both files there
    // and replaces none, hence 0 of 2. Status 1 stands for entries that are damaged, missing or
    // not replaced, while the refusals in the tests above end with 2. The last case repeats a test
    // without -q and differs by the line for the whole entry, B.TXT.
    struct Case { std::vector<std::string> args; int status; std::string out; } cases[] = {
        {{"-q", "--test", "P.EXE"}, 0, "all 2 entries whole\n"},
        {{"-q", "--test", "D.EXE"}, 1, "A.TXT         CRC mismatch, damaged\n1 of 2 entries damaged\n"},
        {{"-q", "-x", "-d", "o1", "P.EXE"}, 0, "all 2 entries unpacked into o1\n"},
        {{"-q", "-x", "-d", "o2", "D.EXE"}, 1,
         "A.TXT         CRC mismatch, damaged (written as decoded)\n1 of 2 entries unpacked whole into o2\n"},
        {{"-q", "-x", "-d", "o1", "P.EXE"}, 1,
         "A.TXT         exists; not replaced (-o replaces it)\nB.TXT         exists; not replaced (-o replaces it)\n"
         "0 of 2 entries unpacked whole into o1\n"},
        {{"-q", "-x", "-d", "o3", "P.EXE", "B.TXT", "NOPE.TXT"}, 1,
         "NOPE.TXT      not in the archive\n1 of 2 entries unpacked whole into o3\n"},
        {{"--test", "D.EXE"}, 1, "A.TXT         CRC mismatch, damaged\nB.TXT         ok\n1 of 2 entries damaged\n"},
    };
    for (const Case& c : cases) {
        RunResult r = mksfx_run(c.args, p.dir.path);
        EXPECT_EQ(r.status, c.status) << c.out;
        EXPECT_EQ(text_of(r.output), c.out);
        // Problems with entries belong to the report on standard output; standard error stays
        // empty even when the status is 1.
        EXPECT_EQ(r.err, "") << c.out;
    }
}

TEST(MksfxCommandLine, VerboseTellsEachFileAndTheTotal) {
    TempDir dir;
    std::string text;
    // With 37 different lines repeated over 2000, the text is sure to shrink.
    for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i % 37) + " of the text\n";
    write_file(dir.file("text.txt"), bytes_of(text));
    write_file(dir.file("empty.txt"), Bytes());
    RunResult r = mksfx_run({"-v", "--target", "linux", "P.EXE", "text.txt", "empty.txt"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The sizes are those the entries have.
    std::string listing = text_of(mksfx_run({"--list", "P.EXE"}, dir.path).output);
    // The expected sizes are read from the listing and not written down as numbers, so a change in
    // how well the encoder packs does not break this test.
    std::vector<ListedEntry> listed = listed_entries(listing);
    ASSERT_EQ(listed.size(), 2u) << listing;
    ASSERT_EQ(listed[0].name, "TEXT.TXT") << listing;
    unsigned long long packed = listed[0].packed;
    // This also guards the subtraction below, which is unsigned and would wrap to a huge number if
    // the packed size were the larger one.
    ASSERT_LT(packed, text.size());
    char ratio[32];
    // The share saved, not the share left: 1000 bytes packed to 250 would read 75.0% smaller.
    snprintf(ratio, sizeof ratio, "%.1f%% smaller", 100.0 * static_cast<double>(text.size() - packed) / text.size());
    char line[200];
    snprintf(line, sizeof line, "  adding: TEXT.TXT     %10zu -> %10llu bytes (%s, type 10)\n", text.size(), packed, ratio);
    std::string expected = line;
    // For an empty file the share would be 0 divided by 0; the line has to say 0.0%. With nothing
    // to pack, the entry is stored as type 2.
    expected += "  adding: EMPTY.TXT             0 ->          0 bytes (0.0% smaller, type 2, stored)\n";
    // The empty file adds 0 to both sums, so the total has the same sizes and the same ratio as
    // TEXT.TXT. The size of P.EXE is taken from the file itself, as it holds more than the packed
    // data.
    snprintf(line, sizeof line, "total: 2 files, %zu -> %llu bytes (%s); P.EXE is %zu bytes\n", text.size(), packed,
             ratio, read_file(dir.file("P.EXE")).size());
    expected += line;
    EXPECT_EQ(text_of(r.output), expected);
    // Without -v, not a word.
    r = mksfx_run({"--target", "linux", "Q.EXE", "text.txt", "empty.txt"}, dir.path);
    // Joining the two streams checks in one comparison that both are empty.
    EXPECT_EQ(text_of(r.output) + r.err, "");
}

TEST(MksfxCommandLine, TheProgressLineIsClearedBeforeAnyOtherLine) {
    // Three files packed on one thread, long enough for the progress line
    // to be drawn before the second and third file's -v line.
    TempDir dir;
    std::vector<std::string> args = {"-v", "-j", "1", "--target", "linux", "-t", "9", "P.EXE"};
    for (const char* name : {"Z1.BIN", "Z2.BIN", "Z3.BIN"}) {
        // Each file is 67108864 bytes of zeros; being sparse, it gives the packer much to read for
        // little disk space.
        ASSERT_TRUE(sparse_file(dir.file(name), 64ull << 20));
        args.push_back(name);
    }
    int master, slave;
    // On a pipe there would be no terminal to draw a progress line on. The child gets the slave
    // side, and the test reads what it writes from the master side.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        // Both streams go to the same terminal, so the record keeps the order in which progress
        // and -v lines were written, which is what this test is about.
        dup2(slave, 1);
        dup2(slave, 2);
        // _exit leaves the child at once, without running the exit handlers it inherited from the
        // test program.
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        exec_mksfx(args);
    }
    // The parent gives up its copy of the slave, so that reading the master can come to an end
    // when the child exits; an open copy would keep the terminal alive.
    close(slave);
    std::string seen;
    EXPECT_EQ(pty_finish(master, pid, &seen), 0) << seen;
    close(master);
    size_t drawn = seen.find("mksfx: packing ");
    // Without this check the loop below would pass on a run that drew no progress line at all.
    ASSERT_NE(drawn, std::string::npos) << "no progress line was drawn: " << seen;
    // Whatever follows a progress line up to the next carriage return is
    // blanks: the line is cleared, or drawn over, never written after.
    for (size_t at = seen.find("MiB/s"); at != std::string::npos; at = seen.find("MiB/s", at + 1)) {
        size_t cr = seen.find('\r', at);
        ASSERT_NE(cr, std::string::npos) << seen.substr(at);
        // The 5 is the length of "MiB/s". What stands between it and the carriage return may be
        // padding: blanks pass, while an "adding:" there would mean a line written after the
        // progress text.
        EXPECT_EQ(seen.substr(at + 5, cr - at - 5).find_first_not_of(' '), std::string::npos) << seen.substr(at);
    }
    EXPECT_NE(seen.find("adding: Z3.BIN"), std::string::npos) << seen;
    EXPECT_NE(seen.find("total: 3 files"), std::string::npos) << seen;
    // The last file's line comes after the first progress line, so there really was a line to
    // clear before it.
    EXPECT_GT(seen.find("adding: Z3.BIN"), drawn) << seen;
}

TEST(MksfxPacker, TheMeterCountsEveryCandidatesBytes) {
    // The meter ends at its total in every mode: each candidate's bytes
    // count, those it did not read when it gave up too (noise), and a
    // stored file's once.
    TempDir dir;
    // A fixed seed gives the same noise on each run.
    uint32_t seed = 7;
    write_file(dir.file("NOISE.BIN"), test_noise(300000, &seed));
    std::string text;
    for (int i = 0; i < 20000; i++) text += "word " + std::to_string(i % 101) + " ";
    write_file(dir.file("TEXT.TXT"), bytes_of(text));
    write_file(dir.file("EMPTY.TXT"), Bytes());
    InputsChecked checked;
    std::vector<OperandFile> files;
    for (const char* name : {"NOISE.BIN", "TEXT.TXT", "EMPTY.TXT"}) files.push_back({dir.file(name), false, 0, 0});
    // The files pass through the same check that yields packer input elsewhere, with 0xFFFFFFFF as
    // the size limit, the one output_create gets below. The test stops if any file is rejected,
    // since the expected sums would then be wrong.
    inputs_check(files, InputRules{InputDate{true, 0x21, 0}, 0xFFFFFFFFull, NAMES_LINUX, false}, &checked);
    ASSERT_TRUE(checked.problems.empty());
    const std::vector<InputFile>& inputs = checked.inputs;
    uint64_t size = 0;
    for (const InputFile& f : inputs) size += f.size;
    // PACK_AHEAD doubles the passes of the LZW types, 1 to 2 for type 10 and 3 to 6 when the best
    // is sought. Type 2 has no such parse and stays at 1. The last number in each Packing varies
    // without changing the passes: 4 in the type 9 row still gives 2.
    struct Case { Packing how; int passes; } cases[] = {
        {{10, 12, false, PACK_AHEAD, 1}, 2},
        {{10, 12, false, PACK_GREEDY, 1}, 1},
        {{8, 12, true, PACK_AHEAD, 3}, 6},
        {{8, 12, true, PACK_GREEDY, 2}, 3},
        {{2, 12, false, PACK_AHEAD, 1}, 1},
        {{9, 12, false, PACK_AHEAD, 4}, 2},
    };
    for (const Case& c : cases) {
        // The meter below gets its total from the table, so this ties the table to the program's
        // own count of passes.
        EXPECT_EQ(candidates_passes(c.how), c.passes);
        OutputFile out;
        ASSERT_TRUE(output_create(&out, dir.file("P.EXE"), 0xFFFFFFFFull));
        Meter meter;
        meter_start(&meter, "packing", size, static_cast<uint64_t>(c.passes), false);
        // An empty string means that the packer met no error.
        EXPECT_EQ(packer_add_all(&out, inputs, c.how, &meter, nullptr), "");
        meter_stop(&meter);
        // Equality catches bytes counted twice as well as bytes left out. With 6 passes the meter
        // has to reach six times the size of the inputs, although a candidate may give up early on
        // the noise.
        EXPECT_EQ(meter.done.load(), size * static_cast<uint64_t>(c.passes)) << c.how.packing_type << c.how.best;
        // The output is dropped after each case, so the next one can create P.EXE afresh.
        output_discard(&out);
    }
}

}  // namespace

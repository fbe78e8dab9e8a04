// The builder's refusals and conventions: each refusal names what is wrong
// and the file it concerns, exits with status 2 and leaves no program file,
// not even a partial one, in the directory; every problem of a run is
// reported in that run; warnings name what a program file does not carry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

// Runs the mksfx program in temporary directories and judges it from outside: by exit status, the
// text on its standard error, the names left in the directory and the entries that --list reports.
// The refusal table sets up its files first and then runs its cases in one shared directory, so a
// file that one run leaves behind or changes shows in the checks. Other tests build program files
// that succeed and look at replacement, file mode, warnings and option syntax, with sample_words
// as repeatable text that packs well.
Bytes sample_words(size_t n) {
    Bytes b;
    for (unsigned i = 0; b.size() < n; i++) {
        // The product walks through the remainders of 977 in jumps of 31, so no number comes back
        // within 977 words: i = 1 gives word31, i = 32 gives 992 % 977 = 15. Nothing here is
        // random, so a test packs the same bytes on each run.
        std::string w = "word" + std::to_string(i * 31 % 977) + " ";
        b.insert(b.end(), w.begin(), w.end());
    }
    // The last word may run past n; the cut makes the length exactly n.
    b.resize(n);
    return b;
}

// A target whose image is neither beside mksfx nor installed: a copy of
// mksfx alone in a directory of its own.
TEST(Builder, TargetWithoutItsImageIsRefused) {
    // Two directories keep the copied program apart from the place where it runs, so the listing
    // of dir shows the input and whatever a failed run left there, and nothing else.
    TempDir bin, dir;
    write_file(bin.file("mksfx"), read_file(mksfx_path()));
    // The copy is started directly, so it needs execute permission whatever mode it was written
    // with.
    chmod(bin.file("mksfx").c_str(), 0755);
    write_file(dir.file("good.txt"), bytes_of("good"));
    const char* const images[][2] = {{"dos", "sfx-dos.exe"}, {"linux", "sfx"}, {"windows", "sfx-win.exe"}};
    for (const auto& t : images) {
        RunResult r = run_command({bin.file("mksfx"), "--target", t[0], "PROG.EXE", "good.txt"}, dir.path);
        EXPECT_EQ(r.status, 2) << t[0];
        EXPECT_NE(r.err.find(std::string("no extractor image for target ") + t[0] + ": " + t[1]), std::string::npos)
            << r.err;
        // Comparing the whole list catches a temporary file as well as PROG.EXE itself. The three
        // runs share the directory, so a leftover of one would fail the later ones too.
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"good.txt"}) << t[0];
    }
}

// The directory is filled once for the whole table. A refusal changes nothing, so the cases depend
// on no order and need no clean-up between them. Files for a new case have to be created before
// the snapshot of names is taken below.
TEST(Builder, RefusalsLeaveNoProgramFile) {
    TempDir dir;
    write_file(dir.file("good.txt"), bytes_of("good"));
    write_file(dir.file("GOOD.TXT"), bytes_of("GOOD"));
    write_file(dir.file("toolongname.txt"), bytes_of("x"));
    write_file(dir.file("a.b.c"), bytes_of("x"));
    write_file(dir.file("notsfx"), bytes_of("no configuration block here"));
    Bytes stub = read_file(sfx_path());
    // Two images end to end hold two configuration blocks, for the case that expects the words
    // "more than one"; notsfx above has none.
    write_file(dir.file("twice"), stub + stub);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("OUT.EXE").c_str(), 0755), 0);
    ASSERT_TRUE(sparse_file(dir.file("huge.bin"), 0x100000000ull));    // one byte past the limit
    // Either half is 2147483648 bytes and fits alone; the sum is 4294967296, one more than
    // 4294967295. The case uses -t 2 because these zeros would shrink under a compressing type and
    // the total would then fit.
    ASSERT_TRUE(sparse_file(dir.file("half1.bin"), 0x80000000ull));    // together past it, stored
    ASSERT_TRUE(sparse_file(dir.file("half2.bin"), 0x80000000ull));
    write_file(dir.file("text.arc"), bytes_of("plain text, no archive"));
    Bytes entry = arc_stored_entry("A.TXT", bytes_of("abc"));
    // The whole entry is 32 bytes, a 29-byte header and the 3 bytes of abc, so the second one
    // starts at offset 32, the number in the expected message. Its 20 bytes end inside the header.
    write_file(dir.file("cut.arc"), entry + Bytes(entry.begin(), entry.begin() + 20));
    // Here the header is whole and the last data byte is gone, so the message names the entry and
    // the offset of its header, 0, instead of reporting a cut header.
    write_file(dir.file("short.arc"), Bytes(entry.begin(), entry.end() - 1));
    write_file(dir.file("bad.arc"), entry + Bytes{0x1B, 0x02, 0x00});
    // Outputs that would cost a file.
    write_file(dir.file("NOTES.TXT"), bytes_of("not a program file"));
    // This is a real program file, which could be replaced without -f. What stops its cases is
    // that it is also an input.
    write_file(dir.file("SELF.EXE"), make_program("SELF.EXE", entry + arc_end()));
    write_file(dir.file("IMAGE.EXE"), stub);
    write_file(dir.file("DATA.ARC"), entry + arc_end());
    // A hard link gives good.txt a second name. Comparing path names would not find the two equal,
    // so this case holds only if the files themselves are compared.
    ASSERT_EQ(link(dir.file("good.txt").c_str(), dir.file("LINK.EXE").c_str()), 0);
    const std::string L = "--target=linux";
    // The text in says is a fragment looked for in standard error, so a case can give just the
    // telling part of a message. Three cases that write over an input pass -f and are still
    // refused: it lifts the refusal of files that are not program files, not this one.
    struct Case { std::vector<std::string> args; std::string says; } cases[] = {
        // Inputs.
        {{L, "PROG.EXE", "good.txt", "toolongname.txt"}, "toolongname.txt: not a valid 8.3 name (11 characters before the dot, more than 8)"},
        {{L, "PROG.EXE", "good.txt", "a.b.c"}, "a.b.c"},
        {{L, "PROG.EXE", "good.txt", "missing.txt"}, "missing.txt: not found"},
        {{L, "PROG.EXE", "good.txt", "GOOD.TXT"}, "GOOD.TXT: another file is already stored as GOOD.TXT (good.txt)"},
        {{L, "PROG.EXE", "sub"}, "no files to pack into PROG.EXE"},
        {{L, "PROG.EXE", "good.txt", "fifo"}, "fifo: a FIFO, not a plain file"},
        {{L, "PROG.EXE", "good.txt", "/dev/null"}, "/dev/null: a character device, not a plain file"},
        {{L, "PROG.EXE", "huge.bin"}, "huge.bin: 4294967296 bytes, more than a program file can hold (4294967295 bytes)"},
        {{L, "-t", "2", "PROG.EXE", "half1.bin", "half2.bin"}, "more than a program file can hold (4294967295 bytes)"},
        // The program file and the image.
        {{"--target=dos", "PROGRAMFILE.EXE", "good.txt"}, "PROGRAMFILE.EXE: a program file for DOS needs an 8.3 name"},
        {{"--target=dos", "PROG.EXEC", "good.txt"}, "PROG.EXEC: a program file for DOS needs an 8.3 name"},
        {{L, "OUT.EXE", "good.txt"}, "OUT.EXE: exists and is not a plain file"},
        {{L, "nowhere/PROG.EXE", "good.txt"}, "its directory nowhere does not exist"},
        {{"--stub", "notsfx", "PROG.EXE", "good.txt"}, "configuration block"},
        {{"--stub", "twice", "PROG.EXE", "good.txt"}, "more than one"},
        {{"--stub", "fifo", "PROG.EXE", "good.txt"}, "fifo: a FIFO, not a plain file"},
        // Archives given whole.
        {{L, "--archive", "missing.arc", "PROG.EXE"}, "missing.arc: not found"},
        {{L, "--archive", "text.arc", "PROG.EXE"}, "text.arc: not an ARC archive"},
        {{L, "--archive", "cut.arc", "PROG.EXE"}, "cut.arc: damaged: header cut short at offset 32"},
        {{L, "--archive", "short.arc", "PROG.EXE"}, "short.arc: damaged: the data of A.TXT (header at offset 0) runs past the end"},
        {{L, "--archive", "bad.arc", "PROG.EXE"}, "bad.arc: damaged: damaged header at offset 32"},
        {{L, "--archive=fifo", "PROG.EXE"}, "fifo: a FIFO, not a plain file"},
        // Options that contradict each other or are malformed.
        {{L, "-w", "11", "PROG.EXE", "good.txt"}, "-w sets the code width of packing type 8; packing type 10 has none"},
        {{L, "-t", "9", "-w11", "PROG.EXE", "good.txt"}, "packing type 9 has none"},
        {{L, "-B", "-t", "8", "PROG.EXE", "good.txt"}, "-B tries every packing type"},
        {{L, "-t", "2", "--greedy", "PROG.EXE", "good.txt"}, "--greedy chooses how the LZW packings cut their input; packing type 2 stores it"},
        {{L, "-j", "0", "PROG.EXE", "good.txt"}, "jobs 0 is not one of 1 to 32"},
        {{L, "--jobs=33", "PROG.EXE", "good.txt"}, "jobs 33 is not one of 1 to 32"},
        {{L, "-jx", "PROG.EXE", "good.txt"}, "jobs x is not one of 1 to 32"},
        {{L, "--greedy", "--archive", "cut.arc", "PROG.EXE"}, "--archive appends the archive as it is"},
        {{"-j", "4", "--test", "good.txt"}, "-j makes a program file; it has no place with --test"},
        {{"--stub", "twice", L, "PROG.EXE", "good.txt"}, "--stub and --target"},
        {{L, "-t", "9", "--archive", "cut.arc", "PROG.EXE"}, "--archive appends the archive as it is"},
        {{"-t", "9", "--list", "good.txt"}, "-t makes a program file; it has no place with --list"},
        {{"--test", "good.txt", "--list", "good.txt"}, "give only one of"},
        {{"-f", "--test", "good.txt"}, "-f goes with --extract or with making a program file only"},
        {{"-d", "out", "PROG.EXE", "good.txt"}, "-d goes with --extract only"},
        // The program file over one of its inputs or over a file that is
        // not a program file.
        {{L, "NOTES.TXT", "good.txt"}, "NOTES.TXT: exists and is not a program file; not replaced (-f replaces it)"},
        {{L, "DATA.ARC", "good.txt"}, "DATA.ARC: exists and is not a program file; not replaced"},
        {{L, "SELF.EXE", "SELF.EXE"}, "SELF.EXE: is also the input SELF.EXE; a program file is never written over"},
        {{L, "-f", "SELF.EXE", "good.txt", "SELF.EXE"}, "SELF.EXE: is also the input SELF.EXE"},
        {{L, "LINK.EXE", "good.txt"}, "LINK.EXE: is the same file as the input good.txt"},
        {{"--stub", "IMAGE.EXE", "-f", "IMAGE.EXE", "good.txt"}, "IMAGE.EXE: is also the input IMAGE.EXE"},
        {{L, "--archive", "DATA.ARC", "-f", "DATA.ARC"}, "DATA.ARC: is also the input DATA.ARC"},
        {{"--offset", "3", L, "PROG.EXE", "good.txt"}, "--offset goes with"},
        {{L, "--date", "1979-12-31 23:59:58", "PROG.EXE", "good.txt"}, "date '1979-12-31 23:59:58'"},
        {{L, "--date", "2024-02-30 10:00:00", "PROG.EXE", "good.txt"}, "is not 'YYYY-MM-DD HH:MM:SS'"},
        {{L, "--date=2024-01-01 10:00:1", "PROG.EXE", "good.txt"}, "date '2024-01-01 10:00:1' is not"},
        {{"--target", "amiga", "PROG.EXE", "good.txt"}, "target 'amiga' is not one of dos, linux, windows"},
        {{L, "--bogus", "PROG.EXE", "good.txt"}, "unknown option '--bogus'"},
        {{L, "-Z", "PROG.EXE", "good.txt"}, "unknown option '-Z'"},
        {{L, "PROG.EXE", "good.txt", "-t"}, "option '-t' needs a value"},
    };
    // Taken once all the files above exist; a run that adds, removes or renames a file makes the
    // comparison in the loop fail.
    std::vector<std::string> before = names_in(dir.path);
    const Bytes self = read_file(dir.file("SELF.EXE"));
    for (const Case& c : cases) {
        RunResult r = mksfx_run(c.args, dir.path);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says << "\n" << r.err;
        // "Success" is what the C library's strerror gives for error number 0. In a message it
        // would mean that a failure was reported without its cause.
        EXPECT_EQ(r.err.find("Success"), std::string::npos) << r.err;
        EXPECT_EQ(names_in(dir.path), before) << c.says;
    }
    // Names alone would not show a file overwritten in place, so the contents are compared once
    // the table is through. good.txt stands for LINK.EXE too, since both names lead to the same
    // data.
    EXPECT_TRUE(read_file(dir.file("NOTES.TXT")) == bytes_of("not a program file"));
    EXPECT_TRUE(read_file(dir.file("SELF.EXE")) == self);
    EXPECT_TRUE(read_file(dir.file("IMAGE.EXE")) == stub);
    EXPECT_TRUE(read_file(dir.file("DATA.ARC")) == entry + arc_end());
    EXPECT_TRUE(read_file(dir.file("good.txt")) == bytes_of("good"));
}

// What may be replaced without -f: a program file of any target, and
// nothing else; -f replaces any plain file. The program file's mode is
// 0777 less the umask.
TEST(Builder, ReplacesProgramFilesAloneUnlessForced) {
    TempDir dir;
    write_file(dir.file("A.TXT"), bytes_of("new contents"));
    // The Linux image is required; the other two join when they are there, so the loop runs one to
    // three times.
    std::vector<std::string> images = {sfx_path()};
    if (!sfx_dos_path().empty()) images.push_back(sfx_dos_path());
    std::string windows = std::string(SFX_BUILD_DIR) + "/sfx-win.exe";
    if (file_exists_at(windows)) images.push_back(windows);
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        // The old program file holds B.TXT and is written anew for each image. The listing after
        // the build has to show A.TXT alone, which proves that the old archive was replaced and
        // not added to.
        write_file(dir.file("OLD.EXE"), make_program_from(image, "OLD.EXE", arc_stored_entry("B.TXT", bytes_of("b")) + arc_end()));
        RunResult r = mksfx_run({"--target", "linux", "OLD.EXE", "A.TXT"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listed_names(text_of(mksfx_run({"--list", "OLD.EXE"}, dir.path).output)),
                  std::vector<std::string>{"A.TXT"});
        // A bare image is a program file too, one without an archive.
        write_file(dir.file("IMG.EXE"), read_file(image));
        EXPECT_EQ(mksfx_run({"--target", "linux", "IMG.EXE", "A.TXT"}, dir.path).status, 0);
    }
    write_file(dir.file("NOTES.TXT"), bytes_of("notes"));
    // The same operands run twice: refused first, with the notes untouched, then accepted with
    // --force. The --list that follows reads NOTES.TXT as the program file it has become.
    EXPECT_EQ(mksfx_run({"--target", "linux", "NOTES.TXT", "A.TXT"}, dir.path).status, 2);
    EXPECT_TRUE(read_file(dir.file("NOTES.TXT")) == bytes_of("notes"));
    RunResult forced = mksfx_run({"--target", "linux", "--force", "NOTES.TXT", "A.TXT"}, dir.path);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(mksfx_run({"--list", "NOTES.TXT"}, dir.path).status, 0);

    // Each mode is 0777 with the bits of the umask taken out. For 027 that is write for the group
    // and everything for others, which leaves 0750.
    const struct { const char* umask; mode_t mode; } masks[] = {{"022", 0755}, {"077", 0700}, {"027", 0750}, {"002", 0775}, {"0", 0777}};
    for (const auto& m : masks) {
        // The umask is set in a shell of its own, so the test process keeps the one it has. With
        // exec the shell becomes mksfx, whose exit status is then the one checked.
        std::string run = "umask " + std::string(m.umask) + " && exec '" + mksfx_path() + "' --target linux MODE.EXE A.TXT";
        // Each round starts without MODE.EXE, so the mode comes from this round's umask and not
        // from a file of the round before. In the first round there is nothing to remove, and the
        // failure does not matter.
        unlink(dir.file("MODE.EXE").c_str());
        EXPECT_EQ(run_command({"/bin/sh", "-c", run}, dir.path).status, 0) << m.umask;
        struct stat st;
        ASSERT_EQ(stat(dir.file("MODE.EXE").c_str(), &st), 0);
        // The mask drops the file type from st_mode but keeps the set-id and sticky bits, so one
        // of those set by mistake would fail the test too.
        EXPECT_EQ(st.st_mode & 07777, m.mode) << m.umask;
    }
}

// Five of the six operands are at fault, each in its own way, and good.txt is in order. The run
// has to carry on past the first problem to the last and still write nothing.
TEST(Builder, EveryProblemOfARunIsReported) {
    TempDir dir;
    write_file(dir.file("good.txt"), bytes_of("good"));
    // A different file on a case-sensitive file system, but in upper case it becomes GOOD.TXT, the
    // name good.txt has already taken.
    write_file(dir.file("Good.Txt"), bytes_of("GOOD"));
    write_file(dir.file("unread.txt"), bytes_of("secret"));
    // Root could read the file even without permission bits, which is why the run below changes
    // its user.
    chmod(dir.file("unread.txt").c_str(), 0);
    write_file(dir.file("long_name.text"), bytes_of("long"));
    // The other user must be able to reach the files and create PROG.EXE here. Otherwise its
    // absence could come from the directory's permissions and not from the refusal.
    chmod(dir.path.c_str(), 0777);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    // As the user nobody, for whom the permission bits hold.
    RunOptions o;
    o.user = 65534;
    RunResult r = mksfx_run({"--target", "linux", "PROG.EXE", "good.txt", "missing.txt", "fifo", "Good.Txt",
                             "unread.txt", "long_name.text"},
                            dir.path, o);
    ASSERT_NE(r.status, 125) << "cannot run as nobody";
    EXPECT_EQ(r.status, 2);
    // Two counts to keep apart: 2 is the names that break the naming rule, Good.Txt and
    // long_name.text; 5 is all problems, those two with missing.txt, fifo and unread.txt. The
    // fragments are searched for one by one, so their order is not fixed here.
    for (const char* says : {"missing.txt: not found", "fifo: a FIFO, not a plain file",
                             "Good.Txt: another file is already stored as GOOD.TXT",
                             "unread.txt: cannot be read: permission denied",
                             "long_name.text: not a valid 8.3 name (9 characters before the dot, more than 8)",
                             "2 names do not fit: a file is stored under its name in upper case",
                             "5 problems; nothing written"})
        EXPECT_NE(r.err.find(says), std::string::npos) << says << "\n" << r.err;
    EXPECT_FALSE(file_exists_at(dir.file("PROG.EXE")));
}

// A warning is no refusal: the run ends with status 0 and the entries are there, with dates moved
// to the nearest one that can be stored.
TEST(Builder, WarnsOfWhatIsNotCarried) {
    TempDir dir;
    write_file(dir.file("run.sh"), bytes_of("echo hi\n"));
    chmod(dir.file("run.sh").c_str(), 0755);
    write_file(dir.file("old.txt"), bytes_of("old\n"));
    write_file(dir.file("late.txt"), bytes_of("late\n"));
    // Both the access and the modification time are set. The two dates lie on either side of 1980
    // to 2107, and far enough from New Year that no time zone changes their year, which is why the
    // expected warnings stop after the year.
    struct timespec old_time[2] = {{100000000, 0}, {100000000, 0}};           // 1973
    struct timespec late_time[2] = {{4500000000ll, 0}, {4500000000ll, 0}};    // 2112
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("old.txt").c_str(), old_time, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("late.txt").c_str(), late_time, 0), 0);
    RunResult r = mksfx_run({"--target", "linux", "PROG.EXE", "run.sh", "old.txt", "late.txt"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: run.sh: its execute permission is not carried"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: old.txt: modified 1973-"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", before 1980; stored as 1980-01-01 00:00:00"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: late.txt: modified 2112-"), std::string::npos) << r.err;
    // DOS times count seconds in steps of two, so 23:59:58 is the last moment of 2107 that can be
    // stored.
    EXPECT_NE(r.err.find(", after 2107; stored as 2107-12-31 23:59:58"), std::string::npos) << r.err;
    std::string listing = text_of(mksfx_run({"--list", "PROG.EXE"}, dir.path).output);
    EXPECT_EQ(listed_names(listing), (std::vector<std::string>{"RUN.SH", "OLD.TXT", "LATE.TXT"})) << listing;
    EXPECT_NE(listing.find("1980-01-01  00:00:00"), std::string::npos) << listing;
    EXPECT_NE(listing.find("2107-12-31  23:59:58"), std::string::npos) << listing;
    // Quiet: the same program file, no word.
    r = mksfx_run({"-q", "--target", "linux", "QUIET.EXE", "run.sh", "old.txt", "late.txt"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Builder, OptionForms) {
    TempDir dir;
    // Without the -- before it, this name would be read as options. In upper case it is still a
    // valid 8.3 name, since a dash is allowed there.
    write_file(dir.file("-dash.txt"), bytes_of("a file whose name looks like an option\n"));
    // Long enough for packing to pay, so the listing shows the type that was asked for.
    write_file(dir.file("b.txt"), sample_words(20000));
    // --opt=value, values attached to short options, and -- before names
    // that begin with a dash.
    struct Case { std::vector<std::string> args; std::string exe, listed; int type; } cases[] = {
        {{"--target=linux", "--type=9", "P1.EXE", "b.txt"}, "P1.EXE", "B.TXT", 9},
        {{"--target", "linux", "-t8", "-w10", "P2.EXE", "b.txt"}, "P2.EXE", "B.TXT", 8},
        {{"--target", "linux", "--type", "8", "--width=9", "P3.EXE", "b.txt"}, "P3.EXE", "B.TXT", 8},
        {{"--target", "linux", "P4.EXE", "b.txt", "-t", "9"}, "P4.EXE", "B.TXT", 9},
        {{"--target", "linux", "--", "P5.EXE", "-dash.txt"}, "P5.EXE", "-DASH.TXT", 2},
        {{"--target=linux", "--jobs=3", "--greedy", "-t", "8", "P6.EXE", "b.txt"}, "P6.EXE", "B.TXT", 8},
        {{"--target", "linux", "-j2", "P7.EXE", "b.txt"}, "P7.EXE", "B.TXT", 10},
    };
    for (const Case& c : cases) {
        RunResult r = mksfx_run(c.args, dir.path);
        ASSERT_EQ(r.status, 0) << c.listed << r.err;
        std::string listing = text_of(mksfx_run({"--list", c.exe}, dir.path).output);
        std::vector<ListedEntry> listed = listed_entries(listing);
        ASSERT_EQ(listed.size(), 1u) << listing;
        EXPECT_EQ(listed[0].name, c.listed) << listing;
        // P5.EXE and P7.EXE are made without a type option: the long text is then listed as type
        // 10, while the one short line is listed as type 2, stored.
        EXPECT_EQ(listed[0].type, c.type) << listing;
        EXPECT_EQ(listed_count(listing), "1 entry") << listing;
    }
    // Width 9 and width 10 give different streams: the value was taken.
    EXPECT_NE(read_file(dir.file("P2.EXE")), read_file(dir.file("P3.EXE")));

    RunResult r = mksfx_run({"--version"}, dir.path);
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // that the text begins with these words.
    EXPECT_EQ(text_of(r.output).rfind("mksfx ", 0), 0u);
    r = mksfx_run({"--help"}, "/");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text_of(r.output).rfind("usage: mksfx", 0), 0u);
}

}  // namespace

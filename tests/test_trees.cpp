// The making side of mksfx on trees of files: directories walked in sorted
// order without leaving the tree, lists of operands and --exclude, stored
// names checked by the target's own rules (strictly, or mapped with
// --short-names), the program file's own name for each target, --add
// against packing fresh, the bare archive of --target none, and dates.
// The program files made from the tree of every kind of name run here on
// Linux and in DOSBox (test_windows.cpp runs the Windows one under Wine).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "builder/arc_writer.h"
#include "builder/inspect.h"
#include "builder/names.h"
#include "builder/stub.h"
#include "tests/dosbox.h"
#include "tests/harness.h"
#include "tests/target_cases.h"

namespace {

// Runs mksfx in temporary directories and holds its exit status and messages against the entries
// read back from the file it wrote and the files that come out on extraction. entries_of reads a
// written file through the inspector's own walk, and names_of reduces that to the stored names in
// order, so most checks need no program to be run. Where two results are compared byte for byte,
// the tests keep contents, stored names, dates and the output file's own name alike, because each
// of them shapes the bytes. The date below has even seconds, so a DOS time holds it without
// rounding.
const char kDate[] = "2001-02-03 04:05:06";

// An entry as the program file holds it: its name, date and time, and its
// header and data as stored.
struct Stored {
    // The name as the inspector shows it from the header, not the path of the file it was made
    // from.
    std::string name;
    // Text such as 2024-06-18 12:34:56, so that a test can compare it with a plain string.
    std::string when;
    // The bytes from the start of this header to the start of the next one. Equal raw bytes mean
    // that an entry was carried over without being packed again in a different way.
    Bytes raw;
};

// Works on a program file and on a bare archive alike, since inspect_find_archive supplies the
// offset at which the walk starts. The checks are EXPECT and not ASSERT because a function that
// returns a value cannot use ASSERT; after a failure it carries on and returns what it has.
std::vector<Stored> entries_of(const std::string& path) {
    std::vector<Stored> out;
    // The file is read twice over: the walk goes through the descriptor and yields offsets, and
    // those offsets then cut the raw bytes out of this copy in memory.
    Bytes file = read_file(path);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    uint64_t at = 0;
    LocateInfo info;
    EXPECT_EQ(inspect_find_archive(fd, file.size(), &at, &info), "") << path;
    InspectWalk w;
    inspect_walk_begin(&w, fd, file.size(), at, info, path);
    while (inspect_walk_next(&w)) {
        const ArcReadEntry& e = w.arc.entry;
        out.push_back({inspect_name(e.header), arc_format_date(e.header.date, e.header.time),
                       Bytes(file.begin() + static_cast<long>(e.at), file.begin() + static_cast<long>(e.next))});
    }
    // The loop above also ends when the walk has to give up, so without this check a damaged file
    // would pass for one with fewer entries.
    EXPECT_FALSE(inspect_walk_early(&w)) << path;
    close(fd);
    return out;
}

std::vector<std::string> names_of(const std::string& path) {
    std::vector<std::string> names;
    for (const Stored& s : entries_of(path)) names.push_back(s.name);
    return names;
}

// Writes a file, with the directories of its path.
void put(const TempDir& dir, const std::string& path, const Bytes& data) {
    // Makes one directory for each slash, outermost first: tree/a/z/THREE.TXT gives tree, tree/a
    // and tree/a/z. The result of mkdir is ignored because an earlier call may have made the
    // directory already; a real failure shows when the file is written.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(dir.file(path.substr(0, slash)).c_str(), 0755);
    write_file(dir.file(path), data);
}

// Whether the build made a target's extractor image, beside mksfx: the DOS
// and Windows ones only where their compilers are.
bool image_built(const std::string& target) {
    // Tests use this to pass over a target whose image is absent, instead of failing on a machine
    // without that compiler.
    return file_exists_at(mksfx_path().substr(0, mksfx_path().rfind('/')) + "/" + stub_image_name(target));
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one byte after each hit, so overlapping occurrences count too: aa is
    // found twice in aaa.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A Linux program file run in a fresh directory: its status and files.
CaseResult run_linux_program(const std::string& program) {
    // A fresh directory makes the files found afterwards the program's own work. The program's
    // name is given to files_in so that the program itself stays out of the result, which callers
    // compare with the extracted files alone.
    TempDir run;
    // With no slash in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is the name.
    std::string name = program.substr(program.find_last_of('/') + 1);
    write_file(run.file(name), read_file(program));
    chmod(run.file(name).c_str(), 0755);
    RunResult r = run_command({run.file(name)}, run.path);
    return {r.status, r.output, files_in(run.path, name)};
}

// The order must match the values of TreeTarget, because ShortNamesForEveryTarget casts an index
// into this array to that type.
const char* const kTargets[] = {"dos", "windows", "linux"};

// Keeps the order of name_tree(), which callers rely on twice: to look up a file's name by its
// position, and to compare the whole list with the entries in the order they are stored.
std::vector<std::string> tree_names(TreeTarget target) {
    std::vector<std::string> names;
    for (const TreeFile& f : name_tree())
        names.push_back(target == TREE_DOS ? f.dos : target == TREE_WINDOWS ? f.windows : f.linux_name);
    return names;
}

// Packs the same tree for each target that was built and checks the result from four sides: the
// messages, the stored names, what mksfx itself extracts and, for Linux, what the program file
// extracts when run.
TEST(Trees, ShortNamesForEveryTarget) {
    TempDir dir;
    write_name_tree(dir.file("tree"));
    for (int t = 0; t < 3; t++) {
        SCOPED_TRACE(kTargets[t]);
        if (!image_built(kTargets[t])) continue;
        TreeTarget target = static_cast<TreeTarget>(t);
        RunResult r = mksfx_run({"--short-names", "--target", kTargets[t], "--date", kDate, "TREE.EXE", "tree"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        // The flat archive is said once; the mapping, path -> name, for
        // every file not stored under its own name, and the count.
        EXPECT_EQ(count_of(r.err, "an archive holds no directories: the files of 3 subdirectories are stored beside "
                                  "the others, under their names alone"), 1u) << r.err;
        // The added newline lets the searches below ask for a line that begins with the path, even
        // when it is the first line of the output.
        std::string out = "\n" + text_of(r.output);
        size_t mapped = 0;
        for (const TreeFile& f : name_tree()) {
            // The distance from the first element is the index of f. This needs name_tree() to
            // return the same container at each call, since the pointers must point into one
            // array.
            std::string name = tree_names(target)[&f - &name_tree()[0]];
            // A file already stored under its own name in the table must not be listed as mapped,
            // and does not count towards the total checked after the loop.
            if (name == names_stored(f.path)) {
                EXPECT_EQ(out.find("tree/" + f.path + " ->"), std::string::npos) << f.path;
                continue;
            }
            mapped++;
            EXPECT_NE(out.find("\ntree/" + f.path + " -> " + name), std::string::npos) << f.path << "\n" << out;
        }
        EXPECT_NE(out.find("short names: " + std::to_string(mapped) + " of 17 files\n"), std::string::npos) << out;
        // Both sides are truth values: the line must be there for DOS and Windows, where AUX is a
        // device, and must be missing for Linux.
        EXPECT_EQ(out.find("\ntree/src/aux.c -> AUX~1.C (AUX.C names the device AUX under") != std::string::npos,
                  target != TREE_LINUX);
        // Stored in the walk's order, under the names of the table.
        EXPECT_EQ(names_of(dir.file("TREE.EXE")), tree_names(target));
        // Each target gets an output directory of its own, so files extracted for one cannot stand
        // in for files that another failed to extract.
        RunResult x = mksfx_run({"--extract", "TREE.EXE", "-d", std::string("out-") + kTargets[t]}, dir.path);
        EXPECT_EQ(x.status, 0) << text_of(x.output);
        EXPECT_TRUE(files_in(dir.file(std::string("out-") + kTargets[t]), "") == name_tree_extracted(target));
        // Only the Linux program file can be started directly here; for the others this test ends
        // with the extraction by mksfx.
        if (target != TREE_LINUX) continue;
        CaseResult run = run_linux_program(dir.file("TREE.EXE"));
        EXPECT_EQ(run.status, 0) << text_of(run.console);
        EXPECT_TRUE(run.files == name_tree_extracted(TREE_LINUX));
    }
}

TEST(Trees, StrictNamesNameEveryPathAndTheRuleOnce) {
    TempDir dir;
    write_name_tree(dir.file("tree"));
    // Unlike the test above, the DOS run is not made to depend on image_built, so the names must
    // be refused even where that image was not built.
    const struct { const char* target; TreeTarget names; const char* extractor; } runs[] = {
        {"dos", TREE_DOS, "the DOS extractor"}, {"linux", TREE_LINUX, "the Linux extractor"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.target);
        RunResult r = mksfx_run({"--target", run.target, "TREE.EXE", "tree"}, dir.path);
        EXPECT_EQ(r.status, 2);
        // Counts the files whose name in the table differs from the name they would be stored
        // under. The same number must appear both as names that do not fit and as problems, so a
        // clash between two files, such as the two README.TXT below, counts as one of them.
        size_t misfits = 0;
        for (const TreeFile& f : name_tree()) {
            std::string name = tree_names(run.names)[&f - &name_tree()[0]];
            bool fits = name == names_stored(f.path);
            misfits += !fits;
            // Compares two truth values, so a complaint about a file that fits fails the test just
            // as a missing complaint does.
            EXPECT_EQ(r.err.find("mksfx: tree/" + f.path + ": ") != std::string::npos, !fits) << f.path << "\n" << r.err;
        }
        // The rule is long, so it is told once for the whole run and not with each path.
        EXPECT_EQ(count_of(r.err, "not fit: a file is stored under its name in upper case"), 1u) << r.err;
        EXPECT_NE(r.err.find("mksfx: " + std::to_string(misfits) + " names do not fit"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("that ") + run.extractor + " creates"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--short-names gives each file such a name\nmksfx: " + std::to_string(misfits) +
                             " problems; nothing written\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("mksfx: tree/docs/readme.txt: another file is already stored as README.TXT (tree/README.TXT)"),
                  std::string::npos);
        EXPECT_FALSE(file_exists_at(dir.file("TREE.EXE")));
    }
    // No target is given here, and the message expected speaks of DOS: names are then judged by
    // the DOS rules. The file is also named directly, not found by a walk.
    RunResult r = mksfx_run({"TREE.EXE", "tree/src/CON.TXT"}, dir.path);
    EXPECT_NE(r.err.find("tree/src/CON.TXT: CON.TXT names the device CON under DOS, so the extractor would not create it"),
              std::string::npos) << r.err;
}

// A tree with what a walk must not take: links (to a file and to a
// directory outside), a FIFO, the program file itself.
TEST(Trees, TheWalkStaysInItsTreeAndInItsOrder) {
    TempDir dir;
    const char* const files[] = {"tree/b/TWO.TXT", "tree/ONE.TXT", "tree/a/z/THREE.TXT", "tree/a/FOUR.TXT"};
    Bytes first;
    // Directory entries may come back in the order they were made, so the tree is built forwards
    // and then backwards. Contents depend on the path alone and the date is fixed, which leaves
    // the walk's order as the thing that could make the two program files differ.
    for (int round = 0; round < 2; round++) {
        std::string tree = dir.file("tree");
        // The second round makes the same tree in another order.
        for (int i = 0; i < 4; i++) {
            const char* f = files[round == 0 ? i : 3 - i];
            put(dir, f, bytes_of(std::string("contents of ") + f + "\n"));
        }
        RunResult r = mksfx_run({"--target", "linux", "--date", kDate, "P.EXE", "tree"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        // Names sort by their bytes and a directory is entered at its own place: ONE.TXT comes
        // before a because capitals precede small letters, FOUR.TXT before z inside a, and b comes
        // last.
        EXPECT_EQ(names_of(dir.file("P.EXE")), (std::vector<std::string>{"ONE.TXT", "FOUR.TXT", "THREE.TXT", "TWO.TXT"}));
        if (round == 0) first = read_file(dir.file("P.EXE"));
        else EXPECT_TRUE(read_file(dir.file("P.EXE")) == first);
        // The tree goes so that the second round really makes its entries anew, and P.EXE goes so
        // that the second run starts with no file to replace.
        run_command({"rm", "-rf", tree, dir.file("P.EXE")}, "/");
    }
    // These files exist so that the links below lead somewhere; with dangling links, a walk that
    // followed them would have nothing to take and the test would prove little.
    put(dir, "outside/SECRET.TXT", bytes_of("secret\n"));
    put(dir, "SECRET2.TXT", bytes_of("secret too\n"));
    for (const char* f : files) put(dir, f, bytes_of("x\n"));
    ASSERT_EQ(symlink("../SECRET2.TXT", dir.file("tree/LINK.TXT").c_str()), 0);
    // A link is resolved from the directory that holds it, so from tree/a two steps up reach the
    // directory beside tree.
    ASSERT_EQ(symlink("../../outside", dir.file("tree/a/DIRLINK").c_str()), 0);
    // Opening a FIFO for reading waits for a writer, and there is none here, so a walk that opened
    // it like a plain file would hang.
    ASSERT_EQ(mkfifo(dir.file("tree/b/FIFO").c_str(), 0644), 0);
    RunResult r = mksfx_run({"--target", "linux", "tree/P.EXE", "tree"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* says : {"warning: tree/LINK.TXT: a symbolic link; left out (a link under a directory is not followed)",
                             "warning: tree/a/DIRLINK: a symbolic link; left out",
                             "warning: tree/b/FIFO: a FIFO, not a plain file; left out"})
        EXPECT_NE(r.err.find(says), std::string::npos) << says << "\n" << r.err;
    EXPECT_EQ(names_of(dir.file("tree/P.EXE")), (std::vector<std::string>{"ONE.TXT", "FOUR.TXT", "THREE.TXT", "TWO.TXT"}));
    // Made again, the program file under the tree is no input of its own.
    r = mksfx_run({"--target", "linux", "tree/P.EXE", "tree"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: tree/P.EXE: the program file itself; left out"), std::string::npos) << r.err;
    // Still the four files: the P.EXE left by the run before lies in the tree, but has not become
    // a fifth entry.
    EXPECT_EQ(names_of(dir.file("tree/P.EXE")).size(), 4u);
    // An operand is taken as named, through a link too; quiet says nothing.
    r = mksfx_run({"-q", "--target", "linux", "L.EXE", "tree/LINK.TXT", "tree/a"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // The walk of tree/a meets DIRLINK again, so there was a warning to give and -q has held it
    // back.
    EXPECT_EQ(r.err, "");
    // Operands keep the order in which they were given; sorting applies only within a directory.
    // LINK.TXT is stored under the link's name, not that of the file it leads to.
    EXPECT_EQ(names_of(dir.file("L.EXE")), (std::vector<std::string>{"LINK.TXT", "FOUR.TXT", "THREE.TXT"}));
}

TEST(Trees, ListsAndExcludes) {
    TempDir dir;
    // The contents come from the last part of the path alone, so tree/a.txt equals a.txt. That is
    // what lets a run over the tree give the same bytes as a run over the loose files.
    for (const char* f : {"a.txt", "b.txt", "sub/c.txt", "tree/a.txt", "tree/b.txt", "tree/sub/c.txt",
                          "tree/sub/skip.o", "tree/build/x.txt"})
        put(dir, f, bytes_of(std::string(strrchr(f, '/') ? strrchr(f, '/') + 1 : f) + " file\n"));
    // The list has an empty line in the middle and no newline at its end; neither may add or lose
    // a name.
    write_file(dir.file("list"), bytes_of("a.txt\nb.txt\n\nsub/c.txt"));
    write_file(dir.file("first"), bytes_of("a.txt\n"));
    const std::string D = std::string("--date=") + kDate;
    ASSERT_EQ(run_mksfx({"--target", "linux", D, "Q.EXE", "a.txt", "b.txt", "sub/c.txt"}, dir.path), 0);
    Bytes expected = read_file(dir.file("Q.EXE"));
    // The expected file is made as Q.EXE, like those compared with it, because a program file
    // holds its own name. It is then moved aside, and P.EXE also serves the refused cases below.
    rename(dir.file("Q.EXE").c_str(), dir.file("P.EXE").c_str());
    RunOptions stdin_list;
    stdin_list.input = bytes_of("b.txt\nsub/c.txt\n");
    struct Case { std::vector<std::string> args; RunOptions options; } cases[] = {
        {{"@list"}, {}},
        {{"@first", "-@"}, stdin_list},
        {{"--exclude", "*.o", "--exclude=tree/build", "tree"}, {}},
        {{"--exclude", "*/b*", "tree/b.txt", "@list"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> args = {"--target", "linux", D, "Q.EXE"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Without this a run that wrote nothing could be compared with the file left by the case
        // before.
        unlink(dir.file("Q.EXE").c_str());
        RunResult r = mksfx_run(args, dir.path, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir.file("Q.EXE")) == expected) << text_of(r.output) << r.err;
    }
    RunResult r = mksfx_run({"-v", "--target", "linux", "--exclude", "tree/b*", "--exclude", "*.o", "V.EXE", "tree"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // A directory that matches is left out as a whole and reported once, under its own path, with
    // no line for build/x.txt.
    EXPECT_NE(text_of(r.output).find("  left out: tree/b.txt\n  left out: tree/build\n"), std::string::npos)
        << text_of(r.output);
    EXPECT_NE(text_of(r.output).find("  left out: tree/sub/skip.o\n"), std::string::npos);
    // The count of 2 paths in the second case is that of the operands: tree is left out before it
    // is entered, so its five files are not counted.
    const struct { std::vector<std::string> args; const char* says; } refused[] = {
        {{"R.EXE", "@missing"}, "mksfx: missing: not found (a list of files after @; ./@missing names a file)"},
        {{"--exclude", "*", "R.EXE", "a.txt", "tree"}, "mksfx: no files to pack into R.EXE: --exclude left out 2 paths"},
        {{"R.EXE", "-@"}, "mksfx: no files to pack into R.EXE"},
        {{"--list", "-@", "P.EXE"}, "-@ makes a program file; it has no place with --list"},
        {{"--exclude", "x", "--archive", "P.EXE", "R.EXE"}, "--add, --short-names, --exclude and -@ go with files to pack"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = {"--target", "linux"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult f = mksfx_run(args, dir.path);
        EXPECT_EQ(f.status, 2) << c.says;
        EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
        EXPECT_FALSE(file_exists_at(dir.file("R.EXE")));
    }
}

// --add against packing fresh: the kept entries byte for byte as they
// were, the replaced and new ones as a fresh run packs them, so that with
// the same date the whole program file is the fresh one. The data let the
// run-length stage's last literal differ from entry to entry: a kept entry
// that ends in a run, a new one that starts with a run or with 0x90.
TEST(AddTo, KeptEntriesAsTheyWereNewOnesAsPackedFresh) {
    TempDir dir;
    // In the fresh program file b2 comes straight after a, and d straight after c. These are the
    // joins at which a literal carried over from the entry before would change the bytes.
    Bytes a = bytes_of("first file, ending in a run ") + Bytes(300, 'x');
    Bytes b = bytes_of("the second file as it was\n");
    Bytes c = Bytes(40, 0x90) + bytes_of(" the third file, after escapes\n");
    Bytes b2 = Bytes(500, 'y') + bytes_of(" the second file, new\n");
    Bytes d = Bytes(7, 'x') + bytes_of(" a fourth, new\n");
    write_file(dir.file("A.TXT"), a);
    write_file(dir.file("B.TXT"), b);
    write_file(dir.file("C.TXT"), c);
    put(dir, "new/b.txt", b2);
    put(dir, "new/D.TXT", d);
    for (const char* type : {"8", "10", "2"}) {
        SCOPED_TRACE(std::string("type ") + type);
        TempDir fresh;
        const std::vector<std::string> base = {"--target", "linux", "-t", type, "--date", kDate};
        // Puts the options shared by the runs in front of the given arguments, so target, type and
        // date cannot differ between the files compared.
        auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> args = base;
            args.insert(args.end(), more.begin(), more.end());
            return args;
        };
        ASSERT_EQ(run_mksfx(with({"P.EXE", "A.TXT", "B.TXT", "C.TXT"}), dir.path), 0);
        std::vector<Stored> before = entries_of(dir.file("P.EXE"));
        // new/b.txt is stored as B.TXT, its name in upper case without the directory, so it
        // replaces the old B.TXT; D.TXT matches nothing and is added.
        RunResult r = mksfx_run(with({"--add", "P.EXE", "new/b.txt", "new/D.TXT"}), dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "mksfx: P.EXE: 2 entries kept, 1 replaced, 1 added\n");
        std::vector<Stored> after = entries_of(dir.file("P.EXE"));
        // A replaced entry keeps its place and a new one goes to the end. This is an ASSERT
        // because the lines below index into the list.
        ASSERT_EQ(names_of(dir.file("P.EXE")), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "D.TXT"}));
        EXPECT_TRUE(after[0].raw == before[0].raw);
        EXPECT_TRUE(after[2].raw == before[2].raw);
        // The fresh directory holds the inputs under their stored names, with the new data for
        // B.TXT and D.TXT, and the operands below follow the order of the merged archive. Only
        // then can the two files be equal as a whole.
        for (const char* f : {"A.TXT", "C.TXT"}) write_file(fresh.file(f), read_file(dir.file(f)));
        write_file(fresh.file("B.TXT"), b2);
        write_file(fresh.file("D.TXT"), d);
        ASSERT_EQ(run_mksfx(with({"P.EXE", "A.TXT", "B.TXT", "C.TXT", "D.TXT"}), fresh.path), 0);
        EXPECT_TRUE(read_file(fresh.file("P.EXE")) == read_file(dir.file("P.EXE")));
        CaseResult run = run_linux_program(dir.file("P.EXE"));
        EXPECT_EQ(run.status, 0) << text_of(run.console);
        EXPECT_TRUE(run.files == (FileSet{{"A.TXT", a}, {"B.TXT", b2}, {"C.TXT", c}, {"D.TXT", d}}));
        // Its target stays, unless one is given: the kept entries go along.
        ASSERT_EQ(run_mksfx({"-q", "--add", "P.EXE", "new/D.TXT"}, dir.path), 0);
        EXPECT_EQ(read_file(dir.file("P.EXE"))[1], 'E');  // still ELF
        // Without a DOS image the change of target cannot be tried; the Linux checks above have
        // been made by then.
        if (sfx_dos_path().empty()) continue;
        ASSERT_EQ(run_mksfx({"-q", "--add", "--target", "dos", "P.EXE", "new/D.TXT"}, dir.path), 0);
        Bytes dos = read_file(dir.file("P.EXE"));
        EXPECT_EQ(std::string(dos.begin(), dos.begin() + 2), "MZ");
        after = entries_of(dir.file("P.EXE"));
        // Four and not six: adding D.TXT twice more replaced it each time. The first entry still
        // has its first bytes, though the program in front of it is now another one.
        ASSERT_EQ(after.size(), 4u);
        EXPECT_TRUE(after[0].raw == before[0].raw);
    }
}

TEST(AddTo, RefusesWhatItCannotKeepAndSaysWhatItReplaces) {
    TempDir dir;
    write_file(dir.file("A.TXT"), bytes_of("a\n"));
    write_file(dir.file("B.TXT"), bytes_of("b\n"));
    ASSERT_EQ(run_mksfx({"--target", "linux", "P.EXE", "A.TXT", "B.TXT"}, dir.path), 0);
    Bytes program = read_file(dir.file("P.EXE"));
    write_file(dir.file("NOTES.EXE"), bytes_of("not a program file\n"));
    // The archive ends with a marker of two bytes, so taking three also removes the last byte of
    // B.TXT's data, and the message must name that entry.
    write_file(dir.file("CUT.EXE"), Bytes(program.begin(), program.end() - 3));
    Bytes damaged = program;
    // The archive starts right after the extractor image. Its first entry takes 31 bytes, a header
    // of 29 and the 2 bytes of A.TXT, so this offset is the first byte of the second header.
    damaged[read_file(sfx_path()).size() + 31] = 0x7F;  // the second header's marker
    write_file(dir.file("BAD.EXE"), damaged);
    // The bare image, with no archive behind it and no settings filled in.
    write_file(dir.file("IMG.EXE"), read_file(sfx_path()));
    write_file(dir.file("EMPTY.EXE"), Bytes());
    const std::string kept = "; --add keeps the entries of a whole program file or archive only";
    const struct { const char* file; std::string says; } refused[] = {
        {"NOTES.EXE", "NOTES.EXE: not an ARC archive, nor a program file of any target" + kept},
        {"CUT.EXE", "CUT.EXE: damaged: the data of B.TXT (header at offset"},
        {"BAD.EXE", "BAD.EXE: damaged: damaged header at offset"},
        {"IMG.EXE", "IMG.EXE: a Linux program file, but an extractor image that was never configured"},
        {"EMPTY.EXE", "EMPTY.EXE: an empty file" + kept},
        {"P.EXE", "P.EXE: is also the input P.EXE; a program file is never written over one of its inputs"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        Bytes was = read_file(dir.file(c.file));
        // -f is given in each case to show that it does not lift these refusals. P.EXE is named as
        // its own input; the others get A.TXT, so the fault lies in the file added to.
        RunResult r = mksfx_run({"--add", "-f", c.file, std::string(c.file) == "P.EXE" ? "P.EXE" : "A.TXT"}, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(read_file(dir.file(c.file)) == was);
    }
    std::vector<std::string> before = names_in(dir.path);
    EXPECT_EQ(mksfx_run({"--add", "--archive", "P.EXE", "Q.EXE"}, dir.path).status, 2);
    // Comparing the whole directory also catches a temporary file left behind, not only a Q.EXE.
    EXPECT_EQ(names_in(dir.path), before);
    // Replaced whole, it says so, unless quiet; added to where nothing is,
    // it says that.
    RunResult r = mksfx_run({"--target", "linux", "P.EXE", "A.TXT"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "mksfx: replacing P.EXE, 2 entries\n");
    r = mksfx_run({"-q", "--target", "linux", "P.EXE", "B.TXT"}, dir.path);
    EXPECT_EQ(r.err, "");
    r = mksfx_run({"--add", "--target", "linux", "NEW.EXE", "A.TXT"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "mksfx: NEW.EXE: not there yet; made of the files given alone\n");
    r = mksfx_run({"-f", "--target", "linux", "NOTES.EXE", "A.TXT"}, dir.path);
    EXPECT_EQ(r.err, "mksfx: replacing NOTES.EXE, not an ARC archive, nor a program file of any target\n");
}

// --target none: the archive alone, which the inspectors and --archive
// read as they always have; every extractor must take its names.
TEST(BareArchive, WrittenAloneReadAsEver) {
    // The second directory holds a P.EXE made straight from the files. The first makes its P.EXE
    // from the archive instead, and the two can be compared because they bear the same name.
    TempDir dir, same;
    Bytes a = bytes_of("alpha alpha alpha alpha alpha\n"), b = Bytes(2000, 'b');
    for (const TempDir* d : {&dir, &same}) {
        write_file(d->file("a.txt"), a);
        write_file(d->file("b.txt"), b);
    }
    const std::string D = std::string("--date=") + kDate;
    ASSERT_EQ(run_mksfx({"--target", "none", D, "DATA.ARC", "a.txt", "b.txt"}, dir.path), 0);
    ASSERT_EQ(run_mksfx({"--target", "linux", D, "P.EXE", "a.txt", "b.txt"}, same.path), 0);
    Bytes bare = read_file(dir.file("DATA.ARC")), program = read_file(same.file("P.EXE"));
    size_t image = read_file(sfx_path()).size();
    // Takes the image off the front of the program file; what remains must be the bare archive to
    // the last byte.
    EXPECT_TRUE(bare == Bytes(program.begin() + static_cast<long>(image), program.end()));
    EXPECT_EQ(mksfx_run({"--list", "DATA.ARC"}, dir.path).status, 0);
    EXPECT_EQ(mksfx_run({"--test", "DATA.ARC"}, dir.path).status, 0);
    EXPECT_EQ(mksfx_run({"--extract", "DATA.ARC", "-d", "out"}, dir.path).status, 0);
    EXPECT_TRUE(files_in(dir.file("out"), "") == (FileSet{{"A.TXT", a}, {"B.TXT", b}}));
    ASSERT_EQ(run_mksfx({"--target", "linux", "--archive", "DATA.ARC", "P.EXE"}, dir.path), 0);
    // No date is given for this run: the entries bring theirs along from the archive, so the
    // result equals the program packed from the files.
    EXPECT_TRUE(read_file(dir.file("P.EXE")) == program);
    // Back again: the archive of a program file, alone.
    ASSERT_EQ(run_mksfx({"--target", "none", "--archive", "P.EXE", "AGAIN.ARC"}, dir.path), 0);
    EXPECT_TRUE(read_file(dir.file("AGAIN.ARC")) == bare);
    // A bare archive is replaced by one, a program file by either; other
    // files need -f.
    RunResult r = mksfx_run({"--target", "none", "DATA.ARC", "a.txt"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "mksfx: replacing DATA.ARC, 2 entries\n");
    EXPECT_EQ(run_mksfx({"--target", "none", "P.EXE", "a.txt"}, dir.path), 0);
    // DATA.ARC is a bare archive at this point, and a program file may not take its place unasked.
    EXPECT_EQ(run_mksfx({"--target", "linux", "DATA.ARC", "a.txt"}, dir.path), 2);
    write_file(dir.file("NOTES.TXT"), bytes_of("notes\n"));
    EXPECT_EQ(run_mksfx({"--target", "none", "NOTES.TXT", "a.txt"}, dir.path), 2);
    EXPECT_TRUE(read_file(dir.file("NOTES.TXT")) == bytes_of("notes\n"));
    // Its names must be every target's: a device of DOS or Windows is not.
    write_file(dir.file("com0"), bytes_of("port\n"));
    r = mksfx_run({"--target", "none", "DEV.ARC", "com0"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("com0: COM0 names the device COM0 under Windows"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("that every extractor creates"), std::string::npos) << r.err;
    r = mksfx_run({"--short-names", "--target", "none", "DEV.ARC", "com0"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(names_of(dir.file("DEV.ARC")), std::vector<std::string>{"COM0~1"});
}

TEST(Dates, FormsOddSecondsAndSourceDateEpoch) {
    TempDir dir;
    write_file(dir.file("a.txt"), bytes_of("a\n"));
    write_file(dir.file("b.txt"), bytes_of("b\n"));
    struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001-09-09 01:46:40 UTC
    // Gives both files a known time of their own, which shows in the one case below where neither
    // --date nor SOURCE_DATE_EPOCH has a value. That case sets TZ to UTC so that the expected text
    // holds on any machine.
    for (const char* f : {"a.txt", "b.txt"}) utimensat(AT_FDCWD, dir.file(f).c_str(), t, 0);
    // An empty date means that --date is not passed. DOS times count seconds in twos, so 57 is
    // stored as 56 and 59 as 58; likewise 1700000001 is 22:13:21 in UTC and is stored as 22:13:20.
    struct Case { std::vector<std::string> env; std::string date; int status; const char* stored; const char* says; } cases[] = {
        {{}, "2024-06-18", 0, "2024-06-18 00:00:00", ""},
        {{}, "2024-06-18 12:34", 0, "2024-06-18 12:34:00", ""},
        {{}, "2024-06-18T12:34", 0, "2024-06-18 12:34:00", ""},
        {{}, "2024-06-18 12:34:56", 0, "2024-06-18 12:34:56", ""},
        {{}, "2024-06-18T12:34:56", 0, "2024-06-18 12:34:56", ""},
        {{}, "2024-06-18 12:34:57", 0, "2024-06-18 12:34:56",
         "mksfx: warning: --date 2024-06-18 12:34:57: DOS times hold even seconds; stored as 2024-06-18 12:34:56\n"},
        {{}, "2107-12-31 23:59:59", 0, "2107-12-31 23:59:58", "stored as 2107-12-31 23:59:58"},
        {{}, "1980-01-01", 0, "1980-01-01 00:00:00", ""},
        {{}, "2024-06-18 12:34:5", 2, "", "date '2024-06-18 12:34:5' is not"},
        {{}, "2024-6-18", 2, "", "is not 'YYYY-MM-DD HH:MM:SS'"},
        {{}, "2024-06-18 12", 2, "", "is not"},
        {{}, "2024-06-18x12:34", 2, "", "is not"},
        {{}, "2024-06-18 24:00", 2, "", "is not"},
        {{}, "2023-02-29", 2, "", "is not"},
        {{}, "1979-12-31", 2, "", "from 1980 to 2107"},
        {{}, " 2024-06-18", 2, "", "is not"},
        // SOURCE_DATE_EPOCH dates every entry, in UTC, when --date does not.
        {{"SOURCE_DATE_EPOCH=1700000001"}, "", 0, "2023-11-14 22:13:20", ""},
        {{"SOURCE_DATE_EPOCH=1700000001", "TZ=Asia/Tokyo"}, "", 0, "2023-11-14 22:13:20", ""},
        {{"SOURCE_DATE_EPOCH=1700000001"}, "1999-12-31 23:59:58", 0, "1999-12-31 23:59:58", ""},
        {{"SOURCE_DATE_EPOCH=0"}, "", 0, "1980-01-01 00:00:00",
         "mksfx: warning: SOURCE_DATE_EPOCH 0 lies before 1980; every entry is dated 1980-01-01 00:00:00\n"},
        {{"SOURCE_DATE_EPOCH=99999999999999999999999"}, "", 0, "2107-12-31 23:59:58", "lies after 2107"},
        {{"SOURCE_DATE_EPOCH=", "TZ=UTC"}, "", 0, "2001-09-09 01:46:40", ""},
        {{"SOURCE_DATE_EPOCH=1700000001 "}, "", 2, "", "SOURCE_DATE_EPOCH '1700000001 ' is not a number of seconds"},
        {{"SOURCE_DATE_EPOCH=-5"}, "", 2, "", "is not a number of seconds since 1970-01-01 00:00:00 UTC"},
    };
    Bytes epoch_made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date + (c.env.empty() ? "" : " " + c.env[0]));
        // env sets the variables for this one run and leaves the test's own environment alone;
        // with none to set it simply starts mksfx.
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.insert(argv.end(), {mksfx_path(), "--target", "linux", "P.EXE", "a.txt", "b.txt"});
        if (!c.date.empty()) argv.insert(argv.end(), {"--date", c.date});
        // A file from the case before would defeat the check that a refused date writes nothing,
        // and would bring a message about replacing it into the output compared below.
        unlink(dir.file("P.EXE").c_str());
        RunResult r = run_command(argv, dir.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An expected text that ends in a newline is the whole of the error output; any other is a
        // part to be found in it.
        if (c.says[0] && c.says[strlen(c.says) - 1] == '\n') EXPECT_EQ(r.err, c.says);
        else EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.status != 0) {
            EXPECT_FALSE(file_exists_at(dir.file("P.EXE")));
            continue;
        }
        for (const Stored& s : entries_of(dir.file("P.EXE"))) EXPECT_EQ(s.when, c.stored) << s.name;
        // Goes on only for the cases dated by SOURCE_DATE_EPOCH=1700000001 alone. The first of
        // them leaves its bytes in epoch_made, and the one set to Tokyo time must give the same.
        if (c.env.empty() || c.env[0] != "SOURCE_DATE_EPOCH=1700000001" || !c.date.empty()) continue;
        // The same bytes in every time zone.
        if (epoch_made.empty()) epoch_made = read_file(dir.file("P.EXE"));
        else EXPECT_TRUE(read_file(dir.file("P.EXE")) == epoch_made);
    }
}

TEST(ProgramNames, AnyForLinuxAndWindowsEightThreeForDos) {
    TempDir dir;
    write_file(dir.file("GPL.TXT"), bytes_of("license\n"));
    const std::string cut = "16 bytes, more than the 12 of its name a program file keeps: it shows itself as "
                            "'install-docs' (it opens itself by its path all the same)";
    // install-docs.run has 16 bytes and loses its last four, while My Setup.exe has exactly 12 and
    // passes without a word. For DOS a name that cannot be run is an error, but an ending other
    // than .EXE is only a warning.
    const struct { const char* target; const char* name; int status; std::string says; } cases[] = {
        {"linux", "install-docs.run", 0, "mksfx: warning: install-docs.run: " + cut + "\n"},
        {"windows", "install-docs.exe", 0, "mksfx: warning: install-docs.exe: " + cut + "\n"},
        {"windows", "My Setup.exe", 0, ""},
        {"linux", "setup", 0, ""},
        {"dos", "install-docs.dos", 2, "install-docs.dos: a program file for DOS needs an 8.3 name (12 characters before"},
        {"dos", "con.exe", 2, "con.exe: con.exe names the device CON under DOS, so DOS could not run it"},
        {"dos", "GAME.COM", 0, "mksfx: warning: GAME.COM: a program file for DOS should end in .EXE"},
        {"dos", "game.exe", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.name);
        if (!image_built(c.target)) continue;
        RunResult r = mksfx_run({"--target", c.target, c.name, "GPL.TXT"}, dir.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Here an empty text means that mksfx must say nothing at all, so it is compared whole,
        // like a text that ends in a newline.
        if (c.says.empty() || c.says.back() == '\n') EXPECT_EQ(r.err, c.says);
        else EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(file_exists_at(dir.file(c.name)), c.status == 0);
    }
    // The banner shows the name the block holds; the program opens itself
    // by its path all the same.
    RunResult run = run_command({dir.file("install-docs.run"), "-l"}, "/");
    // The run starts in the root directory, where no file called install-docs.run or install-docs
    // is expected, so the program has to find itself by the path it was started with and not by
    // the shortened name it holds.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(text_of(run.output).rfind("Listing files in install-docs\n", 0), 0u) << text_of(run.output);
}

TEST(Trees, DosExtractsTheTreeUnderItsShortNames) {
    DOS_SKIP_WITHOUT_DOSBOX();
    // The run below names no target and so makes a DOS program file; without the image it would
    // fail, so the test is skipped first.
    if (sfx_dos_path().empty()) GTEST_SKIP() << "the build made no DOS image";
    TempDir dir;
    write_name_tree(dir.file("tree"));
    ASSERT_EQ(run_mksfx({"-q", "--short-names", "TREE.EXE", "tree"}, dir.path), 0);
    DosCase d;
    d.name = "TREE";
    d.program = "TREE.EXE";
    d.files["TREE.EXE"] = read_file(dir.file("TREE.EXE"));
    d.keys = {dos_fkey(10)};
    std::vector<DosResult> r = dos_run_cases({d});
    // The members read below mean something only if DOSBox really ran the case, so a failed start
    // ends the test here with its reason.
    ASSERT_TRUE(r[0].ran) << r[0].why;
    EXPECT_EQ(r[0].status, 0) << text_of(r[0].console);
    FileSet files = r[0].files;
    // The program file was put among the case's files and comes back with the results, so it is
    // taken out before they are compared with the extracted tree.
    files.erase("TREE.EXE");
    EXPECT_TRUE(files == name_tree_extracted(TREE_DOS)) << text_of(r[0].console);
}

}  // namespace

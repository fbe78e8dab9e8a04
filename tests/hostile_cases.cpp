// The table of hostile program files and directories, and the pieces that
// the runners on the host share: laying a row out, reading what it left,
// the Linux run, and the checks.
#include "tests/hostile_cases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "encode/pack.h"

namespace {

// Builds a table of cases in which a self-extracting program meets odd names, odd files and
// malformed archives, and holds the steps that run a case and judge it. A runner lays a row out in
// a fresh directory, starts the program or `mksfx --extract` there, and reads the directory back
// into a result. The expect functions then compare that result with the row's status, output and
// files. Program files are checked against the bytes they were made from and dropped from the file
// lists, so the rows name just what extraction leaves. The texts built at the top must match the
// output byte for byte, apart from the log and line-end forms that hostile_expect applies.
const Bytes kHello = bytes_of("hello, world\n");
const Bytes kPrecious = bytes_of("precious");
// Stands in the file lists for the content of anything neither a regular file nor a directory, so
// a row can expect a symbolic link by name without its target being read.
const Bytes kNot = bytes_of("(not a plain file)");

std::string banner(const std::string& name) {
    return "Extracting files from " + name + "\n";
}

// Five dots are drawn as a placeholder, five backspaces move back over them, and the verdict is
// written on top. This is the form for a stored entry; an LZW entry draws the placeholder twice,
// as in kBig.
std::string done(const std::string& name) {
    return "Extracting " + name + " - .....\b\b\b\b\bfinished.\n";
}

std::string refused(const std::string& name) {
    return "Unable to open " + name + "\n";
}

// A line of `mksfx --extract`: the name in 12 columns, the verdict.
std::string unpacked(const std::string& name, const std::string& verdict) {
    // The width is at least 12, and a longer name keeps its full length instead of being cut by
    // resize: A.TXT gets 7 blanks and then the 2 that stand before the verdict, while ../EVIL.TXT
    // gets 1 and 2.
    std::string padded = name;
    padded.resize(name.size() < 12 ? 12 : name.size(), ' ');
    return padded + "  " + verdict;
}

// What `mksfx --extract` must do with a row, which can differ from what the program itself does.
// The lines are searched for anywhere in the output, so a row lists those that matter and not the
// whole text; the args follow the file's name on the command line.
HostileUnpack unpack(int status, const FileSet& files, const std::vector<std::string>& lines = {},
                     const std::vector<std::string>& args = {}) {
    HostileUnpack u;
    u.status = status;
    u.files = files;
    u.lines = lines;
    u.args = args;
    return u;
}

// The answer is echoed as it was given: 'y' or 'n' in lower case when -o or -n decides, 'Y' when a
// row's key 0x1559 is typed.
std::string question(const std::string& name, char answer) {
    return name + " exists.  Overwrite it? " + answer + "\n";
}

Bytes stored(const std::string& name, const Bytes& data) {
    return arc_stored_entry(name, data);
}

// The place is the path below the test directory; the name is the one configured into the program,
// which its banner shows. Rows about renamed files give the two different values, such as
// GAME2.EXE and GAME.EXE.
HostileProgram program(const Bytes& archive, const std::string& place = "PROG.EXE",
                       const std::string& name = "PROG.EXE") {
    return {place, name, archive, nullptr};
}

// The line on slash options belongs to DOS and Windows alone, so the rows for -h and /? pass true
// for those two targets and false for Linux.
std::string usage(bool slash) {
    return std::string("Usage: PROG.EXE [-l | -t] [-d DIR] [-o | -n] [-q]\n"
                       "  -l  list the files        -t  test them, write nothing\n"
                       "  -d  extract into DIR      -o  replace files without asking\n"
                       "  -n  never replace a file  -q  show only questions and problems\n") +
           (slash ? "Also /L /T /D /O /N /Q, and /? for this help, in any case.\n" : "") +
           "Exit status: 0 all files whole, 1 a problem, 2 a wrong option.\n";
}

// A program file whose archive starts with a type-10 entry whose stream
// ends long before its compressed size, so that the next header lies at
// `next`, a file position near 4 GiB; `tail` is written there, and the file
// is `length` bytes long (0: it ends with the tail).
HostileProgram beyond(uint64_t next, const Bytes& tail, uint64_t length = 0) {
    HostileProgram p = program(Bytes());
    // The lambda runs later, from hostile_lay_out, once the size of the image is known, so it
    // captures its values by copy. It returns pieces as pairs of file position and bytes, and sets
    // the file's length through `size`.
    p.sparse = [next, tail, length](uint64_t image_size, uint64_t* size) {
        const Bytes decoded = bytes_of("decoded like any other entry\n");
        // An entry's header takes 29 bytes, so its data starts there. The declared size must
        // bridge the gap up to `next`: with an image of 1000 bytes and `next` at 4294967285, the
        // data starts at 1029 and the header declares 4294966256. `next` must lie behind the data
        // and below 2^32, or the 32-bit field could not hold the distance.
        uint64_t data_at = image_size + 29;
        Bytes head = arc_header(10, "BIG.TXT", static_cast<uint32_t>(next - data_at), 0x5A21, 0x6C2F,
                                crc16_of(decoded), static_cast<uint32_t>(decoded.size())) +
                     pack_data(10, decoded, 12);
        *size = length ? length : next + tail.size();
        return std::vector<std::pair<uint64_t, Bytes>>{{image_size, head}, {next, tail}};
    };
    return p;
}

// A decoy made in the image's data alone (decoy_program): a block of its
// own puts the archive where the image ends, at the `decoy_size` bytes of
// the first archive; the real block points at the second.
Bytes decoy(const Bytes& program, uint32_t decoy_size) {
    size_t block = config_block_at(program);
    // The block's first four bytes are a little-endian number: 00 20 01 00 reads as 0x12000. The
    // top byte is widened to unsigned before its shift, since as an int a value of 0x80 or more
    // would reach the sign bit.
    uint32_t image = program[block] | program[block + 1] << 8 | program[block + 2] << 16 |
                     static_cast<uint32_t>(program[block + 3]) << 24;
    return decoy_program(program, block, 0, image, decoy_size);
}

// 2^32 - 1, the largest position that 32 bits can hold. The rows on files beyond 4 GiB place their
// last header at a chosen distance in front of it.
const uint64_t kLimit = 0xFFFFFFFFu;
const std::string kBig = "Extracting BIG.TXT - .....\b\b\b\b\b.....\b\b\b\b\bfinished.\n";
const Bytes kBigText = bytes_of("decoded like any other entry\n");

// Uses lstat, so a symbolic link reports its own mode and not its target's. A path that cannot be
// read gives 0, which no existing file has, since the mode also carries the file's type.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Each row gives the outcome shared by its targets, then `differs` for those that deviate, and
// `unpack` for mksfx. Rows usually put the entry under test in front of a plain A.TXT, so that the
// expected A.TXT also proves that the walk went on after it.
std::vector<HostileCase> make_cases() {
    std::vector<HostileCase> cases;
    // A row is finished before the next is added, which may move it.
    cases.reserve(64);
    // The smallest whole archive: one stored entry and the end mark. It serves alone, and also as
    // the tail behind the entries that a row is about.
    const Bytes one = stored("A.TXT", kHello) + arc_end();
    // Copies the parts into a new row and returns a reference to it in the vector, so that the
    // caller can set the remaining fields in place. The fields left alone keep the defaults of
    // HostileCase.
    auto row = [&](const std::string& name, unsigned targets, const std::vector<HostileProgram>& programs,
                   const HostileOutcome& outcome) -> HostileCase& {
        HostileCase c;
        c.name = name;
        c.targets = targets;
        c.programs = programs;
        c.outcome = outcome;
        cases.push_back(c);
        return cases.back();
    };

    // How the program file is started: whatever its name or the way it was
    // found, it reads its own archive and writes into the current directory.
    HostileCase& renamed = row(
        "renamed, beside a program file of its configured name", ON_EVERY,
        {program(one, "GAME.EXE", "GAME.EXE"), program(stored("B.TXT", kHello) + arc_end(), "GAME2.EXE", "GAME.EXE")},
        {0, banner("GAME.EXE") + done("B.TXT"), {{"B.TXT", kHello}}});
    renamed.command = "GAME2.EXE";
    renamed.unpack = unpack(0, {{"B.TXT", kHello}}, {unpacked("B.TXT", "ok")});
    renamed.unpack.file = "GAME2.EXE";
    // The program lies in PKG and is started from RUN, so A.TXT must appear below RUN. A file
    // beside the program would show up as PKG/A.TXT and fail the row.
    HostileCase& elsewhere = row("started from another directory", ON_EVERY, {program(one, "PKG/PKG.EXE", "PKG.EXE")},
                                 {0, banner("PKG.EXE") + done("A.TXT"), {{"RUN/A.TXT", kHello}}});
    elsewhere.cwd = "RUN";
    elsewhere.command = "../PKG/PKG.EXE";
    elsewhere.unpack = unpack(0, {{"RUN/A.TXT", kHello}});
    // The command is a bare name that is not in RUN; it can be found through the directory in
    // `path` alone. run_linux_hostile turns that field into a PATH for the process.
    HostileCase& on_path = row("found through PATH", ON_EVERY, {program(one, "PKG/PKG.EXE", "PKG.EXE")},
                               {0, banner("PKG.EXE") + done("A.TXT"), {{"RUN/A.TXT", kHello}}});
    on_path.cwd = "RUN";
    on_path.path = "PKG";
    on_path.command = "PKG.EXE";
    HostileCase& linked = row("started through a symbolic link", ON_LINUX | ON_WINDOWS,
                              {program(one, "PKG/PKG.EXE", "PKG.EXE")},
                              {0, banner("PKG.EXE") + done("A.TXT"), {{"RUN/A.TXT", kHello}, {"RUN/GO.EXE", kNot}}});
    linked.cwd = "RUN";
    linked.command = "GO.EXE";
    linked.prepare = [](const std::string& dir) {
        // The target is relative to the directory of the link, RUN, and not to the one the test
        // runs in. ASSERT_EQ returns from the enclosing function on failure, which is why these
        // lambdas return nothing.
        ASSERT_EQ(symlink("../PKG/PKG.EXE", (dir + "/RUN/GO.EXE").c_str()), 0);
    };
    linked.unpack = unpack(0, {{"RUN/A.TXT", kHello}, {"RUN/GO.EXE", kNot}});
    linked.unpack.file = "RUN/GO.EXE";

    // The command line.
    const Bytes listed = stored("A.TXT", kHello) + stored("EMPTY", Bytes()) + arc_end();
    const std::string rule = "----------  ----------  -----  ----  ----------  --------  ----  ------------\n";
    // Dates and times use the MS-DOS packing. 0x5A21 is year 45 after 1980, month 1, day 1; 0x6C2F
    // is hour 13, minute 33 and 15 units of two seconds, so it reads 2025-01-01 13:33:30.
    const std::string listing = "Listing files in PROG.EXE\n"
                                "      Size      Packed  Ratio  Type  Date        Time      CRC   Name\n" + rule +
                                "        13          13     0%     2  2025-01-01  13:33:30  E575  A.TXT\n"
                                "         0           0     0%     2  2025-01-01  13:33:30  0000  EMPTY\n" + rule +
                                "        13          13     0%                                    2 entries\n";
    row("-l lists and writes nothing", ON_EVERY, {program(listed)}, {0, listing, {}}).args = {"-l"};
    // Headers alone are listed: sizes as declared, whatever the data holds,
    // totals past 32 bits, the share that packing saved (none where the
    // data grew).
    const Bytes declared = arc_header(10, "BIG.DAT", 0, 0x3C21, 0xA000, 0xBEEF, 4000000000u) +
                           arc_header(8, "HUGE.DAT", 3, 0x5A21, 0x0001, 0x0102, 4294967295u) + Bytes(3, 'h') +
                           arc_header(9, "GREW.DAT", 300, 0x0021, 0xBF7D, 0xFFFF, 100) + Bytes(300, 'g') +
                           arc_header(2, "HALF.DAT", 50, 0x5A21, 0x6C2F, 0x1234, 150) + Bytes(50, 'x') + arc_end();
    // HALF.DAT saves 100 of 150 bytes, 66.67 percent, and shows 66: the share is cut and not
    // rounded. GREW.DAT packs 100 bytes into 300 and shows 0 instead of a negative share.
    const std::string declared_lines = "4000000000           0   100%    10  2010-01-01  20:00:00  BEEF  BIG.DAT\n"
                                       "4294967295           3   100%     8  2025-01-01  00:00:02  0102  HUGE.DAT\n"
                                       "       100         300     0%     9  1980-01-01  23:59:58  FFFF  GREW.DAT\n"
                                       "       150          50    66%     2  2025-01-01  13:33:30  1234  HALF.DAT\n";
    row("-l -q lists the entries alone", ON_EVERY, {program(declared)}, {0, declared_lines, {}}).args = {"-l", "-q"};
    // 4000000000 + 4294967295 + 100 + 150 is 8294967545, and the packed sizes 0 + 3 + 300 + 50
    // make 353. A 32-bit sum would wrap to 4000000249.
    row("-l sums the totals past 32 bits", ON_EVERY, {program(declared)},
        {0,
         "Listing files in PROG.EXE\n"
         "      Size      Packed  Ratio  Type  Date        Time      CRC   Name\n" + rule + declared_lines + rule +
             "8294967545         353    99%                                    4 entries\n",
         {}})
        .args = {"-l"};
    // On Linux a slash starts a path, so the word is refused with status 2 and nothing on standard
    // output; that is the row's default outcome. The two entries in `differs` replace it where
    // slash options exist.
    HostileCase& slash_l = row("/l lists under DOS and Windows", ON_EVERY, {program(listed)}, {2, "", {}});
    slash_l.args = {"/l"};
    slash_l.differs = {{ON_DOS, {0, listing, {}}}, {ON_WINDOWS, {0, listing, {}}}};
    row("-d makes the directory and extracts into it", ON_EVERY, {program(one)},
        {0, banner("PROG.EXE") + done("A.TXT"), {{"OUT/A.TXT", kHello}}})
        .args = {"-d", "OUT"};
    HostileCase& slash_d = row("/D DIR under DOS and Windows", ON_EVERY, {program(one)}, {2, "", {}});
    slash_d.args = {"/D", "OUT"};
    slash_d.differs = {{ON_DOS, {0, banner("PROG.EXE") + done("A.TXT"), {{"OUT/A.TXT", kHello}}}},
                       {ON_WINDOWS, {0, banner("PROG.EXE") + done("A.TXT"), {{"OUT/A.TXT", kHello}}}}};
    // Windows splits its command line itself: a quoted word keeps its blank.
    row("-d with a blank in the directory's name", ON_LINUX | ON_WINDOWS, {program(one)},
        {0, banner("PROG.EXE") + done("A.TXT"), {{"MY DIR/A.TXT", kHello}}})
        .args = {"-d", "MY DIR"};
    HostileCase& not_dir = row("-d naming a file", ON_EVERY, {program(one)},
                               {1, "Cannot use directory OUT: Not a directory\n", {{"OUT", kPrecious}}});
    // The directory is joined to the option here, while the other rows give it as a separate word;
    // both forms must be taken.
    not_dir.args = {"-dOUT"};
    not_dir.before = {{"OUT", kPrecious}};
    // Every missing level is made, on DOS too, where DIR stands in front
    // of each name; a file in the way of a level is named as the reason.
    row("-d makes every missing level", ON_EVERY, {program(one)},
        {0, banner("PROG.EXE") + done("A.TXT"), {{"NEW/SUB/DEEP/A.TXT", kHello}}})
        .args = {"-d", "NEW/SUB/DEEP"};
    HostileCase& parent = row("-d below a directory that is there", ON_EVERY, {program(one)},
                              {0, banner("PROG.EXE") + done("A.TXT"), {{"OLD/NEW/A.TXT", kHello}}});
    parent.args = {"-d", "OLD/NEW"};
    parent.dirs = {"OLD"};
    HostileCase& in_way = row("-d with a file in the way of a level", ON_EVERY, {program(one)},
                              {1, "Cannot use directory AFILE/X/Y: Not a directory\n", {{"AFILE", kPrecious}}});
    in_way.args = {"-d", "AFILE/X/Y"};
    in_way.before = {{"AFILE", kPrecious}};
    // DOS puts DIR in front of each name and keeps at most 66 characters
    // of it; Linux and Windows make the whole path.
    std::string long_dir, long_place;
    // Eight names of 8 characters and seven slashes make 71 characters, which is past the 66 that
    // DOS keeps. Each name by itself fits in eight characters, so the total length is what DOS
    // objects to.
    for (int i = 1; i <= 8; i++) long_dir += std::string(i > 1 ? "/" : "") + "LEVEL00" + std::to_string(i);
    HostileCase& too_long = row("-d longer than DOS keeps", ON_EVERY, {program(one)},
                                {0, banner("PROG.EXE") + done("A.TXT"), {{long_dir + "/A.TXT", kHello}}});
    too_long.args = {"-d", long_dir};
    too_long.differs = {{ON_DOS, {1, "Cannot use directory " + long_dir + ": File name too long\n", {}}}};
    HostileCase& all = row("-o replaces without asking", ON_EVERY, {program(one)},
                           {0, banner("PROG.EXE") + question("A.TXT", 'y') + done("A.TXT"), {{"A.TXT", kHello}}});
    all.args = {"-o"};
    all.before = {{"A.TXT", kPrecious}};
    all.unpack = unpack(0, {{"A.TXT", kHello}}, {unpacked("A.TXT", "ok")}, {"-f"});
    // Both refusals come after the question was answered with y, and the walk still reaches C.TXT.
    // The directory B.TXT stays out of the expected files because list_files records no empty
    // directories.
    HostileCase& kept = row("-o never replaces a read-only file or a directory", ON_EVERY,
                            {program(stored("A.TXT", kHello) + stored("B.TXT", kHello) + stored("C.TXT", kHello) +
                                     arc_end())},
                            {1,
                             banner("PROG.EXE") + question("A.TXT", 'y') + refused("A.TXT") + question("B.TXT", 'y') +
                                 refused("B.TXT") + done("C.TXT"),
                             {{"A.TXT", kPrecious}, {"C.TXT", kHello}}});
    kept.args = {"-o"};
    kept.before = {{"A.TXT", kPrecious}};
    kept.read_only = {"A.TXT"};
    kept.dirs = {"B.TXT"};
    kept.unpack = unpack(1, {{"A.TXT", kPrecious}, {"C.TXT", kHello}},
                         {unpacked("A.TXT", "exists and is read-only; not replaced"),
                          unpacked("B.TXT", "exists and is not a plain file; not replaced"), unpacked("C.TXT", "ok")},
                         {"-f"});
    // A file kept by choice is no problem, so the status stays 0; a refused file makes it 1, as in
    // the row before.
    HostileCase& none = row("-n keeps without asking", ON_EVERY, {program(one)},
                            {0, banner("PROG.EXE") + question("A.TXT", 'n'), {{"A.TXT", kPrecious}}});
    none.args = {"-n"};
    none.before = {{"A.TXT", kPrecious}};
    none.unpack = unpack(0, {{"A.TXT", kPrecious}}, {unpacked("A.TXT", "exists; kept (-n)")}, {"-n"});
    // About 20000 scattered numbers, starting 0 7919 15838, give an entry large enough for the
    // progress cells to be drawn, with text that repeats little. The largest product, 19999 *
    // 7919, is 158372081 and fits an int.
    const Bytes numbers = [] {
        std::string s;
        for (int i = 0; i < 20000; i++) s += std::to_string(i * 7919 % 100003) + " ";
        return bytes_of(s);
    }();
    const Bytes packed = pack_data(10, numbers, 12);
    // Four entries, each with another fate: one asks and is kept, one is whole and so stays
    // silent, one is damaged but still written as decoded, and one has a type that is not
    // extracted and leaves no file. The last two make the status 1.
    HostileCase& quiet = row(
        "-q shows the questions and the problems alone", ON_EVERY,
        {program(stored("A.TXT", kHello) +
                 arc_header(10, "TEN.TXT", static_cast<uint32_t>(packed.size()), 0x5A21, 0x6C2F, crc16_of(numbers),
                            static_cast<uint32_t>(numbers.size())) + packed +
                 arc_header(2, "BAD.CRC", 5, 0x5A21, 0x6C2F, 0x1234, 5) + bytes_of("12345") +
                 arc_header(3, "KEEP.ME", 4, 0, 0, 0, 4) + bytes_of("data") + arc_end())},
        {1,
         question("A.TXT", 'n') + "Extracting BAD.CRC - CRC mismatch, file damaged.\n" +
             "Illegal packtype in KEEP.ME for self-extract.\n",
         {{"A.TXT", kPrecious}, {"TEN.TXT", numbers}, {"BAD.CRC", bytes_of("12345")}}});
    quiet.args = {"-q"};
    quiet.before = {{"A.TXT", kPrecious}};
    quiet.keys = {0x316E};  // n
    quiet.unpack = unpack(1, {{"A.TXT", kPrecious}, {"TEN.TXT", numbers}, {"BAD.CRC", bytes_of("12345")}},
                          {unpacked("TEN.TXT", "ok"), unpacked("BAD.CRC", "CRC mismatch, damaged (written as decoded)"),
                           unpacked("KEEP.ME", "packing type 3 cannot be extracted; not written")});
    // The placeholder appears twice, then five cells are each drawn as one character, backed over
    // and drawn as another, and five more backspaces bring the verdict to the start. The bytes are
    // DOS characters, and the cells show on DOS only: the other targets compare the log form that
    // as_log makes.
    const std::string ten_tested = "Testing TEN.TXT - .....\b\b\b\b\b.....\b\b\b\b\b" + [] {
        std::string cells;
        for (int i = 0; i < 5; i++) cells += "\xDD\b\xDB";
        return cells + "\b\b\b\b\bfinished.\n";
    }();
    HostileCase& tested = row("-t decodes and checks every entry, writing nothing", ON_EVERY,
                              {program(stored("A.TXT", kHello) +
                                       arc_header(10, "TEN.TXT", static_cast<uint32_t>(packed.size()), 0x5A21,
                                                  0x6C2F, crc16_of(numbers), static_cast<uint32_t>(numbers.size())) +
                                       packed + arc_end())},
                              {0, "Testing files in PROG.EXE\nTesting A.TXT - .....\b\b\b\b\bfinished.\n" + ten_tested,
                               {{"A.TXT", kPrecious}}});
    tested.args = {"-t"};
    tested.before = {{"A.TXT", kPrecious}};
    // A Y waits in the keyboard although testing asks nothing. If a question were asked after all,
    // the Y would let A.TXT be replaced and its expected content would no longer match.
    tested.keys = {0x1559};
    // A.TXT is whole and must leave no line under -q. The first data byte of WIDE, 14, is the
    // number of bits its message complains about. Messages follow each other without a line break,
    // so the expected text runs them together.
    HostileCase& damaged = row("-t -q reports the damaged entries alone", ON_EVERY,
                               {program(stored("A.TXT", kHello) +
                                        arc_header(2, "BAD.CRC", 5, 0x5A21, 0x6C2F, 0x1234, 5) + bytes_of("12345") +
                                        arc_header(8, "WIDE", 3, 0, 0, 0x1234, 3) + Bytes({14, 0x41, 0x42}) +
                                        arc_header(11, "ODD", 4, 0, 0, 0, 4) + bytes_of("data") + arc_end())},
                               {1,
                                "Testing BAD.CRC - CRC mismatch, file damaged.\n"
                                "Testing WIDE - packed with too many bits (14)CRC mismatch, file damaged.\n"
                                "Unable to extract ODDunfamiliar packing type.\n",
                                {}});
    damaged.args = {"-q", "-t"};
    // The extractor leaves the empty file of an entry packed with too many
    // bits; --extract writes exactly the files the extractor writes.
    damaged.unpack = unpack(1, {{"A.TXT", kHello}, {"BAD.CRC", bytes_of("12345")}, {"WIDE", Bytes()}},
                            {unpacked("WIDE", "packed with too many bits (14); written empty, as the extractor leaves it"),
                             unpacked("ODD", "packing type 11 cannot be extracted; not written")});
    // A wrong option is named on standard error, before the usage.
    struct Bad { std::vector<std::string> words; const char* says; };
    // A.TXT exists beforehand and must survive, which shows that a bad command line stops the
    // program before it touches a file. In a clash the later option is named first, even with -q
    // between the two, and letters cannot be joined: -lq is one unknown option.
    for (const Bad& bad : {Bad{{"-x"}, "Unknown option -x"}, Bad{{"-o", "-n"}, "-n contradicts -o"},
                           Bad{{"-l", "-q", "-t"}, "-t contradicts -l"}, Bad{{"-d"}, "-d needs a directory"},
                           Bad{{"FILE"}, "FILE is not an option"}, Bad{{"-lq"}, "Unknown option -lq"},
                           Bad{{"--list"}, "Unknown option --list"}, Bad{{"-"}, "Unknown option -"}}) {
        std::string words;
        for (const std::string& w : bad.words) words += " " + w;
        HostileCase& c = row("usage error:" + words, ON_EVERY, {program(one)}, {2, "", {{"A.TXT", kPrecious}}});
        c.args = bad.words;
        c.before = {{"A.TXT", kPrecious}};
        c.outcome.error = bad.says;
    }
    // Linux stops at the first word, which is no option there. The other two targets accept /O and
    // then report the clash, with each option spelled as it was typed. One mask covers both
    // targets, since hostile_outcome tests bits.
    HostileCase& slash_clash = row("usage error: /O /n", ON_EVERY, {program(one)}, {2, "", {{"A.TXT", kPrecious}}});
    slash_clash.args = {"/O", "/n"};
    slash_clash.before = {{"A.TXT", kPrecious}};
    slash_clash.outcome.error = "/O is not an option";
    slash_clash.differs = {{ON_DOS | ON_WINDOWS, {2, "", {{"A.TXT", kPrecious}}, "/n contradicts /O"}}};
    HostileCase& help = row("-h", ON_EVERY, {program(one)}, {0, usage(false), {}});
    help.args = {"-h"};
    help.differs = {{ON_DOS, {0, usage(true), {}}}, {ON_WINDOWS, {0, usage(true), {}}}};
    HostileCase& slash_help = row("/? under DOS and Windows", ON_EVERY, {program(one)}, {2, "", {}});
    slash_help.args = {"/?"};
    slash_help.differs = {{ON_DOS, {0, usage(true), {}}}, {ON_WINDOWS, {0, usage(true), {}}}};

    // Output bounded by the header: no entry writes more than its original
    // size, and a decoded length other than that size is damage whatever the
    // CRC says (a run of zeros has the CRC 0). The walk goes on.
    const Bytes zeros(200000, 0);
    const std::string kCells = ".....\b\b\b\b\b";  // the LZW types draw their placeholder twice
    // The length has to reveal the damage, because each CRC matches what is kept. One zero byte of
    // 200000 has the declared CRC 0; the 13 bytes of kHello have their own CRC but the header says
    // 14; the stored entry declares 5 and keeps just "hello" with the CRC of those five.
    struct Bounded { const char* what; unsigned type; Bytes data; uint32_t size; uint16_t crc; Bytes kept; } bounded[] = {
        {"a type 8 entry that decodes to far more than its original size", 8, zeros, 1, 0, Bytes(1, 0)},
        {"a type 10 entry that decodes to far more than its original size", 10, zeros, 3, 0, Bytes(3, 0)},
        {"a type 9 entry that decodes to less than its original size", 9, kHello, 14, crc16_of(kHello), kHello},
        {"a stored entry longer than its original size", 2, kHello, 5, crc16_of(Bytes(kHello.begin(), kHello.begin() + 5)),
         Bytes(kHello.begin(), kHello.begin() + 5)},
    };
    for (const Bounded& b : bounded) {
        // Type 2 data is stored as it is and the other types are packed. The header declares the
        // true packed size, so that the next header, that of A.TXT, is found even when decoding
        // stops early.
        const Bytes packed = b.type == 2 ? b.data : pack_data(b.type, b.data, 12);
        const Bytes entry = arc_header(b.type, "BOMB.DAT", static_cast<uint32_t>(packed.size()), 0x5A21, 0x6C2F,
                                       b.crc, b.size) + packed;
        HostileCase& c = row(b.what, ON_EVERY, {program(entry + one)},
                             {1, banner("PROG.EXE") + "Extracting BOMB.DAT - " + (b.type == 2 ? kCells : kCells + kCells) +
                                     "CRC mismatch, file damaged.\n" + done("A.TXT"),
                              {{"BOMB.DAT", b.kept}, {"A.TXT", kHello}}});
        c.unpack = unpack(1, {{"BOMB.DAT", b.kept}, {"A.TXT", kHello}},
                          {unpacked("BOMB.DAT", "CRC mismatch, damaged (written as decoded)"), unpacked("A.TXT", "ok")});
    }

    // Devices: a driver that DOS loaded answers to its name in every
    // directory; elsewhere that name is a file like any other.
    const Bytes device_archive = stored("EMMXXXX0", kHello) + stored("A.TXT", kHello) + arc_end();
    // On DOS the name opens the driver and not a file, so the entry is refused and the status
    // becomes 1, while A.TXT behind it is still written.
    HostileCase& device = row("an entry named like a loaded DOS driver", ON_EVERY, {program(device_archive)},
                              {0, banner("PROG.EXE") + done("EMMXXXX0") + done("A.TXT"),
                               {{"EMMXXXX0", kHello}, {"A.TXT", kHello}}});
    device.keys = {0x1559};  // a Y that no question may take
    device.differs = {{ON_DOS, {1, banner("PROG.EXE") + refused("EMMXXXX0") + done("A.TXT"), {{"A.TXT", kHello}}}}};
    device.unpack = unpack(0, {{"EMMXXXX0", kHello}, {"A.TXT", kHello}});

    // The program's own file is never written: not under its configured
    // name, not under the name it was started by, in any case, and (where
    // the system can tell) not under any other name it has.
    HostileCase& own = row("entries named like the program", ON_EVERY,
                           {program(stored("PROG.EXE", kHello) + stored("prog.exe", kHello) +
                                    stored("Prog.Exe", kHello) + one)},
                           {1, banner("PROG.EXE") + refused("PROG.EXE") + refused("prog.exe") + refused("Prog.Exe") +
                                   done("A.TXT"),
                            {{"A.TXT", kHello}}});
    own.keys = {0x1559, 0x1559, 0x1559};
    // --extract refuses the program's own name as its extractor does, in
    // any case, not even with -f.
    const std::string own_name = "refused by the extractor: it is the program's own name, which it never writes";
    own.unpack = unpack(1, {{"A.TXT", kHello}},
                        {unpacked("PROG.EXE", own_name), unpacked("prog.exe", own_name),
                         unpacked("Prog.Exe", own_name)},
                        {"-f"});
    // The file lies under GAME2.EXE while its configured name is GAME.EXE, so the refusals here
    // rest on the name it was started by; the row before covers the case where the two names
    // agree.
    HostileCase& run_by = row("entries named like the name it was started by", ON_EVERY,
                              {program(stored("GAME2.EXE", kHello) + stored("game2.exe", kHello) + one,
                                       "GAME2.EXE", "GAME.EXE")},
                              {1, banner("GAME.EXE") + refused("GAME2.EXE") + refused("game2.exe") + done("A.TXT"),
                               {{"A.TXT", kHello}}});
    run_by.keys = {0x1559, 0x1559};
    // The name it may be run by is the file's own.
    run_by.unpack = unpack(1, {{"A.TXT", kHello}}, {unpacked("GAME2.EXE", own_name), unpacked("game2.exe", own_name)},
                           {"-f"});
    // DOS keeps eight characters before the dot and three after it.
    HostileCase& cut = row("an entry that DOS cuts to the program's name", ON_EVERY,
                           {program(stored("PROG.EXEX", kHello) + one)},
                           {0, banner("PROG.EXE") + done("PROG.EXEX") + done("A.TXT"),
                            {{"PROG.EXEX", kHello}, {"A.TXT", kHello}}});
    cut.keys = {0x1559};
    cut.differs = {{ON_DOS, {1, banner("PROG.EXE") + refused("PROG.EXEX") + done("A.TXT"), {{"A.TXT", kHello}}}}};
    cut.unpack = unpack(0, {{"PROG.EXEX", kHello}, {"A.TXT", kHello}});
    HostileCase& same = row("an entry named like another name of the program's file", ON_LINUX | ON_WINDOWS,
                            {program(stored("SAME.EXE", kHello) + one)},
                            {1, banner("PROG.EXE") + refused("SAME.EXE") + done("A.TXT"), {{"A.TXT", kHello}}});
    same.keys = {0x1559};
    // The link shares the program's content, so it is checked against the program's bytes and then
    // taken out of the list. That is why the expected files do not mention SAME.EXE.
    same.program_copies = {"SAME.EXE"};
    same.prepare = [](const std::string& dir) {
        ASSERT_EQ(link((dir + "/PROG.EXE").c_str(), (dir + "/SAME.EXE").c_str()), 0);
    };
    same.unpack = unpack(1, {{"A.TXT", kHello}}, {unpacked("SAME.EXE", "is the file being unpacked; not replaced")},
                         {"-f"});

    // Linux: a file is replaced, not whatever else shares its inode, and
    // what replaces a set-user-ID file is not set-user-ID.
    HostileCase& hard = row("an existing hard link to a file outside", ON_LINUX, {program(one, "RUN/PROG.EXE")},
                            {1, banner("PROG.EXE") + question("A.TXT", 'Y') + refused("A.TXT"),
                             {{"KEEP/SECRET", kPrecious}, {"RUN/A.TXT", kPrecious}}});
    hard.cwd = "RUN";
    hard.command = "PROG.EXE";
    hard.before = {{"KEEP/SECRET", kPrecious}};
    hard.keys = {0x1559};
    hard.prepare = [](const std::string& dir) {
        ASSERT_EQ(link((dir + "/KEEP/SECRET").c_str(), (dir + "/RUN/A.TXT").c_str()), 0);
    };
    // A new file takes the name; the inode it had stays as it was.
    hard.unpack = unpack(0, {{"KEEP/SECRET", kPrecious}, {"RUN/A.TXT", kHello}}, {}, {"-f"});
    HostileCase& setuid = row("an existing set-user-ID and set-group-ID file", ON_LINUX, {program(one)},
                              {0, banner("PROG.EXE") + question("A.TXT", 'Y') + done("A.TXT"), {{"A.TXT", kHello}}});
    setuid.before = {{"A.TXT", kPrecious}};
    setuid.keys = {0x1559};
    // The mode is set in `prepare`, after the content was written, because Linux can clear these
    // bits when a file is written to.
    setuid.prepare = [](const std::string& dir) { ASSERT_EQ(chmod((dir + "/A.TXT").c_str(), 06755), 0); };
    // The mask 07777 covers the permissions too, so the replaced file must keep 0755 of its former
    // 06755 and lose just the two special bits. The check on mksfx below masks with 07000 and
    // leaves the permissions open.
    setuid.check = [](const std::string& dir) { EXPECT_EQ(mode_of(dir + "/A.TXT") & 07777, 0755u); };
    setuid.unpack = unpack(0, {{"A.TXT", kHello}}, {}, {"-f"});
    setuid.unpack.check = [](const std::string& dir) { EXPECT_EQ(mode_of(dir + "/A.TXT") & 07000, 0u); };

    // -t refuses what extraction refuses, names included: it passes only
    // what extraction writes. A driver DOS loaded is found by its handle.
    const Bytes refusing = stored("../EVIL.TXT", kHello) + stored("PROG.EXE", kHello) +
                           stored("EMMXXXX0", kHello) + one;
    // With -q the two whole entries stay silent, so the output is the refusals alone. On DOS the
    // driver's name adds a third one.
    HostileCase& names_tested = row("-t refuses the names extraction refuses", ON_EVERY, {program(refusing)},
                                    {1, refused("../EVIL.TXT") + refused("PROG.EXE"), {}});
    names_tested.args = {"-t", "-q"};
    names_tested.differs = {{ON_DOS, {1, refused("../EVIL.TXT") + refused("PROG.EXE") + refused("EMMXXXX0"), {}}}};
    const std::string not_bare =
        "refused by the extractor: it is not a name the extractor creates (a bare name of 1 to 12 printable bytes, "
        "not . or ..)";
    names_tested.unpack = unpack(1, {{"EMMXXXX0", kHello}, {"A.TXT", kHello}},
                                 {unpacked("../EVIL.TXT", not_bare + "; not written"),
                                  unpacked("PROG.EXE", own_name + "; not written")});
    // Setting a status here makes run_unpack_hostile run `--test` as well. Two of the four entries
    // are refused by name and count as damaged, which gives the summary line.
    names_tested.unpack.test_status = 1;
    names_tested.unpack.test_lines = {unpacked("../EVIL.TXT", not_bare), unpacked("PROG.EXE", own_name),
                                      unpacked("EMMXXXX0", "ok"), "2 of 4 entries damaged"};
    // An entry packed with too many bits leaves the empty file it was
    // created as.
    HostileCase& wide = row("an entry packed with too many bits", ON_EVERY,
                            {program(arc_header(8, "WIDE", 3, 0, 0, 0x1234, 3) + Bytes({14, 0x41, 0x42}) + one)},
                            {1,
                             banner("PROG.EXE") + "Extracting WIDE - " + kCells +
                                 "packed with too many bits (14)CRC mismatch, file damaged.\n" + done("A.TXT"),
                             {{"WIDE", Bytes()}, {"A.TXT", kHello}}});
    wide.unpack = unpack(1, {{"WIDE", Bytes()}, {"A.TXT", kHello}},
                         {unpacked("WIDE", "packed with too many bits (14); written empty, as the extractor leaves it")});
    wide.unpack.test_status = 1;
    wide.unpack.test_lines = {unpacked("WIDE", "packed with too many bits (14)"), "1 of 2 entries damaged"};
    // A decoy in the image's data alone: the program extracts what its own
    // block points at; the inspectors find the other block, and say that
    // the image is none they know.
    const Bytes readme = stored("README.TXT", bytes_of("read me\n")) + arc_end();
    const Bytes evil_text = bytes_of("evil\n");
    HostileProgram decoyed = program(readme + stored("EVIL.TXT", evil_text) + arc_end());
    const uint32_t readme_size = static_cast<uint32_t>(readme.size());
    // The edit runs on the finished program file, each time its bytes are made, so the size is
    // captured by value. A row with an edit is left out for images given as --target=, see
    // hostile_row_fits.
    decoyed.edit = [readme_size](const Bytes& made) { return decoy(made, readme_size); };
    HostileCase& decoy_row = row("a decoy block written over the image's data", ON_EVERY, {decoyed},
                                 {0, banner("PROG.EXE") + done("EVIL.TXT"), {{"EVIL.TXT", evil_text}}});
    const std::string unknown = "not an extractor image this mksfx knows: what it does may differ from ";
    decoy_row.unpack = unpack(0, {{"README.TXT", bytes_of("read me\n")}}, {unknown + "what was unpacked"});
    decoy_row.unpack.listed = {"README.TXT"};
    decoy_row.unpack.list_lines = {unknown + "this listing"};
    decoy_row.unpack.test_status = 0;
    decoy_row.unpack.test_lines = {unknown + "this test", unpacked("README.TXT", "ok")};
    // A last entry that declares more than 2 GiB beyond the end of the
    // file, its bytes whole: the archive goes on past the file on every
    // target, DOS included.
    const Bytes far_text = bytes_of("decoded like any other entry\n");
    const Bytes far_data = pack_data(10, far_text, 12);
    // 0x90000000 is 2415919104, more than the 2147483647 a signed 32-bit number holds, so a
    // position computed with such a number would turn negative and lead back into the file. The
    // text decodes whole, and the status is 1 because the archive does not end inside the file.
    HostileCase& far = row("a last entry that declares more than 2 GiB beyond the end of the file", ON_EVERY,
                           {program(arc_header(10, "BIG.TXT", 0x90000000u, 0x5A21, 0x6C2F, crc16_of(far_text),
                                               static_cast<uint32_t>(far_text.size())) + far_data)},
                           {1, banner("PROG.EXE") + kBig, {{"BIG.TXT", far_text}}});
    far.unpack = unpack(1, {{"BIG.TXT", far_text}},
                        {unpacked("BIG.TXT", "data cut short (written as far as it goes)"),
                         "archive not read to its end: it goes on past the end of the file"});
    far.unpack.listed = {"BIG.TXT"};

    // Program files beyond 4 GiB: nothing past byte 2^32 - 1 is read, and
    // an entry whose header or data would run past it ends the walk.
    const Bytes evil = stored("EVIL.TXT", bytes_of("written from behind 4 GiB"));
    const Bytes last = stored("LAST.TXT", kHello);
    const FileSet big = {{"BIG.TXT", kBigText}}, both = {{"BIG.TXT", kBigText}, {"LAST.TXT", kHello}};
    const std::string cut_off = "archive not read to its end";
    // `reaches_last` tells whether LAST.TXT lies in the readable range. It selects the expected
    // files, the console text and the names that `--list` must show.
    struct Beyond {
        const char* name;
        HostileProgram program;
        int status;
        bool reaches_last;
    } beyond_rows[] = {
        {"a header that runs past 4 GiB", beyond(kLimit - 10, evil + arc_end()), 1, false},
        {"entry data that runs past 4 GiB", beyond(kLimit - 30, evil + arc_end()), 1, false},
        {"an archive that ends in front of 4 GiB",
         beyond(kLimit - 100, stored("LAST.TXT", kHello) + arc_end(), kLimit + 4096), 0, true},
        {"an entry that ends at byte 2^32 - 1, the file going on", beyond(kLimit - last.size(), last + arc_end()), 1,
         true},
        {"a program file of 2^32 - 1 bytes", beyond(kLimit - last.size(), last), 0, true},
    };
    for (const Beyond& b : beyond_rows) {
        HostileCase& c = row(b.name, ON_LINUX | ON_WINDOWS, {b.program},
                             {b.status, banner("PROG.EXE") + kBig + (b.reaches_last ? done("LAST.TXT") : ""),
                              b.reaches_last ? both : big});
        c.unpack = unpack(b.status, b.reaches_last ? both : big, {unpacked("BIG.TXT", "ok")});
        // A walk that was stopped by the limit must also say so, and does it with the same status
        // 1 that the program returns.
        if (b.status != 0) c.unpack.lines.push_back(cut_off);
        c.unpack.listed = b.reaches_last ? std::vector<std::string>{"BIG.TXT", "LAST.TXT"}
                                         : std::vector<std::string>{"BIG.TXT"};
    }
    return cases;
}

// Makes at most one directory level, the part before the first slash, as in KEEP/SECRET. The
// result of mkdir is ignored because the directory may be there from an earlier file; if it cannot
// be made, the write that follows has no place to go.
void place_file(const std::string& dir, const std::string& place, const Bytes& data) {
    size_t slash = place.find('/');
    if (slash != std::string::npos) mkdir((dir + "/" + place.substr(0, slash)).c_str(), 0755);
    write_file(dir + "/" + place, data);
}

// What the program file holds in memory, or nothing for a sparse one.
Bytes program_bytes(const HostileProgram& p, const std::string& image) {
    return p.sparse ? Bytes() : hostile_program_bytes(p, image);
}

// A sparse program file is left unread: it holds gigabytes.
void list_files(const HostileCase& c, const std::string& dir, const std::string& prefix, FileSet* files) {
    // The prefix is empty or ends with a slash, so keys are paths below the test directory, such
    // as RUN/A.TXT. lstat keeps links from being followed, and directories are entered but not
    // recorded, so an empty one leaves no trace in the result.
    for (const std::string& n : names_in(dir)) {
        std::string path = dir + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        bool sparse = false;
        // A sparse program is recognised by its place alone and skipped before its content would
        // be read into memory.
        for (const HostileProgram& p : c.programs) sparse |= p.sparse && p.place == prefix + n;
        if (sparse) continue;
        if (S_ISREG(st.st_mode)) (*files)[prefix + n] = read_file(path);
        else if (S_ISDIR(st.st_mode)) list_files(c, path, prefix + n + "/", files);
        else (*files)[prefix + n] = kNot;
    }
}

}  // namespace

// Used both to lay a program out and to check afterwards that it is unchanged, so the same input
// must give the same bytes each time, and an edit must not depend on state that changes.
Bytes hostile_program_bytes(const HostileProgram& p, const std::string& image) {
    Bytes made = make_program_from(image, p.name, p.archive);
    return p.edit ? p.edit(made) : made;
}

// An image named with --target= takes no rows that edit the finished program, since one such
// program already makes the row unfit. An image given in any other way takes the whole table.
bool hostile_row_fits(const HostileCase& c, const std::string& image) {
    if (image.compare(0, 9, "--target=") != 0) return true;
    for (const HostileProgram& p : c.programs)
        if (p.edit) return false;
    return true;
}

// The table is built on the first call and kept for the whole run, so the references handed out
// stay valid and the packing is done once.
const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = make_cases();
    return cases;
}

// Returns the first entry of `differs` whose mask shares a bit with the target, so a row's earlier
// entries win over later ones. `target` is a single bit such as ON_DOS; without a match the shared
// outcome holds.
const HostileOutcome& hostile_outcome(const HostileCase& c, unsigned target) {
    for (const auto& d : c.differs)
        if (d.first & target) return d.second;
    return c.outcome;
}

// The order matters: programs first, then the files that exist beforehand, then their read-only
// modes, then directories, and `prepare` at the end, because it links to files that must already
// be there. Errors of mkdir are ignored, as place_file may have made the same directory.
void hostile_lay_out(const HostileCase& c, const std::string& image, const std::string& dir) {
    for (const HostileProgram& p : c.programs) {
        std::string path = dir + "/" + p.place;
        if (!p.sparse) {
            place_file(dir, p.place, program_bytes(p, image));
        } else {
            // Made with an empty archive, so its size is the position where the archive must
            // begin; the pieces are computed from that. It is written once to create the directory
            // and the file, and again after the file got its full length.
            Bytes head = make_program_from(image, p.name, Bytes());
            place_file(dir, p.place, head);
            uint64_t length = 0;
            auto pieces = p.sparse(head.size(), &length);
            ASSERT_TRUE(sparse_file(path, length)) << "no room for a sparse file of " << length << " bytes";
            int fd = open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
            // The pieces are written at their own positions and the gap between them is left as a
            // hole, which reads as zeros and takes no room. The first piece lies right behind the
            // image and the second near 4 GiB.
            for (const auto& piece : pieces)
                ASSERT_EQ(pwrite(fd, piece.second.data(), piece.second.size(), static_cast<off_t>(piece.first)),
                          static_cast<ssize_t>(piece.second.size()));
            close(fd);
        }
        chmod(path.c_str(), 0755);
    }
    for (const auto& f : c.before) place_file(dir, f.first, f.second);
    // This has to follow the writing of the same files, since a file with mode 0444 does not open
    // for writing for an ordinary user.
    for (const std::string& f : c.read_only) chmod((dir + "/" + f).c_str(), 0444);
    for (const std::string& d : c.dirs) mkdir((dir + "/" + d).c_str(), 0755);
    for (const std::string& d : {c.cwd, c.path})
        if (!d.empty()) mkdir((dir + "/" + d).c_str(), 0755);
    if (c.prepare) c.prepare(dir);
}

HostileResult hostile_result(const HostileCase& c, const std::string& image, const std::string& dir,
                             const RunResult& run) {
    HostileResult r;
    r.run.status = run.status;
    r.run.console = run.output;
    r.programs_kept = true;
    // Marks that standard error was captured, so hostile_expect may compare it with the row. A
    // result without this mark has that check skipped.
    r.errors_seen = true;
    r.errors = run.err;
    list_files(c, dir, "", &r.run.files);
    for (const HostileProgram& p : c.programs) {
        // Indexing a program file that has vanished creates an empty entry, which differs from the
        // expected bytes and so counts as changed. The erase then removes the entry either way,
        // and the list holds just what extraction left. Sparse programs are not compared.
        if (!p.sparse && r.run.files[p.place] != program_bytes(p, image)) r.programs_kept = false;
        r.run.files.erase(p.place);
    }
    for (const std::string& copy : c.program_copies) {
        if (r.run.files[copy] != program_bytes(c.programs[0], image)) r.programs_kept = false;
        r.run.files.erase(copy);
    }
    if (c.check) c.check(dir);
    return r;
}

// The words in `via` go in front of the command, for a run through a shell. Without a command of
// its own, a row starts its first program by the full path, so the row needs at least one program.
HostileResult run_linux_hostile(const HostileCase& c, const std::string& image, const std::vector<std::string>& via) {
    TempDir dir;
    hostile_lay_out(c, image, dir.path);
    std::string command = c.command.empty() ? dir.file(c.programs[0].place) : c.command;
    // A shell looks for a bare name on PATH alone: one in the starting
    // directory is typed with its "./".
    if (!via.empty() && c.path.empty() && command.find('/') == std::string::npos) command = "./" + command;
    std::vector<std::string> argv = via;
    argv.push_back(command);
    // env finds a bare name on the PATH it is given, as a shell would; a
    // shell's own commands are found on the system's.
    if (!c.path.empty())
        argv.insert(argv.begin(), {"/usr/bin/env", "PATH=" + dir.file(c.path) + (via.empty() ? "" : ":/usr/bin:/bin")});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Bytes keys;
    // A key is a 16-bit value whose low byte is the character; a Linux program reads bytes, so
    // just that part is sent: 0x1559 becomes 0x59, which is Y, and 0x316E becomes 0x6E, which is
    // n.
    for (uint16_t k : c.keys) keys.push_back(static_cast<unsigned char>(k));
    std::string cwd = c.cwd.empty() ? dir.path : dir.file(c.cwd);
    return hostile_result(c, image, dir.path, run_command(argv, cwd, keys));
}

// Unpacks the same layout with mksfx instead of starting the program. The files are read back
// before `--list` and `--test` run, so the result shows the extraction alone. Those two runs are
// judged here, and the extraction itself in hostile_expect_unpack.
HostileResult run_unpack_hostile(const HostileCase& c, const std::string& image) {
    TempDir dir;
    hostile_lay_out(c, image, dir.path);
    const HostileUnpack& u = c.unpack;
    // The path is built from the test directory, so it does not depend on the directory a run
    // starts in; args[1] is used again below from another one.
    std::vector<std::string> args = {"--extract", dir.file(u.file.empty() ? c.programs[0].place : u.file)};
    args.insert(args.end(), u.args.begin(), u.args.end());
    RunResult run = mksfx_run(args, c.cwd.empty() ? dir.path : dir.file(c.cwd));
    HostileResult r;
    r.run.status = run.status;
    r.run.console = run.output;
    r.programs_kept = true;
    list_files(c, dir.path, "", &r.run.files);
    for (const HostileProgram& p : c.programs) {
        if (!p.sparse && r.run.files[p.place] != program_bytes(p, image)) r.programs_kept = false;
        r.run.files.erase(p.place);
    }
    for (const std::string& copy : c.program_copies) {
        if (r.run.files[copy] != program_bytes(c.programs[0], image)) r.programs_kept = false;
        r.run.files.erase(copy);
    }
    if (u.check) u.check(dir.path);
    // An empty list means that the row asks for no listing. `--list` must return the same status
    // as the extraction, and its summary says "1 entry" but "2 entries".
    if (!u.listed.empty()) {
        RunResult l = mksfx_run({"--list", args[1]}, dir.path);
        std::string listing = text_of(l.output);
        EXPECT_EQ(l.status, u.status) << listing;
        EXPECT_EQ(listed_names(listing), u.listed) << listing;
        EXPECT_EQ(listed_count(listing), std::to_string(u.listed.size()) + (u.listed.size() == 1 ? " entry" : " entries"))
            << listing;
        for (const std::string& line : u.list_lines) EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    }
    // A negative status means that the row does not ask for a test run; 0 does ask for one and
    // expects success, as the decoy row does.
    if (u.test_status >= 0) {
        RunResult t = mksfx_run({"--test", args[1]}, dir.path);
        std::string tested = text_of(t.output);
        EXPECT_EQ(t.status, u.test_status) << tested;
        for (const std::string& line : u.test_lines) EXPECT_NE(tested.find(line), std::string::npos) << line << "\n" << tested;
    }
    return r;
}

// The lines may stand anywhere in the output and in any order, while the files must match exactly.
// The first loop reports a file that is extra or has other content, the second one that is
// missing, so each failure names its file.
void hostile_expect_unpack(const HostileCase& c, const HostileResult& r) {
    const HostileUnpack& u = c.unpack;
    std::string output = text_of(r.run.console);
    EXPECT_EQ(r.run.status, u.status) << output;
    for (const std::string& line : u.lines) EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    for (const auto& f : r.run.files)
        if (!u.files.count(f.first) || u.files.at(f.first) != f.second) ADD_FAILURE() << "file " << f.first;
    for (const auto& f : u.files)
        if (!r.run.files.count(f.first)) ADD_FAILURE() << "missing " << f.first;
    EXPECT_TRUE(r.programs_kept) << "a program file was changed";
}

// The console must match as a whole here, unlike the lines in hostile_expect_unpack. `crlf` is for
// a target that ends its lines with CR LF: the expected text is converted, and the output is
// compared as it came.
void hostile_expect(const HostileCase& c, unsigned target, const HostileResult& r, bool crlf) {
    const HostileOutcome& o = hostile_outcome(c, target);
    EXPECT_EQ(r.run.status, o.status);
    // Standard output is a pipe: a log, where Linux and Windows draw nothing.
    Bytes console = bytes_of(target == ON_DOS ? o.console : as_log(o.console));
    EXPECT_EQ(text_of(r.run.console), text_of(crlf ? with_crlf(console) : console));
    // Decides whether the files are right; the loops behind it add the names, which a comparison
    // of whole sets would not show.
    EXPECT_TRUE(r.run.files == o.files);
    for (const auto& f : r.run.files)
        if (!o.files.count(f.first) || o.files.at(f.first) != f.second) ADD_FAILURE() << "file " << f.first;
    for (const auto& f : o.files)
        if (!r.run.files.count(f.first)) ADD_FAILURE() << "missing " << f.first;
    EXPECT_TRUE(r.programs_kept) << "a program file was changed";
    // An empty `error` means that the row makes no demand, not that standard error must be empty.
    // Just the first line is compared, since the usage follows it; a CR left at its end is
    // dropped, and without a line break the whole text is taken.
    if (!o.error.empty() && r.errors_seen) {
        std::string first = r.errors.substr(0, r.errors.find('\n'));
        if (!first.empty() && first.back() == '\r') first.pop_back();
        EXPECT_EQ(first, o.error) << r.errors;
    }
}

// Damaged and hostile conditions, run against the real extractor: program
// files cut short at every byte, every single-byte change in the headers,
// a disk that fills up at each buffer boundary, a directory that cannot be
// written, and a console that cannot be written. Whatever happens, a run
// ends with status 0 or 1 and no signal (1 whenever it reported a problem,
// 0 only for a run without one), prints only the program's own messages,
// writes nothing outside its directory and never replaces the program file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "encode/pack.h"
#include "tests/harness.h"

namespace {

struct Sample {
    std::string name;
    Bytes data;
};

Bytes noise(size_t n, unsigned seed) {
    Bytes out;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        out.push_back(static_cast<unsigned char>(seed >> 24));
    }
    return out;
}

// Text that every packing type makes smaller, so that mksfx keeps the type.
Bytes repeated_text(size_t n) {
    static const char* words[] = {"entry ", "header ", "archive ", "file ", "name\n", "data "};
    Bytes out;
    for (unsigned i = 0; out.size() < n; i++)
        for (const char* w = words[(i * 7 + i / 5) % 6]; *w && out.size() < n; w++) out.push_back(static_cast<unsigned char>(*w));
    return out;
}

std::vector<Sample> small_samples() {
    return {{"A.TXT", bytes_of("Every entry of this archive is small.\n")},
            {"EMPTY.DAT", {}},
            {"B.BIN", noise(300, 1) + bytes_of("abcabcabcabcabcabc") + Bytes(40, 0x90)},
            {"C.TXT", repeated_text(700)}};
}

// The program file that mksfx makes from these files, with the packing type
// given (0: the builder's own choice).
Bytes build_program(const std::vector<Sample>& files, int type) {
    TempDir work;
    std::vector<std::string> args = {"--target", "linux"};
    if (type != 0) args.insert(args.end(), {"-t", std::to_string(type)});
    args.push_back("PROG.EXE");
    for (const Sample& s : files) {
        write_file(work.file(s.name), s.data);
        args.push_back(s.name);
    }
    std::string err;
    if (run_mksfx(args, work.path, &err) != 0) ADD_FAILURE() << "mksfx: " << err;
    return read_file(work.file("PROG.EXE"));
}

size_t image_size() {
    static size_t n = read_file(sfx_path()).size();
    return n;
}

// Every line the program can print to a log (standard output is a pipe, so
// no progress is drawn), with NAME for an entry name as it is shown (at most
// 12 bytes, control bytes shown as '?', each byte that is not part of UTF-8
// as the three of U+FFFD) and the echo of the key (none for a control key).
bool known_line(const std::string& line, bool* last) {
    static const std::string name = "[^\\x00-\\x1F\\x7F]{0,36}";
    static const std::regex entry("Extracting " + name + " - (packed with too many bits \\(-?[0-9]+\\))?" +
                                  "(finished\\.|CRC mismatch, file damaged\\.)");
    static const std::regex entry_fatal("Extracting " + name + " - Disk full or disk error");
    static const std::regex others[] = {
        std::regex("Unable to open " + name),
        std::regex(name + " exists\\.  Overwrite it\\? [^\\x00-\\x1F\\x7F]{0,3}"),
        std::regex("Illegal packtype in " + name + " for self-extract\\."),
        std::regex("Unable to extract " + name + "unfamiliar packing type\\."),
    };
    static const std::regex fatal("ARCfile corrupt[!.]|Disk full or disk error");
    if (std::regex_match(line, entry)) return true;
    for (const std::regex& r : others)
        if (std::regex_match(line, r)) return true;
    if (std::regex_match(line, entry_fatal) || std::regex_match(line, fatal)) {
        *last = true;
        return true;
    }
    return false;
}

// Checks the console output line by line; returns the names of the entries
// reported as "finished.", and tells in *trouble whether a line reported a
// problem.
std::vector<std::string> check_console(const Bytes& output, const std::string& context, bool* trouble) {
    static const std::regex fine("(Extracting [\\s\\S]*finished\\.|[\\s\\S]* exists\\.  Overwrite it\\? [\\s\\S]*)");
    *trouble = false;
    std::string text(output.begin(), output.end());
    EXPECT_TRUE(is_log_text(text)) << context << ": not plain text: " << text;
    std::vector<std::string> finished;
    const std::string banner = "Extracting files from PROG.EXE\n";
    if (text.compare(0, banner.size(), banner) != 0) {
        ADD_FAILURE() << context << ": no banner: " << text;
        return finished;
    }
    static const std::regex done("Extracting ([^\\x00-\\x1F\\x7F]{0,36}) - [\\s\\S]*finished\\.");
    size_t p = banner.size();
    bool ended = false;
    while (p < text.size()) {
        size_t nl = text.find('\n', p);
        if (nl == std::string::npos || ended) {
            ADD_FAILURE() << context << ": output goes on after its end: " << text.substr(p);
            break;
        }
        std::string line = text.substr(p, nl - p);
        // print_problem frames its message with a newline in front.
        if (line.empty() && text.compare(nl + 1, 15, "ARCfile corrupt") == 0) {
            p = nl + 1;
            continue;
        }
        if (!known_line(line, &ended)) ADD_FAILURE() << context << ": unknown output line: " << line;
        if (!std::regex_match(line, fine)) *trouble = true;
        std::smatch m;
        if (std::regex_match(line, m, done)) finished.push_back(m[1]);
        p = nl + 1;
    }
    return finished;
}

// One run of a program file in a directory of its own, with the checks that
// hold for any program file; returns the files it leaves beside its own.
struct HostileRun {
    RunResult result;
    std::map<std::string, Bytes> files;
    std::vector<std::string> finished;
};

HostileRun run_hostile(const TempDir& work, const Bytes& program, const std::string& context,
                       const RunOptions& options = RunOptions()) {
    std::string run = work.file("run");
    for (const std::string& n : names_in(run)) unlink((run + "/" + n).c_str());
    mkdir(run.c_str(), 0755);
    write_file(run + "/PROG.EXE", program);
    chmod((run + "/PROG.EXE").c_str(), 0755);
    HostileRun h;
    h.result = run_with({run + "/PROG.EXE"}, run, options);
    EXPECT_TRUE(h.result.status == 0 || h.result.status == 1) << context << ": status " << h.result.status;
    EXPECT_EQ(h.result.err, "") << context;
    if (options.stdout_mode == STDOUT_CAPTURED) {
        bool trouble;
        h.finished = check_console(h.result.output, context, &trouble);
        if (trouble) EXPECT_EQ(h.result.status, 1) << context;
    }
    EXPECT_EQ(names_in(work.path), std::vector<std::string>{"run"}) << context;
    for (const std::string& n : names_in(run)) {
        struct stat st;
        EXPECT_TRUE(lstat((run + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) << context << ": " << n;
        if (n != "PROG.EXE") h.files[n] = read_file(run + "/" + n);
    }
    EXPECT_TRUE(read_file(run + "/PROG.EXE") == program) << context << ": program file replaced";
    return h;
}

std::vector<int> packing_types() {
    std::vector<int> types;
    for (int t : {1, 2, 8, 9, 10})
        if (pack_supported(t)) types.push_back(t);
    return types;
}

}  // namespace

// A program file cut at every byte of its archive: the entries that are
// whole come out whole, the rest is reported, nothing else happens. A cut
// between two entries is an archive that ends with its file, read to its
// end (status 0); any other cut leaves an entry or the end marker short.
class CutProgram : public ::testing::TestWithParam<int> {};

TEST_P(CutProgram, EveryLengthOfTheArchive) {
    std::vector<Sample> samples = small_samples();
    Bytes program = build_program(samples, GetParam());
    std::map<std::string, Bytes> originals;
    for (const Sample& s : samples) originals[s.name] = s.data;
    std::set<size_t> between = {image_size(), program.size()};
    for (size_t at = image_size(); program[at + 1] != 0;) {
        at += (program[at + 1] == 1 ? 25 : 29) + (program[at + 15] | program[at + 16] << 8 |
                                                  program[at + 17] << 16 | static_cast<size_t>(program[at + 18]) << 24);
        between.insert(at);
    }
    TempDir work;
    RecordProperty("runs", static_cast<int>(program.size() - image_size() + 1));
    for (size_t cut = image_size(); cut <= program.size(); cut++) {
        Bytes part(program.begin(), program.begin() + static_cast<long>(cut));
        std::string context = "cut at " + std::to_string(cut - image_size());
        HostileRun h = run_hostile(work, part, context);
        EXPECT_EQ(h.result.status, between.count(cut) ? 0 : 1) << context;
        for (const std::string& name : h.finished) EXPECT_EQ(h.files[name], originals[name]) << context << ": " << name;
        for (const auto& f : h.files) EXPECT_EQ(originals.count(f.first), 1u) << context << ": " << f.first;
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(PackingTypes, CutProgram, ::testing::ValuesIn(packing_types()));

// Every other value of every header byte of a small archive.
class ChangedHeaderByte : public ::testing::TestWithParam<int> {};

TEST_P(ChangedHeaderByte, EveryValue) {
    std::vector<Sample> samples = {{"A.TXT", bytes_of("first entry\n")}, {"B.TXT", bytes_of("second\n")}};
    Bytes program = build_program(samples, 2);
    // The headers: 29 bytes before each entry's data, and the end marker.
    std::vector<size_t> header_bytes;
    size_t p = image_size();
    for (const Sample& s : samples) {
        for (size_t i = 0; i < 29; i++) header_bytes.push_back(p + i);
        p += 29 + s.data.size();
    }
    header_bytes.push_back(p);
    header_bytes.push_back(p + 1);
    ASSERT_EQ(p + 2, program.size());
    size_t at = header_bytes[static_cast<size_t>(GetParam())];
    TempDir work;
    for (int v = 0; v < 256; v++) {
        if (v == program[at]) continue;
        Bytes changed = program;
        changed[at] = static_cast<unsigned char>(v);
        run_hostile(work, changed, "byte " + std::to_string(at - image_size()) + " = " + std::to_string(v));
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(HeaderBytes, ChangedHeaderByte, ::testing::Range(0, 60));

// The disk fills up at and around each boundary of the 65000-byte unit of
// the output's flush rule, with each packing type, for an entry that fits
// the output buffer of the flat targets and one that passes its 1040000
// bytes: the write that falls short ends the run with "Disk full or disk
// error", during the decoding or at the last flush after the verdict, and
// the file keeps exactly the bytes that reached it.
class DiskFull : public ::testing::TestWithParam<int> {};

TEST_P(DiskFull, AtEachBufferBoundary) {
    struct Case {
        long size;
        std::vector<long> limits;
    } cases[] = {
        {200000, {0, 1, 64999, 65000, 65001, 129999, 130000, 130001, 194999, 195000, 195001, 199999, 200000,
                  300000}},
        {1200000, {974999, 975000, 1039999, 1040000, 1040001, 1104999, 1105000, 1105001, 1169999, 1170000,
                   1199999, 1200000}},
    };
    for (const Case& c : cases) {
        Bytes big = repeated_text(static_cast<size_t>(c.size));
        Bytes program = build_program({{"BIG.DAT", big}, {"AFTER.TXT", bytes_of("after\n")}}, GetParam());
        const std::string head = "Extracting files from PROG.EXE\nExtracting BIG.DAT - ";
        const std::string full = "Disk full or disk error\n";
        const std::string after = "Extracting AFTER.TXT - finished.\n";
        // The full units are written while decoding, the last one at the
        // flush that follows the verdict.
        const long early = (c.size - 1) / 65000 * 65000;
        TempDir work;
        for (long limit : c.limits) {
            RunOptions o;
            o.file_size_limit = limit;
            std::string context = "type " + std::to_string(GetParam()) + ", size " + std::to_string(c.size) +
                                  ", limit " + std::to_string(limit);
            HostileRun h = run_hostile(work, program, context, o);
            std::string out(h.result.output.begin(), h.result.output.end());
            auto ends_with = [&](const std::string& tail) {
                return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
            };
            EXPECT_EQ(out.compare(0, head.size(), head), 0) << context;
            if (limit < early) {
                EXPECT_TRUE(ends_with(full) && out.find("finished.") == std::string::npos) << context << ": " << out;
            } else if (limit < c.size) {
                EXPECT_TRUE(ends_with("finished.\n" + full)) << context << ": " << out;
            } else {
                EXPECT_TRUE(ends_with("finished.\n" + after)) << context << ": " << out;
            }
            EXPECT_EQ(h.result.status, limit < c.size ? 1 : 0) << context;
            size_t kept = static_cast<size_t>(limit < c.size ? limit : c.size);
            EXPECT_TRUE(h.files["BIG.DAT"] == Bytes(big.begin(), big.begin() + static_cast<long>(kept))) << context;
            EXPECT_EQ(h.files.count("AFTER.TXT"), limit >= c.size ? 1u : 0u) << context;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PackingTypes, DiskFull, ::testing::ValuesIn(packing_types()));

// A directory the run may not write to. Root may write anywhere, so as root
// the run is made as the user nobody.
TEST(ReadOnlyDirectory, NothingIsCreated) {
    Bytes program = build_program(small_samples(), 2);
    TempDir work;
    std::string run = work.file("run");
    mkdir(run.c_str(), 0755);
    write_file(run + "/PROG.EXE", program);
    chmod((run + "/PROG.EXE").c_str(), 0755);
    chmod(run.c_str(), 0555);
    chmod(work.path.c_str(), 0755);
    RunOptions o;
    if (geteuid() == 0) o.user = 65534;
    RunResult r = run_with({run + "/PROG.EXE"}, run, o);
    if (r.status == 125) GTEST_SKIP() << "cannot run as the user nobody here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::string(r.output.begin(), r.output.end()),
              "Extracting files from PROG.EXE\nUnable to open A.TXT\nUnable to open EMPTY.DAT\n"
              "Unable to open B.BIN\nUnable to open C.TXT\n");
    EXPECT_EQ(names_in(run), std::vector<std::string>{"PROG.EXE"});
}

// A console that cannot take the output, or no standard input at all: the
// output is lost, but every file is still written whole, and a question
// that cannot be answered keeps the existing file.
TEST(UnusableConsole, ExtractionCompletes) {
    std::vector<Sample> samples = small_samples();
    Bytes program = build_program(samples, 0);
    struct Case { bool close_stdin; StdoutMode mode; const char* what; } cases[] = {
        {false, STDOUT_CLOSED, "standard output closed"},
        {false, STDOUT_NO_READER, "standard output a pipe without reader"},
        {false, STDOUT_FULL_PIPE, "standard output a full pipe"},
        {true, STDOUT_CAPTURED, "standard input closed"},
        {true, STDOUT_CLOSED, "standard input and output closed"},
    };
    TempDir work;
    for (const Case& c : cases) {
        RunOptions o;
        o.close_stdin = c.close_stdin;
        o.stdout_mode = c.mode;
        HostileRun h = run_hostile(work, program, c.what, o);
        EXPECT_EQ(h.result.status, 0) << c.what;
        for (const Sample& s : samples) {
            EXPECT_EQ(h.files.count(s.name), 1u) << c.what << ": " << s.name;
            EXPECT_TRUE(h.files[s.name] == s.data) << c.what << ": " << s.name;
        }
    }
    // An existing file and no standard input: the question gets no key, and
    // every file is kept as the answer says.
    std::string run = work.file("run");
    write_file(run + "/A.TXT", bytes_of("keep me"));
    RunOptions o;
    o.close_stdin = true;
    RunResult r = run_with({run + "/PROG.EXE"}, run, o);
    EXPECT_EQ(r.status, 0);
    std::string out(r.output.begin(), r.output.end());
    EXPECT_NE(out.find("A.TXT exists.  Overwrite it? \n"), std::string::npos) << out;
    EXPECT_TRUE(read_file(run + "/A.TXT") == bytes_of("keep me"));
}

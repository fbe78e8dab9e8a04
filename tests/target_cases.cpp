// The shared end-to-end cases and the Linux extractor's reference run.
#include "tests/target_cases.h"

#include <dirent.h>
#include <sys/stat.h>

#include "encode/pack.h"

namespace {

// The program name matches the PROG.EXE that `run_linux_case` writes. As a char array it joins
// with a std::string, but two literals cannot be added, hence the `std::string(kBanner)` where
// plain text follows.
const char kBanner[] = "Extracting files from PROG.EXE\n";

// The five backspaces take the cursor back over the five dots, so "finished." covers them on a
// terminal, while a log keeps all the bytes.
std::string done(const std::string& name) {
    return "Extracting " + name + " - .....\b\b\b\b\bfinished.\n";
}

const Bytes kHello = bytes_of("hello, world\n");

// Gives the same text for the same `n`, so a case can call it once for the archive and again for
// the expected file. The newline falls where `i` is a multiple of 9: "0" stands alone on the first
// line, then nine numbers follow, 7919 to 71271. The product stays within an int for every size
// used here (39999 * 7919 is about 317 million).
Bytes numbers(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += std::to_string(i * 7919 % 100003) + (i % 9 ? " " : "\n");
    return bytes_of(s);
}

// Text with long runs and escape bytes, for the run-length stage.
Bytes runs() {
    // Round 3 adds "ddd", 0x90, 0x03. Where `i % 300` is 0 no letter comes before the 0x90, and at
    // `i` = 144 the counter byte is itself 0x90, so two escape bytes stand together. About 454,500
    // bytes in all.
    Bytes b;
    for (int i = 0; i < 3000; i++) {
        b.insert(b.end(), static_cast<size_t>(i % 300), static_cast<unsigned char>('a' + i % 26));
        b.push_back(0x90);
        b.push_back(static_cast<unsigned char>(i));
    }
    return b;
}

// Bytes of every value in a repeating but shifting pattern.
Bytes binary() {
    Bytes b;
    // The shift binds tighter than the xor: for `i` = 100, 10000 >> 7 is 78, and 78 ^ 100 gives
    // 42. From `i` = 65536 the square passes 32 bits, which is defined wrapping only because `i`
    // is unsigned.
    for (uint32_t i = 0; i < 90000; i++) b.push_back(static_cast<unsigned char>((i * i) >> 7 ^ i));
    return b;
}

// Types 1 and 2 carry the data as it is; any other type goes through `pack_data`. Packing comes
// first because the header holds the packed length, while its CRC and last length are those of the
// unpacked data.
Bytes entry(int type, const std::string& name, const Bytes& data) {
    Bytes packed = type == 1 || type == 2 ? data : pack_data(type, data, 12);
    return arc_header(type, name, static_cast<uint32_t>(packed.size()), 0x5A21, 0x6C2F, crc16_of(data),
                      static_cast<uint32_t>(data.size())) +
           packed;
}

// A shipped archive: the sample files, each as packing type 10.
TargetCase shipped(const std::string& folder) {
    TargetCase c;
    c.name = "shipped archive " + folder;
    std::string dir = std::string(SFX_SOURCE_DIR) + "/samples/" + folder;
    // The files on disk serve both as the archive's contents and as the expected result. FileSet
    // is a sorted map, so the entries are packed in name order whatever order the directory gives.
    // `console` stays empty, so the case states no console text.
    c.after = files_in(dir, "");
    for (const auto& f : c.after) c.archive = c.archive + entry(10, f.first, f.second);
    c.archive = c.archive + arc_end();
    c.status = 0;
    return c;
}

// The low byte is the character: 0x1559 holds 0x59, "Y". A function key has none, so its low byte
// is 0.
enum : uint16_t { KEY_Y = 0x1559, KEY_n = 0x316E, KEY_ENTER = 0x1C0D, KEY_F1 = 0x3B00 };

std::vector<TargetCase> make_cases() {
    std::vector<TargetCase> cases;
    const std::string question = "A.TXT exists.  Overwrite it? ";
    const Bytes precious = bytes_of("precious");
    const Bytes two_entries = entry(2, "A.TXT", kHello) + entry(2, "B.TXT", numbers(20000)) + arc_end();
    const Bytes good = entry(2, "A.TXT", kHello);

    cases.push_back({"every packing type",
                     entry(1, "ONE.TXT", kHello) + entry(2, "TWO.TXT", numbers(30000)) +
                         entry(8, "EIGHT.TXT", numbers(40000)) + entry(9, "NINE.BIN", binary()) +
                         entry(10, "TEN.TXT", runs()) + entry(10, "EMPTY", Bytes()) + arc_end(),
                     {}, {}, "",
                     {{"ONE.TXT", kHello}, {"TWO.TXT", numbers(30000)}, {"EIGHT.TXT", numbers(40000)},
                      {"NINE.BIN", binary()}, {"TEN.TXT", runs()}, {"EMPTY", Bytes()}},
                     0});
    // `echo` is what the console shows for the key. The function key's is built with a count,
    // since a "\0" literal would become an empty string. Only Y replaces A.TXT; B.TXT is extracted
    // after every answer.
    struct Answer { const char* what; std::vector<uint16_t> keys; std::string echo; bool replaced; };
    for (const Answer& a : {Answer{"Y", {KEY_Y}, "Y", true}, Answer{"n", {KEY_n}, "n", false},
                            Answer{"Enter", {KEY_ENTER}, "\r", false},
                            Answer{"a function key", {KEY_F1}, std::string(1, '\0'), false}}) {
        cases.push_back({std::string("overwrite answered with ") + a.what, two_entries,
                         {{"A.TXT", precious}}, a.keys,
                         kBanner + question + a.echo + "\n" + (a.replaced ? done("A.TXT") : "") + done("B.TXT"),
                         {{"A.TXT", a.replaced ? kHello : precious}, {"B.TXT", numbers(20000)}}, 0});
    }
    // Each question takes one key, in order: n keeps A.TXT, Y replaces B.TXT.
    cases.push_back({"two questions, typed ahead", two_entries, {{"A.TXT", precious}, {"B.TXT", precious}},
                     {KEY_n, KEY_Y},
                     kBanner + question + "n\nB.TXT exists.  Overwrite it? Y\n" + done("B.TXT"),
                     {{"A.TXT", precious}, {"B.TXT", numbers(20000)}}, 0});
    cases.push_back({"only the end marker", arc_end(), {}, {}, kBanner, {}, 0});
    cases.push_back({"empty archive", Bytes(), {}, {}, kBanner, {}, 0});
    // The bytes behind the end marker must neither be reported nor change the status.
    cases.push_back({"no end marker, bytes behind one",
                     good + arc_end() + bytes_of("\x1A\x02garbage") , {}, {}, kBanner + done("A.TXT"),
                     {{"A.TXT", kHello}}, 0});
    // The header promises 1000 bytes and three follow: those three are still written, and the
    // status is 1.
    cases.push_back({"entry data cut short", arc_header(2, "CUT", 1000, 0, 0, 0, 1000) + bytes_of("xyz"), {}, {},
                     std::string(kBanner) + "Extracting CUT - .....\b\b\b\b\bCRC mismatch, file damaged.\n",
                     {{"CUT", bytes_of("xyz")}}, 1});
    Bytes packed = entry(10, "TEN.TXT", numbers(5000));
    // The empty console means that only the status is stated here.
    cases.push_back({"packed entry cut short", Bytes(packed.begin(), packed.begin() + packed.size() / 2), {}, {},
                     "", {}, 1});
    cases.push_back({"damaged first header", bytes_of("MZ") + good, {}, {},
                     std::string(kBanner) + "\nARCfile corrupt!\n", {}, 1});
    // A header that ends early is reported with a full stop, a damaged one with an exclamation
    // mark; the texts differ on purpose in these rows.
    cases.push_back({"header cut short", Bytes(good.begin(), good.begin() + 20), {}, {},
                     std::string(kBanner) + "\nARCfile corrupt.\n", {}, 1});
    cases.push_back({"damaged second header", good + bytes_of("XX") + good, {}, {},
                     kBanner + done("A.TXT") + "\nARCfile corrupt!\n", {{"A.TXT", kHello}}, 1});
    // Refusal comes before the overwrite question: KEEP.ME exists and Y is typed ahead, yet no
    // question is expected and the old bytes stay. The refused entries' data is passed over, so
    // A.TXT still comes out, but the status remains 1.
    cases.push_back({"refused packing types",
                     arc_header(3, "KEEP.ME", 4, 0, 0, 0, 4) + bytes_of("data") +
                         arc_header(11, "KEEP.ME", 4, 0, 0, 0, 4) + bytes_of("data") + good + arc_end(),
                     {{"KEEP.ME", precious}}, {KEY_Y, KEY_Y},
                     std::string(kBanner) + "Illegal packtype in KEEP.ME for self-extract.\n" +
                         "Unable to extract KEEP.MEunfamiliar packing type.\n" + done("A.TXT"),
                     {{"KEEP.ME", precious}, {"A.TXT", kHello}}, 1});
    cases.push_back({"CRC mismatch", arc_header(2, "BAD.CRC", 5, 0x5A21, 0x6C2F, 0x1234, 5) + bytes_of("12345"),
                     {}, {}, std::string(kBanner) + "Extracting BAD.CRC - .....\b\b\b\b\bCRC mismatch, file damaged.\n",
                     {{"BAD.CRC", bytes_of("12345")}}, 1});
    // The first data byte, 14, is the bit count the message reports. An empty WIDE is left behind,
    // and the next entry is still extracted.
    cases.push_back({"type 8 with too many bits",
                     arc_header(8, "WIDE", 3, 0, 0, 0x1234, 3) + Bytes({14, 0x41, 0x42}) + good, {}, {},
                     std::string(kBanner) + "Extracting WIDE - .....\b\b\b\b\bpacked with too many bits (14)" +
                         "CRC mismatch, file damaged.\n" + done("A.TXT"),
                     {{"WIDE", Bytes()}, {"A.TXT", kHello}}, 1});
    Bytes hostile;
    std::string refused;
    struct Name { std::string name; std::string shown; };
    // The literal "A\x01" "B" is split because B is a hex digit and would otherwise be read into
    // the escape.
    for (const Name& n : {Name{"", ""}, Name{".", "."}, Name{"..", ".."}, Name{"A/B", "A/B"},
                          Name{"..\\X", "..\\X"}, Name{"A\x01" "B", "A?B"}, Name{"ABCDEFGHIJKLM", "ABCDEFGHIJKLM"}}) {
        // The CRC is right for the data, so the name alone is what makes each entry fail.
        hostile = hostile + arc_header(2, n.name, 4, 0, 0, crc16_of(bytes_of("evil")), 4) + bytes_of("evil");
        refused += "Unable to open " + n.shown + "\n";
    }
    cases.push_back({"names that are not created", hostile + good + arc_end(), {}, {KEY_Y},
                     kBanner + refused + done("A.TXT"), {{"A.TXT", kHello}}, 1});
    cases.push_back(shipped("keldorin"));
    cases.push_back(shipped("paxumo"));
    return cases;
}

}  // namespace

const std::vector<TargetCase>& target_cases() {
    // Built once, on the first call; the reference stays valid until the program ends.
    static const std::vector<TargetCase> cases = make_cases();
    return cases;
}

// Does not descend: a subdirectory appears as one "(not a plain file)" entry. A directory that
// cannot be opened gives the same empty set as an empty one.
FileSet files_in(const std::string& dir, const std::string& except) {
    FileSet files;
    DIR* d = opendir(dir.c_str());
    if (!d) return files;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || n == except) continue;
        struct stat st;
        // `lstat` looks at a link itself, so a link to a plain file is not taken for one.
        if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[n] = read_file(dir + "/" + n);
        else files[n] = bytes_of("(not a plain file)");
    }
    closedir(d);
    return files;
}

Bytes with_crlf(const Bytes& console) {
    Bytes out;
    for (unsigned char b : console) {
        // A carriage return already there is kept and another added: the Enter case's "\r\n"
        // becomes "\r\r\n".
        if (b == '\n') out.push_back('\r');
        out.push_back(b);
    }
    return out;
}

CaseResult run_linux_case(const TargetCase& c, const std::string& image, const std::vector<std::string>& via) {
    TempDir dir;
    write_file(dir.file("PROG.EXE"), make_program_from(image, "PROG.EXE", c.archive));
    chmod(dir.file("PROG.EXE").c_str(), 0755);
    for (const auto& f : c.before) write_file(dir.file(f.first), f.second);
    Bytes keys;
    // The cast drops the scan code: 0x316E becomes "n", and the function key a zero byte.
    for (uint16_t k : c.keys) keys.push_back(static_cast<unsigned char>(k));
    std::vector<std::string> argv = via;
    argv.push_back(dir.file("PROG.EXE"));
    RunResult r = run_command(argv, dir.path, keys);
    return {r.status, r.output, files_in(dir.path, "PROG.EXE")};
}

// Stored names are unique over the whole tree, not per directory, because extraction puts all
// files in one place: the two long names get ~1 and ~2, and docs/readme.txt gives way to
// README.TXT. Device names change only where the target has them: src/COM0 for Windows, src/clock$
// for DOS, src/CON.TXT for both.
const std::vector<TreeFile>& name_tree() {
    static const std::vector<TreeFile> tree = {
        // path, bytes, stored for DOS, Windows, Linux
        {".hidden", bytes_of("a name that starts with a dot\n"), "HIDDEN~1", "HIDDEN~1", "HIDDEN~1"},
        {"Long File Name.text", numbers(3000), "LONGFI~1.TEX", "LONGFI~1.TEX", "LONGFI~1.TEX"},
        {"README.TXT", bytes_of("the tree's own README\n"), "README.TXT", "README.TXT", "README.TXT"},
        {"docs/Long File Name.textile", numbers(500), "LONGFI~2.TEX", "LONGFI~2.TEX", "LONGFI~2.TEX"},
        {"docs/MixedCase.Md", bytes_of("# Mixed\n"), "MIXEDC~1.MD", "MIXEDC~1.MD", "MIXEDC~1.MD"},
        {"docs/deep/er/still/NOTES.TXT", runs(), "NOTES.TXT", "NOTES.TXT", "NOTES.TXT"},
        {"docs/deep/er/still/notes.txt", bytes_of("lower-case notes\n"), "NOTES~1.TXT", "NOTES~1.TXT", "NOTES~1.TXT"},
        {"docs/readme.txt", bytes_of("the docs' readme\n"), "README~1.TXT", "README~1.TXT", "README~1.TXT"},
        {"space name", bytes_of("blank\n"), "SPACEN~1", "SPACEN~1", "SPACEN~1"},
        {"src/COM0", bytes_of("a port to Windows alone\n"), "COM0", "COM0~1", "COM0"},
        {"src/CON.TXT", bytes_of("not the console\n"), "CON~1.TXT", "CON~1.TXT", "CON.TXT"},
        {"src/a+b=c.h", bytes_of("#define A_B_C 1\n"), "A_B_C~1.H", "A_B_C~1.H", "A_B_C~1.H"},
        {"src/aux.c", bytes_of("int aux;\n"), "AUX~1.C", "AUX~1.C", "AUX.C"},
        {"src/clock$", bytes_of("a device to DOS alone\n"), "CLOCK$~1", "CLOCK$", "CLOCK$"},
        {"src/com1.dat", binary(), "COM1~1.DAT", "COM1~1.DAT", "COM1.DAT"},
        {"src/main.c", kHello, "MAIN.C", "MAIN.C", "MAIN.C"},
        {"src/x.tar.gz", Bytes(3000, 0x90), "XTAR~1.GZ", "XTAR~1.GZ", "XTAR~1.GZ"},
    };
    return tree;
}

// The parent of `dir` must exist. The file system must tell case apart, since NOTES.TXT and
// notes.txt share a directory.
void write_name_tree(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    for (const TreeFile& f : name_tree()) {
        // Makes each parent from the outside in: docs, docs/deep, docs/deep/er, and so on.
        // Directories shared by several files are tried again, and that failure is ignored.
        for (size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1))
            mkdir((dir + "/" + f.path.substr(0, slash)).c_str(), 0755);
        write_file(dir + "/" + f.path, f.data);
    }
}

// The paths are dropped and the stored name is the key, so two files with one stored name would
// merge into a single entry.
FileSet name_tree_extracted(TreeTarget target) {
    FileSet files;
    for (const TreeFile& f : name_tree())
        files[target == TREE_DOS ? f.dos : target == TREE_WINDOWS ? f.windows : f.linux_name] = f.data;
    return files;
}

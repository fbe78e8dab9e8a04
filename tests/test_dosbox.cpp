// The DOSBox harness itself, with its own DOS test program PROBE.COM (it
// prints the key words it reads until Esc, writes them to PROBE.OUT and
// exits with the character of the last one): in one DOSBox start, keys
// typed ahead reach INT 16h in order and only in their own case, exit
// status and console bytes come back exactly, files written appear beside
// the ones placed, and the per-case set-up holds. A case that hangs is
// stopped and reported, the cases before it kept.
#include <gtest/gtest.h>

#include "tests/dosbox.h"

namespace {

const uint16_t esc = 0x011B;

DosCase probe_case(const std::string& name, const std::vector<uint16_t>& keys) {
    DosCase c;
    c.name = name;
    c.program = "PROBE.COM";
    c.files["PROBE.COM"] = read_file(dos_probe_com_path());
    c.keys = keys;
    return c;
}

// What PROBE.COM prints and writes for the keys it reads before Esc.
std::string probe_console(const std::vector<uint16_t>& keys) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint16_t k : keys) {
        if (k == esc) break;
        for (int shift = 12; shift >= 0; shift -= 4) s += digits[(k >> shift) & 15];
        s += "\r\n";
    }
    return s;
}

Bytes probe_words(const std::vector<uint16_t>& keys) {
    Bytes b;
    for (uint16_t k : keys) {
        if (k == esc) break;
        b.push_back(static_cast<unsigned char>(k));
        b.push_back(static_cast<unsigned char>(k >> 8));
    }
    return b;
}

}  // namespace

TEST(DosHarness, CasesComeBackExactlyFromOneStart) {
    DOS_SKIP_WITHOUT_DOSBOX();
    Bytes all_values;
    for (int v = 0; v < 256; v++) all_values.push_back(static_cast<unsigned char>(v));
    std::vector<uint16_t> fifteen;
    for (char c = 'a'; c < 'a' + 14; c++) fifteen.push_back(dos_key(c));
    fifteen.push_back(esc);

    struct Row {
        const char* name;
        std::vector<uint16_t> keys;
        int status;
    };
    // C03 leaves 'n' unread after Esc: C04 must not see it.
    const Row rows[] = {
        {"C01", {dos_key('Y'), dos_key('n'), dos_fkey(1), 0x00FF, esc}, 255},
        {"C02", {esc}, 0},
        {"C03", {0x0001, esc, dos_key('n')}, 1},
        {"C04", {0x2080, esc}, 128},
        {"C05", {0x0002, esc}, 2},
        {"C06", {dos_fkey(10), 0x007F, esc}, 127},
        {"C07", {0x00FE, esc}, 254},
        {"C08", fifteen, 'n'},
    };
    std::vector<DosCase> cases;
    for (const Row& row : rows) {
        cases.push_back(probe_case(row.name, row.keys));
        cases.back().files["DATA.BIN"] = all_values;
    }
    // Where PROBE.OUT cannot be created: a read-only file of that name, a
    // read-only directory, a directory of that name.
    const std::vector<uint16_t> yes = {dos_key('Y'), esc};
    cases.push_back(probe_case("RO_FILE", yes));
    cases.back().files["PROBE.OUT"] = bytes_of("keep");
    cases.back().read_only = {"PROBE.OUT"};
    cases.push_back(probe_case("RO_DIR", yes));
    cases.back().read_only_dir = true;
    cases.push_back(probe_case("SUBDIR", yes));
    cases.back().dirs = {"PROBE.OUT"};

    std::vector<DosResult> results = dos_run_cases(cases);
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const DosResult& r = results[i];
        ASSERT_TRUE(r.ran) << r.why;
        if (i < sizeof rows / sizeof rows[0]) {
            EXPECT_EQ(r.status, rows[i].status);
            EXPECT_EQ(text_of(r.console), probe_console(rows[i].keys));
            std::map<std::string, Bytes> files = cases[i].files;
            files["PROBE.OUT"] = probe_words(rows[i].keys);
            EXPECT_EQ(r.files, files);
            continue;
        }
        EXPECT_EQ(r.status, 'Y');
        std::string console = text_of(r.console);
        EXPECT_EQ(console.substr(0, 7), "1559\r\n!") << console;
        EXPECT_EQ(console.size(), 13u) << console;
        EXPECT_EQ(r.files, cases[i].files);
    }
}

TEST(DosHarness, HangingCaseIsStoppedAndReported) {
    DOS_SKIP_WITHOUT_DOSBOX();
    // B waits for a key that never comes.
    std::vector<DosCase> cases = {probe_case("A", {dos_key('z'), esc}), probe_case("B", {}),
                                  probe_case("C", {esc})};
    DosOptions options;
    options.timeout_seconds = 3;
    std::vector<DosResult> results = dos_run_cases(cases, options);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].ran) << results[0].why;
    EXPECT_EQ(results[0].status, 'z');
    EXPECT_EQ(text_of(results[0].console), "2C7A\r\n");
    for (size_t i = 1; i < 3; i++) {
        EXPECT_FALSE(results[i].ran);
        EXPECT_EQ(results[i].status, -1);
        EXPECT_NE(results[i].why.find("killed"), std::string::npos) << results[i].why;
    }
}

// The builder's names (builder/names.h), as pure functions: short names as
// Windows makes them, the names each target's extractor refuses, the
// stored names of a run given strictly or with short names (which depend
// on the set of paths alone), and the program file's own name.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "builder/names.h"
#include "platform/dos_names.h"
#include "platform/windows_names.h"

namespace {

// Each test feeds literal names to the builder's functions and compares results or messages with
// literals, so any change of wording or numbering shows here. The first two take names singly: the
// numbered short form, then the refusal for a target, which is also held against the DOS and
// Windows rule functions. The next two pass whole path lists to names_assign, with short names
// allowed and then strictly. The last covers the name a program file keeps for itself. No test
// leaves state for another, so their order is free.
TEST(Names, ShortNamesAsWindowsMakesThem) {
    // The number takes room from the base, so that base, tilde and digits stay within eight
    // characters: 1 leaves LONGFI, 10 leaves LONGF, 123456 leaves L, and 9999999 leaves nothing
    // before the tilde.
    struct Case { const char* name; unsigned n; const char* short_name; } cases[] = {
        {"Long File Name.text", 1, "LONGFI~1.TEX"},
        {"Long File Name.text", 2, "LONGFI~2.TEX"},
        {"Long File Name.text", 10, "LONGF~10.TEX"},
        {"Long File Name.text", 123456, "L~123456.TEX"},
        {"Long File Name.text", 9999999, "~9999999.TEX"},
        {"readme", 1, "README~1"},
        {"a b.c", 1, "AB~1.C"},
        {".bashrc", 1, "BASHRC~1"},
        {"..x.y", 1, "X~1.Y"},
        {"foo.tar.gz", 1, "FOOTAR~1.GZ"},
        {"name.", 1, "NAME~1"},
        {"...", 1, "~1"},
        {"a+b=c,d;e[f]g.h", 1, "A_B_C_~1.H"},
        {"x:y*z?.c\"<>|", 1, "X_Y_Z_~1.C__"},
        {"h\xC3\xA9llo w\xC3\xB6rld.txt", 1, "H_LLOW~1.TXT"},      // héllo wörld.txt
        {"\xE2\x82\xAC" "uro.\xF0\x9F\x98\x80", 1, "_URO~1._"},   // €uro.😀: one '_' a character
        {"\xFF\xFEq.txt", 1, "__Q~1.TXT"},                        // bytes that are no UTF-8
        {"tab\there.TXT", 1, "TAB_HE~1.TXT"},
        {"CON.TXT", 1, "CON~1.TXT"},
        {"~$temp.doc", 1, "~$TEMP~1.DOC"},
    };
    for (const Case& c : cases) EXPECT_EQ(names_short(c.name, c.n), c.short_name) << c.name << " " << c.n;
}

// What each target's extractor refuses, as the extractor's own rules say:
// the builder's verdict for a name is the rule's.
TEST(Names, TheTargetsRefuseWhatTheirExtractorsRefuse) {
    // True means refused. The columns differ on purpose: COM5 is a device for Windows alone,
    // CLOCK$ for DOS alone.
    struct Case { const char* name; bool dos, windows, linux_; } cases[] = {
        {"README.TXT", false, false, false},
        {"CON", true, true, false},
        {"con.txt", true, true, false},
        {"Nul.Arc", true, true, false},
        {"AUX.C", true, true, false},
        {"COM1.DAT", true, true, false},
        {"COM4", true, true, false},
        {"COM5", false, true, false},
        {"COM0", false, true, false},
        {"COM\xFD", false, true, false},   // COM with the superscript two of code page 437
        {"LPT3", true, true, false},
        {"LPT4", false, true, false},
        {"CLOCK$", true, false, false},
        {"CONIN$", false, true, false},
        {"conout$.a", false, true, false},
        {"CONS.TXT", false, false, false},
        {"A:B", true, true, false},
        {"A.", false, true, false},
        {"A ", false, true, false},
        {"A*B", false, true, false},
        {"..", true, true, true},
        {"A/B", true, true, true},
        {"", true, true, true},
        {"ABCDEFGH.IJKL", true, true, true},  // 13 bytes: no room for the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!names_refusal(c.name, NAMES_DOS).empty(), c.dos);
        EXPECT_EQ(!names_refusal(c.name, NAMES_WINDOWS).empty(), c.windows);
        EXPECT_EQ(!names_refusal(c.name, NAMES_LINUX).empty(), c.linux_);
        // The bare target refuses a name as soon as one of the three systems does, so its verdict
        // is the OR of the columns.
        EXPECT_EQ(!names_refusal(c.name, NAMES_BARE).empty(), c.dos || c.windows || c.linux_);
        // Rows that Linux refuses too fail on every target for reasons other than a device name,
        // such as a slash or the length, so the reserved-name rules are not asked about them.
        if (c.linux_) continue;
        EXPECT_EQ(c.dos, dos_name_reserved(c.name) != 0);
        EXPECT_EQ(c.windows, windows_name_reserved(c.name, 0) != 0);
    }
    EXPECT_EQ(names_refusal("con.txt", NAMES_DOS), "names the device CON under DOS");
    // Blanks after the device name do not hide it: CON, five blanks and an X still count as CON.
    EXPECT_EQ(names_refusal("CON     X", NAMES_DOS), "names the device CON under DOS");
    EXPECT_EQ(names_refusal("com0.x", NAMES_WINDOWS), "names the device COM0 under Windows");
    EXPECT_EQ(names_refusal("A:B", NAMES_DOS), "holds ':', from which DOS reads a drive or a directory");
    EXPECT_EQ(names_refusal("A.", NAMES_WINDOWS), "ends in a dot or a blank, which Windows drops");
}

// Assigns with short names allowed and returns path to stored name. Keying by path drops the input
// order, so results for differently ordered lists compare directly. The paths must be distinct, or
// a later one would overwrite an earlier one in the map.
std::map<std::string, std::string> assigned(const std::vector<std::string>& paths, NamesTarget target) {
    std::vector<NamesEntry> names = names_assign(paths, target, true);
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < paths.size(); i++) {
        EXPECT_FALSE(names[i].name.empty()) << paths[i] << ": " << names[i].why;
        // The mapped flag must be set exactly when the name differs from the plain stored form:
        // a.txt stored as A~1.TXT is mapped, A.TXT kept as it is is not.
        EXPECT_EQ(names[i].mapped, names[i].name != names_stored(paths[i])) << paths[i];
        out[paths[i]] = names[i].name;
    }
    return out;
}

TEST(Names, ShortNamesDependOnTheSetOfPathsAlone) {
    std::vector<std::string> paths = {
        "b/README.TXT", "a/readme.txt", "README.TXT", "Long File Name.text", "x/LONGFI~1.TEX",
        "docs/Long File Name.textile", "CON.TXT", "src/con.txt", "x.tar.gz", "y/x.tar.gz", "A.TXT", "a.txt",
    };
    std::map<std::string, std::string> expected = {
        {"A.TXT", "A.TXT"},                        // its own name, first in byte order
        {"a.txt", "A~1.TXT"},                      // the same name in another case
        {"README.TXT", "README.TXT"},
        {"a/readme.txt", "README~1.TXT"},          // the same name in other directories
        {"b/README.TXT", "README~2.TXT"},
        {"x/LONGFI~1.TEX", "LONGFI~1.TEX"},        // a name that fits keeps it ...
        {"Long File Name.text", "LONGFI~2.TEX"},   // ... before any short name is made
        {"docs/Long File Name.textile", "LONGFI~3.TEX"},
        {"CON.TXT", "CON~1.TXT"},                  // a device under DOS
        {"src/con.txt", "CON~2.TXT"},
        {"x.tar.gz", "XTAR~1.GZ"},
        {"y/x.tar.gz", "XTAR~2.GZ"},
    };
    EXPECT_EQ(assigned(paths, NAMES_DOS), expected);
    std::vector<std::string> other = paths;
    std::reverse(other.begin(), other.end());
    EXPECT_EQ(assigned(other, NAMES_DOS), expected);
    // After the reversal this moves CON.TXT to the front, an order that is neither the original
    // nor its mirror image.
    std::rotate(other.begin(), other.begin() + 5, other.end());
    EXPECT_EQ(assigned(other, NAMES_DOS), expected);
    // Linux takes the device names; the rest is the same.
    expected["CON.TXT"] = "CON.TXT";
    // With CON.TXT kept by the first path, this one loses only to the clash and gets number 1;
    // under DOS both needed a number and it got 2.
    expected["src/con.txt"] = "CON~1.TXT";
    EXPECT_EQ(assigned(paths, NAMES_LINUX), expected);
    // Why a name was not kept, where another reason than the form is.
    std::vector<NamesEntry> names = names_assign({"CON.TXT", "a/B.TXT", "b/B.TXT", "Long File Name.text"}, NAMES_WINDOWS, true);
    EXPECT_EQ(names[0].why, "CON.TXT names the device CON under Windows");
    EXPECT_EQ(names[1].why, "");
    // The reason gives the path that holds the name, here a/B.TXT, which comes before b/B.TXT in
    // byte order.
    EXPECT_EQ(names[2].why, "B.TXT is taken (a/B.TXT)");
    EXPECT_EQ(names[3].why, "");
}

TEST(Names, StrictNamesSayWhatIsWrongWithEach) {
    // In strict mode the earlier path in the list wins a clash: good.txt keeps the name although
    // d/GOOD.TXT sorts before it in byte order.
    std::vector<std::string> paths = {"good.txt", "d/GOOD.TXT", "toolongname.txt", "a b.c", "CON.TXT", "COM0", "ok.c"};
    std::vector<NamesEntry> dos = names_assign(paths, NAMES_DOS, false);
    // Parallel to the paths above; an empty string means that the path is accepted.
    const char* const why[] = {
        "",
        "another file is already stored as GOOD.TXT (good.txt)",
        "not a valid 8.3 name (11 characters before the dot, more than 8)",
        "not a valid 8.3 name (a space)",
        "CON.TXT names the device CON under DOS, so the extractor would not create it",
        "",
        "",
    };
    for (size_t i = 0; i < paths.size(); i++) {
        EXPECT_EQ(dos[i].why, why[i]) << paths[i];
        // A path with a reason gets an empty name, the others their plain stored form; strict mode
        // never maps.
        EXPECT_EQ(dos[i].name, why[i][0] ? "" : names_stored(paths[i])) << paths[i];
        EXPECT_FALSE(dos[i].mapped);
    }
    // Index 5 is COM0, which the DOS run above accepted.
    EXPECT_EQ(names_assign(paths, NAMES_WINDOWS, false)[5].why,
              "COM0 names the device COM0 under Windows, so the extractor would not create it");
    EXPECT_EQ(names_assign(paths, NAMES_LINUX, false)[4].why, "");
}

TEST(Names, TheProgramFilesOwnName) {
    EXPECT_EQ(names_self_stored("GAME.EXE"), "GAME.EXE");
    // At most 12 bytes are kept, so the 16 bytes of install-docs.run lose their last four.
    EXPECT_EQ(names_self_stored("install-docs.run"), "install-docs");
    // Cut where a character of UTF-8 starts.
    EXPECT_EQ(names_self_stored("abcdefghijk\xC3\xA9"), "abcdefghijk");
    // Ten letters and a three-byte character make 13 bytes; the whole character goes, leaving ten.
    // With nine letters, as below, it ends at byte 12 and stays.
    EXPECT_EQ(names_self_stored("abcdefghij\xE2\x82\xAC"), "abcdefghij");
    EXPECT_EQ(names_self_stored("abcdefghi\xE2\x82\xAC"), "abcdefghi\xE2\x82\xAC");
    EXPECT_EQ(names_self_problem("install-docs.run", NAMES_LINUX), "");
    EXPECT_EQ(names_self_problem("install-docs.run", NAMES_WINDOWS), "");
    EXPECT_NE(names_self_problem("install-docs.run", NAMES_DOS).find("a program file for DOS needs an 8.3 name"),
              std::string::npos);
    // The form is a valid 8.3 name, so the device check alone refuses it.
    EXPECT_EQ(names_self_problem("con.exe", NAMES_DOS), "con.exe names the device CON under DOS, so DOS could not run it");
    EXPECT_EQ(names_self_note("GAME.EXE", NAMES_DOS), "");
    // Lower case passes: the check for .EXE ignores case.
    EXPECT_EQ(names_self_note("game.exe", NAMES_DOS), "");
    EXPECT_NE(names_self_note("GAME.COM", NAMES_DOS).find("should end in .EXE"), std::string::npos);
    EXPECT_EQ(names_self_note("abcdefgh.run", NAMES_LINUX), "");
    // The same name is no problem for Windows above; a shortened name earns a note, not a refusal.
    EXPECT_EQ(names_self_note("install-docs.run", NAMES_WINDOWS),
              "16 bytes, more than the 12 of its name a program file keeps: it shows itself as 'install-docs' "
              "(it opens itself by its path all the same)");
}

}  // namespace

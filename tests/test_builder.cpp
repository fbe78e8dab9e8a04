// The builder's refusals: each one names what is wrong, exits non-zero and
// leaves no program file, not even a partial one, in the directory.
#include <dirent.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Builder, RefusalsLeaveNoProgramFile) {
    TempDir dir;
    write_file(dir.file("good.txt"), bytes_of("good"));
    write_file(dir.file("GOOD.TXT"), bytes_of("GOOD"));
    write_file(dir.file("toolongname.txt"), bytes_of("x"));
    write_file(dir.file("a.b.c"), bytes_of("x"));
    write_file(dir.file("notsfx"), bytes_of("no configuration block here"));
    Bytes stub = read_file(sfx_path());
    write_file(dir.file("twice"), stub + stub);
    struct Case { std::vector<std::string> args; std::string says; } cases[] = {
        {{"PROG.EXE", "good.txt", "toolongname.txt"}, "toolongname.txt"},
        {{"PROG.EXE", "good.txt", "a.b.c"}, "a.b.c"},
        {{"PROG.EXE", "good.txt", "missing.txt"}, "missing.txt"},
        {{"PROG.EXE", "good.txt", "GOOD.TXT"}, "already stored as GOOD.TXT"},
        {{"PROG.EXE", "good.txt", dir.path}, dir.path},
        {{"PROGRAMFILE.EXE", "good.txt"}, "PROGRAMFILE.EXE"},
        {{"PROG.EXEC", "good.txt"}, "PROG.EXEC"},
        {{"--stub", "notsfx", "PROG.EXE", "good.txt"}, "configuration block"},
        {{"--stub", "twice", "PROG.EXE", "good.txt"}, "more than one"},
        {{"--archive", "missing.arc", "PROG.EXE"}, "missing.arc"},
    };
    std::vector<std::string> before = names_in(dir.path);
    for (const Case& c : cases) {
        std::string err;
        EXPECT_NE(run_mksfx(c.args, dir.path, &err), 0) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(names_in(dir.path), before) << c.says;
    }
}

TEST(Builder, HelpShowsUsage) {
    RunResult r = run_command({mksfx_path(), "--help"}, "/");
    EXPECT_EQ(r.status, 0);
    std::string out(r.output.begin(), r.output.end());
    EXPECT_EQ(out.rfind("usage: mksfx", 0), 0u);
}

}  // namespace

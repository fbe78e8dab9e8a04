// Fuzz target: a whole run of the extractor over an arbitrary program file.
//
// The input is the program file, its archive starting at byte 0 (the
// extractor never reads the image in front of the archive). Each run starts
// from the state of a fresh process in an empty scratch directory, with
// standard input at its end so that every overwrite question is answered
// with no. Besides the sanitizers, a run must end with status 1, leave the
// program file untouched, create nothing but plain files, and stop asking
// for more once the program file has ended.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/startup.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_platform.h"

static const char walk_self_name[] = "PROG.EXE";
static std::string walk_scratch;
static int walk_home;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_console();
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/sfxfuzz.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) fuzz_fail("mkdtemp");
    walk_scratch = buf.data();
    walk_home = open(".", O_RDONLY | O_DIRECTORY);
    return 0;
}

static void walk_body(void*) {
    startup_run();
}

// The extractor leaves its own file open, and an output file too when a
// write fails; close whatever still points into the scratch directory.
static void walk_close_leftovers() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return;
    std::vector<int> fds;
    char target[PATH_MAX];
    while (struct dirent* e = readdir(d)) {
        int fd = atoi(e->d_name);
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (strncmp(target, walk_scratch.c_str(), walk_scratch.size()) == 0) fds.push_back(fd);
    }
    closedir(d);
    for (int fd : fds) close(fd);
}

static std::vector<unsigned char> walk_read(const char* name) {
    std::vector<unsigned char> out;
    int fd = open(name, O_RDONLY);
    if (fd < 0) fuzz_fail("the program file is gone");
    unsigned char chunk[65536];
    ssize_t k;
    while ((k = read(fd, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + k);
    close(fd);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (chdir(walk_scratch.c_str()) != 0) fuzz_fail("chdir");
    int fd = open(walk_self_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) fuzz_fail("write input");
    close(fd);

    fuzz_reset_state();
    memset(config_block.archive_offset, 0, sizeof config_block.archive_offset);
    memset(config_block.self_name, 0, sizeof config_block.self_name);
    memcpy(config_block.self_name, walk_self_name, sizeof walk_self_name);
    fuzz_watch_reset(16u << 20);
    int status = fuzz_run_until_exit(walk_body, nullptr);
    if (status != 1) fuzz_fail("exit status other than 1");
    // One fetch at the end per entry whose data runs past it, and a few for
    // the symbol in hand, are all a run may ask for.
    if (fuzz_watch.end_reads > 32) fuzz_fail("reading on at the end of the program file");
    walk_close_leftovers();
    free(in_buffer);
    free(out_buffer);
    in_buffer = out_buffer = nullptr;
    buffer_capacity = 0;

    std::vector<unsigned char> self = walk_read(walk_self_name);
    if (self.size() != size || (size != 0 && memcmp(self.data(), data, size) != 0))
        fuzz_fail("the program file was replaced");
    DIR* d = opendir(".");
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fuzz_fail("not a plain file");
        names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) unlink(name.c_str());
    if (fchdir(walk_home) != 0) fuzz_fail("fchdir");
    return 0;
}

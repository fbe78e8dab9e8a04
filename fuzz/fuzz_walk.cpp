// Fuzz target: a whole run of the extractor over an arbitrary program file.
//
// The input is the program file, its archive starting at byte 0 (the
// extractor never reads the image in front of the archive). Each run starts
// from the state of a fresh process in a scratch directory that holds,
// besides the program file, a symbolic link to a file outside, a dangling
// one, a read-only file and a directory, under names that the seed archives
// use. Every overwrite question is answered with "y" when the input's length
// is odd, with no key otherwise. Besides the sanitizers, a run must end with
// status 0 or 1, leave the outside files, the links, the read-only file and the
// directory as they were (and the program file too unless the answer was
// yes), create nothing but plain files, and stop asking for more once the
// program file has ended.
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
#include "platform/platform.h"

static const char walk_self_name[] = "PROG.EXE";
static const char walk_link[] = "TEXT.TXT";
static const char walk_dangling[] = "ONE.TXT";
static const char walk_read_only[] = "RUNS.BIN";
static const char walk_directory[] = "NOISE.BIN";
static const char walk_read_only_text[] = "read-only\n";
static std::string walk_scratch, walk_outside, walk_missing;
static int walk_home, walk_yes, walk_no;

// The scratch directory is empty between runs; it and the files beside it go
// when the fuzzer ends.
static void walk_clean_up() {
    rmdir(walk_scratch.c_str());
    unlink(walk_outside.c_str());
    unlink((walk_scratch + ".yes").c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_console();
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/sfxfuzz.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) fuzz_fail("mkdtemp");
    walk_scratch = buf.data();
    walk_outside = walk_scratch + ".outside";
    walk_missing = walk_scratch + ".missing";
    walk_home = open(".", O_RDONLY | O_DIRECTORY);
    int fd = open(walk_outside.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "outside\n", 8) != 8) fuzz_fail("outside file");
    close(fd);
    // The answers: a file of "y" keys, and /dev/null for no key at all.
    std::string yes = walk_scratch + ".yes";
    fd = open(yes.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::vector<char> keys(65536, 'y');
    if (fd < 0 || write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) fuzz_fail("keys");
    walk_yes = fd;
    walk_no = open("/dev/null", O_RDONLY);
    atexit(walk_clean_up);
    return 0;
}

static void walk_write(const char* name, const void* data, size_t size, mode_t mode) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) fuzz_fail("write scratch file");
    close(fd);
}

static void walk_set_up(const uint8_t* data, size_t size) {
    walk_write(walk_self_name, data, size, 0644);
    walk_write(walk_read_only, walk_read_only_text, sizeof walk_read_only_text - 1, 0444);
    if (symlink(walk_outside.c_str(), walk_link) != 0 || symlink(walk_missing.c_str(), walk_dangling) != 0 ||
        mkdir(walk_directory, 0755) != 0)
        fuzz_fail("scratch set-up");
    dup2(size % 2 ? walk_yes : walk_no, 0);
    lseek(0, 0, SEEK_SET);
}

static bool walk_is_link_to(const char* name, const std::string& target) {
    char buf[PATH_MAX];
    ssize_t n = readlink(name, buf, sizeof buf - 1);
    return n > 0 && std::string(buf, static_cast<size_t>(n)) == target;
}

// The extractor leaves its own file open, and an output file too when a
// write fails; close whatever still points into the scratch directory.
static void walk_close_leftovers() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return;
    std::vector<int> fds;
    std::string inside = walk_scratch + "/";
    char target[PATH_MAX];
    while (struct dirent* e = readdir(d)) {
        int fd = atoi(e->d_name);
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (strncmp(target, inside.c_str(), inside.size()) == 0) fds.push_back(fd);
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
    walk_set_up(data, size);

    memset(config_block.archive_offset, 0, sizeof config_block.archive_offset);
    memset(config_block.self_name, 0, sizeof config_block.self_name);
    memcpy(config_block.self_name, walk_self_name, sizeof walk_self_name);
    fuzz_watch_reset(16u << 20);
    int status = startup_run(0, nullptr);
    out_flush();
    if (status != 0 && status != 1) fuzz_fail("exit status other than 0 or 1");
    // One fetch at the end per entry whose data runs past it, and a few for
    // the symbol in hand, are all a run may ask for.
    if (fuzz_watch.end_reads > 32) fuzz_fail("reading on at the end of the program file");
    walk_close_leftovers();

    if (size % 2 == 0) {
        std::vector<unsigned char> self = walk_read(walk_self_name);
        if (self.size() != size || (size != 0 && memcmp(self.data(), data, size) != 0))
            fuzz_fail("the program file was replaced without the question");
    }
    if (walk_read(walk_outside.c_str()) != std::vector<unsigned char>{'o', 'u', 't', 's', 'i', 'd', 'e', '\n'})
        fuzz_fail("a file outside the directory changed");
    if (access(walk_missing.c_str(), F_OK) == 0) fuzz_fail("a dangling link was followed");
    if (!walk_is_link_to(walk_link, walk_outside) || !walk_is_link_to(walk_dangling, walk_missing))
        fuzz_fail("a symbolic link was replaced");
    std::vector<unsigned char> kept = walk_read(walk_read_only);
    if (std::string(kept.begin(), kept.end()) != walk_read_only_text) fuzz_fail("a read-only file was replaced");
    struct stat st;
    if (lstat(walk_directory, &st) != 0 || !S_ISDIR(st.st_mode)) fuzz_fail("the directory was replaced");
    rmdir(walk_directory);
    unlink(walk_link);
    unlink(walk_dangling);

    DIR* d = opendir(".");
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fuzz_fail("not a plain file");
        names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) unlink(name.c_str());
    if (fchdir(walk_home) != 0) fuzz_fail("fchdir");
    return 0;
}

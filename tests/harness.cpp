// Test harness implementation over POSIX processes and files.
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "decode/crc16.h"
#include "decode/dispatch.h"
#include "decode/entry.h"
#include "decode/sink.h"
#include "driver/extract.h"
#include "driver/locate.h"
#include "platform/platform.h"

// The tests choose the dates of what they pack: a SOURCE_DATE_EPOCH of the
// environment (a package build sets one) would date every entry mksfx
// writes, so it goes before any test runs; the tests of it set their own.
static const bool harness_no_epoch = unsetenv("SOURCE_DATE_EPOCH") == 0;

std::string sfx_path() { return SFX_BINARY; }
std::string mksfx_path() { return MKSFX_BINARY; }

// Meant for a process that may be replaced, such as a forked child: it does not return. The
// strings in `keep` own the text that argv points into, so they must live until execv. When execv
// fails, _exit leaves with 127 and skips the exit handlers and stdio flushing that belong to the
// parent.
void exec_mksfx(const std::vector<std::string>& args) {
    std::vector<std::string> keep = {mksfx_path()};
    keep.insert(keep.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : keep) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// An empty TMPDIR counts as unset. mkdtemp writes the chosen letters over the X's in place, which
// is why the template goes through a writable buffer with its own terminating zero.
TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sfxtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

TempDir::~TempDir() {
    // The chmod comes first because a test may leave directories without write permission
    // (dos_run_cases makes some 0555), and rm could not delete what is in them. The result is
    // looked at only to consume it: a failed cleanup does not fail a test.
    std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) {}
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Follows the shell's convention, so a child killed by signal 9 gives 137 and a test can tell it
// from an ordinary exit by one number.
int exit_status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// One poll and at most one read of 4096 bytes, appended to `seen`. False means nothing came within
// quiet_ms, or the terminal has ended or failed; callers loop until then.
bool pty_read(int master, std::string* seen, int quiet_ms) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) return false;
    char buf[4096];
    ssize_t k = read(master, buf, sizeof buf);
    if (k <= 0) return false;
    seen->append(buf, static_cast<size_t>(k));
    return true;
}

int pty_finish(int master, pid_t child, std::string* seen) {
    int status;
    // The child is reaped before the rest is read, so what it still writes must fit in the
    // terminal's buffer. After that, reading goes on until 100 ms pass without output or the
    // terminal reports its end.
    waitpid(child, &status, 0);
    while (pty_read(master, seen, 100)) {}
    return exit_status_of(status);
}

// A linear congruential generator whose state wraps at 32 bits, so a seed gives the same sequence
// on every machine. The result is bits 16-30 of the state, 0 to 32767, because the low bits of
// such a generator repeat after short periods.
unsigned test_rand(uint32_t* state) {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 16) & 0x7FFF;
}

Bytes test_noise(size_t n, uint32_t* state) {
    Bytes b(n);
    // The shift takes bits 3-10 of each 15-bit number as the byte. The state moves on by n steps,
    // so a second call with the same state variable continues the sequence instead of repeating
    // it.
    for (auto& x : b) x = static_cast<unsigned char>(test_rand(state) >> 3);
    return b;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Sorted because readdir promises no order, which lets tests compare the list directly.
// Subdirectories and dot files are included, and a directory that cannot be opened gives the same
// empty list as an empty one.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool sparse_file(const std::string& path, uint64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // Extending by ftruncate writes no data: the file reads as zeros, and on a file system with
    // holes a size of several gigabytes takes almost no space.
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    return ok;
}

Bytes read_file(const std::string& path) {
    Bytes out;
    int fd = open(path.c_str(), O_RDONLY);
    // Callers may rely on this throw for a missing file; dos_stderr_tail catches it and reports no
    // text.
    if (fd < 0) throw std::runtime_error("cannot read " + path);
    unsigned char chunk[65536];
    ssize_t k;
    while ((k = read(fd, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + k);
    close(fd);
    return out;
}

void write_file(const std::string& path, const Bytes& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    size_t done = 0;
    // write may take fewer bytes than asked, so each round goes on from `done`. With empty data
    // the loop is skipped and the open alone has left an empty file.
    while (done < data.size()) {
        ssize_t k = write(fd, data.data() + done, data.size() - done);
        if (k <= 0) throw std::runtime_error("short write " + path);
        done += static_cast<size_t>(k);
    }
    close(fd);
}

bool file_exists_at(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

// Does a single read, so it must be called only when poll has reported the descriptor. At end of
// file or on an error `out` keeps its size, and run_with takes that as the sign that the stream
// has closed.
static void drain(int fd, Bytes* out) {
    unsigned char chunk[65536];
    ssize_t k = read(fd, chunk, sizeof chunk);
    if (k > 0) out->insert(out->end(), chunk, chunk + k);
}

RunResult run_command(const std::vector<std::string>& argv, const std::string& cwd,
                      const Bytes& input, bool close_stdin, long file_size_limit) {
    RunOptions o;
    o.input = input;
    o.close_stdin = close_stdin;
    o.file_size_limit = file_size_limit;
    return run_with(argv, cwd, o);
}

// A pipe for standard output that the child cannot write to: its reading end
// closed, or filled up and switched to non-blocking.
static void unwritable_pipe(StdoutMode mode, int fds[2]) {
    if (pipe(fds)) throw std::runtime_error("pipe");
    // With its only reader gone, a write to the pipe raises SIGPIPE or fails with EPIPE. The -1
    // tells run_with that there is no reading end left to close.
    if (mode == STDOUT_NO_READER) {
        close(fds[0]);
        fds[0] = -1;
        return;
    }
    // The flag belongs to the open pipe, not to one process, so it serves twice: it lets the
    // filling loops below end, and the child that inherits the pipe gets EAGAIN instead of
    // blocking.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    static const unsigned char chunk[4096] = {0};
    while (write(fds[1], chunk, sizeof chunk) > 0) {}
    // A write of up to PIPE_BUF bytes goes in whole or not at all, so the 4096-byte writes may
    // stop with some room left. Single bytes fill the remainder.
    while (write(fds[1], chunk, 1) > 0) {}
}

// Forks, wires the child's three standard streams, then serves the pipes from one poll loop until
// both output pipes have closed, and only then reaps the child. Failures before the program starts
// come back as exit statuses: 125 for the change of user, 126 for the directory, 127 for execv.
RunResult run_with(const std::vector<std::string>& argv, const std::string& cwd,
                   const RunOptions& o) {
    const Bytes& input = o.input;
    bool close_stdin = o.close_stdin;
    long file_size_limit = o.file_size_limit;
    // The -1 pair marks "no special pipe"; the closing code in child and parent tests for it.
    int in_pipe[2], out_pipe[2], err_pipe[2], odd_out[2] = {-1, -1};
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
    if (o.stdout_mode == STDOUT_NO_READER || o.stdout_mode == STDOUT_FULL_PIPE)
        unwritable_pipe(o.stdout_mode, odd_out);
    pid_t pid = fork();
    if (pid == 0) {
        if (close_stdin) close(0);
        else dup2(in_pipe[0], 0);
        if (o.stdout_mode == STDOUT_CAPTURED) dup2(out_pipe[1], 1);
        else if (o.stdout_mode == STDOUT_CLOSED) close(1);
        else dup2(odd_out[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its copies of the pipe ends: holding the writing end of its own
        // input, it would wait forever for end of file. Numbers up to 2 are left alone because by
        // now they are the standard streams, and the test also passes over the -1 entries.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1],
                       odd_out[0], odd_out[1]})
            if (fd > 2) close(fd);
        if (close_stdin) close(0);
        if (o.stdout_mode == STDOUT_CLOSED) close(1);
        if (o.user >= 0) {
            // The groups go first, since after setuid the process no longer has the right to
            // change them.
            gid_t g = static_cast<gid_t>(o.user);
            if (setgroups(1, &g) != 0 || setgid(g) != 0 || setuid(static_cast<uid_t>(o.user)) != 0)
                _exit(125);
        }
        // A negative limit means none. Going over the limit normally kills the process with
        // SIGXFSZ; ignored, a setting that survives execv, the signal gives way to a write failing
        // with EFBIG, which the program under test can report. Pipes are not subject to the limit.
        if (file_size_limit >= 0) {
            struct rlimit rl = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &rl);
            signal(SIGXFSZ, SIG_IGN);
        }
        // Done after the change of user, so `cwd` has to be reachable by that user. execv searches
        // no PATH, and a relative argv[0] is looked up from this directory.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent gives up the ends the child uses. With its own copy of a writing end still open,
    // it would not see end of file on the output pipes and the loop below would not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // The full pipe keeps its reader until the child is gone, so that its
    // writes find the pipe full rather than without a reader.
    if (odd_out[1] >= 0) close(odd_out[1]);
    // A child may exit without reading its input; the write then fails with EPIPE instead of
    // killing the test process. This comes after the fork, so it does not touch the child just
    // started, but it stays in force after the return.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, closing the pipe at once gives the child an immediate end of file.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    RunResult r;
    Bytes err;
    bool out_open = true, err_open = true;
    // Standard output and standard error are watched together, so a child that fills one of them
    // is not stuck while the parent waits on the other. The loop ends when both have closed, not
    // when the child exits: a descendant that keeps them open holds the loop too.
    while (out_open || err_open) {
        // poll ignores an entry with a negative descriptor and sets its revents to 0, so a closed
        // stream drops out without rearranging the array.
        struct pollfd p[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                              {err_open ? err_pipe[0] : -1, POLLIN, 0},
                              {in_fd, POLLOUT, 0}};
        poll(p, 3, -1);
        if (p[0].revents) {
            // poll also reports a hangup through revents. A reported descriptor that yields no new
            // byte is therefore at its end.
            size_t before = r.output.size();
            drain(out_pipe[0], &r.output);
            if (r.output.size() == before) out_open = false;
        }
        if (p[1].revents) {
            size_t before = err.size();
            drain(err_pipe[0], &err);
            if (err.size() == before) err_open = false;
        }
        if (in_fd >= 0 && p[2].revents) {
            ssize_t k = write(in_fd, input.data() + written, input.size() - written);
            if (k > 0) written += static_cast<size_t>(k);
            // Closed on success so that the child sees the end of its input, and on failure
            // because the child no longer reads it.
            if (k <= 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    // The child may have closed both outputs and still be reading. Without this close before
    // waitpid, it could wait for more input while the parent waits for it.
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status;
    waitpid(pid, &status, 0);
    if (odd_out[0] >= 0) close(odd_out[0]);
    r.status = exit_status_of(status);
    r.err.assign(err.begin(), err.end());
    return r;
}

RunResult mksfx_run(const std::vector<std::string>& args, const std::string& cwd, const RunOptions& options) {
    std::vector<std::string> argv = {mksfx_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_with(argv, cwd, options);
}

int run_mksfx(const std::vector<std::string>& args, const std::string& cwd, std::string* err) {
    RunResult r = mksfx_run(args, cwd);
    // `err` may be null when the caller wants only the status.
    if (err) *err = r.err;
    return r.status;
}

Bytes make_program(const std::string& name, const Bytes& archive) {
    return make_program_from(sfx_path(), name, archive);
}

// mksfx appends only whole archives: the image is configured around an
// empty one, and the bytes, damaged or not, are appended here.
Bytes make_program_from(const std::string& image, const std::string& name, const Bytes& archive) {
    TempDir work;
    write_file(work.file("empty.arc"), Bytes());
    std::string err;
    std::vector<std::string> made_of = {"--stub", image};
    // `image` is either a path, passed behind --stub, or a whole "--target=..." option, which
    // stands alone. 9 is the length of "--target=".
    if (image.compare(0, 9, "--target=") == 0) made_of = {image};
    made_of.insert(made_of.end(), {"--archive", "empty.arc", name});
    if (run_mksfx(made_of, work.path, &err) != 0)
        throw std::runtime_error("mksfx failed: " + err);
    // The names given to mksfx are relative to work.path, its current directory. The result is
    // read into memory before `work` goes out of scope and deletes it.
    return read_file(work.file(name)) + archive;
}

// Only shells present on this machine are listed, each as the words that start it. The list can be
// empty.
std::vector<std::vector<std::string>> test_shells() {
    std::vector<std::vector<std::string>> shells;
    for (const char* bin : {"/bin/bash", "/bin/dash"})
        if (access(bin, X_OK) == 0) shells.push_back({bin});
    if (access("/usr/bin/busybox", X_OK) == 0) shells.push_back({"/usr/bin/busybox", "sh"});
    return shells;
}

// The caller appends the program and its arguments to these words. After -c and its script, the
// shell takes the next word as $0 and the rest as $@, so appending "./P" and "-t" makes it run ./P
// with -t. The inner quotes keep words with spaces whole, and env puts TMPDIR in place without
// touching the test's own environment.
std::vector<std::string> shell_command(const std::vector<std::string>& shell, const std::string& tmp) {
    std::vector<std::string> words = {"/usr/bin/env", "TMPDIR=" + tmp};
    words.insert(words.end(), shell.begin(), shell.end());
    words.insert(words.end(), {"-c", "\"$0\" \"$@\""});
    return words;
}

std::string sfx_dos_path() {
#ifdef SFX_DOS_BINARY
    // An empty path tells the caller that this build has no DOS image.
    return SFX_DOS_BINARY;
#else
    return "";
#endif
}

// Tries every byte offset, since the signature need not be aligned, and returns the position just
// past the first match, where the block's fields begin. Adding the size on the left of the
// comparison keeps a program shorter than the signature from wrapping the bound.
size_t config_block_at(const Bytes& program) {
    for (size_t at = 0; at + LOCATE_SIGNATURE_SIZE <= program.size(); at++)
        if (locate_is_signature(program.data() + at)) return at + LOCATE_SIGNATURE_SIZE;
    throw std::runtime_error("no configuration block");
}

std::string built_file(const std::string& name) {
    return std::string(SFX_BUILD_DIR) + "/" + name;
}

// Low byte first: 34 12 reads as 0x1234. There is no range check, so at + 1 must lie inside `b`.
uint32_t bytes_le16(const Bytes& b, size_t at) {
    return b[at] | static_cast<uint32_t>(b[at + 1]) << 8;
}

uint32_t bytes_le32(const Bytes& b, size_t at) {
    return bytes_le16(b, at) | bytes_le16(b, at + 2) << 16;
}

// Overwrites four existing bytes with the low 32 bits of v and drops the rest; set64 calls it a
// second time with v >> 32 for the upper half.
void bytes_put32(Bytes* b, size_t at, uint64_t v) {
    for (int i = 0; i < 4; i++) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The read callback for locate_archive over a MemoryFile. Besides serving bytes, it checks the
// locator: asking for anything beyond the end fails the test. With 10 bytes, a request for 4 at
// offset 8 is recorded as a failure, yet still returns the 2 that exist, as a file would.
long memory_read(void* context, uint64_t at, unsigned char* buf, uint32_t n) {
    MemoryFile* f = static_cast<MemoryFile*>(context);
    EXPECT_LE(at, f->bytes->size());
    EXPECT_LE(n, f->bytes->size() - at);
    if (f->fail || at > f->bytes->size()) return -1;
    size_t k = std::min<size_t>(n, f->bytes->size() - at);
    if (k > 0) memcpy(buf, f->bytes->data() + at, k);  // an empty vector has no data()
    return static_cast<long>(k);
}

// With `fail` set, every read returns -1, which shows how the locator handles a file it cannot
// read.
int locate_in_memory(const Bytes& program, LocateInfo* info, bool fail) {
    MemoryFile f = {&program, fail};
    return locate_archive(memory_read, &f, program.size(), info);
}

// Puts three extreme values over every four-byte window that lies in the first n bytes, aligned or
// not, so no knowledge of the header's layout is needed. The locator may refuse the altered
// program; if it reports an archive, that must start at the image's end. `program` must hold at
// least n bytes.
void expect_fields_point_nowhere(const Bytes& program, size_t n) {
    for (size_t at = 0; at + 4 <= n; at++) {
        for (uint32_t v : {0xFFFFFFFFu, 0x7FFFFFFFu, static_cast<uint32_t>(program.size()) - 2}) {
            Bytes b = program;
            bytes_put32(&b, at, v);
            LocateInfo info;
            if (locate_in_memory(b, &info) == LOCATE_FOUND) EXPECT_EQ(info.archive_offset, info.image_end) << at;
        }
    }
}

// `block` is a position as config_block_at returns it. The real block's first field grows by
// shown_size and its signature is spoiled, while a copy with an intact signature and the old value
// goes over the usage text between `from` and `to`. A search by signature would thus meet the
// copy. The program's length does not change.
Bytes decoy_program(const Bytes& program, size_t block, size_t from, size_t to, uint32_t shown_size) {
    Bytes p = program;
    uint32_t shown = bytes_le32(p, block);
    bytes_put32(&p, block, shown + shown_size);
    // Flipping all bits of the signature's first byte guarantees a mismatch, whatever the byte
    // was.
    p[block - CONFIG_SIGNATURE_SIZE] ^= 0xFF;
    // Within the options' text, which every build keeps in one string
    // longer than the record.
    const std::string usage = " [-l | -t] ";
    auto at = std::search(p.begin() + static_cast<long>(from), p.begin() + static_cast<long>(to), usage.begin(),
                          usage.end());
    if (at == p.begin() + static_cast<long>(to)) throw std::runtime_error("no usage text in the image");
    // The copy is built as signature, old first field, then the rest of the block taken from
    // behind its first four bytes.
    Bytes record = {CONFIG_SIGNATURE_BYTES(CONFIG_BYTE)};
    for (int i = 0; i < 4; i++) record.push_back(static_cast<unsigned char>(shown >> (8 * i)));
    record.insert(record.end(), p.begin() + static_cast<long>(block) + 4,
                  p.begin() + static_cast<long>(block) + CONFIG_BLOCK_SIZE);
    std::copy(record.begin(), record.end(), at);
    return p;
}

static void set64(Bytes* b, size_t at, uint64_t v) {
    bytes_put32(b, at, v);
    bytes_put32(b, at + 4, v >> 32);
}

// Makes the image's headers declare that it ends at `end`.
static void headers_end_at(Bytes* p, uint64_t end) {
    Bytes& b = *p;
    // Byte 8 gives the header's size in 16-byte paragraphs. Only from 4 paragraphs, 64 bytes, does
    // the header reach past 0x3C, where the offset of the PE header is kept; a smaller one is
    // plain DOS.
    if (b[0] == 'M' && b[1] == 'Z' && b[8] >= 4) {  // PE: the section whose raw data ends last
        size_t pe = bytes_le32(b, 0x3C);
        // The section table follows the 4-byte signature, the 20-byte file header and the optional
        // header, whose size is at pe + 20. Each section takes 40 bytes, with its raw size at 16
        // and its raw offset at 20.
        size_t table = pe + 24 + (b[pe + 20] | b[pe + 21] << 8);
        size_t last = table;
        for (unsigned i = 0; i < static_cast<unsigned>(b[pe + 6] | b[pe + 7] << 8); i++)
            if (bytes_le32(b, table + 40 * i + 16) + bytes_le32(b, table + 40 * i + 20) >
                bytes_le32(b, last + 16) + bytes_le32(b, last + 20))
                last = table + 40 * i;
        // The section keeps its start and is resized: one starting at 0x4000 with `end` 0x9000
        // gets the size 0x5000.
        bytes_put32(p, last + 16, end - bytes_le32(b, last + 20));
    } else if (b[0] == 'M' && b[1] == 'Z') {  // DOS: the declared length
        // DOS stores the bytes used in the last 512-byte page and the number of pages, rounded up.
        // An end of 1000 gives 488 and 2; 1024 gives 0 and 2, where 0 means that the last page is
        // full.
        b[2] = static_cast<unsigned char>(end % 512);
        b[3] = static_cast<unsigned char>((end % 512) >> 8);
        b[4] = static_cast<unsigned char>((end + 511) / 512);
        b[5] = static_cast<unsigned char>((end + 511) / 512 >> 8);
    } else {  // ELF64: the stack's program header, whose place in the file the loader never reads
        size_t phoff = bytes_le32(b, 0x20), phnum = b[0x38] | b[0x39] << 8;
        for (size_t i = 0; i < phnum; i++) {
            size_t ph = phoff + 56 * i;
            if (bytes_le32(b, ph) != 0x6474E551) continue;  // PT_GNU_STACK
            // Offset 0 with a file size of `end` makes this segment end exactly at `end`.
            set64(p, ph + 8, 0);
            set64(p, ph + 0x20, end);
        }
    }
}

// The result is image, shown archive, hidden archive, in that order. With an image of 1000 bytes
// and 200 shown, hidden_at is 1200, and the configuration's first field is set to 1200, so the
// hidden part lies behind the declared end. The image is measured before anything is appended.
HiddenProgram make_hidden_program(const std::string& image, const std::string& name, const Bytes& shown,
                                  const Bytes& hidden, bool headers_agree) {
    HiddenProgram h;
    h.bytes = make_program_from(image, name, Bytes());
    h.image_size = h.bytes.size();
    h.bytes = h.bytes + shown;
    h.hidden_at = h.bytes.size();
    h.bytes = h.bytes + hidden;
    // The search returns the first match, and the image comes first, so signature bytes inside
    // either archive cannot be taken for the block.
    bytes_put32(&h.bytes, config_block_at(h.bytes), h.hidden_at);
    if (headers_agree) headers_end_at(&h.bytes, h.hidden_at);
    return h;
}

static void put16(Bytes* b, uint32_t v) {
    b->push_back(static_cast<unsigned char>(v));
    b->push_back(static_cast<unsigned char>(v >> 8));
}

Bytes arc_header(int packing_type, const std::string& name, uint32_t compressed_size,
                 uint16_t date, uint16_t time, uint16_t crc, uint32_t unpacked_size) {
    // Marker, type and a 13-byte name field. The zeros pad a short name; one of 13 bytes or more
    // is cut to fill the field without a terminator.
    Bytes h(15, 0);
    h[0] = 0x1A;
    h[1] = static_cast<unsigned char>(packing_type);
    memcpy(&h[2], name.data(), name.size() < 13 ? name.size() : 13);
    put16(&h, compressed_size & 0xFFFF);
    put16(&h, compressed_size >> 16);
    put16(&h, date);
    put16(&h, time);
    put16(&h, crc);
    // Type 1 has no field for the unpacked size, so its header is 25 bytes long where the others
    // have 29.
    if (packing_type != 1) {
        put16(&h, unpacked_size & 0xFFFF);
        put16(&h, unpacked_size >> 16);
    }
    return h;
}

Bytes arc_stored_entry(const std::string& name, const Bytes& data, uint16_t date, uint16_t time) {
    // Type 2 stores the data as it is, hence the same size in both fields.
    Bytes e = arc_header(2, name, static_cast<uint32_t>(data.size()), date, time, crc16_of(data),
                         static_cast<uint32_t>(data.size()));
    return e + data;
}

// A marker followed by type 0 ends the archive.
Bytes arc_end() { return {0x1A, 0x00}; }

uint16_t crc16_of(const Bytes& data) {
    uint16_t crc = 0;
    for (unsigned char b : data) crc = crc16_update(crc, b);
    return crc;
}

// Reduces what was drawn on the screen to the text that remains. "A", the placeholder, two full
// cells, two backspaces and "OK\r\n" come out as "AOK\n": the drawing is skipped as a unit and the
// carriage return is dropped with the other control characters.
std::string as_log(const std::string& drawn) {
    static const std::string dots = ".....\b\b\b\b\b";
    std::string log;
    for (size_t i = 0; i < drawn.size();) {
        if (drawn.compare(i, dots.size(), dots) == 0) {
            // The entry line's placeholder, the decoder's own over it, the
            // cells and the backspaces that put the verdict over them.
            i += dots.size();
            if (drawn.compare(i, dots.size(), dots) == 0) i += dots.size();
            for (;;) {
                // The half cell is skipped only together with the backspace behind it, which lets
                // a full cell take its place. Comparing at the very end of the string is allowed
                // and simply does not match.
                if (drawn.compare(i, 2, "\xDD\b") == 0) i += 2;
                else if (drawn.compare(i, 1, "\xDB") == 0) i += 1;
                else break;
            }
            while (drawn.compare(i, 1, "\b") == 0) i++;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(drawn[i++]);
        // Bytes from 0x80 up are kept, so names in a code page or in UTF-8 pass through unchanged.
        if ((c >= 0x20 && c != 0x7F) || c == '\n') log += c;
    }
    return log;
}

// Drops a carriage return only where a line feed follows; the line feed is copied on the next
// round. A lone carriage return stays, so a test can still notice it.
std::string without_crlf(const std::string& console) {
    std::string lf;
    for (size_t i = 0; i < console.size(); i++)
        if (console.compare(i, 2, "\r\n") != 0) lf += console[i];
    return lf;
}

bool is_log_text(const std::string& log) {
    for (size_t i = 0; i < log.size();) {
        unsigned char c = static_cast<unsigned char>(log[i]);
        if (c < 0x80) {
            // Line feed is the one control character allowed by itself; a carriage return passes
            // only directly before it.
            if ((c < 0x20 && c != '\n' && !(c == '\r' && log.compare(i + 1, 1, "\n") == 0)) || c == 0x7F)
                return false;
            i++;
            continue;
        }
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > log.size()) return false;
        // The mask keeps the lead byte's payload: 5, 4 or 3 bits for sequences of 2, 3 or 4 bytes.
        // E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
        uint32_t code = c & (0x7F >> n);
        for (size_t k = 1; k < n; k++) {
            unsigned char t = static_cast<unsigned char>(log[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = code << 6 | (t & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // `least` holds the smallest code that needs n bytes, so an overlong form is refused: C0
        // 80 decodes to 0, below 0x80. Surrogates and codes above 0x10FFFF are refused too.
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
        i += n;
    }
    return true;
}

// The date packs the year since 1980, month and day; the time packs hours, minutes and two-second
// units. 0x5821 is 44, 1, 1, so 1 January 2024. tm_year counts from 1900, hence the 80.
int64_t dos_to_unix(uint16_t date, uint16_t time) {
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = ((date >> 5) & 15) - 1;
    t.tm_mday = date & 31;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 63;
    t.tm_sec = (time & 31) * 2;
    // The fields are local time, and -1 leaves it to mktime to work out whether daylight saving
    // applies on that date.
    t.tm_isdst = -1;
    return mktime(&t);
}

int64_t file_mtime(const std::string& path) {
    struct stat st;
    // Gives a symbolic link's own time, not its target's.
    if (lstat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

Bytes operator+(const Bytes& a, const Bytes& b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// One run of decode_in_process on one path.
static DecodeRun decode_one_path(bool reference, int packing_type, const Bytes& file_bytes,
                                 uint32_t compressed_size, uint16_t buffer_size, uint32_t original_size,
                                 uint16_t header_crc, unsigned char rle_last) {
    TempDir work;
    write_file(work.file("in"), file_bytes);
    static Bytes in_buf, out_buf;
    // The buffers are static but refilled with zeros for each run, so nothing left by one path can
    // reach the other. The input file and the sink keep pointers into them until the end of the
    // run.
    in_buf.assign(buffer_size, 0);
    out_buf.assign(static_cast<size_t>(buffer_size) * SFX_OUTPUT_UNITS, 0);
    BufferedFile in_file;
    in_file.fd = open(work.file("in").c_str(), O_RDONLY);
    bf_init(&in_file, in_buf.data(), buffer_size);
    int out_fd = open(work.file("out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    DecodeSink sink;
    sink_begin(&sink, out_fd, out_buf.data(), buffer_size, SFX_OUTPUT_UNITS);

    // Text still waiting in either output buffer belongs to the test's own output. It has to leave
    // before descriptor 1 is switched, or it would end up in the captured console file.
    out_flush();
    fflush(stdout);
    int saved = dup(1);
    int console = open(work.file("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console, 1);
    close(console);
    DecodeEntry e;
    decode_begin(&e, &in_file, &sink, static_cast<unsigned char>(packing_type), compressed_size,
                 original_size, header_crc, rle_last);
    e.show = extract_show;
    DecodeRun r;
    r.result = reference ? decode_entry_reference(&e) : decode_entry(&e);
    r.crc = e.crc;
    r.stop = e.stop;
    r.rle_last = e.rle.last;
    // The decoder's pending text must go out while descriptor 1 is still the capture file; only
    // then is the saved output put back.
    out_flush();
    dup2(saved, 1);
    close(saved);

    // Decoded bytes may still be in the sink's buffer, so this comes before the output file is
    // read back.
    sink_flush(&sink);
    r.input_position = bf_tell(&in_file);
    close(in_file.fd);
    close(out_fd);
    r.output = read_file(work.file("out"));
    r.console = read_file(work.file("console"));
    return r;
}

// Runs the reference decoder and the built one on the same input, each with fresh files, and
// returns the reference's result. The checks do not stop at the first mismatch, so one failing
// input shows everything in which the two differ.
DecodeRun decode_in_process(int packing_type, const Bytes& file_bytes, uint32_t compressed_size,
                            uint16_t buffer_size, uint32_t original_size, uint16_t header_crc,
                            unsigned char rle_last) {
    DecodeRun ref = decode_one_path(true, packing_type, file_bytes, compressed_size, buffer_size, original_size,
                                    header_crc, rle_last);
    DecodeRun built = decode_one_path(false, packing_type, file_bytes, compressed_size, buffer_size,
                                      original_size, header_crc, rle_last);
    std::string what = "packing type " + std::to_string(packing_type) + ", " + std::to_string(file_bytes.size()) +
                       " bytes, size " + std::to_string(compressed_size) + ": ";
    EXPECT_TRUE(built.output == ref.output) << what << "the two paths write different bytes";
    EXPECT_EQ(built.crc, ref.crc) << what;
    EXPECT_EQ(built.result, ref.result) << what;
    EXPECT_TRUE(built.console == ref.console) << what << "the two paths print different console bytes";
    EXPECT_EQ(built.rle_last, ref.rle_last) << what;
    // An entry stopped at its bound may have been read further by the
    // accelerator, which notices the bound later; nothing depends on where.
    EXPECT_EQ(built.stop, ref.stop) << what;
    if (ref.stop != DECODE_STOP_BOUND) EXPECT_EQ(built.input_position, ref.input_position) << what;
    return ref;
}

// The name's column starts at 65; a line is an entry's when the seven
// columns in front of it read as such.
std::vector<ListedEntry> listed_entries(const std::string& listing) {
    std::vector<ListedEntry> out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Listings with CR LF line ends would otherwise leave the carriage return at the end of
        // the name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        unsigned long long size, packed;
        int ratio, type;
        char date[11], time[9], crc[5];
        // The length test comes first so that substr(65) always has at least one character to
        // return. The widths 10, 8 and 4 each leave room for the terminator in their arrays, and
        // requiring all 7 fields passes over headings and totals.
        if (line.size() <= 65 ||
            sscanf(line.c_str(), "%llu %llu %d%% %d %10s %8s %4s", &size, &packed, &ratio, &type, date, time, crc) != 7)
            continue;
        out.push_back({size, packed, ratio, type, date, time, crc, line.substr(65)});
    }
    return out;
}

std::vector<std::string> listed_names(const std::string& listing) {
    std::vector<std::string> names;
    // Two spaces end the name, which cuts off any text set behind it; single spaces inside a name
    // stay. Without two spaces, find returns npos and the whole rest is the name.
    for (const ListedEntry& e : listed_entries(listing)) names.push_back(e.name.substr(0, e.name.find("  ")));
    return names;
}

std::string listed_count(const std::string& listing) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // " entr" matches both "entry" and "entries" and must start at column 65 or later. Lines
        // with a colon or a hyphen are passed over, which keeps an entry whose name happens to
        // contain the word, but whose columns show a time with colons, from being taken for the
        // total.
        if (line.size() > 65 && line.find(" entr", 65) != std::string::npos && line.find_first_of(":-") == std::string::npos)
            return line.substr(65);
    }
    return "";
}

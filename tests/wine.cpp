// Wine runs of Windows program files: the prefix, the environment, one run
// with its output in files, and the shared cases.
#include "tests/wine.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>

// The macro is fixed at build time, but the file is looked for on each call, so an image deleted
// since the build also gives "". WINE_SKIP_UNLESS_READY turns that into a skipped test.
std::string sfx_win_path() {
#ifdef SFX_WIN_BINARY
    return file_exists_at(SFX_WIN_BINARY) ? SFX_WIN_BINARY : "";
#else
    return "";
#endif
}

bool wine_available() {
    return system("command -v wine >/dev/null 2>&1") == 0;
}

namespace {

// No debugger on a crash; no desktop process, which a console program in a
// terminal would start and then wait up to 10 s for at exit; no menu
// entries written into the home directory; no installers for components
// never used.
const char kOverrides[] = "winedbg.exe=d;explorer.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d";

// A prefix of this test program's own, when no test run made one; its
// server is ended when the program ends, before the directory goes.
std::unique_ptr<TempDir> own_prefix;

// Needs own_prefix to be set, so it is registered only after wine_prefix has filled it. The exit
// status of wineserver is of no interest here: the directory goes either way.
void end_own_server() {
    std::string cmd = "WINEPREFIX='" + own_prefix->path + "' wineserver -k >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {}
    own_prefix.reset();
}

}  // namespace

// The lambda runs once per process, at the first call. Later calls, and children forked after it,
// get the same path without starting wineboot again.
const std::string& wine_prefix() {
    static const std::string path = [] {
        const char* shared = getenv("SFX_WINEPREFIX");
        if (shared && *shared) return std::string(shared);
        own_prefix.reset(new TempDir);
        std::string p = own_prefix->path;
        // Functions given to atexit after a static object was initialised run before that object's
        // destructor, so own_prefix still holds its directory when the handler reads the path.
        atexit(end_own_server);
        // The variables are exported so that both commands see them. The server is started first
        // with -p60, which keeps it alive for 60 seconds after its last client, so runs in quick
        // succession share one server.
        std::string cmd = "export WINEPREFIX='" + p + "' WINEDEBUG=-all WINEDLLOVERRIDES='" + kOverrides +
                          "'; wineserver -p60 </dev/null >/dev/null 2>&1; wineboot -i </dev/null >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {}
        return p;
    }();
    return path;
}

void wine_environment(const std::string& tz) {
    setenv("WINEPREFIX", wine_prefix().c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", kOverrides, 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TZ", tz.c_str(), 1);
}

RunResult wine_run(const std::string& cwd, const std::string& program, const WineOptions& o) {
    // Called for its effect: the path must be settled in the parent. A first call in the child
    // would make a prefix for that single run, and the exec would discard the handler that removes
    // it.
    wine_prefix();
    // Kept apart from `cwd`, so the captured streams do not turn up among the files a case lists
    // afterwards.
    TempDir io;
    write_file(io.file("in"), o.input);
    pid_t pid = fork();
    if (pid == 0) {
        wine_environment(o.tz);
        int in = open(io.file("in").c_str(), O_RDONLY);
        int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the atexit handlers inherited from the parent. With exit, end_own_server
        // would stop the server and remove a prefix the parent still uses. The codes 125, 126 and
        // 127 tell failed opens, a failed chdir and a failed exec apart.
        if (in < 0 || out < 0 || err < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in, out, err})
            if (fd > 2) close(fd);
        if (o.close_stdin) close(0);
        // Zero is a real limit; only a negative value means none. SIGXFSZ would kill the process
        // at the limit, so it is ignored, which survives the exec, and the write fails with an
        // error the program can handle. The limit covers the output files too.
        if (o.file_size_limit >= 0) {
            struct rlimit rl = {static_cast<rlim_t>(o.file_size_limit), static_cast<rlim_t>(o.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &rl);
            signal(SIGXFSZ, SIG_IGN);
        }
        if (!o.path.empty()) {
            // Wine maps the Unix root to Z: by default, so /tmp/a becomes Z:\tmp\a.
            std::string windows = "Z:" + o.path;
            for (char& c : windows)
                if (c == '/') c = '\\';
            setenv("WINEPATH", windows.c_str(), 1);
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv = {const_cast<char*>("wine"), const_cast<char*>(program.c_str())};
        for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("wine", argv.data());
        _exit(127);
    }
    RunResult r;
    // Stays -1 when the deadline passes, because only a child that ended by itself sets it.
    r.status = -1;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Polls about every millisecond instead of blocking in waitpid, so that the deadline can be
    // checked between looks.
    for (;;) {
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            r.status = exit_status_of(status);
            break;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= o.timeout_seconds) {
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie is left. Its status is dropped, but the
            // output written up to then is still read below.
            waitpid(pid, &status, 0);
            break;
        }
        usleep(1000);
    }
    r.output = read_file(io.file("out"));
    Bytes err = read_file(io.file("err"));
    r.err.assign(err.begin(), err.end());
    return r;
}

CaseResult run_windows_case(const TargetCase& c, const std::string& image) {
    TempDir dir;
    write_file(dir.file("PROG.EXE"), make_program_from(image, "PROG.EXE", c.archive));
    for (const auto& f : c.before) write_file(dir.file(f.first), f.second);
    WineOptions o;
    // Only the low byte of a key goes to standard input: 0x1C0D is passed as 0x0D.
    for (uint16_t k : c.keys) o.input.push_back(static_cast<unsigned char>(k));
    RunResult r = wine_run(dir.path, "PROG.EXE", o);
    return {r.status, r.output, files_in(dir.path, "PROG.EXE")};
}

HostileResult run_windows_hostile(const HostileCase& c, const std::string& image) {
    TempDir dir;
    hostile_lay_out(c, image, dir.path);
    WineOptions o;
    o.args = c.args;
    if (!c.path.empty()) o.path = dir.file(c.path);
    for (uint16_t k : c.keys) o.input.push_back(static_cast<unsigned char>(k));
    std::string cwd = c.cwd.empty() ? dir.path : dir.file(c.cwd);
    // Without a command of its own, the case starts its first program by full path, so `programs`
    // must not be empty then.
    std::string command = c.command.empty() ? dir.file(c.programs[0].place) : c.command;
    return hostile_result(c, image, dir.path, wine_run(cwd, command, o));
}

// DOSBox runs for the tests. dos_run_cases lays out one tree, mounted as
// drive C:
//   C:\KEYS.COM          puts a case's keys into the BIOS keyboard buffer
//   C:\ERR.COM           runs a case's program with standard error in a file
//   C:\RUN.BAT           every case in turn, then exit (which closes DOSBox)
//   C:\CASES\<case>\     the case's files; its program runs here
//   C:\OUT\<case>.KEY    what KEYS.COM said: empty when it took the keys
//   C:\OUT\<case>.CON    the program's standard output
//   C:\OUT\<case>.ERR    its standard error, where the case keeps it
//   C:\OUT\<case>.ST     one line per exit status level reached
//   C:\OUT\<case>.END    written last: the case ran to its end
// beside the DOSBox configuration and a HOME of its own. DOSBox's own
// output goes to files, and it is killed when it overruns the time given.
#include "tests/dosbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <stdexcept>

std::string dos_keys_com_path() { return DOS_KEYS_COM; }
std::string dos_probe_com_path() { return DOS_PROBE_COM; }
std::string dos_spy_com_path() { return DOS_SPY_COM; }
std::string dos_err_com_path() { return DOS_ERR_COM; }

// The user DOSBox runs as when we are root: as root it could write over
// files of host mode 0444.
static const uid_t dos_nobody = 65534;

// The BIOS keyboard buffer holds 16 words, one always free.
static const size_t dos_max_keys = 15;

static std::string dos_find_dosbox() {
    const char* path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/dosbox";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

bool dos_available() { return !dos_find_dosbox().empty(); }

uint16_t dos_key(char c) {
    // Scan codes of the letters a-z, in order.
    static const unsigned char letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
                                              0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31,
                                              0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16,
                                              0x2F, 0x11, 0x2D, 0x15, 0x2C};
    unsigned char ch = static_cast<unsigned char>(c);
    unsigned scan = 0;
    if (ch >= 'a' && ch <= 'z') scan = letters[ch - 'a'];
    else if (ch >= 'A' && ch <= 'Z') scan = letters[ch - 'A'];
    else if (ch >= '1' && ch <= '9') scan = 0x02 + (ch - '1');
    else if (ch == '0') scan = 0x0B;
    else if (ch == ' ') scan = 0x39;
    else if (ch == '\r') scan = 0x1C;
    else if (ch == 0x1B) scan = 0x01;
    return static_cast<uint16_t>(scan << 8 | ch);
}

uint16_t dos_fkey(int n) {
    if (n < 1 || n > 10) throw std::invalid_argument("dos_fkey: F1-F10 only");
    return static_cast<uint16_t>((0x3A + n) << 8);
}

// An 8.3 name as the harness lays them out: upper-case letters, digits, '_'
// and '-'; a base of 1-8 characters and an optional extension of 1-3.
static bool dos_is_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : base + ext)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// A file's place: a name, perhaps behind one subdirectory ("SUB/NAME").
static bool dos_is_place(const std::string& place) {
    size_t slash = place.find('/');
    if (slash == std::string::npos) return dos_is_name(place);
    return dos_is_name(place.substr(0, slash)) && dos_is_name(place.substr(slash + 1));
}

static std::string dos_backslashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

static void dos_check_case(const DosCase& c, std::set<std::string>* seen) {
    if (!dos_is_name(c.name) || c.name.find('.') != std::string::npos)
        throw std::invalid_argument("DOS case name not a DOS directory name: " + c.name);
    if (!seen->insert(c.name).second) throw std::invalid_argument("DOS case twice: " + c.name);
    std::set<std::string> names;
    for (const auto& f : c.files)
        if (!dos_is_place(f.first) || !names.insert(f.first).second)
            throw std::invalid_argument("DOS case " + c.name + ": bad file name " + f.first);
    for (const std::string& d : c.dirs)
        if (!dos_is_name(d) || !names.insert(d).second)
            throw std::invalid_argument("DOS case " + c.name + ": bad directory name " + d);
    for (const std::string& d : {c.cwd, c.path})
        if (!d.empty() && !dos_is_name(d))
            throw std::invalid_argument("DOS case " + c.name + ": bad directory name " + d);
    if (!c.files.count(c.program))
        throw std::invalid_argument("DOS case " + c.name + ": program not among its files");
    // A batch file as the program would end RUN.BAT's own run.
    std::string ext = c.program.substr(c.program.find('.') + 1);
    if (c.program.find('.') == std::string::npos || (ext != "COM" && ext != "EXE"))
        throw std::invalid_argument("DOS case " + c.name + ": program not a .COM or .EXE");
    for (const std::string& r : c.read_only)
        if (!c.files.count(r))
            throw std::invalid_argument("DOS case " + c.name + ": read-only " + r + " not among its files");
    if (c.keys.size() > dos_max_keys)
        throw std::invalid_argument("DOS case " + c.name + ": more keys than the BIOS buffer holds");
}

static void dos_mkdir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
}

static int dos_chown_one(const char* path, const struct stat*, int, struct FTW*) {
    return lchown(path, dos_nobody, dos_nobody);
}

static std::string dos_hex4(uint16_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 15];
    return s;
}

// The batch lines of one case. Its exit status comes back through
// IF ERRORLEVEL, which DOSBox has to be asked level by level; DOSBox opens
// an IF line's redirection even when the condition fails, so every level
// appends to the same file and only the levels reached add a line to it.
static std::string dos_case_lines(const DosCase& c) {
    std::string out = "C:\\OUT\\" + c.name;
    std::string dir = "\\CASES\\" + c.name;
    std::string s = "CD " + dir + (c.cwd.empty() ? "" : "\\" + c.cwd) + "\r\n";
    if (!c.path.empty()) s += "SET PATH=C:" + dir + "\\" + c.path + "\r\n";
    s += "C:\\KEYS.COM";
    for (uint16_t k : c.keys) s += " " + dos_hex4(k);
    s += " >" + out + ".KEY\r\n";
    std::string command = c.command.empty() ? dir + "\\" + dos_backslashes(c.program) : c.command;
    if (c.errors) command = "C:\\ERR.COM " + out + ".ERR " + command;
    s += command + (c.args.empty() ? "" : " " + c.args) + " >" + out + ".CON\r\n";
    for (int level = 1; level <= 255; level++)
        s += "IF ERRORLEVEL " + std::to_string(level) + " ECHO x>>" + out + ".ST\r\n";
    if (!c.path.empty()) s += "SET PATH=Z:\\\r\n";
    s += "ECHO x>" + out + ".END\r\n";
    return s;
}

static const char dos_conf[] =
    "[sdl]\nfullscreen=false\noutput=surface\n"
    "[dosbox]\nmemsize=16\n"
    "[cpu]\ncore=auto\ncycles=max\n"
    "[mixer]\nnosound=true\n"
    "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
    "[sblaster]\nsbtype=none\noplmode=none\n"
    "[gus]\ngus=false\n"
    "[midi]\nmpu401=none\nmididevice=none\n"
    "[joystick]\njoysticktype=none\n"
    "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
    "[dos]\nkeyboardlayout=none\n"
    "[autoexec]\n";

// Runs DOSBox on the tree and waits for it, at most `timeout_seconds`.
// Returns "" when it ended by itself, otherwise what happened.
static std::string dos_start(const std::string& dosbox, const TempDir& top, bool as_nobody,
                             int timeout_seconds) {
    std::string home = top.file("home"), conf = top.file("dosbox.conf"), drive = top.file("c");
    std::vector<std::string> argv = {dosbox, "-conf", conf, "-c", "mount c \"" + drive + "\"",
                                     "-c", "c:", "-c", "RUN.BAT"};
    std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "SDL_VIDEODRIVER=dummy",
                                    "SDL_AUDIODRIVER=dummy"};
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string out = top.file("dosbox.out"), err = top.file("dosbox.err");

    pid_t pid = fork();
    if (pid < 0) return "cannot fork";
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (as_nobody) {
            gid_t g = dos_nobody;
            if (setgroups(1, &g) != 0 || setgid(g) != 0 || setuid(dos_nobody) != 0) _exit(125);
        }
        if (access(drive.c_str(), R_OK | W_OK | X_OK) != 0) _exit(124);
        if (chdir(home.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    struct timespec start, now, pause = {0, 10 * 1000 * 1000};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed_ms = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (done < 0 || elapsed_ms >= timeout_seconds * 1000L) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "DOSBox did not end within " + std::to_string(timeout_seconds) + " s and was killed";
        }
        nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124)
        return "the tree " + drive + " is out of reach of the user DOSBox runs as (see TMPDIR)";
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 125)
        return "DOSBox could not be started (status " + std::to_string(WEXITSTATUS(status)) + ")";
    return "";
}

// The last lines DOSBox wrote on its standard error, for a report.
static std::string dos_stderr_tail(const TempDir& top) {
    Bytes err;
    try {
        err = read_file(top.file("dosbox.err"));
    } catch (const std::runtime_error&) {
        return "";
    }
    size_t from = err.size() > 400 ? err.size() - 400 : 0;
    return std::string(err.begin() + static_cast<long>(from), err.end());
}

// The regular files of a directory and of its subdirectories at any depth,
// by place.
static void dos_files_in(const std::string& dir, const std::string& prefix, std::map<std::string, Bytes>* files) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name, path = dir + "/" + n;
        struct stat st;
        if (n == "." || n == ".." || lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) (*files)[prefix + n] = read_file(path);
        else if (S_ISDIR(st.st_mode)) dos_files_in(path, prefix + n + "/", files);
    }
    closedir(d);
}

std::vector<DosResult> dos_run_cases(const std::vector<DosCase>& cases, const DosOptions& options) {
    std::set<std::string> seen;
    for (const DosCase& c : cases) dos_check_case(c, &seen);
    std::vector<DosResult> results(cases.size());
    std::string dosbox = dos_find_dosbox();
    if (dosbox.empty()) {
        for (DosResult& r : results) r.why = "dosbox is not installed";
        return results;
    }

    TempDir top;
    std::string c_drive = top.file("c");
    dos_mkdir(top.file("home"));
    write_file(top.file("dosbox.conf"), bytes_of(dos_conf));
    dos_mkdir(c_drive);
    dos_mkdir(c_drive + "/CASES");
    dos_mkdir(c_drive + "/OUT");
    write_file(c_drive + "/KEYS.COM", read_file(dos_keys_com_path()));
    write_file(c_drive + "/ERR.COM", read_file(dos_err_com_path()));
    std::string batch = "@ECHO OFF\r\n";
    for (const DosCase& c : cases) {
        std::string dir = c_drive + "/CASES/" + c.name;
        dos_mkdir(dir);
        for (const auto& f : c.files) {
            size_t slash = f.first.find('/');
            if (slash != std::string::npos && !file_exists_at(dir + "/" + f.first.substr(0, slash)))
                dos_mkdir(dir + "/" + f.first.substr(0, slash));
            write_file(dir + "/" + f.first, f.second);
        }
        for (const std::string& d : c.dirs) dos_mkdir(dir + "/" + d);
        for (const std::string& d : {c.cwd, c.path})
            if (!d.empty() && !file_exists_at(dir + "/" + d)) dos_mkdir(dir + "/" + d);
        batch += dos_case_lines(c);
    }
    batch += "CD \\\r\nexit\r\n";
    write_file(c_drive + "/RUN.BAT", bytes_of(batch));

    bool as_nobody = geteuid() == 0;
    if (as_nobody && nftw(top.path.c_str(), dos_chown_one, 16, FTW_PHYS) != 0)
        throw std::runtime_error("cannot hand " + top.path + " to user 65534");
    for (const DosCase& c : cases) {
        std::string dir = c_drive + "/CASES/" + c.name;
        for (const std::string& r : c.read_only) chmod((dir + "/" + r).c_str(), 0444);
        if (c.read_only_dir) chmod(dir.c_str(), 0555);
    }

    std::string stopped = dos_start(dosbox, top, as_nobody, options.timeout_seconds);
    for (size_t i = 0; i < cases.size(); i++) {
        const DosCase& c = cases[i];
        DosResult& r = results[i];
        std::string out = c_drive + "/OUT/" + c.name;
        dos_files_in(c_drive + "/CASES/" + c.name, "", &r.files);
        if (file_exists_at(out + ".CON")) r.console = read_file(out + ".CON");
        if (file_exists_at(out + ".ERR")) r.errors = read_file(out + ".ERR");
        if (!file_exists_at(out + ".END") || !file_exists_at(out + ".ST")) {
            r.why = !stopped.empty() ? stopped
                                     : "DOSBox ended before the case did: " + dos_stderr_tail(top);
            continue;
        }
        Bytes said = read_file(out + ".KEY");
        if (!said.empty()) {
            r.why = std::string(said.begin(), said.end());
            continue;
        }
        r.status = 0;
        for (unsigned char b : read_file(out + ".ST")) r.status += b == 'x';
        r.ran = true;
    }
    return results;
}

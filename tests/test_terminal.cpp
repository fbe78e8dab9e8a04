// The overwrite question answered at a real pseudo-terminal: one key, no
// echo of its own, the terminal restored afterwards in every case, the
// progress cells shown as block characters, and every other byte as the
// program has always written it.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

// Both ends of the pseudo-terminal stay open in the test until the destructor, so the modes can
// still be read through the slave after the program has ended. Call start or start_job once, then
// wait_for and type, and finish last for the exit status; seen gathers all output on the way. The
// destructor closes descriptors but does not wait for the child.
struct Terminal {
    int master = -1, slave = -1;
    pid_t child = -1;
    std::string seen;

    void start(const std::string& program, const std::string& cwd) {
        // A failed ASSERT returns from this function only, so the calling test runs on.
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        child = fork();
        if (child == 0) {
            close(master);
            login_tty(dup(slave));
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            // _exit keeps the forked copy of the test process from running its exit handlers and
            // flushing buffers it shares with the parent.
            _exit(127);
        }
    }
    // As a shell runs a job: the child leads the session and waits, the
    // program runs in a process group of its own that holds the terminal,
    // so that a stop from the terminal takes effect. Returns the job's pid.
    pid_t start_job(const std::string& program, const std::string& cwd) {
        // The job is a grandchild, so its pid has to come back to the test through this pipe.
        int p[2];
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(p) != 0) return -1;
        child = fork();
        if (child == 0) {
            close(master);
            close(p[0]);
            login_tty(dup(slave));
            pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                // The new group is in the background until tcsetpgrp succeeds, and that call from
                // the background raises SIGTTOU, which would stop the job here. The default is put
                // back because an ignored signal stays ignored across exec.
                signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(0, getpid());
                signal(SIGTTOU, SIG_DFL);
                if (chdir(cwd.c_str()) != 0) _exit(126);
                execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            if (write(p[1], &job, sizeof job) != sizeof job) _exit(125);
            int status;
            // Without WUNTRACED, waitpid does not return when the job merely stops, so the leader
            // lives through the stop and passes on the final status.
            while (waitpid(job, &status, 0) < 0 && errno == EINTR) {}
            _exit(exit_status_of(status));
        }
        // With this copy of the write end closed, a child that dies before writing gives end of
        // file, and the result is -1 instead of a hang.
        close(p[1]);
        pid_t job = -1;
        if (read(p[0], &job, sizeof job) != sizeof job) job = -1;
        close(p[0]);
        return job;
    }
    // Reads until the text has appeared (or the child has gone quiet).
    bool wait_for(const std::string& text, int quiet_ms = 10000) {
        while (seen.find(text) == std::string::npos)
            if (!pty_read(master, &seen, quiet_ms)) return false;
        return true;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    int finish() { return pty_finish(master, child, &seen); }
    // The question is on the screen just before the terminal is switched.
    bool becomes_raw() {
        // Up to 1000 looks 2 ms apart, so about two seconds before giving up; both flags must be
        // off at once.
        for (int i = 0; i < 1000; i++) {
            if ((local_flags() & (ICANON | ECHO)) == 0) return true;
            usleep(2000);
        }
        return false;
    }
    tcflag_t local_flags() {
        struct termios t;
        tcgetattr(slave, &t);
        return t.c_lflag;
    }
    ~Terminal() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

const Bytes kNew = bytes_of("new content\n");
const char kQuestion[] = "A.TXT exists.  Overwrite it? ";

struct Question : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        write_file(dir.file("PROG.EXE"),
                   make_program("PROG.EXE", arc_stored_entry("A.TXT", kNew) + arc_end()));
        chmod(dir.file("PROG.EXE").c_str(), 0755);
        write_file(dir.file("A.TXT"), bytes_of("precious"));
    }
};

TEST_F(Question, OneKeyDecides) {
    // echo is what must directly follow the question. A multi-byte key sequence counts as one key
    // and shows as a single NUL, built with a count because a "\0" literal would convert to an
    // empty string.
    struct Case { const char* what; std::string keys; std::string echo; bool replaced; } cases[] = {
        {"y", "y", "y", true},
        {"Y", "Y", "Y", true},
        {"n", "n", "n", false},
        {"Enter", "\r", "\r", false},
        {"cursor key", "\x1b[A", std::string(1, '\0'), false},
        {"function key", "\x1b[15~", std::string(1, '\0'), false},
        {"Escape", "\x1b", "\x1b", false},
    };
    for (const Case& c : cases) {
        // An earlier round may have replaced the file.
        write_file(dir.file("A.TXT"), bytes_of("precious"));
        Terminal t;
        t.start(dir.file("PROG.EXE"), dir.path);
        ASSERT_TRUE(t.wait_for(kQuestion)) << c.what << ": " << t.seen;
        // While the question waits the terminal reads single keys without echo.
        EXPECT_TRUE(t.becomes_raw()) << c.what;
        t.type(c.keys);
        // Replaced or kept as the answer says, the run is whole.
        EXPECT_EQ(t.finish(), 0) << c.what;
        std::string after = t.seen.substr(t.seen.find(kQuestion) + strlen(kQuestion));
        EXPECT_EQ(after.substr(0, c.echo.size() + 2), c.echo + "\r\n") << c.what;
        // The tail of the cursor key's sequence must not turn up as further input or echo.
        EXPECT_EQ(after.find("[A"), std::string::npos) << c.what;
        EXPECT_EQ(read_file(dir.file("A.TXT")), c.replaced ? kNew : bytes_of("precious")) << c.what;
        EXPECT_EQ(t.local_flags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << c.what;
    }
}

TEST_F(Question, KeyTypedAheadIsTheAnswer) {
    Terminal t;
    t.start(dir.file("PROG.EXE"), dir.path);
    // Sent without waiting for the question, so the key may arrive before the terminal is
    // switched; a switch that discarded pending input would lose it.
    t.type("y");
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(read_file(dir.file("A.TXT")), kNew);
}

// Whether the process stands stopped, as the kernel reports it.
bool is_stopped(pid_t pid) {
    for (int i = 0; i < 1000; i++) {
        Bytes stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        std::string s(stat.begin(), stat.end());
        // The command name stands in parentheses and may contain some itself, so the last one
        // counts. In "123 (PROG.EXE) T" it is at 13 and the state letter at 15.
        size_t paren = s.rfind(')');
        if (paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] == 'T') return true;
        usleep(2000);
    }
    return false;
}

TEST_F(Question, StoppedAndContinuedItStillTakesOneKey) {
    Terminal t;
    // Under plain start the program would lead an orphaned process group, where the default action
    // of Ctrl-Z's signal does not stop it.
    pid_t job = t.start_job(dir.file("PROG.EXE"), dir.path);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(t.wait_for(kQuestion)) << t.seen;
    ASSERT_TRUE(t.becomes_raw());
    t.type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(is_stopped(job));
    // While stopped the terminal is the user's again.
    EXPECT_EQ(t.local_flags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    kill(job, SIGCONT);
    EXPECT_TRUE(t.becomes_raw());
    t.type("y");
    EXPECT_EQ(t.finish(), 0);
    std::string after = t.seen.substr(t.seen.find(kQuestion) + strlen(kQuestion));
    // Position 0 means nothing, not even a repeated question, came between the question and the
    // echo.
    EXPECT_EQ(after.find("y\r\nExtracting A.TXT"), 0u) << after;
    EXPECT_EQ(read_file(dir.file("A.TXT")), kNew);
    EXPECT_EQ(t.local_flags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(Question, TerminalRestoredWhenInterrupted) {
    Terminal t;
    t.start(dir.file("PROG.EXE"), dir.path);
    ASSERT_TRUE(t.wait_for(kQuestion));
    ASSERT_TRUE(t.becomes_raw());
    kill(t.child, SIGINT);
    EXPECT_EQ(t.finish(), 128 + SIGINT);
    EXPECT_EQ(t.local_flags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_EQ(read_file(dir.file("A.TXT")), bytes_of("precious"));
}

TEST(TerminalOutput, ProgressCellsShowAsBlockCharacters) {
    TempDir dir;
    std::string text;
    // The factor and the modulus share no divisor, so all 20000 numbers differ.
    for (int i = 0; i < 20000; i++) text += std::to_string(i * 7919 % 100003) + " ";
    write_file(dir.file("big.txt"), bytes_of(text));
    ASSERT_EQ(run_mksfx({"--target", "linux", "-t", "10", "PROG.EXE", "big.txt"}, dir.path), 0);
    unlink(dir.file("big.txt").c_str());
    Terminal t;
    t.start(dir.file("PROG.EXE"), dir.path);
    EXPECT_EQ(t.finish(), 0);
    // UTF-8 for the left half block, followed by a backspace, and for the full block: each cell is
    // drawn half, then overdrawn full, ten steps over the five dots.
    const std::string half = "\xE2\x96\x8C\b", full = "\xE2\x96\x88";
    std::string cells;
    for (int i = 0; i < 5; i++) cells += half + full;
    EXPECT_NE(t.seen.find(".....\b\b\b\b\b" + cells + "\b\b\b\b\bfinished.\r\n"), std::string::npos)
        << t.seen;
    EXPECT_EQ(read_file(dir.file("BIG.TXT")), bytes_of(text));
}

// On a terminal the bytes go out as they always have: the placeholder, and
// a name's bytes as they stand, UTF-8 or not.
TEST(TerminalOutput, NamesAndPlaceholderAsEver) {
    TempDir dir;
    write_file(dir.file("PROG.EXE"), make_program("PROG.EXE", arc_stored_entry("\x82T.TXT", bytes_of("x")) +
                                                                  arc_stored_entry("CAF\xC3\x89", bytes_of("x")) +
                                                                  arc_end()));
    chmod(dir.file("PROG.EXE").c_str(), 0755);
    Terminal t;
    t.start(dir.file("PROG.EXE"), dir.path);
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(t.seen, "Extracting files from PROG.EXE\r\nExtracting \x82T.TXT - .....\b\b\b\b\bfinished.\r\n"
                      "Extracting CAF\xC3\x89 - .....\b\b\b\b\bfinished.\r\n");
}

}  // namespace

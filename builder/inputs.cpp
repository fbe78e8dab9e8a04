// Checking the inputs: the file is looked at with stat before it is opened
// (so a FIFO or a device is never opened), the stored name is checked
// against the 8.3 rules and the names already taken, and the modification
// time becomes the entry's DOS date and time.
#include "builder/inputs.h"

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "builder/arc_writer.h"
#include "builder/fileio.h"

// The stored name of a path: its base name in upper case.
static std::string inputs_stored_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

static std::string inputs_local_time(time_t t) {
    struct tm lt;
    char text[64];
    if (!localtime_r(&t, &lt) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &lt) == 0)
        return "an unknown date";
    return text;
}

void inputs_check(const std::vector<std::string>& paths, const InputDate& when, uint64_t limit,
                  std::vector<InputFile>* inputs, std::vector<std::string>* problems,
                  std::vector<std::string>* warnings) {
    std::map<std::string, std::string> taken;  // stored name -> the path it came from
    for (const std::string& path : paths) {
        InputFile f;
        f.path = path;
        f.name = inputs_stored_name(path);
        bool good = true;
        // A path that ends in a slash names no file; the check below says
        // what it is.
        std::string given = path.substr(path.find_last_of('/') + 1);
        std::string why = given.empty() ? "" : arc_name_problem(given);
        if (!why.empty()) {
            problems->push_back(path + ": not a valid 8.3 name (" + why + "); a file is stored under its " +
                                "name in upper case, 1 to 8 characters, optionally a dot and 1 to 3 more");
            good = false;
        } else if (given.empty()) {
            good = false;
        } else if (!taken.emplace(f.name, path).second) {
            problems->push_back(path + ": another file is already stored as " + f.name + " (" +
                                taken[f.name] + ")");
            good = false;
        }
        struct stat st;
        std::string reason;
        int fd = fileio_open_plain(path, &st, &reason);
        if (fd < 0) {
            problems->push_back(path + ": " + reason);
            continue;
        }
        close(fd);
        f.size = static_cast<uint64_t>(st.st_size);
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        if (f.size > limit) {
            problems->push_back(path + ": " + std::to_string(f.size) +
                                " bytes, more than a program file can hold (" + std::to_string(limit) +
                                " bytes)");
            good = false;
        }
        if (!good) continue;
        if (st.st_mode & 0111)
            warnings->push_back(path + ": its execute permission is not carried; the extracted file "
                                       "will not be executable");
        if (when.fixed) {
            f.date = when.date;
            f.time = when.time;
        } else {
            int range = arc_dos_time(st.st_mtime, &f.date, &f.time);
            if (range != 0)
                warnings->push_back(path + ": modified " + inputs_local_time(st.st_mtime) +
                                    (range < 0 ? ", before 1980" : ", after 2107") + "; stored as " +
                                    arc_format_date(f.date, f.time));
        }
        inputs->push_back(f);
    }
}

int inputs_open(const InputFile& f, std::string* reason) {
    struct stat st;
    int fd = fileio_open_plain(f.path, &st, reason);
    if (fd < 0) return -1;
    if (st.st_dev != f.dev || st.st_ino != f.ino || static_cast<uint64_t>(st.st_size) != f.size) {
        close(fd);
        *reason = "changed since it was checked";
        return -1;
    }
    return fd;
}

// Checking the inputs: the file is looked at with stat before it is opened
// (so a FIFO or a device is never opened; a file a walk found is looked at
// without following a link, and must be the one the walk saw), the names
// are given by builder/names.h once every file is known, and the
// modification time becomes the entry's DOS date and time.
#include "builder/inputs.h"

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "builder/arc_writer.h"
#include "builder/fileio.h"

static std::string inputs_local_time(time_t t) {
    struct tm lt;
    char text[64];
    if (!localtime_r(&t, &lt) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &lt) == 0)
        return "an unknown date";
    return text;
}

static const char* const inputs_extractor[] = {"the DOS extractor", "the Linux extractor", "the Windows extractor",
                                              "every extractor"};

// A path as a line shows it: control bytes as '?'.
static std::string inputs_shown(const std::string& path) {
    std::string s = path;
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

void inputs_check(const std::vector<OperandFile>& files, const InputRules& rules, InputsChecked* out) {
    std::vector<InputFile> good;
    for (const OperandFile& given : files) {
        InputFile f;
        f.path = given.path;
        f.kept_fd = -1;
        f.kept_at = f.kept_size = 0;
        struct stat st;
        std::string reason;
        int fd = fileio_open_plain(f.path, &st, &reason, !given.in_tree);
        if (fd < 0) {
            out->problems.push_back(f.path + ": " + reason);
            continue;
        }
        close(fd);
        if (given.in_tree && (st.st_dev != given.dev || st.st_ino != given.ino)) {
            out->problems.push_back(f.path + ": changed while the directory was being read");
            continue;
        }
        f.size = static_cast<uint64_t>(st.st_size);
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        if (f.size > rules.limit) {
            out->problems.push_back(f.path + ": " + std::to_string(f.size) +
                                    " bytes, more than a program file can hold (" + std::to_string(rules.limit) +
                                    " bytes)");
            continue;
        }
        if (st.st_mode & 0111)
            out->warnings.push_back(f.path + ": its execute permission is not carried; the extracted file "
                                             "will not be executable");
        if (rules.when.fixed) {
            f.date = rules.when.date;
            f.time = rules.when.time;
        } else {
            int range = arc_dos_time(st.st_mtime, false, &f.date, &f.time);
            if (range != 0)
                out->warnings.push_back(f.path + ": modified " + inputs_local_time(st.st_mtime) +
                                        (range < 0 ? ", before 1980" : ", after 2107") + "; stored as " +
                                        arc_format_date(f.date, f.time));
        }
        good.push_back(f);
    }
    std::vector<std::string> paths;
    for (const InputFile& f : good) paths.push_back(f.path);
    std::vector<NamesEntry> names = names_assign(paths, rules.target, rules.short_names);
    out->misfits = 0;
    for (size_t i = 0; i < good.size(); i++) {
        if (names[i].name.empty()) {
            out->problems.push_back(good[i].path + ": " + names[i].why);
            out->misfits++;
            continue;
        }
        good[i].name = names[i].name;
        if (names[i].mapped)
            out->mapped.push_back(inputs_shown(good[i].path) + " -> " + good[i].name +
                                  (names[i].why.empty() ? "" : " (" + names[i].why + ")"));
        out->inputs.push_back(good[i]);
    }
    if (out->misfits > 0 && !rules.short_names)
        out->rule = std::to_string(out->misfits) + (out->misfits == 1 ? " name does" : " names do") +
                    " not fit: a file is stored under its name in upper case, which must be an 8.3 name (1 to 8 "
                    "characters, optionally a dot and 1 to 3 more; letters, digits and ! # $ % & ' ( ) - @ ^ _ ` "
                    "{ } ~) that " + inputs_extractor[rules.target] + " creates, and no two files may share one; --short-names gives each file such a name";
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

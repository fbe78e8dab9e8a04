// Checking the inputs: the file is looked at with stat before it is opened
// (so a FIFO or a device is never opened; a file a walk found is looked at
// without following a link, and must be the one the walk saw); then
// builder/input_rules.h holds it to the rules, and names every file once
// all are known.
#include "builder/inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include "builder/fileio.h"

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
        if (!input_rules_size(f, rules, out)) continue;
        if (st.st_mode & 0111)
            out->warnings.push_back(f.path + ": its execute permission is not carried; the extracted file "
                                             "will not be executable");
        input_rules_date(&f, st.st_mtime, rules, out);
        good.push_back(f);
    }
    input_rules_names(good, rules, out);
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

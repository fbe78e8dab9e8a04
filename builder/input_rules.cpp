// The rules of a run's files: the size limit, the date, the names.
#include "builder/input_rules.h"

#include "builder/arc_writer.h"

// Applies the size, date and name rules to files already seen and words what is refused or
// changed. Each check adds to one InputsChecked and goes on, so a run can list its problems
// together. input_rules_names is what fills `inputs`, from files that already have their path, and
// input_rules_report turns the problems and the rule into the final lines.
static std::string input_rules_local_time(time_t t) {
    struct tm lt;
    char text[64];
    if (!localtime_r(&t, &lt) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &lt) == 0)
        return "an unknown date";
    return text;
}

// Indexed by rules.target, so the order has to follow the values of NamesTarget.
static const char* const input_rules_extractor[] = {"the DOS extractor", "the Linux extractor",
                                                    "the Windows extractor", "every extractor"};

// A path as a line shows it: control bytes as '?'.
static std::string input_rules_shown(const std::string& path) {
    // The cast in the test below matters where char is signed: bytes from 0x80 up, as in UTF-8
    // names, would be negative and turn into '?' as well.
    std::string s = path;
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

bool input_rules_size(const InputFile& f, const InputRules& rules, InputsChecked* out) {
    // A file of exactly the limit passes.
    if (f.size <= rules.limit) return true;
    out->problems.push_back(f.path + ": " + std::to_string(f.size) + " bytes, more than a program file can hold (" +
                            std::to_string(rules.limit) + " bytes)");
    return false;
}

void input_rules_date(InputFile* f, time_t mtime, const InputRules& rules, InputsChecked* out) {
    if (rules.when.fixed) {
        f->date = rules.when.date;
        f->time = rules.when.time;
        return;
    }
    // The sign tells which end was passed, negative for before 1980 and positive for after 2107.
    // The date and time are filled in either way, and the warning shows what was stored.
    int range = arc_dos_time(mtime, false, &f->date, &f->time);
    if (range != 0)
        out->warnings.push_back(f->path + ": modified " + input_rules_local_time(mtime) +
                                (range < 0 ? ", before 1980" : ", after 2107") + "; stored as " +
                                arc_format_date(f->date, f->time));
}

void input_rules_names(std::vector<InputFile>& good, const InputRules& rules, InputsChecked* out) {
    std::vector<std::string> paths;
    for (const InputFile& f : good) paths.push_back(f.path);
    std::vector<NamesEntry> names = names_assign(paths, rules.target, rules.short_names);
    out->misfits = 0;
    // names[i] belongs to good[i], as the paths were collected in the same order. An empty name
    // marks a file that got none; it is left out of `inputs`.
    for (size_t i = 0; i < good.size(); i++) {
        if (names[i].name.empty()) {
            out->problems.push_back(good[i].path + ": " + names[i].why);
            out->misfits++;
            continue;
        }
        good[i].name = names[i].name;
        if (names[i].mapped)
            out->mapped.push_back(input_rules_shown(good[i].path) + " -> " + good[i].name +
                                  (names[i].why.empty() ? "" : " (" + names[i].why + ")"));
        out->inputs.push_back(good[i]);
    }
    // The rule ends by suggesting --short-names, so it is left out when that is already on.
    if (out->misfits > 0 && !rules.short_names)
        out->rule = std::to_string(out->misfits) + (out->misfits == 1 ? " name does" : " names do") +
                    " not fit: a file is stored under its name in upper case, which must be an 8.3 name (1 to 8 "
                    "characters, optionally a dot and 1 to 3 more; letters, digits and ! # $ % & ' ( ) - @ ^ _ ` "
                    "{ } ~) that " + input_rules_extractor[rules.target] + " creates, and no two files may share one; --short-names gives each file such a name";
}

std::string input_rules_flat_warning(size_t subdirectories) {
    return "an archive holds no directories: the files of " + std::to_string(subdirectories) +
           (subdirectories == 1 ? " subdirectory" : " subdirectories") +
           " are stored beside the others, under their names alone";
}

std::vector<std::string> input_rules_report(const std::vector<std::string>& problems, const std::string& rule) {
    std::vector<std::string> lines = problems;
    if (!rule.empty()) lines.push_back(rule);
    // The count leaves out the rule's line: two problems and a rule give four lines, the last
    // saying 2 problems. A single problem gets no count.
    if (problems.size() > 1) lines.push_back(std::to_string(problems.size()) + " problems; nothing written");
    return lines;
}

// Stored names, the targets' refusals and short names. The short names of
// a run are given in two passes over its paths in byte order: first every
// path whose own name fits keeps it (the first of each), then the others
// take the first free short name, so a path that has a fitting name of its
// own never loses it to a short name made for another.
#include "builder/names.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "driver/verdict.h"

static bool names_dos_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string names_8dot3_problem(const std::string& name) {
    if (name.empty()) return "an empty name";
    for (unsigned char c : name) {
        if (c >= 0x80) return "a character outside ASCII";
        if (c == ' ') return "a space";
        if (c != '.' && !names_dos_char(c)) return std::string("the character '") + static_cast<char>(c) + "'";
    }
    size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return "more than one dot";
    size_t base = dot == std::string::npos ? name.size() : dot;
    size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (base == 0) return "nothing before the dot";
    if (base > 8)
        return std::to_string(base) + (dot == std::string::npos ? " characters without a dot, more than 8"
                                                                : " characters before the dot, more than 8");
    if (dot != std::string::npos && ext == 0) return "nothing after the dot";
    if (ext > 3) return std::to_string(ext) + " characters after the dot, more than 3";
    return "";
}

// The extractors' rules and their words are driver/verdict.h's; a bare
// archive is held to DOS's and Windows' both.
std::string names_refusal(const std::string& name, NamesTarget target) {
    char stored[ARC_NAME_SIZE] = {};
    if (name.size() < ARC_NAME_SIZE) memcpy(stored, name.data(), name.size());
    int kinds[2] = {target == NAMES_WINDOWS ? LOCATE_WINDOWS : target == NAMES_LINUX ? LOCATE_LINUX : LOCATE_DOS,
                    target == NAMES_BARE ? LOCATE_WINDOWS : -1};
    for (int kind : kinds) {
        if (kind < 0) break;
        int rule = name.size() >= ARC_NAME_SIZE || name.find('\0') != std::string::npos ? VERDICT_NAME_NOT_BARE
                                                                                          : verdict_name_rule(stored, kind);
        if (rule == VERDICT_NAME_OK) continue;
        char text[VERDICT_TEXT_SIZE];
        verdict_name_text(text, stored, rule);
        return text;
    }
    return "";
}

std::string names_stored(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// The characters of `part` as a short name holds them: blanks and dots
// dropped, letters in upper case, any other character a DOS name cannot
// hold as '_', a UTF-8 sequence as one.
static std::string names_short_clean(const std::string& part) {
    std::string out;
    for (size_t i = 0; i < part.size(); i++) {
        unsigned char c = static_cast<unsigned char>(part[i]);
        if (c == ' ' || c == '.') continue;
        if (c >= 0x80) {
            size_t more = c >= 0xF0 && c <= 0xF7 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            size_t k = 0;
            while (k < more && i + 1 + k < part.size() && (static_cast<unsigned char>(part[i + 1 + k]) & 0xC0) == 0x80)
                k++;
            if (k == more) i += more;
            out += '_';
            continue;
        }
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        out += names_dos_char(c) ? static_cast<char>(c) : '_';
    }
    return out;
}

// A name's short base and extension, before the tail is put on.
static void names_short_parts(const std::string& name, std::string* base, std::string* ext) {
    size_t start = name.find_first_not_of('.');
    std::string rest = start == std::string::npos ? "" : name.substr(start);
    size_t dot = rest.find_last_of('.');
    *base = names_short_clean(rest.substr(0, dot));
    *ext = dot == std::string::npos ? "" : names_short_clean(rest.substr(dot + 1)).substr(0, 3);
}

static std::string names_with_tail(const std::string& base, const std::string& ext, unsigned n) {
    std::string tail = "~" + std::to_string(n);
    size_t keep = tail.size() >= 8 ? 0 : 8 - tail.size();
    return base.substr(0, keep) + tail + (ext.empty() ? "" : "." + ext);
}

std::string names_short(const std::string& name, unsigned n) {
    std::string base, ext;
    names_short_parts(name, &base, &ext);
    return names_with_tail(base, ext, n);
}

// Why a path's own stored name does not fit the target, empty when it does.
static std::string names_own_problem(const std::string& name, NamesTarget target) {
    std::string why = names_8dot3_problem(name);
    if (!why.empty()) return "not a valid 8.3 name (" + why + ")";
    why = names_refusal(name, target);
    if (!why.empty()) return name + " " + why + ", so the extractor would not create it";
    return "";
}

static const unsigned NAMES_TAIL_LIMIT = 9999999;  // "~9999999" fills all eight characters

std::vector<NamesEntry> names_assign(const std::vector<std::string>& paths, NamesTarget target, bool short_names) {
    std::vector<NamesEntry> out(paths.size());
    std::map<std::string, size_t> taken;  // stored name -> the path that has it
    if (!short_names) {
        for (size_t i = 0; i < paths.size(); i++) {
            std::string name = names_stored(paths[i]);
            out[i].mapped = false;
            out[i].why = names_own_problem(name, target);
            if (out[i].why.empty() && !taken.emplace(name, i).second)
                out[i].why = "another file is already stored as " + name + " (" + paths[taken[name]] + ")";
            if (out[i].why.empty()) out[i].name = name;
        }
        return out;
    }
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return paths[a] < paths[b]; });
    for (size_t i : order) {
        std::string name = names_stored(paths[i]);
        out[i].mapped = true;
        std::string why = names_8dot3_problem(name);
        if (!why.empty()) continue;
        out[i].why = names_refusal(name, target);
        if (!out[i].why.empty()) {
            out[i].why = name + " " + out[i].why;
            continue;
        }
        if (!taken.emplace(name, i).second) {
            out[i].why = name + " is taken (" + paths[taken[name]] + ")";
            continue;
        }
        out[i].name = name;
        out[i].mapped = false;
    }
    // The next tail to try for each base and extension: those before it
    // are taken already.
    std::map<std::pair<std::string, std::string>, unsigned> next_tail;
    for (size_t i : order) {
        if (!out[i].mapped) continue;
        std::string base, ext;
        names_short_parts(names_stored(paths[i]), &base, &ext);
        unsigned& n = next_tail[{base, ext}];
        for (n = n == 0 ? 1 : n; n <= NAMES_TAIL_LIMIT; n++) {
            std::string name = names_with_tail(base, ext, n);
            if (names_8dot3_problem(name).empty() && names_refusal(name, target).empty() &&
                taken.emplace(name, i).second) {
                out[i].name = name;
                break;
            }
        }
        if (out[i].name.empty()) out[i].why = "no short name is left for it";
    }
    return out;
}

std::string names_self_stored(const std::string& name) {
    size_t n = name.size() < NAMES_SELF_MAX ? name.size() : NAMES_SELF_MAX;
    if (n < name.size())
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) n--;
    return name.substr(0, n);
}

std::string names_self_problem(const std::string& name, NamesTarget target) {
    if (target != NAMES_DOS) return "";
    std::string why = names_8dot3_problem(name);
    if (!why.empty())
        return "a program file for DOS needs an 8.3 name (" + why +
               "): 1 to 8 characters, optionally a dot and 1 to 3 more (for linux or windows any name will do)";
    why = names_refusal(name, NAMES_DOS);
    if (!why.empty()) return name + " " + why + ", so DOS could not run it";
    return "";
}

std::string names_self_note(const std::string& name, NamesTarget target) {
    if (target == NAMES_BARE) return "";
    if (target == NAMES_DOS) {
        std::string ext = name.size() >= 4 ? name.substr(name.size() - 4) : "";
        for (char& c : ext)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return ext == ".EXE" ? "" : "a program file for DOS should end in .EXE, the name DOS runs it by as the program it is";
    }
    if (name.size() <= NAMES_SELF_MAX) return "";
    return std::to_string(name.size()) + " bytes, more than the " + std::to_string(NAMES_SELF_MAX) +
           " of its name a program file keeps: it shows itself as '" + names_self_stored(name) +
           "' (it opens itself by its path all the same)";
}

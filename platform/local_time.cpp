// Local time by a time zone's rules (see local_time.h).
//
// A zone's offset at an instant comes from the file's table of changes, or,
// past its last change, from the rule in its last line, or from the rule
// alone. A local time is turned into an instant with the offsets a day and
// a half before and after it: where they agree, that offset holds; where
// they differ, a change lies between, and the offset before it is taken
// unless the local time only exists after it. A compiled zone file's
// format: a header ("TZif", its version, six counts), the changes' times,
// the type of each, the types (offset, summer time, abbreviation), the
// abbreviations, the leap seconds, two sets of flags; from version 2 the
// same again with 64-bit times, then the rule between two newlines.
#include "platform/local_time.h"

// A date of change in a rule: Jn (day n of 365, no February 29), n (day n
// from 0, February 29 counted) or Mm.w.d (the w-th weekday d of month m, 5
// the last); the time of day is local time in force before the change.
struct LocalDate {
    int kind;  // 'J', 'D' or 'M'
    int a, b, c;
    int time;
};

struct LocalRule {
    int standard, summer;  // seconds east of UTC
    int has_summer;
    LocalDate start, end;
};

struct LocalView {
    const unsigned char* times;  // the changes, each of `width` bytes
    const unsigned char* index;  // the type of each change
    const unsigned char* types;  // 6 bytes each: offset, summer time, name
    unsigned changes, type_count, width;
    int has_rule;  // the file's own rule, or the rule alone
    LocalRule rule;
};

// Days since 1970-01-01, counted from March so that February comes last; a
// day past its month's end runs on into the next.
static int local_days(int year, int month, int day) {
    if (month <= 2) year--, month += 12;
    return 365 * year + year / 4 - year / 100 + year / 400 + (153 * month - 457) / 5 + day - 719469;
}

// Digits, kept below 100000 so that no sum of them overflows.
static int local_number(const char** s) {
    int v = 0;
    for (; **s >= '0' && **s <= '9'; ++*s)
        if (v < 10000) v = v * 10 + (**s - '0');
    return v;
}

// [+|-]hh[:mm[:ss]], in seconds.
static int local_clock(const char** s) {
    int negative = **s == '-';
    if (**s == '+' || **s == '-') ++*s;
    int total = 0;
    for (int unit = 3600;; unit /= 60) {
        total += local_number(s) * unit;
        if (unit == 1 || **s != ':') break;
        ++*s;
    }
    return negative ? -total : total;
}

// A zone's name, three letters or more, or anything between < and >;
// whether there was one.
static int local_name(const char** s) {
    const char* p = *s;
    if (*p == '<') {
        while (*++p != '>')
            if (*p == 0) return 0;
        *s = p + 1;
        return 1;
    }
    while ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z') p++;
    if (p - *s < 3) return 0;
    *s = p;
    return 1;
}

static void local_date(const char** s, LocalDate* d) {
    d->kind = **s == 'J' || **s == 'M' ? *(*s)++ : 'D';
    d->a = local_number(s);
    if (d->kind == 'M') {
        if (**s == '.') ++*s;
        d->b = local_number(s);
        if (**s == '.') ++*s;
        d->c = local_number(s);
    }
    d->time = 7200;
    if (**s == '/') {
        ++*s;
        d->time = local_clock(s);
    }
}

// "std offset [dst [offset] [,start[/time],end[/time]]]", offsets counted
// west of UTC; 0 (and UTC) when not even the standard part is there.
static int local_parse_rule(const char* s, LocalRule* r) {
    r->standard = 0;
    r->has_summer = 0;
    if (!s || !local_name(&s) || !((*s >= '0' && *s <= '9') || *s == '+' || *s == '-')) return 0;
    r->standard = -local_clock(&s);
    if (!local_name(&s)) return 1;
    r->summer = r->standard + 3600;
    if (*s && *s != ',') r->summer = -local_clock(&s);
    s = *s == ',' ? s + 1 : "M3.2.0,M11.1.0";
    local_date(&s, &r->start);
    if (*s++ != ',') return 1;
    local_date(&s, &r->end);
    r->has_summer = 1;
    return 1;
}

// The instant of a date of change in `year`, counted in the offset before it.
static int64_t local_change(const LocalDate* d, int year, int offset) {
    int day = local_days(year, d->kind == 'M' ? d->a : 1, 1);
    if (d->kind == 'J') day += d->a - (d->a < 60 || local_days(year, 3, 1) - day == 59);
    else if (d->kind == 'D') day += d->a;
    else {
        int next = local_days(year, d->a + 1, 1);
        day += ((d->c - day - 4) % 7 + 14) % 7 + 7 * d->b - 7;  // 1970-01-01 was a Thursday
        while (day >= next) day -= 7;
    }
    return static_cast<int64_t>(day) * 86400 + d->time - offset;
}

static int local_rule_offset(const LocalRule* r, int year, int64_t t) {
    if (!r->has_summer) return r->standard;
    int64_t start = local_change(&r->start, year, r->standard), end = local_change(&r->end, year, r->summer);
    int summer = start < end ? t >= start && t < end : t >= start || t < end;
    return summer ? r->summer : r->standard;
}

static uint32_t local_be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

static int64_t local_time_at(const LocalView* v, unsigned i) {
    const unsigned char* p = v->times + i * v->width;
    if (v->width == 4) return static_cast<int32_t>(local_be32(p));
    return static_cast<int64_t>(static_cast<uint64_t>(local_be32(p)) << 32 | local_be32(p + 4));
}

// The file's tables (the 64-bit ones where there are), and its rule.
static int local_parse_file(const unsigned char* b, uint32_t size, LocalView* v) {
    uint32_t at = 0;
    for (unsigned width = 4;; width = 8) {
        const unsigned char* h = b + at;
        if (size - at < 44 || local_be32(h) != 0x545A6966) return 0;  // "TZif"
        // UT/local flags, standard/wall flags, leap seconds, changes, types, name bytes
        uint64_t counts[6];
        for (int i = 0; i < 6; i++) counts[i] = local_be32(h + 20 + 4 * i);
        uint64_t tables = counts[3] * (width + 1) + counts[4] * 6 + counts[5] + counts[2] * (width + 4) +
                          counts[1] + counts[0];
        at += 44;
        if (tables > size - at || counts[4] == 0) return 0;
        if (width == 4 && h[4] >= '2') {
            at += static_cast<uint32_t>(tables);
            continue;
        }
        v->width = width;
        v->changes = static_cast<unsigned>(counts[3]);
        v->type_count = static_cast<unsigned>(counts[4]);
        v->times = b + at;
        v->index = v->times + v->changes * width;
        v->types = v->index + v->changes;
        at += static_cast<uint32_t>(tables);
        v->has_rule = width == 8 && at < size && b[at] == '\n' &&
                      local_parse_rule(reinterpret_cast<const char*>(b) + at + 1, &v->rule);
        return 1;
    }
}

// The offset at the instant t; `year` picks the rule's dates of change.
static int local_offset(const LocalView* v, int year, int64_t t) {
    unsigned type = 0;
    if (v->type_count == 0) return local_rule_offset(&v->rule, year, t);
    if (v->changes == 0 || t < local_time_at(v, 0)) {
        // Before the first change: the first standard-time type.
        while (type < v->type_count && v->types[6 * type + 4]) type++;
        if (type == v->type_count) type = 0;
    } else {
        unsigned i = v->changes - 1;
        if (v->has_rule && t >= local_time_at(v, i)) return local_rule_offset(&v->rule, year, t);
        while (local_time_at(v, i) > t) i--;
        if (v->index[i] < v->type_count) type = v->index[i];
    }
    return static_cast<int32_t>(local_be32(v->types + 6 * type));
}

int64_t local_time_to_utc(const LocalZone* zone, int year, int month, int day, int hour, int minute, int second) {
    LocalView v;
    v.type_count = 0;
    if (!zone->file || !local_parse_file(zone->file, zone->size, &v)) {
        v.type_count = 0;
        local_parse_rule(zone->rule, &v.rule);
    }
    int64_t local = static_cast<int64_t>(local_days(year, month, day)) * 86400 + hour * 3600 + minute * 60 + second;
    const int reach = 129600;  // a day and a half: more than any offset and its change
    int before = local_offset(&v, year, local - reach), after = local_offset(&v, year, local + reach);
    int64_t t = local - before;
    if (before != after && local_offset(&v, year, t) != before && local_offset(&v, year, local - after) == after)
        t = local - after;
    return t;
}

// The files to pack, checked before anything is written: each must be a
// plain, readable file within the size limit, stored under a name that the
// target's extractor creates and no other input takes (builder/input_rules.h,
// builder/names.h: its own name in upper case, an 8.3 name, or with short
// names one made to fit). Every problem is collected with the file it
// concerns, so that one run reports them all; what a program file cannot
// carry (the execute permission, a date outside 1980 to 2107) is a warning.
#pragma once

#include <string>
#include <vector>

#include "builder/input_rules.h"
#include "builder/operands.h"

// Checks every file; `files` as operands.h found them.
void inputs_check(const std::vector<OperandFile>& files, const InputRules& rules, InputsChecked* out);
// Opens a checked input for packing; it must still be the file that was
// checked, of the same size. Returns the descriptor, or -1 with the reason.
int inputs_open(const InputFile& f, std::string* reason);

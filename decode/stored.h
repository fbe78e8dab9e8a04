// Packing types 1 and 2: the entry's bytes are the file's bytes.
#pragma once

#include "decode/entry.h"

// Copies the entry's compressed bytes, as many as its bound allows, from
// the input to the sink; stops early if the program file ends first.
void copy_stored(DecodeEntry* e);

// The listing of -l: a heading, then one line per entry with its sizes, the
// archive's date and time and its name. Nothing is decoded or written.
#pragma once

#include "driver/archive.h"

void list_heading();
// Prints the entry's line; returns EXTRACT_WHOLE, since a listed entry is
// all that the listing asks of it.
int list_entry(const ArcHeader* h);

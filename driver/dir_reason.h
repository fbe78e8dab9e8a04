// Why a directory cannot be used (platform.h's DIR_ reasons), in the words
// of every target's extractor and of mksfx, which makes the directory of
// --extract as the extractor makes that of -d.
#pragma once

// "Not a directory", "Permission denied", "No such file or directory",
// "File name too long", "No space left on device", "Input/output error".
const char* dir_reason_text(int reason);

// A fixture of the test LayeringCatches: an encoder reaching the builder
// beside the format models it may use.
#include "decode/lzw_format.h"
#include "builder/packer.h"

// A fixture of the test LayeringCatches: the page's maker, whose row of its
// own lets it use the builder and the encoders.
#include "builder/names.h"
#include "encode/pack.h"

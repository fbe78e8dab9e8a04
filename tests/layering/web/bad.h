// A fixture of the test LayeringCatches: the page's reading module reaching
// the builder, which only the page's maker may use.
#include "builder/names.h"

// A fixture of the test LayeringCatches: the driver reaching the builder.
#include "decode/entry.h"
#include "builder/stub.h"

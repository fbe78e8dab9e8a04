// A fixture of the test LayeringCatches: the platform layer reaching the page.
#include "web/module.h"

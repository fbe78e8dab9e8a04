// The extractor's entry point. Arguments are ignored: everything the run
// needs is in the configuration block of the program file.
#include "driver/startup.h"

int main() {
    startup_run();
}

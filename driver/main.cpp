// The extractor's entry point. Everything the run needs is in the
// configuration block of the program file and its command line.
#include "driver/startup.h"

int main(int argc, char** argv) {
    startup_run(argc, argv);
}

// The extractor's entry point. Everything the run needs is in the
// configuration block of the program file and its command line; the run
// returns its status, and the process ends here, nowhere else.
#include "driver/startup.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    exit_program(startup_run(argc, argv));
}

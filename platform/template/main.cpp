// The program's entry point: bring the platform up, run the core, take
// the platform down. The exit code is the core's.
#include "app/app.h"
#include "platform/template/template_backend.h"

int main() {
    // Initialise the platform's libraries here, and say so on stderr when
    // there is nothing to show a window on.
    return appMain();
}

/* A library that leaves a mark when anything loads it: the file named by
 * LUMENWICK_PROBE_MARK is made. The box tests give its path inside a camera
 * name shaped like GTK's --gtk-module option, which must load nothing. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_mark(void) {
    const char *mark = getenv("LUMENWICK_PROBE_MARK");
    if (mark != NULL) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Holds a file from a second process for the exclusive-open tests.
// Usage: filelock_holder MODE PATH, MODE one of
//   flock      open read-write and take an exclusive flock
//   write      open for writing, no lock
//   read       open for reading, no lock
//   exclusive  open through rtl::ExclusiveFile (read-write)
// Prints "ready" once the file is held and keeps it until stdin closes.
#include "rtl/Exceptions.h"
#include "rtl/ExclusiveFile.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: filelock_holder flock|write|read|exclusive PATH\n");
        return 2;
    }
    const char* mode = argv[1];
    const char* path = argv[2];
    int fd = -1;
    rtl::ExclusiveFile held;
    try {
        if (std::strcmp(mode, "flock") == 0) {
            fd = ::open(path, O_RDWR);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                return 1;
        } else if (std::strcmp(mode, "write") == 0) {
            fd = ::open(path, O_WRONLY);
        } else if (std::strcmp(mode, "read") == 0) {
            fd = ::open(path, O_RDONLY);
        } else if (std::strcmp(mode, "exclusive") == 0) {
            held = rtl::ExclusiveFile::open(QString::fromLocal8Bit(path), rtl::ExclusiveFile::ReadWrite);
            fd = held.handle();
        }
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (fd < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    char buf[64];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return 0;
}

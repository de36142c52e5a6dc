// Preloaded into a server by a test: the process is killed (SIGKILL) when it is about to
// rename a file onto a name ending with $ZALMOR_KILL_AT_RENAME, so a test can stop it at
// that exact step of writing a file.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

// Replaces the C library's rename for the whole process.
extern "C" int rename(const char* from, const char* to);

extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const char* suffix = std::getenv("ZALMOR_KILL_AT_RENAME");
    if (suffix && *suffix && to) {
        const size_t n = std::strlen(to), m = std::strlen(suffix);
        if (n >= m && std::strcmp(to + n - m, suffix) == 0)
            std::raise(SIGKILL);
    }
    return real(from, to);
}

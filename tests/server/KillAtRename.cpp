// Preloaded into a server by a test: when the process is about to rename a file onto a
// name ending with $ZALMOR_KILL_AT_RENAME it is killed (SIGKILL); onto one ending with
// $ZALMOR_PAUSE_AT_RENAME it first waits $ZALMOR_PAUSE_SECONDS. A test can so stop it,
// or catch it in the middle of a run, at that exact step of writing a file.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

bool endsWith(const char* name, const char* variable)
{
    const char* suffix = std::getenv(variable);
    if (!suffix || !*suffix || !name)
        return false;
    const size_t n = std::strlen(name), m = std::strlen(suffix);
    return n >= m && std::strcmp(name + n - m, suffix) == 0;
}

} // namespace

// Replaces the C library's rename for the whole process.
extern "C" int rename(const char* from, const char* to);

extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (endsWith(to, "ZALMOR_KILL_AT_RENAME"))
        std::raise(SIGKILL);
    if (endsWith(to, "ZALMOR_PAUSE_AT_RENAME")) {
        const char* seconds = std::getenv("ZALMOR_PAUSE_SECONDS");
        ::sleep(seconds ? unsigned(std::atoi(seconds)) : 5u);
    }
    return real(from, to);
}

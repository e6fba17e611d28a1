// Stand-in for the platform services.
//
// Stand-in for the platform services on hosts without them: the log goes to a host-installed sink
// or, by default, error lines to standard error; the fill is a checked memset.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tavrel/log.h"

namespace tavrel {
namespace {

LogSink gSink = nullptr;
void* gSinkUser = nullptr;

}  // namespace

void SetLogSink(LogSink sink, void* user) {
    gSink = sink;
    gSinkUser = user;
}

namespace platform {

void LogPrint(int type, int level, unsigned domain, const char* tag, const char* fmt, ...) {
    if (gSink == nullptr && level < kLevelError) {
        return;  // info lines are dropped without a sink; do not pay for formatting them
    }
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    if (gSink != nullptr) {
        gSink(gSinkUser, type, level, domain, tag, line);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", tag, line);
}

int memset_s(void* dest, size_t destMax, int value, size_t count) {
    if (dest == nullptr || count > destMax) {
        return 1;
    }
    std::memset(dest, value, count);
    return 0;
}

}  // namespace platform
}  // namespace tavrel

// The platform services the library uses: log and size-checked fill.
//
// The two platform services the library uses: the platform log and the size-checked fill. A
// platform build replaces platform_stdio.cpp with a file that forwards to the real services.
#ifndef TAVREL_SRC_PLATFORM_PLATFORM_H
#define TAVREL_SRC_PLATFORM_PLATFORM_H

#include <cstddef>

namespace tavrel {
namespace platform {

constexpr int kLogTypeCore = 3;
constexpr int kLevelInfo = 4;
constexpr int kLevelError = 6;
constexpr unsigned kLogDomain = 0xD0014A1;

// One log line: type, level, domain, tag, then a printf format and its arguments.
void LogPrint(int type, int level, unsigned domain, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Size-checked fill: writes `count` bytes of `value` to `dest`. Returns non-zero, writing nothing,
// when `dest` is null or `count` exceeds `destMax`; 0 otherwise.
int memset_s(void* dest, size_t destMax, int value, size_t count);

}  // namespace platform
}  // namespace tavrel

// Every format starts with "[%s]: ", filled with the calling function's name.
#define TAVREL_LOG(level, tag, fmt, ...)                                                        \
    ::tavrel::platform::LogPrint(::tavrel::platform::kLogTypeCore, (level),                     \
                                 ::tavrel::platform::kLogDomain, (tag), "[%s]: " fmt, __func__, \
                                 ##__VA_ARGS__)

#define TAVREL_LOGI(tag, fmt, ...) \
    TAVREL_LOG(::tavrel::platform::kLevelInfo, tag, fmt, ##__VA_ARGS__)
#define TAVREL_LOGE(tag, fmt, ...) \
    TAVREL_LOG(::tavrel::platform::kLevelError, tag, fmt, ##__VA_ARGS__)

// Tags of the two families of messages.
#define TAVREL_TAG_MGR "TavrelAlgo"
#define TAVREL_TAG_HDF "HDF_LOG_TAG"

#endif  // TAVREL_SRC_PLATFORM_PLATFORM_H

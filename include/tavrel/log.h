// Where the library's log lines go. By default error-level lines are written to standard error and
// info-level lines are dropped; a host may install a sink that receives every line.
#ifndef TAVREL_LOG_H
#define TAVREL_LOG_H

#include "tavrel/export.h"

namespace tavrel {

enum LogLevel : int { kLogInfo = 4, kLogError = 6 };

// type: platform log type (3, core); level: kLogInfo or kLogError; domain: 0xD0014A1;
// tag: "TavrelAlgo" or "HDF_LOG_TAG"; message: the formatted line, without a line end added.
using LogSink = void (*)(void* user, int type, int level, unsigned domain, const char* tag,
                         const char* message);

// Installs `sink` (null restores the default). Not synchronised with logging threads: install it
// before the engine is in use.
TAVREL_API void SetLogSink(LogSink sink, void* user);

}  // namespace tavrel

#endif  // TAVREL_LOG_H

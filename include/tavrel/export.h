// Symbol visibility of the library. Everything is hidden by default; the names a driver or a host
// links against are marked with TAVREL_API.
#ifndef TAVREL_EXPORT_H
#define TAVREL_EXPORT_H

#if defined(_WIN32)
#define TAVREL_API
#else
#define TAVREL_API __attribute__((visibility("default")))
#endif

#endif  // TAVREL_EXPORT_H

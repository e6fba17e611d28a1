// The four calls a display driver makes. Every function returns 0 on success and -1 on failure;
// all four are serialised by one process-wide lock, so any thread may call any of them. A call
// made while another entry point is running on the same thread (from a log sink) is refused: it
// returns -1, logs one error line and changes nothing. An engine still there when the library is
// unloaded is released then.
//
//   CreateHdrAlgos();                         // once
//   InitHdrAlgos(&screen);                    // and again whenever the screen changes
//   ProcessHdrAlgos(&cfg, &info, &calib, &reg);  // once per frame
//   DestroyHdrAlgos();                        // once
#ifndef TAVREL_TAVREL_MGR_H
#define TAVREL_TAVREL_MGR_H

#include "tavrel/export.h"
#include "tavrel/hdmd.h"

// A C driver names the records plainly; C++ callers see them in namespace hdmd.
#ifdef __cplusplus
#define TAVREL_RECORD(name) hdmd::name
extern "C" {
#else
#define TAVREL_RECORD(name) name
#endif

// Creates the engine (an existing one is destroyed first). -1, with no engine left, when it
// cannot be allocated.
TAVREL_API int CreateHdrAlgos(void);
// Configures the engine for a screen. -1 without an engine or with a null record.
TAVREL_API int InitHdrAlgos(TAVREL_RECORD(ScreenInfo) * info);
// Processes one frame and fills `reg`. -1 for an SDR frame (hdrFlag 0) whose lutMode is not 3,
// without an engine, or with a null record; bytes 0x0202-0x0203 of `reg` are never written.
TAVREL_API int ProcessHdrAlgos(TAVREL_RECORD(HdrConfigInfo) * cfg,
                               TAVREL_RECORD(TavrelAlgoInfo) * info,
                               TAVREL_RECORD(HdrCalibParam) * calib,
                               TAVREL_RECORD(HdrRegister) * reg);
// Destroys the engine. -1 when there is none.
TAVREL_API int DestroyHdrAlgos(void);

#ifdef __cplusplus
}
#endif
#undef TAVREL_RECORD

#endif  // TAVREL_TAVREL_MGR_H

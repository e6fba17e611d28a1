// The four exported entry points, the engine instance and the lock.
//
// The four exported entry points, the one engine instance and the process-wide lock that
// serialises every use of it.
#include "tavrel/TavrelMgr.h"

#include <mutex>
#include <new>

#include "numeric/ContentType.h"
#include "numeric/LutMode.h"
#include "platform/platform.h"
#include "tavrel/TavrelAlgo.h"

namespace {

// Built when the library is loaded; destroyed at unload or exit.
std::recursive_mutex gLock;
// Null at load; owned by CreateHdrAlgos/DestroyHdrAlgos and read only under gLock.
tavrel::TavrelAlgo* gInstance = nullptr;

// Releases an engine that is still there when the library is unloaded or the process exits.
// Declared after gLock, so it runs while the lock still exists. It logs nothing: the host's sink
// may already be gone.
struct InstanceRelease {
    InstanceRelease() = default;
    InstanceRelease(const InstanceRelease&) = delete;
    InstanceRelease& operator=(const InstanceRelease&) = delete;
    ~InstanceRelease() {
        std::lock_guard<std::recursive_mutex> guard(gLock);
        delete gInstance;
        gInstance = nullptr;
    }
};
InstanceRelease gRelease;

// Entry points running on this thread. The lock is recursive, so a log sink called from inside
// an entry point would get in again and could destroy the engine under the running frame; such a
// call is refused instead.
thread_local int tDepth = 0;
// Set while a refusal writes its line, so that a sink that calls again from that line is refused
// without a further line.
thread_local bool tRefusing = false;

// Marks an entry point as running on this thread for its lifetime.
class EntryScope {
  public:
    EntryScope() : nested_(tDepth > 0) { ++tDepth; }
    ~EntryScope() { --tDepth; }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;
    bool nested() const { return nested_; }

  private:
    bool nested_;
};

// True for a nested call, after its one error line (none while a refusal is writing its own).
bool Refused(const EntryScope& scope, const char* function) {
    if (!scope.nested()) {
        return false;
    }
    if (!tRefusing) {
        tRefusing = true;
        tavrel::platform::LogPrint(tavrel::platform::kLogTypeCore, tavrel::platform::kLevelError,
                                   tavrel::platform::kLogDomain, TAVREL_TAG_MGR,
                                   "[%s]: called from inside an entry point, refused", function);
        tRefusing = false;
    }
    return true;
}

}  // namespace

extern "C" {

int CreateHdrAlgos() {
    EntryScope scope;
    if (Refused(scope, __func__)) {
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(gLock);
    TAVREL_LOGI(TAVREL_TAG_MGR, "[%s %d IBA] enter", __func__, 30);
    // A second create replaces the engine rather than leaking it.
    delete gInstance;
    gInstance = new (std::nothrow) tavrel::TavrelAlgo();
    if (gInstance == nullptr) {
        TAVREL_LOGE(TAVREL_TAG_MGR, "creat HDRAlgo failed");
        return -1;
    }
    return 0;
}

int InitHdrAlgos(hdmd::ScreenInfo* info) {
    EntryScope scope;
    if (Refused(scope, __func__)) {
        return -1;
    }
    TAVREL_LOGI(TAVREL_TAG_MGR, "[%s %d IBA] enter", __func__, 45);
    if (info == nullptr) {
        TAVREL_LOGE(TAVREL_TAG_MGR, "null ScreenInfo, return!");
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(gLock);
    if (gInstance == nullptr) {
        TAVREL_LOGE(TAVREL_TAG_MGR, "cannot find HDRAlgos");
        return -1;
    }
    return gInstance->Init(*info) != 0 ? -1 : 0;
}

int ProcessHdrAlgos(hdmd::HdrConfigInfo* cfg, hdmd::TavrelAlgoInfo* info,
                    hdmd::HdrCalibParam* calib, hdmd::HdrRegister* reg) {
    EntryScope scope;
    if (Refused(scope, __func__)) {
        return -1;
    }
    TAVREL_LOGI(TAVREL_TAG_MGR, "[%s %d IBA] enter", __func__, 64);
    if (cfg == nullptr || info == nullptr || calib == nullptr || reg == nullptr) {
        TAVREL_LOGE(TAVREL_TAG_MGR, "null frame record, return!");
        return -1;
    }
    if (calib->hdrFlag == 0 && !tavrel::BuildsSdrGain(tavrel::LutModeOf(calib->lutMode))) {
        TAVREL_LOGE(TAVREL_TAG_MGR, "[%s,%d IBA], invalid SDR content infor, return!", __func__,
                    68);
        return -1;
    }
    const tavrel::ContentType kind = tavrel::ContentTypeOf(cfg->contentType);
    if (tavrel::IsCuva(kind) && info->dynMetadata.dynValid != 1) {
        TAVREL_LOGE(TAVREL_TAG_MGR, "[%s,%d IBA], lose CUVA metadata.", __func__, 73);
    }
    if (kind == tavrel::ContentType::kHdr10 &&
        (info->staticMetadata.metadataFlag != 1 || info->staticMetadata.masteringFlag != 1 ||
         info->staticMetadata.contentLightFlag != 1)) {
        TAVREL_LOGE(TAVREL_TAG_MGR, "[%s,%d IBA], lose HDR10 metadata.", __func__, 79);
    }
    std::lock_guard<std::recursive_mutex> guard(gLock);
    if (gInstance == nullptr) {
        TAVREL_LOGE(TAVREL_TAG_MGR, "cannot find HDRAlgos");
        return -1;
    }
    return gInstance->Process(*info, *calib, *cfg, *reg) != 0 ? -1 : 0;
}

int DestroyHdrAlgos() {
    EntryScope scope;
    if (Refused(scope, __func__)) {
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(gLock);
    TAVREL_LOGI(TAVREL_TAG_MGR, "[%s %d IBA] enter.", __func__, 92);
    if (gInstance == nullptr) {
        TAVREL_LOGE(TAVREL_TAG_MGR, "[%s:%d IBA] cannot find HDRAlgos", __func__, 95);
        return -1;
    }
    delete gInstance;
    gInstance = nullptr;
    return 0;
}

}  // extern "C"

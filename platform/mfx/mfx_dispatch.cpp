// The public Media SDK entry points of this program. Each call goes to the
// backend chosen once per process (mfx_backend.h): forwarded to the system's
// dispatcher, or served by the software runtime. Everything here has hidden
// visibility, so a shared library of the process that links the system
// dispatcher itself keeps calling the dispatcher.
#include "platform/mfx/mfx_backend.h"
#include "platform/mfx/sw/sw_api.h"
#include "platform/mfx/sw/sw_trace.h"

#include <mfxvideo.h>
// after mfxvideo.h, which declares the session type
#include <mfxenc.h>
#include <mfxpak.h>
#include <mfxplugin.h>

namespace {

// Marks the arguments of an entry point the software runtime does not serve as
// used.
template <typename... T> void IgnoreArguments(const T &...) {}

} // namespace

// A hardware runtime that was forced but is missing, or lacks a function,
// answers MFX_ERR_UNSUPPORTED, as the dispatcher does without an
// implementation.
#define MFX_FORWARD_TO_HW(name, args)                                                                        \
    static const auto s_pfnHw = reinterpret_cast<decltype(&name)>(MfxHwSymbol(#name));                      \
    if (MfxGetBackend() != MFX_BACKEND_SOFTWARE)                                                             \
        return s_pfnHw ? s_pfnHw args : MFX_ERR_UNSUPPORTED;

#define MFX_UNPACK(...) __VA_ARGS__

#define MFX_API_SW(name, params, args)                                                                       \
    extern "C" mfxStatus MFX_CDECL name params                                                               \
    {                                                                                                        \
        MFX_FORWARD_TO_HW(name, args)                                                                        \
        mfxStatus sts = Sw##name args;                                                                       \
        SwTraceCall(#name, sts, MFX_UNPACK args);                                                            \
        return sts;                                                                                          \
    }
#define MFX_API_HW(name, params, args)                                                                       \
    extern "C" mfxStatus MFX_CDECL name params                                                               \
    {                                                                                                        \
        MFX_FORWARD_TO_HW(name, args)                                                                        \
        IgnoreArguments args;                                                                                \
        return MFX_ERR_UNSUPPORTED;                                                                          \
    }
#include "platform/mfx/mfx_api_list.h"
#undef MFX_API_SW
#undef MFX_API_HW

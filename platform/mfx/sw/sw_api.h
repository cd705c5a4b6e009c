// Entry points of the software runtime, one per public Media SDK function it
// serves (see mfx_api_list.h); reached only through mfx_dispatch.cpp.
#pragma once

#include <mfxvideo.h>
// after mfxvideo.h, which declares the session type
#include <mfxenc.h>
#include <mfxpak.h>
#include <mfxplugin.h>

#define MFX_API_SW(name, params, args) mfxStatus Sw##name params;
#define MFX_API_HW(name, params, args)
#include "platform/mfx/mfx_api_list.h"
#undef MFX_API_SW
#undef MFX_API_HW

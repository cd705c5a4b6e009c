// A parameter set that owns its extension buffers.
#pragma once

#include <mfxla.h>
#include <mfxstructures.h>

#include <vector>

// Extension-buffer identifier of a Media SDK structure.
template <typename T> struct mfx_ext_buffer_id;

#define MSDK_EXT_BUFFER_ID(type, id)                                                                                   \
    template <> struct mfx_ext_buffer_id<type> {                                                                       \
        static const mfxU32 value = id;                                                                                \
    }

MSDK_EXT_BUFFER_ID(mfxExtCodingOption, MFX_EXTBUFF_CODING_OPTION);
MSDK_EXT_BUFFER_ID(mfxExtCodingOption2, MFX_EXTBUFF_CODING_OPTION2);
MSDK_EXT_BUFFER_ID(mfxExtCodingOption3, MFX_EXTBUFF_CODING_OPTION3);
MSDK_EXT_BUFFER_ID(mfxExtHEVCParam, MFX_EXTBUFF_HEVC_PARAM);
MSDK_EXT_BUFFER_ID(mfxExtVPPDoNotUse, MFX_EXTBUFF_VPP_DONOTUSE);
MSDK_EXT_BUFFER_ID(mfxExtVPPDenoise, MFX_EXTBUFF_VPP_DENOISE);
MSDK_EXT_BUFFER_ID(mfxExtVPPDeinterlacing, MFX_EXTBUFF_VPP_DEINTERLACING);
MSDK_EXT_BUFFER_ID(mfxExtVppMctf, MFX_EXTBUFF_VPP_MCTF);
MSDK_EXT_BUFFER_ID(mfxExtVPPComposite, MFX_EXTBUFF_VPP_COMPOSITE);
// The look-ahead identifiers are spelled out: their enumerators are marked
// deprecated in the headers.
MSDK_EXT_BUFFER_ID(mfxExtLAControl, MFX_MAKEFOURCC('L', 'A', 'C', 'T'));
MSDK_EXT_BUFFER_ID(mfxExtLAFrameStatistics, MFX_MAKEFOURCC('L', 'A', 'S', 'T'));

// An mfxVideoParam whose ExtParam array lists the extension buffers it owns.
// A buffer is attached on its first request, zero-filled, with its identifier
// and size in its header; a later request for the same identifier returns the
// attached one. Pointers a buffer holds (such as a do-not-use list's AlgList)
// belong to whoever set them. Not copyable: ExtParam points into the object.
class MfxVideoParamsWrapper : public mfxVideoParam
{
public:
    MfxVideoParamsWrapper();
    ~MfxVideoParamsWrapper();
    MfxVideoParamsWrapper(const MfxVideoParamsWrapper &) = delete;
    MfxVideoParamsWrapper &operator=(const MfxVideoParamsWrapper &) = delete;

    // The attached buffer of nId, attaching one of nSize bytes first when
    // there is none; null when nSize is below a buffer header or differs from
    // the attached buffer's size, or memory runs out.
    mfxExtBuffer *AddExtBuffer(mfxU32 nId, mfxU32 nSize);
    // The attached buffer of nId, or null.
    mfxExtBuffer *GetExtBuffer(mfxU32 nId) const;
    // Detaches and frees the buffer of nId; false when none was attached.
    bool RemoveExtBuffer(mfxU32 nId);

    template <typename T> T *AddExtBuffer()
    {
        return reinterpret_cast<T *>(AddExtBuffer(mfx_ext_buffer_id<T>::value, sizeof(T)));
    }
    template <typename T> T *GetExtBuffer() const
    {
        return reinterpret_cast<T *>(GetExtBuffer(mfx_ext_buffer_id<T>::value));
    }
    template <typename T> bool RemoveExtBuffer() { return RemoveExtBuffer(mfx_ext_buffer_id<T>::value); }

private:
    std::vector<mfxExtBuffer *> m_vecBuffers;

    void Publish(); // ExtParam and NumExtParam from m_vecBuffers
};

// The VA-API device and video-memory allocator on the software runtime: a
// session set up as on the hardware (VA display handle, video-memory
// allocator) processes and encodes video-memory surfaces end to end.
#include "allocator_test_support.h"
#include "encode/sample_common/vaapi_allocator.h"
#include "encode/sample_common/vaapi_device.h"
#include "forced_backend.h"

#include <mfxvideo.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

::testing::Environment *const g_pSoftwareBackend =
    ::testing::AddGlobalTestEnvironment(new CForcedBackendEnvironment("sw"));

// Session, device and allocator wired as the encoding pipeline does it.
class CSoftwareVaapiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty path under the forced software backend still yields a device (see
        // StandsInWithoutARenderNode), so no render node is needed.
        m_pDevice.reset(CreateVAAPIDevice("", MFX_LIBVA_DRM));
        ASSERT_NE(nullptr, m_pDevice);
        ASSERT_EQ(MFX_ERR_NONE, m_pDevice->Init(nullptr, 0, 0));
        ASSERT_EQ(MFX_ERR_NONE, m_pDevice->GetHandle(MFX_HANDLE_VA_DISPLAY, &m_hDisplay));
        vaapiAllocatorParams params;
        params.m_dpy = m_hDisplay;
        // The allocator needs the display from the device; an Init without a display is refused
        // with MFX_ERR_NOT_INITIALIZED.
        ASSERT_EQ(MFX_ERR_NONE, m_Allocator.Init(&params));
    }

    void TearDown() override
    {
        // Every response recorded by Allocate is freed here, so test bodies never free their own
        // surfaces; the session, if a test opened one, is closed afterwards.
        for (mfxFrameAllocResponse &response : m_vecResponses)
            EXPECT_EQ(MFX_ERR_NONE, m_Allocator.FreeFrames(&response));
        if (m_Session) {
            EXPECT_EQ(MFX_ERR_NONE, MFXClose(m_Session));
        }
    }

    void OpenSession()
    {
        mfxInitParam par = {};
        // Hardware through VA-API is requested even on the software runtime, so the session is set
        // up as on a real GPU; version 1.0 is the lowest API version to ask for.
        par.Implementation = MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI;
        par.Version.Major = 1;
        par.Version.Minor = 0;
        ASSERT_EQ(MFX_ERR_NONE, MFXInitEx(par, &m_Session));
        ASSERT_EQ(MFX_ERR_NONE, MFXVideoCORE_SetHandle(m_Session, MFX_HANDLE_VA_DISPLAY, m_hDisplay));
        // The display handle is set before the allocator is installed, in the order the encoding
        // pipeline uses.
        ASSERT_EQ(MFX_ERR_NONE, MFXVideoCORE_SetFrameAllocator(m_Session, &m_Allocator));
    }

    // Allocates a request through the allocator (as the session's external
    // allocator would be asked) into surfaces that carry only memory ids.
    void Allocate(const mfxFrameAllocRequest &request, std::vector<mfxFrameSurface1> *pSurfaces)
    {
        // Alloc takes a non-const request, so a copy is passed and the caller's request stays
        // unchanged.
        mfxFrameAllocRequest copy = request;
        mfxFrameAllocResponse response = {};
        ASSERT_EQ(MFX_ERR_NONE, m_Allocator.Alloc(m_Allocator.pthis, &copy, &response));
        m_vecResponses.push_back(response);
        // Each surface carries only its Info and MemId and no data pointers, so anything that
        // reads or writes a surface has to go through the allocator's Lock.
        pSurfaces->assign(response.NumFrameActual, mfxFrameSurface1());
        for (mfxU16 i = 0; i < response.NumFrameActual; ++i) {
            (*pSurfaces)[i].Info = request.Info;
            (*pSurfaces)[i].Data.MemId = response.mids[i];
        }
    }

    // Writes a picture through Lock: flat chroma, luma nY plus nRamp times
    // the column.
    void Paint(mfxFrameSurface1 *pSurface, mfxU8 nY, mfxU8 nRamp, mfxU8 nU, mfxU8 nV)
    {
        // A local copy of Data is locked, so the surface itself never keeps plane pointers after
        // this returns.
        mfxFrameData data = pSurface->Data;
        ASSERT_EQ(MFX_ERR_NONE, m_Allocator.Lock(m_Allocator.pthis, data.MemId, &data));
        const mfxFrameInfo &info = pSurface->Info;
        // Luma values wrap modulo 256: with nY 10 and nRamp 1, column 300 gets 310 − 256 = 54.
        for (int y = 0; y < info.Height; ++y)
            for (int x = 0; x < info.Width; ++x)
                data.Y[y * TestPitchOf(data) + x] = static_cast<mfxU8>(nY + nRamp * x);
        // NV12 chroma is half height and interleaved, so x steps over byte pairs: U at even bytes
        // and V at the next byte, each pair covering two luma columns.
        for (int y = 0; y < info.Height / 2; ++y) {
            for (int x = 0; x < info.Width; x += 2) {
                data.U[y * TestPitchOf(data) + x] = nU;
                data.V[y * TestPitchOf(data) + x] = nV;
            }
        }
        ASSERT_EQ(MFX_ERR_NONE, m_Allocator.Unlock(m_Allocator.pthis, data.MemId, &data));
    }

    std::unique_ptr<CHWDevice> m_pDevice;
    mfxHDL m_hDisplay = nullptr;
    vaapiFrameAllocator m_Allocator;
    mfxSession m_Session = nullptr;
    // These responses are kept alive until TearDown, so no frame memory is reused within a test.
    std::vector<mfxFrameAllocResponse> m_vecResponses;
};

TEST(SoftwareVaapiDevice, StandsInWithoutARenderNode)
{
    // The environment forces the software runtime; the rest of the test relies on it.
    ASSERT_EQ(MFX_BACKEND_SOFTWARE, MfxGetBackend());
    // Under the software runtime, every path gives a device, even /dev/null and a node that does
    // not exist.
    for (const char *pszPath : {"", "/dev/null", "/nonexistent/renderD128"}) {
        std::unique_ptr<CHWDevice> pDevice(CreateVAAPIDevice(pszPath, MFX_LIBVA_DRM));
        ASSERT_NE(nullptr, pDevice) << pszPath;
        EXPECT_EQ(MFX_ERR_NONE, pDevice->Init(nullptr, 0, 0));
        // The same device that accepted Init with (nullptr, 0, 0) refuses a second argument of 2.
        EXPECT_EQ(MFX_ERR_UNSUPPORTED, pDevice->Init(nullptr, 2, 0));
        mfxHDL hDisplay = nullptr;
        EXPECT_EQ(MFX_ERR_NONE, pDevice->GetHandle(MFX_HANDLE_VA_DISPLAY, &hDisplay));
        EXPECT_NE(nullptr, hDisplay);
        // Every such device hands out the software runtime's single display.
        EXPECT_EQ(MfxSoftwareVaDisplay(), hDisplay);
        EXPECT_EQ(MFX_ERR_UNSUPPORTED, pDevice->GetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &hDisplay));
        EXPECT_EQ(MFX_ERR_NULL_PTR, pDevice->GetHandle(MFX_HANDLE_VA_DISPLAY, nullptr));
        pDevice->Close();
        // After Close the device has no display left to give.
        EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, pDevice->GetHandle(MFX_HANDLE_VA_DISPLAY, &hDisplay));
    }
    // Automatic selection gets a device, but X11 and Wayland are refused, as they are on the
    // hardware runtime.
    std::unique_ptr<CHWDevice> pAuto(CreateVAAPIDevice("", MFX_LIBVA_AUTO));
    EXPECT_NE(nullptr, pAuto);
    EXPECT_EQ(nullptr, CreateVAAPIDevice("", MFX_LIBVA_X11));
    EXPECT_EQ(nullptr, CreateVAAPIDevice("", MFX_LIBVA_WAYLAND));
}

// The requests the runtime's encoder, look-ahead and video processing make
// for video memory, and the encoder's request shared with the processing
// output.
TEST_F(CSoftwareVaapiTest, ServesVideoMemoryRequestsFromSystemMemory)
{
    const mfxU16 nTypes[] = {
        MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET,
        MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_FROM_VPPOUT |
            MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET,
        MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENC | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET,
        MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET,
        MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET,
    };
    // Handles are gathered over all five allocations; the responses stay alive until TearDown, so
    // two frames with the same handle would mean shared memory.
    std::set<mfxHDL> handles;
    for (mfxU16 nType : nTypes) {
        SCOPED_TRACE(nType);
        std::vector<mfxFrameSurface1> surfaces;
        Allocate(TestFrameRequest(MFX_FOURCC_NV12, 320, 240, 3, nType), &surfaces);
        ASSERT_EQ(3u, surfaces.size());
        for (mfxU16 i = 0; i < surfaces.size(); ++i) {
            mfxFrameSurface1 &surface = surfaces[i];
            mfxHDL hFirst = nullptr, hAgain = nullptr;
            ASSERT_EQ(MFX_ERR_NONE, m_Allocator.GetHDL(m_Allocator.pthis, surface.Data.MemId, &hFirst));
            ASSERT_EQ(MFX_ERR_NONE, m_Allocator.GetHDL(m_Allocator.pthis, surface.Data.MemId, &hAgain));
            EXPECT_NE(nullptr, hFirst);
            // GetHDL must return the same handle each time it is asked for a given frame.
            EXPECT_EQ(hFirst, hAgain);
            EXPECT_TRUE(handles.insert(hFirst).second) << "handle shared by two frames";

            Paint(&surface, static_cast<mfxU8>(10 * i), 1, 30, 220);
            mfxFrameData data = surface.Data;
            ASSERT_EQ(MFX_ERR_NONE, m_Allocator.Lock(m_Allocator.pthis, data.MemId, &data));
            ASSERT_NE(nullptr, data.Y);
            ASSERT_NE(nullptr, data.UV);
            EXPECT_EQ(data.U + 1, data.V);
            EXPECT_GE(TestPitchOf(data), 320u);
            // The last luma pixel, row 239 and column 319, holds 10·i + 319 modulo 256; for i = 1
            // that is 329 − 256 = 73.
            EXPECT_EQ(static_cast<mfxU8>(10 * i + 319), data.Y[239 * TestPitchOf(data) + 319]);
            // Chroma row 119 is the last of 240 / 2 rows, and byte 318 is the last even byte,
            // which holds U; V is read at the same index because its pointer is U + 1.
            EXPECT_EQ(30, data.U[119 * TestPitchOf(data) + 318]);
            EXPECT_EQ(220, data.V[119 * TestPitchOf(data) + 318]);
            ASSERT_EQ(MFX_ERR_NONE, m_Allocator.Unlock(m_Allocator.pthis, data.MemId, &data));
            EXPECT_EQ(nullptr, data.Y);
        }
    }

    // As with VA surfaces: system memory is not this allocator's, and foreign
    // ids are refused.
    mfxFrameAllocRequest system =
        TestFrameRequest(MFX_FOURCC_NV12, 64, 64, 1, MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_SYSTEM_MEMORY);
    mfxFrameAllocResponse response = {};
    // System-memory requests belong to the system allocator, so this one is refused.
    EXPECT_EQ(MFX_ERR_UNSUPPORTED, m_Allocator.Alloc(m_Allocator.pthis, &system, &response));
    int nForeign = 0;
    mfxFrameData data = {};
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, m_Allocator.Lock(m_Allocator.pthis, &nForeign, &data));
    mfxHDL hForeign = nullptr;
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, m_Allocator.GetHDL(m_Allocator.pthis, &nForeign, &hForeign));
}

TEST_F(CSoftwareVaapiTest, ProcessesVideoMemorySurfaces)
{
    ASSERT_NO_FATAL_FAILURE(OpenSession());
    mfxIMPL impl = 0;
    ASSERT_EQ(MFX_ERR_NONE, MFXQueryIMPL(m_Session, &impl));
    // The low byte holds the implementation and the next byte its acceleration path, so the
    // session reports hardware via VA-API although the software runtime runs it.
    EXPECT_EQ(MFX_IMPL_HARDWARE, impl & 0xFF);
    EXPECT_EQ(MFX_IMPL_VIA_VAAPI, impl & 0xFF00);

    mfxVideoParam par = {};
    par.AsyncDepth = 1;
    par.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;
    mfxFrameInfo *pInfos[2] = {&par.vpp.In, &par.vpp.Out};
    // Input is 320x240 and output 160x120, so the processing step downscales.
    const mfxU16 nSizes[2][2] = {{320, 240}, {160, 120}};
    for (int i = 0; i < 2; ++i) {
        mfxFrameInfo &info = *pInfos[i];
        info.FourCC = MFX_FOURCC_NV12;
        info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
        info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
        info.FrameRateExtN = 25;
        info.FrameRateExtD = 1;
        info.Width = info.CropW = nSizes[i][0];
        info.Height = info.CropH = nSizes[i][1];
    }
    mfxFrameAllocRequest requests[2] = {};
    // requests[0] is filled for the input and requests[1] for the output.
    ASSERT_EQ(MFX_ERR_NONE, MFXVideoVPP_QueryIOSurf(m_Session, &par, requests));
    std::vector<mfxFrameSurface1> in, out;
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(requests[i].Type & MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET);
    ASSERT_NO_FATAL_FAILURE(Allocate(requests[0], &in));
    ASSERT_NO_FATAL_FAILURE(Allocate(requests[1], &out));
    // VPP_Init comes after both pools exist and after the allocator was set in OpenSession.
    ASSERT_EQ(MFX_ERR_NONE, MFXVideoVPP_Init(m_Session, &par));

    // A flat colour, then another: each output is flat in the new colour.
    const mfxU8 nColours[2][3] = {{81, 90, 240}, {145, 54, 34}};
    for (const auto &colour : nColours) {
        // A ramp of 0 makes the input flat; scaling a flat picture must give a flat output, so any
        // differing sample counts as wrong.
        Paint(&in[0], colour[0], 0, colour[1], colour[2]);
        mfxSyncPoint sync = nullptr;
        ASSERT_EQ(MFX_ERR_NONE, MFXVideoVPP_RunFrameVPPAsync(m_Session, &in[0], &out[0], nullptr, &sync));
        // The test waits up to 1000 ms for the frame.
        ASSERT_EQ(MFX_ERR_NONE, MFXVideoCORE_SyncOperation(m_Session, sync, 1000));
        // The runtime read and wrote through the allocator's Lock and left
        // the surfaces as it found them.
        EXPECT_EQ(nullptr, in[0].Data.Y);
        EXPECT_EQ(nullptr, out[0].Data.Y);
        EXPECT_EQ(0, in[0].Data.Locked);
        mfxFrameData data = out[0].Data;
        ASSERT_EQ(MFX_ERR_NONE, m_Allocator.Lock(m_Allocator.pthis, data.MemId, &data));
        const mfxU32 nPitch = TestPitchOf(data);
        int nWrong = 0;
        // Only the 160x120 output area and its 60 chroma rows are compared; padding beyond the
        // pitch is ignored.
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x)
                nWrong += data.Y[y * nPitch + x] != colour[0];
        }
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 160; x += 2)
                nWrong += data.U[y * nPitch + x] != colour[1] || data.V[y * nPitch + x] != colour[2];
        }
        EXPECT_EQ(0, nWrong);
        ASSERT_EQ(MFX_ERR_NONE, m_Allocator.Unlock(m_Allocator.pthis, data.MemId, &data));
    }
    EXPECT_EQ(MFX_ERR_NONE, MFXVideoVPP_Close(m_Session));
}

// Start codes split the stream into NAL unit types.
std::vector<int> NalTypes(const std::vector<mfxU8> &vecStream)
{
    std::vector<int> vecTypes;
    // The bound leaves room for the header byte after a three-byte start code; a four-byte start
    // code matches at its last three bytes.
    for (size_t i = 0; i + 3 < vecStream.size(); ++i) {
        if (vecStream[i] == 0 && vecStream[i + 1] == 0 && vecStream[i + 2] == 1) {
            // The low five bits of the NAL header byte are the H.264 nal_unit_type.
            vecTypes.push_back(vecStream[i + 3] & 0x1F);
            // Together with the loop's ++i, this moves i to the header byte, so the scan resumes
            // after the start code.
            i += 2;
        }
    }
    return vecTypes;
}

int RunCommand(const std::string &strCommand, std::string *pstrOutput)
{
    FILE *pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe)
        return -1;
    char szLine[256];
    while (std::fgets(szLine, sizeof(szLine), pPipe))
        *pstrOutput += szLine;
    // pclose returns the command's wait status, so 0 means the command exited with status 0; a
    // failed popen gives -1.
    return pclose(pPipe);
}

TEST_F(CSoftwareVaapiTest, EncodesVideoMemorySurfaces)
{
    ASSERT_NO_FATAL_FAILURE(OpenSession());
    mfxVideoParam par = {};
    par.AsyncDepth = 1;
    // Only the input is video memory; the bitstream is an ordinary buffer in system memory.
    par.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY;
    par.mfx.CodecId = MFX_CODEC_AVC;
    par.mfx.TargetUsage = 7;
    par.mfx.RateControlMethod = MFX_RATECONTROL_VBR;
    par.mfx.TargetKbps = 500;
    par.mfx.MaxKbps = 1000;
    par.mfx.GopPicSize = 10;
    // A reference distance of 1 means no B-frames, so outputs come in input order; with a GOP of
    // 10 and 5 frames, only the first picture is an IDR.
    par.mfx.GopRefDist = 1;
    mfxFrameInfo &info = par.mfx.FrameInfo;
    info.FourCC = MFX_FOURCC_NV12;
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    info.FrameRateExtN = 25;
    info.FrameRateExtD = 1;
    info.Width = info.CropW = 320;
    info.Height = info.CropH = 240;
    mfxFrameAllocRequest request = {};
    ASSERT_EQ(MFX_ERR_NONE, MFXVideoENCODE_QueryIOSurf(m_Session, &par, &request));
    EXPECT_TRUE(request.Type & MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET);
    std::vector<mfxFrameSurface1> surfaces;
    ASSERT_NO_FATAL_FAILURE(Allocate(request, &surfaces));
    // Positive statuses are warnings, so any status at or above MFX_ERR_NONE is accepted.
    ASSERT_GE(mfxStatus(MFXVideoENCODE_Init(m_Session, &par)), MFX_ERR_NONE);

    std::vector<mfxU8> vecBuffer(1 << 20), vecStream;
    std::vector<mfxU16> vecFrameTypes;
    mfxBitstream bs = {};
    bs.Data = vecBuffer.data();
    bs.MaxLength = static_cast<mfxU32>(vecBuffer.size());
    const int nFrames = 5;
    // The pass with n == nFrames sends a null surface to drain frames the encoder still holds.
    for (int n = 0; n <= nFrames; ++n) {
        mfxFrameSurface1 *pSurface = nullptr; // null drains at the end
        if (n < nFrames) {
            // The encoder keeps Locked nonzero on surfaces it still references, so the first
            // surface with Locked at 0 is taken.
            for (mfxFrameSurface1 &surface : surfaces)
                if (!pSurface && surface.Data.Locked == 0)
                    pSurface = &surface;
            ASSERT_NE(nullptr, pSurface);
            Paint(pSurface, static_cast<mfxU8>(16 + 8 * n), 1, 128, static_cast<mfxU8>(100 + 10 * n));
            // At 25 frames per second on the 90 kHz clock, frames are 3600 ticks apart.
            pSurface->Data.TimeStamp = static_cast<mfxU64>(n) * 3600;
        }
        for (;;) {
            mfxSyncPoint sync = nullptr;
            const mfxStatus sts = MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, pSurface, &bs, &sync);
            // MFX_ERR_MORE_DATA means the encoder wants more input, or, while draining, has
            // nothing left.
            if (sts == MFX_ERR_MORE_DATA)
                break;
            ASSERT_EQ(MFX_ERR_NONE, sts);
            ASSERT_EQ(MFX_ERR_NONE, MFXVideoCORE_SyncOperation(m_Session, sync, 1000));
            vecStream.insert(vecStream.end(), bs.Data + bs.DataOffset, bs.Data + bs.DataOffset + bs.DataLength);
            vecFrameTypes.push_back(bs.FrameType);
            // The buffer is emptied after each copy, so the next output starts at offset 0 and the
            // 1 MiB buffer never fills.
            bs.DataOffset = bs.DataLength = 0;
            // Each input surface gives at most one output; with a null surface the loop keeps
            // draining until MFX_ERR_MORE_DATA.
            if (pSurface)
                break;
        }
    }
    EXPECT_EQ(MFX_ERR_NONE, MFXVideoENCODE_Close(m_Session));

    // There must be exactly one output per input frame, with nothing lost or duplicated.
    ASSERT_EQ(static_cast<size_t>(nFrames), vecFrameTypes.size());
    EXPECT_TRUE(vecFrameTypes[0] & MFX_FRAMETYPE_IDR);
    const std::vector<int> vecTypes = NalTypes(vecStream);
    ASSERT_FALSE(vecTypes.empty());
    size_t nFirst = vecTypes[0] == 9 ? 1 : 0; // an access unit delimiter may lead
    ASSERT_LT(nFirst, vecTypes.size());
    EXPECT_EQ(7, vecTypes[nFirst]) << "the stream starts with its SPS";
    int nFirstSlice = 0;
    for (int nType : vecTypes) {
        // NAL types 1 to 5 are slices, and type 5 is an IDR slice.
        if (nType >= 1 && nType <= 5) {
            nFirstSlice = nType;
            break;
        }
    }
    EXPECT_EQ(5, nFirstSlice) << "the first picture is an IDR picture";

    char szPath[] = "/tmp/korvane_vaapi_sw_XXXXXX";
    const int nFd = mkstemp(szPath);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(static_cast<ssize_t>(vecStream.size()), write(nFd, vecStream.data(), vecStream.size()));
    close(nFd);
    std::string strOutput;
    // ffprobe has to be on the PATH; -count_frames decodes the stream, so nb_read_frames is the
    // number of pictures that actually decode.
    const int nExit = RunCommand(std::string("ffprobe -v error -f h264 -select_streams v:0 -count_frames "
                                             "-show_entries stream=codec_name,width,height,nb_read_frames "
                                             "-of default=noprint_wrappers=1 ") +
                                     szPath,
                                 &strOutput);
    // The file is removed before the assertions, so it is deleted even when a check fails.
    unlink(szPath);
    ASSERT_EQ(0, nExit) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("codec_name=h264")) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("width=320")) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("height=240")) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("nb_read_frames=5")) << strOutput;
}

} // namespace

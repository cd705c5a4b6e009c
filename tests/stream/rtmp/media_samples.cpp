/*
 * Generates real encoded media with ffmpeg for the RTMP tests and cuts it into time-stamped
 * samples. MakeVideoClip and MakeAudioClip each build an ffmpeg command, run it through RunProgram
 * and read the written file back with ReadAll. Video is then split at access unit delimiters by
 * SplitAccessUnits, and HasKeyUnit marks the units holding an IDR slice; audio is split by walking
 * ADTS or MPEG frame headers. Time stamps are 90 kHz ticks computed from each sample's index, with
 * PTS equal to DTS, and ToSampleRecord packs one sample behind a SAMPLE_HEADER_SIZE header.
 */
#include "media_samples.h"

#include <QFile>
#include <QProcess>

#include <cstring>

bool RunProgram(const QString &strProgram, const QStringList &listArgs, QString *pstrOutput, int nTimeoutMs)
{
    QProcess process;
    // Merging stderr into stdout lets pstrOutput receive both streams in one read.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(strProgram, listArgs);
    // On timeout the process is killed and reaped, and false is returned without reading any
    // output.
    if (!process.waitForFinished(nTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (nullptr != pstrOutput)
        *pstrOutput = QString::fromUtf8(process.readAll());
    // A crash fails even when the exit code reads 0.
    return QProcess::NormalExit == process.exitStatus() && 0 == process.exitCode();
}

static bool ReadAll(const QString &strPath, std::vector<uint8_t> &vecData)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray baData = file.readAll();
    vecData.assign(baData.begin(), baData.end());
    // An empty file fails just like an unreadable one.
    return !vecData.empty();
}

static int NalType(uint8_t byHeader, bool bHevc)
{
    // HEVC keeps the 6-bit type in bits 1 to 6 of the first header byte, and H.264 keeps it in the
    // low 5 bits; 0x46 gives HEVC type 35 and 0x09 gives H.264 type 9.
    return bHevc ? (byHeader >> 1) & 0x3F : byHeader & 0x1F;
}

std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t> &vecStream, bool bHevc)
{
    // These are the access unit delimiter NAL types of HEVC and H.264.
    const int nAud = bHevc ? 35 : 9;
    std::vector<size_t> vecStarts;
    // The bound i + 4 < size keeps the header byte at i + 3 in range.
    for (size_t i = 0; i + 4 < vecStream.size(); ++i) {
        if (0 == vecStream[i] && 0 == vecStream[i + 1] && 1 == vecStream[i + 2] &&
            NalType(vecStream[i + 3], bHevc) == nAud) {
            // A zero just before the match makes it a 4-byte start code, so the unit starts on
            // that zero instead of leaving it at the end of the previous unit.
            vecStarts.push_back(i > 0 && 0 == vecStream[i - 1] ? i - 1 : i);
            i += 3;
        }
    }
    // Bytes before the first delimiter are dropped, and a stream with no delimiter yields no
    // units.
    std::vector<std::vector<uint8_t>> vecUnits;
    for (size_t n = 0; n < vecStarts.size(); ++n) {
        const size_t nEnd = n + 1 < vecStarts.size() ? vecStarts[n + 1] : vecStream.size();
        vecUnits.emplace_back(vecStream.begin() + static_cast<long>(vecStarts[n]),
                              vecStream.begin() + static_cast<long>(nEnd));
    }
    return vecUnits;
}

static bool HasKeyUnit(const std::vector<uint8_t> &vecUnit, bool bHevc)
{
    for (size_t i = 0; i + 3 < vecUnit.size(); ++i) {
        if (0 == vecUnit[i] && 0 == vecUnit[i + 1] && 1 == vecUnit[i + 2]) {
            const int nType = NalType(vecUnit[i + 3], bHevc);
            // IDR slices are type 5 in H.264 and types 19 or 20 in HEVC; the last three bytes of a
            // 4-byte start code match the same 0 0 1 pattern.
            if (bHevc ? (19 == nType || 20 == nType) : 5 == nType)
                return true;
        }
    }
    return false;
}

bool MakeVideoClip(const QString &strDir, const tagVideoClipParams &clip, std::vector<tagMediaSample> &vecSamples)
{
    const bool bHevc = H265 == clip.enuCodec;
    // arg fills the lowest placeholder first, so %7 takes the extension and %8 the bit rate; the
    // defaults give clip_avc_320x240_25_50_0.264.
    const QString strOut = QString("%1/clip_%2_%3x%4_%5_%6_%8.%7")
                               .arg(strDir)
                               .arg(bHevc ? "hevc" : "avc")
                               .arg(clip.nWidth)
                               .arg(clip.nHeight)
                               .arg(clip.nFrameRate)
                               .arg(clip.nFrames)
                               .arg(bHevc ? "265" : "264")
                               .arg(clip.nBitRateKbps);
    QStringList listArgs;
    listArgs << "-v" << "error" << "-y" << "-f" << "lavfi" << "-i"
             << QString("testsrc=size=%1x%2:rate=%3").arg(clip.nWidth).arg(clip.nHeight).arg(clip.nFrameRate)
             << "-frames:v" << QString::number(clip.nFrames) << "-pix_fmt" << "yuv420p";
    if (bHevc) {
        // Closed GOPs of fixed length with no B-frames keep decode order equal to display order,
        // and aud=1 writes the delimiters the splitter needs.
        listArgs << "-c:v" << "libx265" << "-preset" << "ultrafast" << "-x265-params"
                 << QString("keyint=%1:min-keyint=%1:open-gop=0:bframes=0:aud=1:repeat-headers=1:log-level=error")
                        .arg(clip.nGop)
                 << "-f" << "hevc";
    } else {
        listArgs << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-g" << QString::number(clip.nGop) << "-bf"
                 << "0" << "-x264-params" << "aud=1:repeat-headers=1" << "-f" << "h264";
    }
    if (clip.nBitRateKbps > 0)
        listArgs << "-b:v" << QString("%1k").arg(clip.nBitRateKbps);
    listArgs << strOut;
    std::vector<uint8_t> vecStream;
    if (!RunProgram("ffmpeg", listArgs) || !ReadAll(strOut, vecStream))
        return false;
    vecSamples.clear();
    const std::vector<std::vector<uint8_t>> vecUnits = SplitAccessUnits(vecStream, bHevc);
    for (size_t i = 0; i < vecUnits.size(); ++i) {
        tagMediaSample sample;
        sample.vecData = vecUnits[i];
        // At 25 fps each frame adds 3600 ticks, so frame 3 gets 10800.
        sample.lTimeStamp = sample.lDecodeTimeStamp = i * 90000 / static_cast<ULONG>(clip.nFrameRate);
        sample.bKey = HasKeyUnit(sample.vecData, bHevc);
        vecSamples.push_back(std::move(sample));
    }
    // Exactly one delimiter per frame is expected, so any other unit count fails.
    return static_cast<int>(vecSamples.size()) == clip.nFrames;
}

// Bytes of the MPEG audio frame whose header starts at p; 0 when none.
static size_t Mp3FrameLength(const uint8_t *p, size_t nLeft)
{
    // The first 11 bits must all be set for a frame sync.
    if (nLeft < 4 || 0xFF != p[0] || 0xE0 != (p[1] & 0xE0))
        return 0;
    static const int s_anBitratesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int s_anBitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int s_anRates[3] = {44100, 48000, 32000};
    const int nVersion = (p[1] >> 3) & 3;
    const int nBitrateIndex = p[2] >> 4;
    const int nRateIndex = (p[2] >> 2) & 3;
    // The reserved version, the reserved sample rate index, free format and the invalid bit rate
    // index are all rejected.
    if (1 == nVersion || 3 == nRateIndex || 0 == nBitrateIndex || 15 == nBitrateIndex)
        return 0;
    const bool bV1 = 3 == nVersion;
    // MPEG-2 halves the table rate and MPEG-2.5 quarters it.
    const int nRate = s_anRates[nRateIndex] / (bV1 ? 1 : (2 == nVersion ? 2 : 4));
    const int nBitrate = (bV1 ? s_anBitratesV1 : s_anBitratesV2)[nBitrateIndex] * 1000;
    // Index 9 in MPEG-1 at 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 when the
    // padding bit is set.
    return static_cast<size_t>((bV1 ? 144 : 72) * nBitrate / nRate + ((p[2] >> 1) & 1));
}

bool MakeAudioClip(const QString &strDir, bool bAAC, int nSampleRate, double dSeconds,
                   std::vector<tagMediaSample> &vecSamples)
{
    const QString strOut = QString("%1/tone_%2_%3_%4.%5")
                               .arg(strDir)
                               .arg(bAAC ? "aac" : "mp3")
                               .arg(nSampleRate)
                               .arg(dSeconds)
                               .arg(bAAC ? "aac" : "mp3");
    QStringList listArgs;
    listArgs << "-v" << "error" << "-y" << "-f" << "lavfi" << "-i"
             << QString("sine=frequency=1000:sample_rate=%1:duration=%2").arg(nSampleRate).arg(dSeconds) << "-ac"
             << "2";
    if (bAAC)
        listArgs << "-c:a" << "aac" << "-b:a" << "128k" << "-f" << "adts";
    else
        listArgs << "-c:a" << "libmp3lame" << "-b:a" << "128k" << "-write_xing" << "0" << "-id3v2_version" << "0"
                 << "-f" << "mp3";
    listArgs << strOut;
    std::vector<uint8_t> vecStream;
    if (!RunProgram("ffmpeg", listArgs) || !ReadAll(strOut, vecStream))
        return false;
    vecSamples.clear();
    // AAC frames carry 1024 samples and MP3 frames 1152.
    const ULONG lFrameSamples = bAAC ? 1024 : 1152;
    size_t nPos = 0;
    while (nPos < vecStream.size()) {
        const uint8_t *p = &vecStream[nPos];
        const size_t nLeft = vecStream.size() - nPos;
        size_t nLength = 0;
        // The ADTS length is 13 bits spread over bytes 3 to 5 and counts the header itself.
        if (bAAC && nLeft >= 7 && 0xFF == p[0] && 0xF0 == (p[1] & 0xF0))
            nLength = static_cast<size_t>(((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5));
        else if (!bAAC)
            nLength = Mp3FrameLength(p, nLeft);
        // Parsing stops at a bad header or a truncated frame, which leaves nPos short of the end.
        if (0 == nLength || nLength > nLeft)
            break;
        tagMediaSample sample;
        sample.vecData.assign(p, p + nLength);
        sample.lTimeStamp = sample.lDecodeTimeStamp =
            vecSamples.size() * lFrameSamples * 90000 / static_cast<ULONG>(nSampleRate);
        sample.bKey = true;
        vecSamples.push_back(std::move(sample));
        nPos += nLength;
    }
    // The whole file must parse into frames.
    return nPos == vecStream.size() && !vecSamples.empty();
}

std::vector<uint8_t> ToSampleRecord(const tagMediaSample &sample)
{
    // The payload follows the fixed header directly, so the record is header plus data in one
    // buffer.
    std::vector<uint8_t> vecRecord(SAMPLE_HEADER_SIZE + sample.vecData.size());
    PSAMPLE pSample = reinterpret_cast<PSAMPLE>(vecRecord.data());
    pSample->lSampleLength = sample.vecData.size();
    pSample->lTimeStamp = sample.lTimeStamp;
    pSample->lDecodeTimeStamp = sample.lDecodeTimeStamp;
    pSample->FrameType = sample.bKey ? 1 : 0;
    std::memcpy(pSample->abySample, sample.vecData.data(), sample.vecData.size());
    return vecRecord;
}

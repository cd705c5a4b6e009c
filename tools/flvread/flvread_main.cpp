// flvread FILE: lists the tags of an FLV file, one line each.
#include "tools/flvread/flv_reader.h"

#include <cstdio>

// Exit status is 2 for a wrong call, 1 when the file cannot be opened or stops inside a tag, and 0
// otherwise.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: flvread FILE\n");
        return 2;
    }
    CFlvReader reader;
    // Tags read before a failure are still listed, and the error is printed only after the
    // listing.
    const bool bComplete = reader.ReadFile(argv[1]);
    for (const tagFlvTag &tag : reader.GetTags()) {
        // Every type other than 8 and 9 is labelled data.
        std::printf("%s ts=%u size=%zu", 8 == tag.byType ? "audio" : (9 == tag.byType ? "video" : "data "),
                    tag.dwTimeStamp, tag.vecData.size());
        tagFlvVideoInfo video;
        tagFlvAudioInfo audio;
        tagFlvMetaData meta;
        // Each parser checks the tag type first, so at most one branch matches; a video or audio
        // tag that fails to parse gets only the basic fields.
        if (CFlvReader::ParseVideo(tag, &video)) {
            std::printf(" frame=%d codec=%d packet=%d cts=%d units=%zu", video.nFrameType, video.nCodecId,
                        video.nPacketType, video.nCTOffset, video.vecUnits.size());
        } else if (CFlvReader::ParseAudio(tag, &audio)) {
            std::printf(" format=%d packet=%d", audio.nFormat, audio.nPacketType);
        } else if (CFlvReader::ParseMetaData(tag, &meta)) {
            for (const auto &item : meta.mapNumbers)
                std::printf(" %s=%g", item.first.c_str(), item.second);
            for (const auto &item : meta.mapStrings)
                std::printf(" %s='%s'", item.first.c_str(), item.second.c_str());
        }
        std::printf("\n");
    }
    if (!bComplete) {
        std::fprintf(stderr, "flvread: %s\n", reader.GetError().c_str());
        return 1;
    }
    return 0;
}

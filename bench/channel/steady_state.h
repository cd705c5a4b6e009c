// The steady-state CPU time per picture of one EXCELLENT H.264 channel on the
// simulated card's manual clock (the pipeline as fast as it goes, no output
// stage, start-up left out), and of ffmpeg doing the same video job as fast
// as it reads its input (its start-up left out by the difference of a short
// and a long run).
#pragma once

#include "peer_channel.h"

#include <string>

// Seconds per picture over nPictures after a warm-up, the card's drawing
// (done here in the measuring thread) taken out; false with a reason.
bool MeasureRigSecondsPerPicture(int nPictures, double *pdSeconds, std::string *pstrError);

// ffmpeg's seconds per picture for job (its picture count and pacing are
// set here), from runs of nPictures / 4 and nPictures pictures.
bool MeasurePeerSecondsPerPicture(PEER_CHANNEL_JOB job, int nPictures, double *pdSeconds);

// The encoder parameter file at start-up: regenerated for the stored encode
// mode before the application object exists.
#pragma once

#include <QString>

// Regenerates config/encoder_parameter_config.xml for nEncodeMode. Empty when
// the program can go on: the file was regenerated, or it could not be but the
// previous one is there (said on the error stream). Otherwise why the program
// cannot start without it, naming the file and the reason (for one, the
// settings lock held by another program).
QString RegenerateEncoderParAtStart(int nEncodeMode);

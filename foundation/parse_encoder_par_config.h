// Per-channel encoder parameters (config/encoder_parameter_config.xml) and the
// regeneration of that file from its three templates.
#pragma once

#include "foundation/settings_file.h"
#include "foundation/values.h"

#include <QVector>

// The generated file, relative to the run directory.
#define ENCODER_PAR_CONFIG_FILE "config/encoder_parameter_config.xml"

class QDomDocument;
class QString;

// Reads the encoder parameter file once, when constructed, and answers lookups
// by channel number (1 to 8). Meant to live for one lookup or one short task.
class CParseEncoderParConfig
{
  public:
    CParseEncoderParConfig();
    ~CParseEncoderParConfig();

    // Copies the record of channel nChannelNum; false when the destination is
    // null or the file holds no such channel.
    bool GetEncoderParInfo(int nChannelNum, PENCODER_PAR_INFO pEncoderParInfo);
    // Replaces the records and writes the file; false when the count differs
    // from the file's or the file could not be written.
    bool SaveEncoderParInfo(QVector<tagEncoderParameterInfo> vecEncoderParInfo);

  private:
    bool ReadFile(QDomDocument &doc, const QString &strFileName, PSETTINGS_FILE_STATE pState);
    bool ReadChannelSettingConfigFile();
    bool IsExist(tagEncoderParameterInfo encoderParInfo);
    void InitEncoderParInfo(PENCODER_PAR_INFO pEncoderParInfo);

    QVector<tagEncoderParameterInfo> m_vecEncoderParInfo;
    // The file as read at construction or written by the last save.
    SETTINGS_FILE_STATE m_FileState;
};

// Regenerates config/encoder_parameter_config.xml for the encode mode
// (nEncodeMode of the global settings): every H.264 channel from the CBR
// template (mode 0) or the IBR template (modes 1 and 2), every other channel
// from the H.265 template. The old file stays whenever the regeneration fails;
// the result tells whether a new file was written.
bool ChangedEncoderMethod(int nEncodeMode);

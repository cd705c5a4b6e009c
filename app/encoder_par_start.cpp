/*
 * Regenerates the encoder parameter file for the stored encode mode and decides whether start-up
 * may go on, falling back to a file already on disk with a warning on the error stream.
 */
#include "app/encoder_par_start.h"

#include "foundation/parse_encoder_par_config.h"
#include "foundation/settings_file.h"

#include <QFileInfo>

#include <cstdio>

QString RegenerateEncoderParAtStart(int nEncodeMode)
{
    // Cleared first, so that the report read below belongs to this attempt and not to an earlier
    // save.
    ClearSettingsSaveReport();
    if (ChangedEncoderMethod(nEncodeMode))
        return QString();
    // A failed write says why; without one the templates were not usable.
    QString strWhy = LastSettingsSaveReport().strError;
    if (strWhy.isEmpty())
        strWhy = QStringLiteral("its templates are missing or unusable");
    if (QFileInfo::exists(QStringLiteral(ENCODER_PAR_CONFIG_FILE))) {
        std::fprintf(stderr, "%s not regenerated, the previous one is used: %s\n", ENCODER_PAR_CONFIG_FILE,
                     qPrintable(strWhy));
        // Flushed at once, so the warning is out before start-up goes on.
        std::fflush(stderr);
        return QString();
    }
    return QStringLiteral(ENCODER_PAR_CONFIG_FILE " cannot be made: ") + strWhy;
}

// Generates the four raw NV12 placeholder pictures into the directory given
// as the only argument.
#include "drawing_tool.h"
#include "signal_card.h"

namespace {

struct tagPlaceholder {
    const char *pszFileName;
    const char *pszText;
    int nWidth;
    int nHeight;
};

// Each entry becomes one file, its text drawn at its size, so the names and sizes here decide
// everything the tool writes.
const tagPlaceholder s_aPlaceholders[] = {
    {"NoSignal_1280.nv12", "No Signal", 1280, 720},
    {"NoSignal_1920.nv12", "No Signal", 1920, 1080},
    {"UnmatchedSignal_1280.nv12", "Unmatched Signal", 1280, 720},
    {"UnmatchedSignal_1920.nv12", "Unmatched Signal", 1920, 1080},
};

// Builds the card and its NV12 bytes in memory and returns whatever WriteWholeFile reports for the
// single write.
bool WritePlaceholder(const QDir &dir, const tagPlaceholder &placeholder)
{
    const QByteArray nv12 =
        ConvertToNV12(DrawSignalCard(QString::fromLatin1(placeholder.pszText), placeholder.nWidth, placeholder.nHeight));
    return WriteWholeFile(dir.filePath(QLatin1String(placeholder.pszFileName)), nv12);
}

} // namespace

int main(int argc, char **argv)
{
    return RunDrawingTool(argc, argv, [](const QDir &dir) {
        // The first failing write stops the loop, later placeholders are not written, and false
        // goes back to RunDrawingTool.
        for (const tagPlaceholder &placeholder : s_aPlaceholders) {
            if (!WritePlaceholder(dir, placeholder))
                return false;
        }
        return true;
    });
}

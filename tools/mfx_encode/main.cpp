// mfx_encode: encodes raw NV12 (a file, or a generated moving pattern)
// through the Media SDK interface into an H.264 or H.265 elementary stream
// and a CSV of its frames (pts, dts, frame type, size, real-time rate).
#include "tools/mfx_encode/encode_tool.h"

int main(int argc, char **argv)
{
    ENCODE_OPTIONS options;
    if (!ParseEncodeOptions(argc, argv, &options))
        return 2;
    CEncodeTool tool(options);
    return tool.Run() == MFX_ERR_NONE ? 0 : 1;
}

// korvane_xprobe: what the window tests need from the X server that xdotool
// does not give.
//
//   korvane_xprobe grab FILE.ppm       the root window's pixels as binary PPM
//   korvane_xprobe windows             one line per mapped top-level window:
//                                      id x y width height name
//   korvane_xprobe close WINDOW        WM_DELETE_WINDOW to the window, as a
//                                      window manager's close button sends it
//
// The display is the one DISPLAY names. Exit status 0 on success, 1 on a
// failure (said on the error stream), 2 for a usage error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: korvane_xprobe grab FILE.ppm | windows | close WINDOW\n");
    return 2;
}

// The channel value of a pixel under one of the visual's masks, as 0..255.
unsigned Channel(unsigned long lPixel, unsigned long lMask)
{
    // A zero mask would make the shift loop below run forever, so it yields 0 at once.
    if (0 == lMask)
        return 0;
    int nShift = 0;
    while (0 == ((lMask >> nShift) & 1))
        ++nShift;
    const unsigned long lMax = lMask >> nShift;
    // Scales the field to 0..255. Example: mask 0xF800 gives shift 11 and maximum 31; a field of
    // 16 becomes 16 × 255 / 31 = 131.
    return static_cast<unsigned>(((lPixel & lMask) >> nShift) * 255 / lMax);
}

int Grab(Display *pDisplay, const char *pszFile)
{
    const Window root = DefaultRootWindow(pDisplay);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(pDisplay, root, &attributes))
        return 1;
    // Each pixel is read through XGetPixel and split by the image's masks, so the PPM comes out as
    // 8-bit RGB whatever the visual's depth or byte order.
    XImage *pImage = XGetImage(pDisplay, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (nullptr == pImage) {
        std::fprintf(stderr, "korvane_xprobe: XGetImage failed\n");
        return 1;
    }
    // The size is computed in size_t so width × height × 3 is not formed in int.
    std::vector<unsigned char> pixels(static_cast<size_t>(attributes.width) * attributes.height * 3);
    size_t nAt = 0;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long lPixel = XGetPixel(pImage, x, y);
            pixels[nAt++] = static_cast<unsigned char>(Channel(lPixel, pImage->red_mask));
            pixels[nAt++] = static_cast<unsigned char>(Channel(lPixel, pImage->green_mask));
            pixels[nAt++] = static_cast<unsigned char>(Channel(lPixel, pImage->blue_mask));
        }
    }
    XDestroyImage(pImage);

    // The image goes to FILE.part and is renamed into place only after a complete write, so a
    // reader never sees a half-written file.
    const std::string strTemp = std::string(pszFile) + ".part";
    FILE *pFile = std::fopen(strTemp.c_str(), "wb");
    if (nullptr == pFile) {
        std::perror(strTemp.c_str());
        return 1;
    }
    std::fprintf(pFile, "P6\n%d %d\n255\n", attributes.width, attributes.height);
    const bool bWritten = std::fwrite(pixels.data(), 1, pixels.size(), pFile) == pixels.size();
    // fclose comes first so a failed flush is caught; on any failure the partial file is removed
    // and FILE is left alone.
    if (0 != std::fclose(pFile) || !bWritten || 0 != std::rename(strTemp.c_str(), pszFile)) {
        std::perror(pszFile);
        std::remove(strTemp.c_str());
        return 1;
    }
    return 0;
}

std::string WindowName(Display *pDisplay, Window window)
{
    char *pszName = nullptr;
    std::string strName;
    // XFetchName allocates the name, which is freed with XFree; a window without one lists with an
    // empty name.
    if (XFetchName(pDisplay, window, &pszName) && nullptr != pszName) {
        strName = pszName;
        XFree(pszName);
    }
    return strName;
}

int ListWindows(Display *pDisplay)
{
    Window root = 0, parent = 0;
    Window *pChildren = nullptr;
    unsigned nChildren = 0;
    // Only direct children of the root are listed; IsViewable also drops windows whose ancestors
    // are unmapped.
    if (!XQueryTree(pDisplay, DefaultRootWindow(pDisplay), &root, &parent, &pChildren, &nChildren))
        return 1;
    for (unsigned i = 0; i < nChildren; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(pDisplay, pChildren[i], &attributes) || IsViewable != attributes.map_state)
            continue;
        // The id is printed in hex, a form CloseWindow accepts back since strtoul's base 0 reads a
        // 0x prefix.
        std::printf("0x%lx %d %d %d %d %s\n", pChildren[i], attributes.x, attributes.y, attributes.width,
                    attributes.height, WindowName(pDisplay, pChildren[i]).c_str());
    }
    if (nullptr != pChildren)
        XFree(pChildren);
    return 0;
}

int CloseWindow(Display *pDisplay, const char *pszWindow)
{
    char *pEnd = nullptr;
    const Window window = std::strtoul(pszWindow, &pEnd, 0);
    // Trailing characters or a zero id make it a usage error, exit status 2.
    if (nullptr == pEnd || '\0' != *pEnd || 0 == window)
        return Usage();
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(pDisplay, "WM_DELETE_WINDOW", False));
    // data.l[0] names the protocol and data.l[1] carries the timestamp, the layout a client's
    // WM_PROTOCOLS handler reads.
    event.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(pDisplay, window, False, NoEventMask, &event))
        return 1;
    // XSync waits until the server has processed the sent event, so status 0 means the request was
    // delivered.
    XSync(pDisplay, False);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage();
    // The display opens before the command is checked, so even a usage error needs a reachable
    // display.
    Display *pDisplay = XOpenDisplay(nullptr);
    if (nullptr == pDisplay) {
        std::fprintf(stderr, "korvane_xprobe: cannot open the display\n");
        return 1;
    }
    const std::string strCommand = argv[1];
    // Starts at 2 so an unmatched command or argument count exits with the usage status.
    int nResult = 2;
    if ("grab" == strCommand && 3 == argc)
        nResult = Grab(pDisplay, argv[2]);
    else if ("windows" == strCommand && 2 == argc)
        nResult = ListWindows(pDisplay);
    else if ("close" == strCommand && 3 == argc)
        nResult = CloseWindow(pDisplay, argv[2]);
    else
        Usage();
    XCloseDisplay(pDisplay);
    return nResult;
}

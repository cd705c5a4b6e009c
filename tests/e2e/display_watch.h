// A quick look at a small part of the test display, for the moments a
// whole-screen grab is far too slow to catch (a grab runs a program and
// writes a file: hundreds of milliseconds on a loaded machine). Xlib is
// loaded at run time, so the window tests link nothing more. Include it after
// every Qt header: Xlib's macros clash with Qt's names, and are undefined at
// the end of this file.
#pragma once

#include <QRect>
#include <QString>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <functional>

class CDisplayWatch
{
public:
    explicit CDisplayWatch(const QString &strDisplay)
        : m_pLibrary(dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
        , m_pDisplay(nullptr)
        , m_pfnGetImage(nullptr)
        , m_pfnCloseDisplay(nullptr)
    {
        if (nullptr == m_pLibrary)
            return;
        typedef Display *(*PFN_OPEN)(const char *);
        const PFN_OPEN pfnOpen = reinterpret_cast<PFN_OPEN>(dlsym(m_pLibrary, "XOpenDisplay"));
        m_pfnGetImage = reinterpret_cast<PFN_GET_IMAGE>(dlsym(m_pLibrary, "XGetImage"));
        m_pfnCloseDisplay = reinterpret_cast<PFN_CLOSE>(dlsym(m_pLibrary, "XCloseDisplay"));
        m_pfnRootWindow = reinterpret_cast<PFN_ROOT>(dlsym(m_pLibrary, "XDefaultRootWindow"));
        if (nullptr != pfnOpen && nullptr != m_pfnGetImage && nullptr != m_pfnCloseDisplay && nullptr != m_pfnRootWindow)
            m_pDisplay = pfnOpen(strDisplay.toLatin1().constData());
    }
    ~CDisplayWatch()
    {
        if (nullptr != m_pDisplay)
            m_pfnCloseDisplay(m_pDisplay);
        if (nullptr != m_pLibrary)
            dlclose(m_pLibrary);
    }
    CDisplayWatch(const CDisplayWatch &) = delete;
    CDisplayWatch &operator=(const CDisplayWatch &) = delete;

    bool IsOpen() const { return nullptr != m_pDisplay; }

    // Whether any pixel of the screen rectangle passes fnTest (red, green,
    // blue 0..255); false when the rectangle cannot be read.
    bool AnyPixel(const QRect &rect, const std::function<bool(int, int, int)> &fnTest)
    {
        if (nullptr == m_pDisplay)
            return false;
        XImage *pImage = m_pfnGetImage(m_pDisplay, m_pfnRootWindow(m_pDisplay), rect.x(), rect.y(),
                                       static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height()),
                                       AllPlanes, ZPixmap);
        if (nullptr == pImage)
            return false;
        bool bFound = false;
        for (int y = 0; y < rect.height() && !bFound; ++y) {
            for (int x = 0; x < rect.width() && !bFound; ++x) {
                const unsigned long lPixel = XGetPixel(pImage, x, y);
                bFound = fnTest(Channel(lPixel, pImage->red_mask), Channel(lPixel, pImage->green_mask),
                                Channel(lPixel, pImage->blue_mask));
            }
        }
        XDestroyImage(pImage);
        return bFound;
    }

private:
    typedef XImage *(*PFN_GET_IMAGE)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    typedef int (*PFN_CLOSE)(Display *);
    typedef Window (*PFN_ROOT)(Display *);

    static int Channel(unsigned long lPixel, unsigned long lMask)
    {
        if (0 == lMask)
            return 0;
        int nShift = 0;
        while (0 == ((lMask >> nShift) & 1))
            ++nShift;
        return static_cast<int>(((lPixel & lMask) >> nShift) * 255 / (lMask >> nShift));
    }

    void *m_pLibrary;
    Display *m_pDisplay;
    PFN_GET_IMAGE m_pfnGetImage;
    PFN_CLOSE m_pfnCloseDisplay;
    PFN_ROOT m_pfnRootWindow = nullptr;
};

#undef Bool
#undef Status
#undef None
#undef Success
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Unsorted
#undef CursorShape

// One QApplication for a whole test program (fonts, widgets), created before
// the first test. It is never deleted: Qt 5's offscreen platform leaves its
// screen behind when the application goes, which the leak checker would
// report. The globals keep it and its arguments reachable to the end.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

inline int g_nTestArgc = 1;
inline char g_szTestName[] = "korvane_test";
inline char *g_apszTestArgv[] = {g_szTestName, nullptr};
inline QApplication *g_pTestApplication = nullptr;

class CQtTestApplication : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (nullptr == g_pTestApplication)
            g_pTestApplication = new QApplication(g_nTestArgc, g_apszTestArgv);
    }
};

inline ::testing::Environment *const g_pQtTestApplication =
    ::testing::AddGlobalTestEnvironment(new CQtTestApplication);

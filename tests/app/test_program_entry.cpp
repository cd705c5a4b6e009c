/*
 * Tests how the program finishes and where it starts. FinishMain passes the event loop's return
 * value through unchanged, except for RESTART_REQUEST, where it starts the given program and
 * returns 0, or EXIT_RESTART_FAILED when that program cannot be started. EnterExecutableDirectory
 * makes the running executable's directory the current one.
 */
#include "app/program_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(FinishMain, PassesTheEventLoopValueOrRestarts)
{
    EXPECT_EQ(FinishMain(0, "/nonexistent/Korvane"), 0);
    EXPECT_EQ(FinishMain(5, "/nonexistent/Korvane"), 5);
    EXPECT_EQ(FinishMain(-7, "/nonexistent/Korvane"), -7);
}

TEST(FinishMain, RestartStartsTheProgramOrFailsNonZero)
{
    // The path does not exist, so the restart cannot start anything.
    EXPECT_EQ(FinishMain(RESTART_REQUEST, "/nonexistent/Korvane"), EXIT_RESTART_FAILED);

    // A program that leaves a mark shows that the new copy really runs.
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    const QString strScript = tempDir.filePath("restart.sh");
    const QString strMark = tempDir.filePath("started");
    QFile script(strScript);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\ntouch '%1'\n").arg(strMark).toUtf8());
    script.close();
    // Without the owner's execute bit the script could not be started as a program.
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    EXPECT_EQ(FinishMain(RESTART_REQUEST, strScript), 0);
    // The new copy runs on its own after FinishMain returns, so the test polls for its mark for up
    // to ten seconds instead of checking at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!QFileInfo::exists(strMark) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(QFileInfo::exists(strMark));
}

TEST(EnterExecutableDirectory, EntersTheDirectoryOfTheRunningProgram)
{
    const QString strOldDir = QDir::currentPath();
    // Starting from the root directory makes the change of directory observable.
    ASSERT_TRUE(QDir::setCurrent(QDir::rootPath()));
    ASSERT_TRUE(EnterExecutableDirectory());
    EXPECT_EQ(QDir::currentPath(), QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
    QDir::setCurrent(strOldDir);
}

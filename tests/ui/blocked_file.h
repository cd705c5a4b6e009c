// A settings file that cannot be replaced: a directory that is not empty
// takes its name, so that a save's rename onto it fails, while the file
// itself waits aside until it is put back.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>

inline QString AsideName(const QString &strFile)
{
    return strFile + QStringLiteral(".aside");
}

inline void BlockFile(const QString &strFile)
{
    ASSERT_TRUE(QFile::rename(strFile, AsideName(strFile)));
    ASSERT_EQ(0, mkdir(QFile::encodeName(strFile).constData(), 0755));
    ASSERT_EQ(0, mkdir(QFile::encodeName(strFile + QStringLiteral("/sub")).constData(), 0755));
}

inline void UnblockFile(const QString &strFile)
{
    ASSERT_TRUE(QDir(strFile).removeRecursively());
    ASSERT_TRUE(QFile::rename(AsideName(strFile), strFile));
}

// A settings file that cannot be replaced: a directory that is not empty
// takes its name, so that a save's rename onto it fails, while the file
// itself waits aside until it is put back.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <string>
#include <sys/stat.h>

inline QString AsideName(const char *pszFile)
{
    return QString::fromLatin1(pszFile) + QStringLiteral(".aside");
}

inline void BlockFile(const char *pszFile)
{
    ASSERT_TRUE(QFile::rename(QString::fromLatin1(pszFile), AsideName(pszFile)));
    ASSERT_EQ(0, mkdir(pszFile, 0755));
    ASSERT_EQ(0, mkdir((std::string(pszFile) + "/sub").c_str(), 0755));
}

inline void UnblockFile(const char *pszFile)
{
    ASSERT_TRUE(QDir(QString::fromLatin1(pszFile)).removeRecursively());
    ASSERT_TRUE(QFile::rename(AsideName(pszFile), QString::fromLatin1(pszFile)));
}

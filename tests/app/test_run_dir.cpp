// Filling the run directory on a build: settings defaults only where missing.
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// Creates the parent directories first. The result is true only when the whole text was written.
bool WriteText(const QString &strPath, const QByteArray &text)
{
    QFile file(strPath);
    return QDir().mkpath(QFileInfo(strPath).path()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text) == text.size();
}

// An absent file reads as "<missing>", so a failed comparison tells an absent file apart from an
// empty one.
QByteArray ReadText(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every listed file of the run directory holds its text.
void ExpectContents(const QString &strRun, std::initializer_list<std::pair<const char *, const char *>> files)
{
    for (const auto &file : files)
        EXPECT_EQ(ReadText(strRun + "/" + file.first), QByteArray(file.second)) << file.first;
}

// Runs the fill script with cmake in script mode (-P), passing the source and run directories. The
// result is true only for a normal exit with code 0 within 60 seconds.
bool Fill(const QString &strSource, const QString &strRun)
{
    QProcess cmake;
    cmake.start(KORVANE_CMAKE_COMMAND, {"-DSOURCE_DIR=" + strSource, "-DRUN_DIR=" + strRun, "-P",
                                        KORVANE_SOURCE_DIR "/app/fill_run_dir.cmake"});
    return cmake.waitForFinished(60000) && cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

} // namespace

TEST(RunDirectory, KeepsSavedSettingsAndLogosAndFollowsTheArtwork)
{
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    const QString strSource = tempDir.filePath("source");
    const QString strRun = tempDir.filePath("run");
    ASSERT_TRUE(WriteText(strSource + "/config/global_setting_config.xml", "default global"));
    ASSERT_TRUE(WriteText(strSource + "/config/version.txt", "1.0.0"));
    ASSERT_TRUE(WriteText(strSource + "/station/.gitkeep", ""));
    ASSERT_TRUE(WriteText(strSource + "/img/button.png", "artwork 1"));

    // The first fill copies every source file, creates station without copying its .gitkeep, and
    // fills the settings from the defaults.
    ASSERT_TRUE(Fill(strSource, strRun));
    ExpectContents(strRun, {{"config/global_setting_config.xml", "default global"},
                            {"config/version.txt", "1.0.0"},
                            {"img/button.png", "artwork 1"}});
    EXPECT_TRUE(QDir(strRun + "/station").exists());
    EXPECT_FALSE(QFile::exists(strRun + "/station/.gitkeep"));

    // The operator saves settings and adds a logo; a file goes missing; the
    // repository's defaults and artwork change; then the next build.
    ASSERT_TRUE(WriteText(strRun + "/config/global_setting_config.xml", "saved by the operator"));
    ASSERT_TRUE(WriteText(strRun + "/station/station1.png", "operator's logo"));
    ASSERT_TRUE(QFile::remove(strRun + "/config/version.txt"));
    ASSERT_TRUE(WriteText(strSource + "/config/global_setting_config.xml", "new default"));
    ASSERT_TRUE(WriteText(strSource + "/config/start_pid.txt", "180"));
    ASSERT_TRUE(WriteText(strSource + "/img/button.png", "artwork 2"));

    // The second fill keeps the operator's settings and logo, restores the removed version.txt,
    // adds the new start_pid.txt and overwrites the artwork. Repository defaults therefore replace
    // only missing settings files, while artwork always follows the source.
    ASSERT_TRUE(Fill(strSource, strRun));
    ExpectContents(strRun, {{"config/global_setting_config.xml", "saved by the operator"},
                            {"station/station1.png", "operator's logo"},
                            {"config/version.txt", "1.0.0"},
                            {"config/start_pid.txt", "180"},
                            {"img/button.png", "artwork 2"}});
}

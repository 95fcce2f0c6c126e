// The real sound player against a PulseAudio server with a null sink that the test starts: a built-in sound
// opens a playback stream, stopping closes it, and a missing file or a missing server stays quiet.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "platform/sound_player.h"
#include "ui/app/ui_resources.h"

using namespace velquor;

class SoundPlayerTest : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir dir;
  QProcess server;
  QProcess events;
  QString socket;

  QProcessEnvironment PulseEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
    return env;
  }
  QString Pactl(const QStringList& args) const {
    QProcess pactl;
    pactl.setProcessEnvironment(PulseEnvironment());
    pactl.start(QStringLiteral("pactl"), args);
    pactl.waitForFinished(5000);
    return QString::fromUtf8(pactl.readAllStandardOutput());
  }

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
      QSKIP("pulseaudio is missing");
    }
    InitUiResources();
    socket = dir.path() + QStringLiteral("/native");
    server.setProcessEnvironment(PulseEnvironment());
    server.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                  QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                  QStringLiteral("--load=module-null-sink sink_name=velquor_null"),
                  QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    QVERIFY(server.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                                 .contains(QStringLiteral("velquor_null")),
                             10000);
    // The player's first sound connects to the server named here.
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
    events.setProcessEnvironment(PulseEnvironment());
    // Line-buffered: pactl would otherwise keep its events until its buffer fills.
    events.start(QStringLiteral("stdbuf"),
                 {QStringLiteral("-oL"), QStringLiteral("pactl"), QStringLiteral("subscribe")});
    QVERIFY(events.waitForStarted(5000));
  }
  void cleanupTestCase() {
    GetSoundPlayer().Stop();
    for (QProcess* process : {&events, &server}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(3000)) process->kill();
    }
  }

  void builtInSoundPlaysAndStops() {
    QByteArray seen;
    GetSoundPlayer().PlayBuiltIn("WAVE_CALL");
    QTRY_VERIFY_WITH_TIMEOUT((seen += events.readAllStandardOutput()).contains("'new' on sink-input"), 5000);
    GetSoundPlayer().Stop();
    QTRY_VERIFY_WITH_TIMEOUT((seen += events.readAllStandardOutput()).contains("'remove' on sink-input"),
                             5000);
    QTRY_VERIFY_WITH_TIMEOUT(
        Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
            .trimmed()
            .isEmpty(),
        3000);
  }

  void aNewSoundReplacesThePlayingOne() {
    GetSoundPlayer().PlayBuiltIn("WAVE_CALL");
    GetSoundPlayer().PlayBuiltIn("WAVE_VISIT");
    QTest::qWait(200);
    QStringList streams =
        Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(streams.size() <= 1, qPrintable(streams.join(QLatin1Char('|'))));
    GetSoundPlayer().Stop();
  }

  void missingFileAndUnknownNameStayQuiet() {
    events.readAllStandardOutput();
    GetSoundPlayer().PlayFile(dir.path().toStdString() + "/none.wav");
    GetSoundPlayer().PlayBuiltIn("WAVE_NONE");
    QTest::qWait(300);
    QVERIFY(!events.readAllStandardOutput().contains("'new' on sink-input"));
  }
};

QTEST_MAIN(SoundPlayerTest)
#include "sound_player_test.moc"

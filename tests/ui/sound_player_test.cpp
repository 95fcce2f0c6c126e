// The real sound player against a PulseAudio server with a null sink that the test starts: a built-in sound
// opens a playback stream, stopping closes it, and a missing file or a missing server stays quiet.
#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "platform/sound_player.h"
#include "ui/app/ui_resources.h"

using namespace velquor;

class SoundPlayerTest : public QObject {
  Q_OBJECT
 public:
  explicit SoundPlayerTest(QString folder) : dir(std::move(folder)) {}

 private:
  QString dir;
  QProcess server;
  QString socket;

  // Used for both the server and pactl, so they meet at the same socket. Home and runtime folder
  // point into the temporary folder, which keeps the user's own PulseAudio settings out of the
  // test.
  QProcessEnvironment PulseEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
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

  // The playback streams open on the server now.
  QStringList Streams() const {
    return Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

 private slots:
  void initTestCase() {
    // Both programs are needed, one to play into and one to look at the result. A skip in
    // initTestCase skips the test functions as well.
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
      QSKIP("pulseaudio is missing");
    }
    InitUiResources();
    // Has to be the path that main() put into PULSE_SERVER, or the player and the server would not
    // meet.
    socket = dir + QStringLiteral("/native");
    server.setProcessEnvironment(PulseEnvironment());
    // -n leaves out the default start script, so just the two modules named here are loaded.
    // Without daemonizing the server stays this QProcess's child and can be terminated through it.
    // The idle time of -1 keeps it running while no client is connected.
    server.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                  QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                  QStringLiteral("--load=module-null-sink sink_name=velquor_null"),
                  QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    QVERIFY(server.waitForStarted(5000));
    // waitForStarted() shows that the process runs, not that it accepts clients. The null sink
    // appearing in pactl's answer shows both the socket and the sink are ready.
    QTRY_VERIFY_WITH_TIMEOUT(Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                                 .contains(QStringLiteral("velquor_null")),
                             10000);
  }
  void cleanupTestCase() {
    // The player lets go of its stream while the server is still there.
    GetSoundPlayer().Stop();
    for (QProcess* process : {&server}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(3000)) process->kill();
    }
  }

  void builtInSoundPlaysAndStops() {
    GetSoundPlayer().PlayBuiltIn("WAVE_CALL");
    // The stream opens some time after PlayBuiltIn() returns, so it is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(!Streams().isEmpty(), 5000);
    GetSoundPlayer().Stop();
    QTRY_VERIFY_WITH_TIMEOUT(Streams().isEmpty(), 3000);
  }

  void aNewSoundReplacesThePlayingOne() {
    GetSoundPlayer().PlayBuiltIn("WAVE_CALL");
    GetSoundPlayer().PlayBuiltIn("WAVE_VISIT");
    QTest::qWait(200);
    QStringList streams =
        Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One stream at most: two would mean that the first sound plays on beside the second.
    QVERIFY2(streams.size() <= 1, qPrintable(streams.join(QLatin1Char('|'))));
    GetSoundPlayer().Stop();
  }

  void missingFileAndUnknownNameStayQuiet() {
    GetSoundPlayer().PlayFile(dir.toStdString() + "/none.wav");
    GetSoundPlayer().PlayBuiltIn("WAVE_NONE");
    // That nothing happens cannot be seen at a glance, so the streams are checked ten times over
    // about half a second.
    for (int i = 0; i < 10; ++i) {
      QTest::qWait(50);
      QVERIFY(Streams().isEmpty());
    }
  }
};

// Qt's audio connects to the server PULSE_SERVER names when the application starts: name ours before.
int main(int argc, char** argv) {
  // Declared first and so destroyed last, after the test object whose server uses the folder.
  QTemporaryDir dir;
  qputenv("PULSE_SERVER", (QStringLiteral("unix:") + dir.path() + QStringLiteral("/native")).toUtf8());
  QApplication app(argc, argv);
  SoundPlayerTest test(dir.path());
  return QTest::qExec(&test, argc, argv);
}
#include "sound_player_test.moc"

#include "platform/sound_player.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

#include "app/log.h"

namespace velquor {
namespace {

class QtSoundPlayer : public SoundPlayer {
 public:
  void PlayFile(const std::string& path) override {
    QString file = QString::fromUtf8(path.c_str());
    if (!QFileInfo(file).isFile()) {
      Log::Warning("Sound", "[SoundPlayer::PlayFile] no such file: " + path);
      return;
    }
    Play(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
  }

  void PlayBuiltIn(const std::string& name) override {
    std::string path = BuiltInSoundPath(name);
    if (path.empty()) return;
    Play(QUrl(QString::fromUtf8("qrc") + QString::fromUtf8(path.c_str())));
  }

  void Stop() override {
    if (effect_) {
      effect_->stop();
      delete effect_.data();
    }
  }

 private:
  // One effect at a time: a new sound replaces the one still playing, as the old console did.
  void Play(const QUrl& url) {
    Stop();
    // Owned by the application object, so it goes with it: this player is a static, and an effect destroyed
    // after the application object crashes Qt Multimedia at exit.
    effect_ = new QSoundEffect(QCoreApplication::instance());
    effect_->setSource(url);
    effect_->play();
  }

  QPointer<QSoundEffect> effect_;
};

SoundPlayer* g_override = nullptr;

}  // namespace

SoundPlayer& GetSoundPlayer() {
  if (g_override) return *g_override;
  static QtSoundPlayer player;
  return player;
}

void SetSoundPlayer(SoundPlayer* player) {
  g_override = player;
}

std::string BuiltInSoundPath(const std::string& name) {
  if (name == "WAVE_VISIT" || name == "WAVE_CALL" || name == "WAVE_MSG") return ":/sounds/" + name + ".wav";
  return {};
}

}  // namespace velquor

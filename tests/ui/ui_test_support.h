#pragma once
// Fakes shared by the Qt Test programs: message boxes answered without a modal loop and a private home
// folder.
#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app_config.h"
#include "ui/app/message_box.h"

namespace velquor::test {

class RecordingMessageBoxes : public MessageBoxes {
 public:
  struct Box {
    QString caption;
    QString text;
    MessageIcon icon;
  };

  RecordingMessageBoxes() { SetMessageBoxes(this); }
  ~RecordingMessageBoxes() override { SetMessageBoxes(nullptr); }

  void Show(QWidget*, const QString& caption, const QString& text, MessageIcon icon) override {
    shown.push_back({caption, text, icon});
  }
  bool Confirm(QWidget*, const QString& text) override {
    shown.push_back({QString::fromUtf8("提醒"), text, MessageIcon::None});
    return confirmAnswer;
  }
  QString LastText() const { return shown.isEmpty() ? QString() : shown.back().text; }

  QVector<Box> shown;
  bool confirmAnswer = true;
};

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and VELQUOR_HOME into a fresh folder and reopens the settings
// there with the built-in defaults.
class UiTempHome {
 public:
  UiTempHome() {
    root = dir.path().toStdString();
    Set("HOME", root + "/home");
    Set("XDG_CONFIG_HOME", root + "/home/.config");
    Set("XDG_DATA_HOME", root + "/home/.local/share");
    Set("VELQUOR_HOME", root + "/app");
    ResetSettings();
  }
  // Drops whatever the settings file holds and starts again from the defaults.
  void ResetSettings() {
    std::remove(SettingsFileName().c_str());
    OpenAppConfig(GetAppConfig(), SettingsFileName());
  }
  std::string root;

 private:
  static void Set(const char* name, const std::string& value) {
    std::filesystem::create_directories(value);
    setenv(name, value.c_str(), 1);
  }
  QTemporaryDir dir;
};

}  // namespace velquor::test

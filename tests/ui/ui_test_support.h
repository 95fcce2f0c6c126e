#pragma once
// Fakes shared by the Qt Test programs: message boxes answered without a modal loop and a private home
// folder.
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextDocument>
#include <QVector>
#include <cstdio>
#include <functional>

#include "app/app_config.h"
#include "support/temp_home.h"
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
  bool Offer(QWidget*, const QString& caption, const QString& text, MessageIcon icon,
             const QString& action) override {
    shown.push_back({caption, text, icon});
    offered.push_back(action);
    return offerAnswer;
  }
  bool Choose(QWidget*, const QString& text, const QString& go, const QString& stay) override {
    shown.push_back({QString::fromUtf8("提醒"), text, MessageIcon::None});
    choices = {go, stay};
    return confirmAnswer;
  }
  QString LastText() const { return shown.isEmpty() ? QString() : shown.back().text; }

  QVector<Box> shown;
  // The two buttons of the last Choose.
  QStringList choices;
  bool confirmAnswer = true;
  // The lead buttons of Offer, in order, and whether the operator takes them.
  QVector<QString> offered;
  bool offerAnswer = false;
};

// What a widget shows for `text` in `format`: with automatic format Qt renders it as rich text when it
// guesses markup, as tool tips and labels do.
inline QString ShownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}
inline QString ShownText(const QLabel* label) {
  return ShownText(label->text(), label->textFormat());
}

// Spins the Qt event loop until `done` holds or `timeoutMs` has passed; a test::WaitUntil for Qt tests.
inline bool QtWait(const std::function<bool()>& done, int timeoutMs) {
  return QTest::qWaitFor(done, timeoutMs);
}

// A private home (see TempHome) with the settings reopened there from the built-in defaults.
class UiTempHome {
 public:
  UiTempHome() { ResetSettings(); }
  // Drops whatever the settings file holds and starts again from the defaults.
  void ResetSettings() {
    std::remove(SettingsFileName().c_str());
    OpenAppConfig(GetAppConfig(), SettingsFileName());
  }
  std::string Root() const { return home.Root(); }

 private:
  TempHome home;
};

}  // namespace velquor::test

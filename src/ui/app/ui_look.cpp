#include "ui/app/ui_look.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include "app/log.h"
#include "platform/cjk_font.h"

namespace velquor {

namespace {

// Room the window manager takes in a title bar besides the caption: the window icon, the buttons to
// minimise, maximise and close, and the bar's own margins (openbox and the usual desktops stay below this).
constexpr int kTitleBarChrome = 140;

}  // namespace

bool InstallQtTranslations() {
  static bool installed = false;
  if (installed) return true;
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool any = false;
  for (const char* catalogue : {"qtbase", "qtwebengine", "qtmultimedia"}) {
    auto* translator = new QTranslator(app);
    if (translator->load(QString::fromLatin1(catalogue) + QStringLiteral("_zh_CN"), folder)) {
      QCoreApplication::installTranslator(translator);
      any = true;
    } else {
      delete translator;
      Log::Warning("Form", std::string("[InstallQtTranslations] no ") + catalogue + "_zh_CN in " +
                               folder.toStdString());
    }
  }
  installed = any;
  return any;
}

QFont DesignFont(const char* family, int pixels) {
  QFont font(QString::fromStdString(IsDesignCjkFamily(family) ? CjkSansFamily() : std::string(family)));
  font.setPixelSize(pixels);
  return font;
}

void InstallDesignFonts() {
  static bool installed = false;
  if (installed || QCoreApplication::instance() == nullptr) return;
  installed = true;
  const QString family = QString::fromStdString(CjkSansFamily());
  for (const char* design : {"新宋体", "宋体", "微软雅黑"})
    QFont::insertSubstitution(QString::fromUtf8(design), family);
  QFont font = QApplication::font();
  font.setFamily(family);
  QApplication::setFont(font);
}

std::string PageFontFamily() {
  // A family name is the font's own, never a visitor's; still, nothing that could end the CSS value goes in.
  std::string family;
  for (char c : CjkSansFamily())
    if (c != '\'' && c != '"' && c != '\\' && c != ';' && c != '{' && c != '}' && c != '<' && c != '>')
      family += c;
  return "'" + family + "',sans-serif";
}

void CentreOnScreenOf(QWidget* window, const QWidget* owner) {
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (window == nullptr || screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The window manager's frame is known once the window has been shown; before, a usual title bar is assumed.
  QMargins frame(4, 28, 4, 4);
  if (window->isVisible()) {
    const QRect inner = window->geometry(), outer = window->frameGeometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                     outer.bottom() - inner.bottom());
  }
  const QSize chrome(frame.left() + frame.right(), frame.top() + frame.bottom());
  const QSize size = window->size().boundedTo(area.size() - chrome);
  if (size != window->size()) window->resize(size);
  QRect outer(QPoint(0, 0), size + chrome);
  if (owner != nullptr) {
    outer.moveCenter(QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size()).center());
  } else {
    outer.moveCenter(area.center());
  }
  if (outer.right() > area.right()) outer.moveRight(area.right());
  if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
  if (outer.left() < area.left()) outer.moveLeft(area.left());
  if (outer.top() < area.top()) outer.moveTop(area.top());
  // A top-level window's position is that of its frame.
  window->move(outer.topLeft());
}

int CaptionFitWidth(const QWidget* window, const QString& caption) {
  QFont font = window ? window->font() : QFont();
  // Title bars draw in bold more often than not.
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarChrome;
}

void PlaceAboveButton(QWidget* dialog, const QWidget* button) {
  if (dialog == nullptr || button == nullptr) return;
  const QPoint corner = button->mapToGlobal(QPoint(0, 0));
  dialog->move(corner.x(), corner.y() - dialog->frameGeometry().height());
  // A window shown for the first time gets its frame from the window manager a moment later, which makes
  // it taller: it is placed again once the frame is known.
  QPointer<QWidget> later(dialog);
  QTimer::singleShot(150, dialog, [later, corner] {
    if (later && later->isVisible()) later->move(corner.x(), corner.y() - later->frameGeometry().height());
  });
}

}  // namespace velquor

#pragma once
// What every window of the console shares in its look: Qt's own texts in Chinese, the fonts of the design
// mapped to the installed Chinese family, and room for a caption in the title bar.
#include <QFont>
#include <QString>
#include <string>

class QWidget;

namespace velquor {

// Loads Qt's own Chinese texts (the buttons of message boxes, the file dialog, the web views' menus) into
// the running application. The interface is Chinese whatever the system's language. Calling it again does
// nothing. False when Qt's translation files are not installed (the texts then stay English).
bool InstallQtTranslations();

// A font of the design by its family name and pixel size. 新宋体, 宋体 and 微软雅黑 become the Chinese sans
// family that fontconfig resolves (CjkSansFamily); any other name is kept.
QFont DesignFont(const char* family, int pixels);

// Makes the Chinese family the application's font, and the design's family names stand for it wherever a
// window names them. Calling it again does nothing.
void InstallDesignFonts();

// The CSS font-family value of the console's own pages: the same Chinese family, then sans-serif.
std::string PageFontFamily();

// Centres a top-level window on `owner` (the primary screen when there is none) and then moves it, shrunk if
// need be, so that its frame lies inside the available area of the owner's screen.
void CentreOnScreenOf(QWidget* window, const QWidget* owner);

// The width a window needs for the window manager to show its whole caption beside the title-bar buttons.
int CaptionFitWidth(const QWidget* window, const QString& caption);

// Puts a small dialog just above the button that opened it, its left edge on the button's.
void PlaceAboveButton(QWidget* dialog, const QWidget* button);

}  // namespace velquor

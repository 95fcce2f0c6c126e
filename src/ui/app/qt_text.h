#pragma once
// The program's UTF-8 text at the Qt boundary, and the product's name as the windows' captions carry it.
#include <QString>
#include <string>
#include <string_view>

#include "app/app_config.h"

namespace velquor {

inline QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string S(const QString& text) {
  return text.toUtf8().toStdString();
}

inline QString AppTitle() {
  return Q(ProductName());
}

}  // namespace velquor

/*
 * Cuts the filter at '|', takes the pieces two at a time and rewrites each pattern to match
 * letters of either case.
 */
#include "ui/file_filter.h"

namespace ui {

QString FoldPatternCase(const QString& pattern) {
  QString out;
  for (QChar c : pattern) {
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
      out += QChar('[');
      out += c.toLower();
      out += c.toUpper();
      out += QChar(']');
    } else {
      // Digits, wildcards and accented letters pass unchanged.
      out += c;
    }
  }
  return out;
}

QStringList ToQtNameFilters(const std::string& filter) {
  const QStringList parts = QString::fromUtf8(filter).split(QChar('|'));
  QStringList result;
  // The bound drops a last description that has no pattern after it.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QChar(';'), Qt::SkipEmptyParts)) {
      patterns << FoldPatternCase(p.trimmed());
    }
    result << parts[i] + " (" + patterns.join(QChar(' ')) + ")";
  }
  return result;
}

}  // namespace ui

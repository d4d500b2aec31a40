#include "cleanup/RemovedPrograms.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <mutex>

#include "platform/ProgramFolder.h"
#include "libs/runlog/RunLog.h"

namespace {

std::mutex& RecordsLock() {
  static std::mutex lock;
  return lock;
}

QString RecordsFile() {
  return QString::fromStdString(platform::ProgramFile("RemovedPrograms"));
}

// Tabs and line breaks cannot be kept in a field.
QString Field(const QString& text) {
  QString clean = text;
  for (QChar& c : clean)
    if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
  return clean;
}

// store, installation, id, name, install folder, desktop ids (";").
QByteArray Line(const InstalledApp& app) {
  const QStringList fields = {
      app.isStoreApp ? QStringLiteral("store") : QStringLiteral("package"),
      app.installation == AppInstallation::User ? QStringLiteral("user") : QStringLiteral("system"),
      Field(app.packageId),
      Field(app.name),
      Field(app.installLocation),
      Field(app.desktopIds.join(QLatin1Char(';')))};
  return fields.join(QLatin1Char('\t')).toUtf8();
}

bool Parse(const QByteArray& line, InstalledApp* app) {
  const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
  if (f.size() != 6 || f[2].isEmpty()) return false;
  InstalledApp read;
  read.isStoreApp = f[0] == QLatin1String("store");
  read.installation = f[1] == QLatin1String("user") ? AppInstallation::User : AppInstallation::System;
  read.packageId = f[2];
  read.name = f[3];
  read.installLocation = f[4];
  read.desktopIds = f[5].split(QLatin1Char(';'), Qt::SkipEmptyParts);
  read.iconGroup = f[5];
  *app = read;
  return true;
}

QList<QByteArray> ReadLines() {
  QFile file(RecordsFile());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QByteArray> lines;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.isEmpty()) lines << line;
  return lines;
}

}  // namespace

void RememberRemovedProgram(const InstalledApp& app) {
  if (app.packageId.isEmpty()) return;
  std::lock_guard<std::mutex> hold(RecordsLock());
  QList<QByteArray> lines;
  for (const QByteArray& line : ReadLines()) {
    InstalledApp old;
    if (Parse(line, &old) && (old.packageId != app.packageId || old.isStoreApp != app.isStoreApp)) lines << line;
  }
  lines << Line(app);
  if (lines.size() > kMaxRemovedPrograms) {
    LogInfo("RemovedPrograms keeps the newest %d records; %d older ones are dropped", kMaxRemovedPrograms,
            static_cast<int>(lines.size() - kMaxRemovedPrograms));
    lines = lines.mid(lines.size() - kMaxRemovedPrograms);
  }
  QSaveFile file(RecordsFile());
  if (!file.open(QIODevice::WriteOnly)) {
    LogError("cannot write %s", RecordsFile().toUtf8().constData());
    return;
  }
  for (const QByteArray& line : lines) file.write(line + '\n');
  if (!file.commit()) LogError("cannot write %s", RecordsFile().toUtf8().constData());
}

bool FindRemovedProgram(const QString& name, bool store, InstalledApp* app) {
  std::lock_guard<std::mutex> hold(RecordsLock());
  const QList<QByteArray> lines = ReadLines();
  for (bool byId : {true, false}) {
    for (int i = lines.size() - 1; i >= 0; --i) {
      InstalledApp read;
      if (!Parse(lines[i], &read) || read.isStoreApp != store) continue;
      if ((byId ? read.packageId : read.name) == name) {
        *app = read;
        return true;
      }
    }
  }
  return false;
}

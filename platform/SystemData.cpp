#include "platform/SystemData.h"

#include <QFile>

#include "platform/VolumeRoots.h"

SystemData::SystemData() : SystemData(DpkgDatabase()) {}

SystemData::SystemData(const DpkgDatabase& database)
    : m_folders(ProtectedFolders::Now(database.Root(), ProtectedFolders::Mounts::Alone)) {
  if (!m_installed.Load(database)) {
    m_unreadable = QStringLiteral("the package database could not be read");
    if (!database.Usable()) m_unreadable += QStringLiteral(": ") + database.Problem();
  }
}

QString SystemData::Why(const std::string& path) const {
  const QString why = m_folders.Why(QFile::decodeName(QByteArray::fromStdString(path)));
  if (!why.isEmpty()) return why;
  if (!m_unreadable.isEmpty()) return m_unreadable;
  if (m_installed.Owns(path)) return QStringLiteral("an installed package names it or something in it");
  return QString();
}

QString SystemData::Why(const QString& path) const {
  return Why(platform::ResolveFolderPart(QFile::encodeName(path).toStdString()));
}

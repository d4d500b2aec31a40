#include "shell/DesktopLinks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QVariant>

#include "platform/DesktopUser.h"
#include "platform/ProgramFolder.h"
#include "libs/runlog/RunLog.h"
#include "shell/StartUp.h"
#include "shell/UiConfig.h"

namespace {

LinkOpener& CurrentOpener() {
  static LinkOpener opener;
  return opener;
}

}  // namespace

LinkOpener SetLinkOpener(LinkOpener opener) {
  LinkOpener previous = CurrentOpener();
  CurrentOpener() = std::move(opener);
  return previous;
}

bool OpenLink(const QUrl& url) {
  if (url.isEmpty() || !url.isValid()) return false;
  const LinkOpener& opener = CurrentOpener();
  return opener ? opener(url) : OpenLinkAsDesktopUser(url);
}

void SayNoBrowser(const QUrl& url) {
  // No browser came up: the person must still learn where the page is.
  LogError("no browser could be opened for %s", url.toString().toUtf8().constData());
  ShowMessageBox(1, QCoreApplication::translate("DesktopLinks",
                                                "No web browser could be opened. Please open this address in your "
                                                "browser:\n%1")
                        .arg(url.toString()));
}

QString ConfiguredLink(const QString& key) {
  QVariant value;
  // The settings of the program folder; what ships beside the executable
  // when they do not name the link.
  if (GetConfigValue(QStringLiteral("URL"), key, &value, QStringLiteral("uiconfig"))) return value.toString();
  const QString shipped = QString::fromStdString(platform::ResourceFile("uiconfig"));
  return ReadIniValueFromFile(shipped, QStringLiteral("URL"), key);
}

bool OpenConfiguredLink(const QString& key) {
  const QUrl url(ConfiguredLink(key), QUrl::TolerantMode);
  if (url.isEmpty() || !url.isValid()) {
    LogError("no address for the link %s in the settings", key.toUtf8().constData());
    ShowMessageBox(1, QCoreApplication::translate("DesktopLinks",
                                                  "This page cannot be opened: its address is missing from the "
                                                  "program's settings."));
    return false;
  }
  if (OpenLink(url)) return true;
  SayNoBrowser(url);
  return false;
}

bool OpenHelpLink() {
  return OpenConfiguredLink(QStringLiteral("ID_LINK_HELP"));
}

bool OpenLinkAsDesktopUser(const QUrl& url) {
  static const QStringList kSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                       QStringLiteral("file")};
  if (!kSchemes.contains(url.scheme().toLower())) {
    LogError("not opening link without a web scheme: %s", url.toString().toUtf8().constData());
    return false;
  }
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (xdgOpen.isEmpty()) {
    LogError("cannot open %s: xdg-open is missing", url.toString().toUtf8().constData());
    return false;
  }
  const DesktopUser user = DesktopUser::Find();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QString program = xdgOpen;
  QStringList arguments = {url.toString(QUrl::FullyEncoded)};
  if (user.isOther) {
    // Root must not run the person's browser: start the opener as them.
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    if (runuser.isEmpty()) {
      LogError("cannot open %s as %s: runuser is missing", url.toString().toUtf8().constData(),
               user.name.toUtf8().constData());
      return false;
    }
    const QString runtimeDir = QStringLiteral("/run/user/%1").arg(user.uid);
    env.insert(QStringLiteral("HOME"), user.home);
    env.insert(QStringLiteral("USER"), user.name);
    env.insert(QStringLiteral("LOGNAME"), user.name);
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    if (QFileInfo(runtimeDir).isDir()) {
      env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
      if (QFileInfo::exists(runtimeDir + QStringLiteral("/bus")))
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + runtimeDir + QStringLiteral("/bus"));
    }
    program = runuser;
    arguments = QStringList{QStringLiteral("-u"), user.name, QStringLiteral("--"), xdgOpen} + arguments;
  }
  // xdg-open ends with an error when it finds no browser, and may instead
  // run the browser until it is closed: the opener is watched, never
  // waited for. It has no parent, so that the program's end does not end a
  // browser it still runs.
  auto* opener = new QProcess;
  opener->setProgram(program);
  opener->setArguments(arguments);
  opener->setProcessEnvironment(env);
  opener->setStandardInputFile(QProcess::nullDevice());
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(opener, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), qApp,
                   [opener, url](int code, QProcess::ExitStatus status) {
                     opener->deleteLater();
                     if (status == QProcess::NormalExit && code == 0) return;
                     LogError("xdg-open ended with %d for %s", code, url.toString().toUtf8().constData());
                     SayNoBrowser(url);
                   });
  QObject::connect(opener, &QProcess::errorOccurred, qApp, [opener, url](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    opener->deleteLater();
    SayNoBrowser(url);
  });
  opener->start();
  return true;
}

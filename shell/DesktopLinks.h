// Opening web links (help, support, product page, download page) in the
// desktop user's browser. The opener is replaceable so that tests can
// capture the links instead of starting a browser.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

using LinkOpener = std::function<bool(const QUrl&)>;

// Installs `opener` and returns the previous one; an empty opener puts the
// desktop opener back.
LinkOpener SetLinkOpener(LinkOpener opener);
// Hands `url` to the current opener; an empty or invalid link opens nothing.
bool OpenLink(const QUrl& url);
// The address of [URL] `key`: from the program folder's settings
// (GetConfigValue), else from the uiconfig that ships beside the
// executable; empty when neither names it.
QString ConfiguredLink(const QString& key);
// Opens ConfiguredLink(key), read in tolerant mode. A missing address, and
// a link that no browser opened (also when the opener says so later), are
// told in a message box that shows the address.
bool OpenConfiguredLink(const QString& key);
// The message box of a link no browser opened.
void SayNoBrowser(const QUrl& url);
// F1 and the user-guide entry: [URL] ID_LINK_HELP.
bool OpenHelpLink();
// The desktop opener (http, https, mailto and file links only): xdg-open,
// run as the desktop user when the program runs as root on their behalf.
// False when it cannot start; an xdg-open that ends with an error (no
// browser found) is told by SayNoBrowser once it has ended.
bool OpenLinkAsDesktopUser(const QUrl& url);

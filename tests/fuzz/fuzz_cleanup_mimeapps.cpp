// The mimeapps.list rewrite of the deep clean over arbitrary bytes: the
// first line names the association ("[Group] type=id"), the rest is the
// file. Whatever it holds, the rewrite only drops or shortens lines of the
// named type, keeps every other line byte for byte, and leaves nothing of
// the association behind.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cleanup/CLeftoverClean.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const int newline = input.indexOf('\n');
  if (newline < 0) return 0;
  const QString association = QString::fromUtf8(input.left(newline));
  const QByteArray text = input.mid(newline + 1);
  QByteArray out;
  if (!CLeftoverClean::RemoveAssociation(text, association, &out)) return 0;
  if (out.size() > text.size()) abort();
  const QString type = association.mid(association.indexOf(QLatin1String("] ")) + 2).section(QLatin1Char('='), 0, 0);
  // Lines, each ended (a dropped last line leaves its predecessor's end).
  auto lines = [](QByteArray bytes) {
    if (!bytes.endsWith('\n')) bytes += '\n';
    return bytes.split('\n');
  };
  const QList<QByteArray> before = lines(text);
  const QList<QByteArray> after = lines(out);
  int j = 0;
  for (int i = 0; i < before.size(); ++i) {
    if (j < after.size() && before[i] == after[j]) {
      ++j;
      continue;
    }
    // Only a line of the named type changes: shortened after its "=", or
    // dropped.
    const int eq = before[i].indexOf('=');
    if (eq <= 0 || QString::fromUtf8(before[i].left(eq)).trimmed() != type) abort();
    if (j < after.size() && after[j].startsWith(before[i].left(eq + 1)) && after[j].size() < before[i].size()) ++j;
  }
  if (j != after.size()) abort();
  QByteArray again;
  if (CLeftoverClean::RemoveAssociation(out, association, &again)) abort();
  return 0;
}

// Whose are the headers that start inside a carved file's span: the file's
// own (its parts, its content, its thumbnails), or files of their own.
//
// A whole file's span is its own all over. A damaged one (cut, capped,
// carried on to a size its header declared) owns its span only as far as
// its own structure was checked (CRawFileInfo::GetCheckedSize): past that,
// nothing shows that its bytes are there, and a header that starts a file
// whose own structure shows it whole is that file's, wherever it lies.
// Where a damaged file's analyser does not tell how far it checked, the
// headers of the records its walk steps over (those of its part family, or
// of the content its analyser finds: MPEG audio frames in an MP3 stream)
// stay its own, and no other header is.
#pragma once

#include <cstdint>

class CRawFileInfo;

// The bytes from `file`'s start that own the headers starting there: of the
// kind its walk steps over (`ownKind`), or of another.
uint64_t OwnedSpanBytes(const CRawFileInfo& file, bool ownKind);
